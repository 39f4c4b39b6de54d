#pragma once

#include <iosfwd>
#include <string>

#include "utils/common.h"

// One line of the allele-specific-expression VCF, filled across the RNA and
// the DNA pileup of a polymorphism.
struct VcfRecord {
    std::string chr = "NA";
    CHRPOS pos = 0;
    std::string ref = "NA";
    std::string alt = "NA";
    double p_het_dna = -1.0;
    double p_hom_rna = -1.0;
    std::string somatic_region = "NA";
    std::string ase_model = "NA";

    void reset() { *this = VcfRecord(); }
    void set_somatic_region(const std::string& region) { somatic_region = region; }
    std::string construct_info() const;
    // The line, ended by a line break and not flushed.
    void print_line(std::ostream& out) const;

    // The six header lines of the output.
    static void print_header(std::ostream& out);
};
