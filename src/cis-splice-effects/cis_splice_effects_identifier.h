#pragma once

#include <cstdint>
#include <deque>
#include <fstream>
#include <iosfwd>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gtf/gtf_parser.h"
#include "junctions/junction.h"
#include "variants/variants_annotator.h"

struct IndexedAlignments;
class WindowJunctionCache;

// Where a variant whose window was searched lies: its chromosome, 0-based
// start and 1-based end.
struct VariantPosition {
    std::string chrom;
    CHRPOS start = 0;
    CHRPOS end = 0;
};

// Finds the variants that lie in splice regions, extracts the junctions in a
// window around each of them and reports every junction that is not a known
// junction of the annotation, with the variants whose window reached it.
class CisSpliceEffectsIdentifier {
  public:
    int parse_options(int argc, char* argv[]);
    int usage(std::ostream& out) const;
    void file_qc() const;
    void identify();
    // Takes the model by value: the identifier hands over the one model it
    // loaded, so that a GENCODE-sized model is held only once.
    void annotate_junctions(GtfParser gp1);
    void set_ostream();
    void close_ostream();
    std::string get_junction_name(int i) const;
    // Every window by its own region query instead of from the decoded
    // records kept between windows (the results are the same).
    void set_window_cache(bool use) { use_window_cache_ = use; }

  private:
    // The variants whose window reached one junction, as indexes into
    // searched_variants_, in the order they reached it; one variant position
    // counts once (variant_info).
    using VariantSet = std::vector<uint32_t>;
    // A junction collected from the windows, with the variants whose window
    // reached it, held in a few numbers: a dense locus collects hundreds of
    // thousands. The junctions the extractor's table and the window cache
    // hand over are named "JUNC" and a number, scored by their read count,
    // and carry one strand character and nothing else a Junction can.
    struct CollectedJunction {
        VariantSet variants;
        uint32_t chrom;  // index into collected_chroms_
        CHRPOS start;
        CHRPOS end;
        CHRPOS thick_start;
        CHRPOS thick_end;
        uint32_t read_count;
        uint32_t name_number;
        char strand;
        bool has_left_min_anchor;
        bool has_right_min_anchor;
    };
    // Throws std::logic_error for a junction of another form.
    CollectedJunction collected_form(const Junction& junction, uint32_t chrom) const;
    Junction junction_of(const CollectedJunction& collected) const;

    // The alignment window of a splice-relevant variant, as a region text.
    // The window's first and last base, 1-based as the region text gives them.
    std::pair<CHRPOS, CHRPOS> window_bounds(const AnnotatedVariant& variant) const;
    // Kept in region_ until the next variant's.
    const std::string& variant_region(const AnnotatedVariant& variant);
    bool junction_in_window(CHRPOS start, CHRPOS end, const AnnotatedVariant& variant) const;
    void log_variant(const AnnotatedVariant& variant, const std::string& region);
    void search_window(IndexedAlignments& alignments, WindowJunctionCache& cache,
                       const AnnotatedVariant& variant, const std::string& region);
    void collect_junctions(IndexedAlignments& alignments, WindowJunctionCache& cache,
                           const AnnotatedVariant& variant, const std::string& region);
    bool collect_from_cache(WindowJunctionCache& cache, const AnnotatedVariant& variant);
    // The variants of the junction collected for the intron (as the window
    // cache numbers introns); null when none was.
    VariantSet* collected_variants(uint32_t intron);
    // The variants of the junction collected for the intron, collected with
    // this junction when it is the first.
    VariantSet& collect(const Junction& junction, uint32_t intron);
    // In table order: by chromosome (in byte order), start and end.
    std::vector<const CollectedJunction*> collected_in_table_order() const;
    void add_variant(VariantSet& variants) const;
    std::string variant_info(const VariantSet& variants) const;
    void check_output_written() const;

    std::string vcf_ = "NA";
    std::string bam_;
    std::string ref_;
    std::string gtf_;
    std::string output_file_ = "NA";
    std::string output_junctions_bed_ = "NA";
    std::string annotated_variant_file_ = "NA";
    bool write_annotated_variants_ = false;
    uint32_t window_size_ = 0;
    std::ofstream ofs_;
    std::ofstream ofs_junctions_bed_;
    std::vector<VariantPosition> searched_variants_;
    // Every junction collected from the windows, in the order first
    // collected; a deque, so that the entries stay in place as it grows.
    // Junctions are keyed by chromosome, start and end only (the window
    // cache's intron identity): the same intron found on two strands, or in
    // two windows, is one entry (the first kept).
    std::deque<CollectedJunction> collected_;
    // Per intron, its entry in collected_ plus one (0: none).
    std::vector<uint32_t> collected_by_intron_;
    std::vector<std::string> collected_chroms_;
    std::unordered_map<std::string, uint32_t> collected_chrom_ids_;
    bool use_window_cache_ = true;
    std::set<std::string> missing_contigs_;
    std::string commentary_;
    std::string region_;
    std::string window_chrom_;  // the contig of the last window, and its reference id
    int window_tid_ = -1;
    size_t windows_searched_ = 0;
    size_t windows_skipped_ = 0;
};
