#pragma once

#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cis-ase/beta_model.h"
#include "cis-ase/vcf_record.h"
#include "gtf/gtf_parser.h"
#include "utils/hts_handles.h"
#include "utils/pileup/mpileup.h"
#include "variants/variants_annotator.h"

// What the search learnt about one polymorphism position. In the DNA table
// is_het_dna says the DNA is heterozygous; in the RNA table it says the RNA is
// not homozygous.
struct locus_info {
    bool is_het_dna = false;
    double p_het = -1.0;
};

// Index key of a polymorphism bin: "chrom:bin".
std::string construct_chrom_bin_index(const std::string& chrom, uint32_t bin);
// The finest-level bins from the bin of start to the bin of end, inclusive.
std::vector<uint32_t> get_bins_in_region(uint32_t start, uint32_t end);

// Looks for allele-specific expression near somatic variants: germline
// polymorphisms of the nearby transcripts that are heterozygous in the tumour
// DNA and homozygous in the tumour RNA, written as a VCF.
class CisAseIdentifier {
  public:
    CisAseIdentifier() = default;
    ~CisAseIdentifier();
    CisAseIdentifier(const CisAseIdentifier&) = delete;
    CisAseIdentifier& operator=(const CisAseIdentifier&) = delete;

    int parse_options(int argc, char* argv[]);
    int usage(std::ostream& out) const;
    void run();
    void cleanup();

    void mmc_init_all();
    void mpileup_init_all();
    void annotate_exonic_polymorphisms();
    void open_somatic_vcf();

    void identify_ase();
    BED get_relevant_window(const std::string& chr, uint32_t pos);
    void process_snps_in_window(const std::string& somatic_region, const BED& window);
    bool process_somatic_het(bcf_hdr_t* hdr, int tid, int pos, const bcf_call_t& bc, bcf1_t* rec);
    bool process_rna_hom(bcf_hdr_t* hdr, int tid, int pos, const bcf_call_t& bc, bcf1_t* rec);
    bool process_germline_het(bcf_hdr_t* hdr, int tid, int pos, const bcf_call_t& bc, bcf1_t* rec);

    genotype call_somatic_genotype_dna(const bcf_call_t& bc) const;
    genotype call_germline_genotype_dna(const bcf_call_t& bc) const;
    // report false: the call without its diagnostics line.
    genotype call_genotype_rna(const bcf_call_t& bc, bool report = true) const;

  private:
    bool run_pileup(mpileup_conf_misc& mmc, mplp_conf_t& conf, const std::string& region,
                    mpileup_callback_t<CisAseIdentifier> callback);
    // Reports a polymorphism examined for an earlier window; true when it was.
    bool report_already_analyzed(const std::string& snp_region);
    // Whether the set's alignments list chrom; the first time for a file and
    // a contig that they do not, a warning says the contig's variants are skipped.
    bool lists_contig(const mpileup_conf_misc& mmc, const std::string& chrom);
    // The warning for a file ("alignments PATH", "reference FASTA PATH")
    // that lacks a contig, once per file and contig.
    void warn_unlisted(const std::string& file, const std::string& chrom);
    // Whether a somatic variant's contig is in the DNA, the RNA and the
    // reference; the first that lacks it is warned about.
    bool examinable_contig(const std::string& chrom);
    // The failure when no somatic variant could be examined, naming the files
    // that lacked their contigs.
    std::string nothing_examined_message() const;
    // The 0-based positions of the indexed polymorphisms that lie inside the
    // window, by bin and then in the order of the polymorphism VCF.
    std::vector<CHRPOS> polymorphisms_in_window(const BED& window) const;
    // The region texts of the polymorphisms of a window that an RNA run may
    // still examine: those not examined before, on a contig both sets list.
    std::vector<std::string> unexamined_polymorphisms(const BED& window, const std::vector<CHRPOS>& starts);
    // Whether the prepared RNA column of a region may be homozygous (true
    // when it was not prepared): the region's DNA run is then prepared too.
    bool may_be_rna_hom(const std::string& snp_region) const;
    void open_output();
    void check_output_written();

    GtfParser gtf_parser_;
    uint32_t min_depth_ = 10;
    uint32_t transcript_variant_window_ = 1000;
    std::string somatic_vcf_ = "NA";
    std::string poly_vcf_;
    std::string tumor_rna_ = "NA";
    std::string tumor_dna_ = "NA";
    std::string ref_ = "NA";
    std::string gtf_ = "NA";
    std::string output_file_ = "NA";
    std::string relevant_poly_annot_ = "exonic";
    std::ofstream ofs_;
    HtsFilePtr somatic_vcf_fh_;
    BcfHdrPtr somatic_vcf_header_;
    BcfRecordPtr somatic_vcf_record_;
    FaidxPtr ref_fai_;
    // One cache of reference sequences for the three pileup sets.
    mplp_ref_t ref_cache_;
    mpileup_conf_misc somatic_dna_mmc_;
    mpileup_conf_misc germline_dna_mmc_;
    mpileup_conf_misc germline_rna_mmc_;
    mplp_conf_t somatic_conf_;
    mplp_conf_t germline_conf_;
    std::map<std::string, locus_info> dna_snps_;
    std::map<std::string, locus_info> rna_snps_;
    bool use_binomial_model_ = false;
    // The polymorphism index: under "chrom:bin", the 0-based positions of the
    // indexed polymorphisms of that finest-level bin, in the order of the
    // polymorphism VCF. The search reads nothing else of them, and a
    // genome-wide VCF makes millions.
    std::map<std::string, std::vector<CHRPOS>> bin_to_exonic_variants_;
    VcfRecord vcf_op_;
    std::set<std::pair<std::string, std::string>> unlisted_contigs_;  // (file, contig) warned about
    std::vector<std::string> lacking_files_;  // the files warned about, in the order of the first warning
};
