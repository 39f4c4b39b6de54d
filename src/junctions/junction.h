#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "utils/bedtools/bed_record.h"

// One splice junction seen in spliced alignments. start/end bound the intron
// (0-based, end exclusive); thick_start/thick_end bound the widest anchors seen
// on either side, so thick_start <= start <= end <= thick_end.
struct Junction : BED {
    uint32_t read_count = 0;
    CHRPOS thick_start = 0;
    CHRPOS thick_end = 0;
    bool added = false;
    bool has_left_min_anchor = false;
    bool has_right_min_anchor = false;
    std::string color = "255,0,0";
    int nblocks = 2;

    Junction() { name = "NA"; }

    // The BED12 line: the record spans the two anchors, which are its blocks.
    // Ends with a newline, unflushed; the writer of the file flushes it once.
    void print(std::ostream& out) const;
};

// Chromosome bytes, then thick_start, then thick_end.
bool compare_junctions(const Junction& j1, const Junction& j2);
