#pragma once

#include <fstream>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include "gtf/chromosome_naming_check.h"
#include "gtf/gtf_parser.h"
#include "junctions/junction.h"
#include "utils/bedtools/bedFile.h"
#include "utils/fasta_index.h"
#include "utils/hts_handles.h"

// A junction with its annotation. start is the last base of the upstream exon
// and end the first base of the downstream exon (1-based), so a junction is
// framed exactly by a GTF exon ending at start and one beginning at end.
struct AnnotatedJunction : BED {
    std::set<std::string> transcripts_overlap;
    std::set<std::string> genes_overlap;
    std::set<std::string> exons_skipped;
    // Exon ends and exon starts met inside the junction span, on both strands.
    std::set<unsigned int> acceptors_skipped;
    std::set<unsigned int> donors_skipped;
    std::string anchor = "N";  // "N", "D", "A", "NDA" or "DA"
    std::string splice_site;   // e.g. GT-AG, oriented by strand
    bool known_donor = false;
    bool known_acceptor = false;
    bool known_junction = false;
    std::string annotation;    // kept empty
    std::string variant_info;  // free text, printed only on request

    AnnotatedJunction() { reset(); }
    // From an extracted junction (0-based intron [start, end)): copies chrom,
    // start, end + 1, name, score, strand and fields, so the record holds the
    // coordinates above, then reset().
    explicit AnnotatedJunction(const Junction& j1);

    // Clears the annotation (anchor "N", empty motif, flags false, sets
    // empty); the BED part and variant_info stay. Needed before annotating
    // again, since flags and sets only accumulate.
    void reset();

    // The table header: columns 1-16, plus "variant_info" when asked, then a
    // newline.
    static void print_header(std::ostream& out, bool variant_info_exists);
    // One table line (variant_info as the 17th column when asked), ended
    // with a newline. Not flushed: the caller flushes once at the end and
    // checks that the output was written.
    void print(std::ostream& out, bool variant_info_exists) const;
};

// Annotates junctions with their splice-site motif from an indexed FASTA and
// with the known donors, acceptors and junctions of a transcript model.
class JunctionsAnnotator {
  public:
    JunctionsAnnotator() = default;
    // For callers that hold a loaded model already; everything else default.
    JunctionsAnnotator(std::string ref, GtfParser gtf) : ref_(std::move(ref)), gtf_(std::move(gtf)) {}
    JunctionsAnnotator(const JunctionsAnnotator&) = delete;
    JunctionsAnnotator& operator=(const JunctionsAnnotator&) = delete;

    int parse_options(int argc, char* argv[]);
    int usage(std::ostream& out) const;

    void open_junctions();
    void close_junctions();
    // The next junction, past any blank or header line; false at the end.
    bool get_single_junction(BED& line);
    // BED12 anchors-and-intron line to junction coordinates, in place.
    void adjust_junction_ends(BED& line);

    // Bases of "chrom:from-to" (1-based, inclusive) exactly as stored; fewer
    // near a sequence end. The index is loaded on first use and kept.
    std::string get_reference_sequence(const std::string& region);
    void get_splice_site(AnnotatedJunction& junction);

    void load_gtf();
    void set_gtf_parser(GtfParser gtf) { gtf_ = std::move(gtf); }
    void set_skip_single_exon_genes(bool skip) { skip_single_exon_genes_ = skip; }

    // Fills the known flags, anchor and the five sets from every transcript
    // whose bin can reach the junction; the record must be reset() first.
    void annotate_junction_with_gtf(AnnotatedJunction& junction);
    void check_for_overlap(const std::string& transcript_id, AnnotatedJunction& junction);
    bool overlap_ps(const std::vector<Exon>& exons, AnnotatedJunction& junction);
    bool overlap_ns(const std::vector<Exon>& exons, AnnotatedJunction& junction);
    void annotate_anchor(AnnotatedJunction& junction);
    // After the last junction: warns when not one of them lies on a
    // chromosome that the annotation names.
    void warn_if_no_chromosome_matched();
    // Whether annotate_junction_with_gtf would give the junction anchor "DA":
    // some transcript on its strand has two consecutive exons framing it.
    // Answered from the model's introns of the junction's chromosome, kept
    // until a junction of another chromosome is asked about.
    bool is_known_junction(const AnnotatedJunction& junction);

    // Points out at the -o file (opened and truncated here) or at the
    // standard output.
    void set_ofstream_object(std::ofstream& out);
    void close_ofstream();
    // Throws when writing the table failed (full disk, closed pipe), so that
    // lost output does not pass for a complete run.
    void check_output_written(const std::ostream& out) const;

  private:
    // The numbers and the block layout of a BED12 line whose block sizes
    // column splits into size_texts; gives the block sizes.
    std::vector<uint64_t> check_blocks(const std::vector<std::string>& fields,
                                       const std::vector<std::string>& size_texts) const;

    void check_for_overlap(const std::string& transcript_id, const std::vector<Exon>& exons,
                           const std::string& transcript_strand, const std::string& gene,
                           AnnotatedJunction& junction);

    // The bases of from..to (1-based, inclusive) of chrom, as
    // get_reference_sequence gives them for the region "chrom:from-to".
    std::string region_bases(const std::string& chrom, CHRPOS from, CHRPOS to);
    // The same read by name and numbers, without the region text: false
    // (and nothing read) where that text could parse otherwise, or where the
    // bases do not lie wholly within the sequence.
    bool read_bases_by_name(const std::string& chrom, CHRPOS from, CHRPOS to, std::string& bases);
    void index_known_junctions(const std::string& chrom);
    // Loads the indexed reference on first use; region is the position the
    // message names when it cannot be loaded.
    void load_reference(const std::string& region);
    // Throws, naming the sequence, its length and the junction, when the
    // bases of the junction's motif are not all on its sequence, or when the
    // sequence cannot be read by position (its lines hold blanks).
    void require_motif_on_sequence(const AnnotatedJunction& junction);

    BedFile junctions_;
    std::string ref_ = "NA";
    bool skip_single_exon_genes_ = true;
    std::ofstream ofs_;
    GtfParser gtf_;
    std::string output_file_ = "NA";
    FaidxPtr ref_index_;
    common::UnreadableSequences unreadable_sequences_;
    ChromosomeNamingCheck naming_;
    // Whether a sequence name of the loaded reference holds ':' (a region
    // text naming it may then parse as another name): -1 until looked at.
    int colon_in_reference_names_ = -1;
    // The junctions of the model's transcripts on known_chrom_, as
    // start << 32 | end in junction coordinates, sorted, per strand.
    std::string known_chrom_;
    bool known_indexed_ = false;
    std::vector<uint64_t> known_plus_;
    std::vector<uint64_t> known_minus_;
};
