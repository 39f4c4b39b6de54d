#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gtf/chromosome_naming_check.h"
#include "gtf/gtf_parser.h"
#include "utils/bedtools/bed_record.h"
#include "utils/hts_handles.h"

class GenomicExons;

// What the classifier writes into AnnotatedVariant::annotation for a record
// that lies in the splice region of no transcript.
extern const std::string non_splice_region_annotation_string;

// A variant classified against the transcripts around it. The BED part holds
// start = the 0-based VCF position and end = start + 1 (the 1-based position);
// score is scratch space for the distance found for the last transcript.
// reference_length is the number of bases its reference allele spans from
// there: a variant lies wherever any of them lies.
// The gene and transcript lists hold each name as the INFO column must
// (vcf_info_encoding.h), so that a name never splits into two list items.
struct AnnotatedVariant : BED {
    std::string overlapping_genes = "NA";
    std::string overlapping_transcripts = "NA";
    std::string overlapping_distances = "NA";
    std::string annotation;
    // The cis-effect window: the exons around the affected splice site.
    CHRPOS cis_effect_start = UINT32_MAX;
    CHRPOS cis_effect_end = 0;
    CHRPOS reference_length = 1;

    AnnotatedVariant() = default;
    AnnotatedVariant(std::string chr1, CHRPOS start1, CHRPOS end1) : BED(std::move(chr1), start1, end1) {}
};

// Classifies the variants of a VCF by their position relative to the exon
// boundaries of nearby transcripts and writes the VCF back with four INFO
// values (genes, transcripts, distances, annotations).
class VariantsAnnotator {
  public:
    VariantsAnnotator();
    VariantsAnnotator(std::string vcf_f, GtfParser gp1, std::string vcf_out);
    VariantsAnnotator(std::string vcf_f, GtfParser gp1, bool all_exonic, bool all_intronic);
    ~VariantsAnnotator();
    VariantsAnnotator(const VariantsAnnotator&) = delete;
    VariantsAnnotator& operator=(const VariantsAnnotator&) = delete;

    int parse_options(int argc, char* argv[]);
    int usage(std::ostream& out) const;

    void load_gtf();
    void open_vcf_in();
    void open_vcf_out();
    // True when a record was read; false at the end of the input. A damaged
    // record throws instead of passing for the end. At the end, warns when
    // not one record classified lay on a chromosome that the model names.
    bool read_next_record();
    AnnotatedVariant annotate_record_with_transcripts();
    // The same classification into variant, every field set as anew; a
    // caller that classifies record after record keeps its buffers.
    void annotate_record_with_transcripts(AnnotatedVariant& variant);
    void write_annotation_output(const AnnotatedVariant& variant);
    void annotate_vcf();
    // Writes out the buffered records and closes the output; throws when
    // either fails.
    void close_output();
    void cleanup();

    // Classification against one transcript, given its ordered exons.
    void get_variant_overlaps_spliceregion(const std::vector<Exon>& exons, const std::string& strand,
                                           AnnotatedVariant& variant);
    void get_variant_overlaps_spliceregion_ps(const std::vector<Exon>& exons, AnnotatedVariant& variant);
    void get_variant_overlaps_spliceregion_ns(const std::vector<Exon>& exons, AnnotatedVariant& variant);
    // Widens the window to the neighbours of exon i (the exon itself where it
    // has no neighbour on a side).
    void set_variant_cis_effect_limits(const std::vector<Exon>& exons, const std::string& strand,
                                       AnnotatedVariant& variant, uint32_t i);
    void set_variant_cis_effect_limits_ps(const std::vector<Exon>& exons, AnnotatedVariant& variant, uint32_t i);
    void set_variant_cis_effect_limits_ns(const std::vector<Exon>& exons, AnnotatedVariant& variant, uint32_t i);

    // Hands the transcript model over to a caller that needs it after the
    // last record (the annotator classifies nothing afterwards), so that a
    // large model is not held twice.
    GtfParser release_gtf_parser() {
        forget_walks();
        return std::move(gtf_);
    }

