#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/bedtools/bed_record.h"

// Hierarchical genomic bins: seven levels, the finest 2^14 positions wide and
// each next one eight times wider. A transcript is filed under the smallest
// window that holds its whole span.
typedef uint32_t BIN;
typedef uint16_t BINLEVEL;

// An exon of the transcript model: the annotation's own 1-based, inclusive
// numbers. Chromosome, strand and gene belong to its transcript.
struct Exon {
    CHRPOS start = 0;
    CHRPOS end = 0;
};

inline constexpr BINLEVEL _binLevels = 7;
inline constexpr BIN _binFirstShift = 14;
inline constexpr BIN _binNextShift = 3;
// The level-0 offset is 37359, not 37449: bin numbers 37359..37448 name both a
// level-0 window near the chromosome start and a level-1 window at the far end
// of the 32-bit range, so every caller tests its candidates exactly.
inline constexpr BIN _binOffsetsExtended[_binLevels] = {37359, 4681, 585, 73, 9, 1, 0};

// Bin of the interval [start, end): the first level at which both ends fall in
// one window; 0 when only the top level holds them.
BIN getBin(CHRPOS start, CHRPOS end);

// True when pos lies on the transcript's span or at most window_size positions
// outside it. exons are ordered along the strand ("+" ascending, "-"
// descending); any other strand throws "Unknown transcript strand.".
bool is_variant_within_transcript_window(const std::vector<Exon>& exons, uint32_t pos,
                                         const std::string& transcript_strand, uint32_t window_size);
