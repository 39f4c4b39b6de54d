/*
 * Turns one record into a tab-separated VCF line, with ID and QUAL left missing and FILTER fixed
 * at PASS, and prints the header for such lines. The INFO keys are spelled out both in
 * construct_info() and in the header, so a change to one needs the same change in the other.
 */
#include "cis-ase/vcf_record.h"

#include <ostream>

#include "variants/vcf_info_encoding.h"

std::string VcfRecord::construct_info() const {
    // The region text holds the contig name, and contig names may contain
    // ";", "=" and "%".
    return "SOMATIC_VARIANT=" + vcf_info_encoded(somatic_region) + ";" + "P_HET_DNA=" +
           common::num_to_str(p_het_dna) + ";" + "P_HOM_RNA=" + common::num_to_str(p_hom_rna) + ";" +
           "ASE_MODEL=" + ase_model;
}

void VcfRecord::print_line(std::ostream& out) const {
    out << chr << "\t" << pos << "\t" << "." << "\t" << ref << "\t" << alt << "\t" << "." << "\t" << "PASS"
        << "\t" << construct_info() << "\n";
}

// The column line must come last, and its eight names follow the order in which print_line()
// writes the fields.
void VcfRecord::print_header(std::ostream& out) {
    out << "##fileformat=VCFv4.2\n"
        << "##INFO=<ID=SOMATIC_VARIANT,Number=1,Type=String,Description=\"Somatic variant proximal to ASE variant.\">\n"
        << "##INFO=<ID=P_HET_DNA,Number=1,Type=Float,Description=\"Posterior probability of het in the DNA at ASE site.\">\n"
        << "##INFO=<ID=P_HOM_RNA,Number=1,Type=Float,Description=\"Posterior probability of hom in the RNA at ASE site.\">\n"
        << "##INFO=<ID=ASE_MODEL,Number=1,Type=String,Description=\"Name of the model that explains the ASE data best.\">\n"
        << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
}
