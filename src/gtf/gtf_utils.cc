#include "gtf/gtf_utils.h"

#include <stdexcept>

BIN getBin(CHRPOS start, CHRPOS end) {
    // end is exclusive; an empty interval wraps last to the top of the range
    // and so lands in bin 0, which every walk visits.
    const CHRPOS last = end - 1;
    BIN shift = _binFirstShift;
    for (BINLEVEL level = 0; level + 1 < _binLevels; ++level) {
        if ((start >> shift) == (last >> shift)) {
            return _binOffsetsExtended[level] + (start >> shift);
        }
        shift += _binNextShift;
    }
    return 0;
}

bool is_variant_within_transcript_window(const std::vector<Exon>& exons, uint32_t pos,
                                         const std::string& transcript_strand, uint32_t window_size) {
    CHRPOS low = 0;
    CHRPOS high = 0;
    if (transcript_strand == "+") {
        if (exons.empty()) {
            return false;
        }
        low = exons.front().start;
        high = exons.back().end;
    } else if (transcript_strand == "-") {
        if (exons.empty()) {
            return false;
        }
        low = exons.back().start;
        high = exons.front().end;
    } else {
        throw std::runtime_error("Unknown transcript strand.");
    }
    if (pos >= low && pos <= high) {
        return true;
    }
    // Distances only in the direction that cannot go below zero.
    if (pos < low) {
        return low - pos <= window_size;
    }
    return pos - high <= window_size;
}
