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

// The fields of a BED12 junction line that vary from junction to junction.
struct Bed12Fields {
    const std::string& chrom;
    CHRPOS start, end, thick_start, thick_end;
    const char* name;
    size_t name_length;
    uint32_t read_count;
    const std::string& strand;
    const std::string& color;
    int nblocks;
};

// Appends the BED12 line of a junction, line end included.
void append_bed12_line(std::string& text, const Bed12Fields& fields);

// Appends "JUNC" and the number zero-padded to eight digits (more in full).
void append_junction_name(std::string& text, uint64_t number);
