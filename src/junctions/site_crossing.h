#pragma once

#include <cstdint>
#include <vector>

#include <htslib/sam.h>

#include "utils/common.h"

// What makes a record count at a splice site.
struct SiteCountRules {
    // Aligned bases an unspliced record needs on each side of the boundary.
    uint32_t min_anchor_length = 8;
    // Reference skips within these lengths (both inclusive) are introns; the
    // bounds are those of junction extraction, so that a spliced record here
    // is one whose junction the junction tables count.
    uint32_t min_intron_length = 70;
    uint32_t max_intron_length = 500000;
};

enum class SiteEvidence { none, unspliced, spliced };

// The reference layout of one alignment record, as far as splice sites care:
// its stretches between reference skips (CIGAR N), the aligned bases in them
// (M, = and X) and the skips themselves.
class CrossingLayout {
  public:
    // Walks the CIGAR of a mapped record.
    void assign(const bam1_t* aln);

    // The record's reference span, [start, end) 0-based; 64 bits, since a
    // CIGAR's lengths may add up past 32.
    uint64_t start() const { return start_; }
    uint64_t end() const { return end_; }

    // How the record meets the boundary in front of 0-based position
    // `boundary`, the intron lying right of it (intron_on_right) or left.
    // Unspliced: one stretch holds at least the minimum anchor of aligned
    // bases on each side; deletions and insertions inside the stretch do not
    // break it, soft clips are not aligned. Spliced: a skip of intron length
    // starts at the boundary (intron on the right) or ends there (on the
    // left), whatever the lengths of the record's aligned bases around it.
    SiteEvidence at(CHRPOS boundary, bool intron_on_right, const SiteCountRules& rules) const;

  private:
    struct Stretch {
        uint64_t start;
        uint64_t end;
        // The stretch's aligned runs: aligned_[first_aligned, end_aligned).
        uint32_t first_aligned;
        uint32_t end_aligned;
    };
    struct Run {
        uint64_t start;
        uint64_t end;
    };

    void close_stretch(uint64_t position);
    uint64_t aligned_between(const Stretch& stretch, uint64_t from, uint64_t to) const;

    uint64_t start_ = 0;
    uint64_t end_ = 0;
    std::vector<Stretch> stretches_;
    std::vector<Run> aligned_;
    std::vector<Run> skips_;
    uint64_t stretch_start_ = 0;
    uint32_t stretch_first_aligned_ = 0;
};