  private:
    // Classifies against exons given in left-to-right order; upstream_is_left
    // says which flanking exon of a short intron sets the window.
    // Writes the record with the four values at the end of its INFO column,
    // formatted once; false where the record needs htslib's own update.
    bool write_with_info_appended(const std::pair<const char*, const std::string*> (&values)[4]);
    kstring_t formatted_{0, 0, nullptr};
    // Header ids of the four keys, once open_vcf_out() has defined them.
    int info_ids_[4] = {-1, -1, -1, -1};
    // Finding the transcripts a variant may matter to. All pointers lead
    // into gtf_; forget_walks() drops them when the model goes.
    void forget_walks();
    bool skipped(const TranscriptRef& transcript) const;
    // Adds to holding_ the transcripts of the bin walk over first..last
    // whose span reaches v..v_last, in walk order.
    void find_candidates(int rid, const std::string& chromosome, CHRPOS first, CHRPOS last, CHRPOS v,
                         CHRPOS v_last);
    // Whether some base of v..v_last lies within the splice-region reach of a
    // splice site of any transcript of the sequence.
    bool near_a_splice_site(int rid, const std::string& chromosome, CHRPOS v, CHRPOS v_last);
    // The last transcript the bin walk over the level-0 bins meets (null when
    // it meets none): what it leaves is the variant's score.
    const TranscriptRef* last_met_in_walk(int rid, const std::string& chromosome, BIN first_bin, BIN last_bin);
    std::vector<const TranscriptRef*> holding_;
    std::vector<const std::string*> genes_listed_;
    // The transcripts of the last bin walk and the sequence and level-0 bins
    // it covered.
    struct BinWalk {
        bool valid = false;
        int rid = -1;
        BIN first_bin = 0;
        BIN last_bin = 0;
        std::vector<const TranscriptRef*> candidates;
    };
    BinWalk walk_;
    struct LastMet {
        bool valid = false;
        int rid = -1;
        BIN first_bin = 0;
        BIN last_bin = 0;
        const TranscriptRef* transcript = nullptr;
    };
    LastMet last_met_;
    // Per sequence, its transcripts by span start with their place in the
    // walk order (rank) and their bin (level and window), and those whose
    // span holds the last position swept, in walk order.
    struct SweepEntry {
        const TranscriptRef* transcript;
        uint32_t rank;
        BIN window;
        BINLEVEL level;
    };
    struct Sweep {
        std::vector<CHRPOS> splice_sites;  // ascending, each once
        // The place of the first site at or after site_low, the lowest
        // position of the last look-up.
        size_t site_at = 0;
        CHRPOS site_low = 0;
        bool usable = true;
        CHRPOS last_v = 0;
        std::vector<SweepEntry> by_start;
        size_t next = 0;
        std::vector<SweepEntry> active;
    };
    void start_sweep(Sweep& sweep, const std::string& chromosome);
    Sweep& sweep_of(int rid, const std::string& chromosome);
    int last_sweep_rid_ = -1;
    Sweep* last_sweep_ = nullptr;
    std::unordered_map<int, Sweep> sweeps_;
    std::string output_line_;

    // A class and its distance; no class where the variant does not matter.
    struct SpliceMatch {
        const char* annotation = nullptr;
        uint32_t distance = 0;
    };
    SpliceMatch classify_against_exons(const GenomicExons& exons, bool upstream_is_left,
                                       AnnotatedVariant& variant) const;
    // The match of the bases lo..hi of exon k (or of the intron right of
    // exon left) that the variant spans: the smallest distance of those
    // bases that match, and the window of each of them.
    SpliceMatch classify_in_exon(const GenomicExons& exons, size_t k, CHRPOS lo, CHRPOS hi,
                                 AnnotatedVariant& variant) const;
    SpliceMatch classify_in_intron(const GenomicExons& exons, size_t left, CHRPOS lo, CHRPOS hi,
                                   bool upstream_is_left, AnnotatedVariant& variant) const;
    // Keeps match in best when best has none or match lies nearer its
    // boundary (of equal ones, the first in the direction of transcription).
    static void keep_nearer(const SpliceMatch& match, bool upstream_is_left, SpliceMatch& best);
    // The score and annotation texts of one transcript's classification.
    static void record_match(const SpliceMatch& match, AnnotatedVariant& variant);
    void widen_window(const GenomicExons& exons, size_t k, AnnotatedVariant& variant) const;

    std::string vcf_ = "NA";
    std::string gtffile_ = "NA";
    GtfParser gtf_;
    std::string vcf_out_ = "NA";
    bool all_intronic_space_ = false;
    bool all_exonic_space_ = false;
    uint32_t intronic_min_distance_ = 2;
    uint32_t exonic_min_distance_ = 3;
    bool skip_single_exon_genes_ = true;
    HtsFilePtr vcf_fh_in_;
    BcfHdrPtr vcf_header_in_;
    HtsFilePtr vcf_fh_out_;
    BcfHdrPtr vcf_header_out_;
    BcfRecordPtr vcf_record_;
    ChromosomeNamingCheck naming_;
    int naming_rid_ = -1;  // the sequence of the record noted last
};
