#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <unordered_map>
#include <string>
#include <vector>

#include <htslib/sam.h>

#include "junctions/junction.h"
#include "utils/hts_handles.h"

// One entry of the junction table: a Junction without its texts. The
// chromosome and the strand are indexes into the extractor's lists of names;
// the entry's place in the table is its name number minus one.
struct JunctionEntry {
    uint32_t chrom = 0;
    uint32_t strand = 0;
    CHRPOS start = 0;
    CHRPOS end = 0;
    CHRPOS thick_start = 0;
    CHRPOS thick_end = 0;
    uint32_t read_count = 0;
    bool has_left_min_anchor = false;
    bool has_right_min_anchor = false;
};

// One intron of a record's CIGAR walk as the table would enter it:
// [thick_start, start) is the left anchor, [start, end) the intron and
// [end, thick_end) the right anchor; the flags say whether each anchor reaches
// the minimum anchor length; strand is the record's (set_junction_strand).
struct IntronObservation {
    CHRPOS thick_start = 0;
    CHRPOS start = 0;
    CHRPOS end = 0;
    CHRPOS thick_end = 0;
    bool has_left_min_anchor = false;
    bool has_right_min_anchor = false;
    char strand = '?';
};

// An alignment file opened with its index and header, so that several regions
// can be scanned without reopening it (the index of a human BAM is several MB).
struct IndexedAlignments {
    HtsFilePtr file;
    HtsIdxPtr index;
    SamHdrPtr header;
    std::string path;
    // The reference FASTA handed to htslib for CRAM input; empty when the
    // command takes none (htslib then looks where the CRAM's header points).
    std::string reference;
    // Still right after the header: a whole-file scan reads on from here.
    bool at_first_record = true;

    // Throws the extractor's messages for a file, index or header that
    // cannot be read. Decompression threads come from QUILLMAR_THREADS.
    static IndexedAlignments open(const std::string& path, const std::string& reference = "");
    // The standard input, read once from the start; it has no index.
    static IndexedAlignments open_stream(const std::string& reference = "");
    // The message for records that fail to read through an index older than
    // the file (one left from an earlier version of it); empty when the
    // index is not older.
    std::string stale_index_message() const;
    // The message for records that fail to read (through_index: they came
    // through the index): the stale-index message when that applies, else
    // the damage message with what is known of its cause.
    std::string read_failure_message(bool through_index) const;

  private:
    // An end-of-file marker missing, a header without reference sequences,
    // the index the records came through; empty when nothing is known.
    std::string read_failure_cause(bool through_index) const;
};

// Scans one region of an indexed alignment file, turns every reference skip
// (CIGAR N) into a junction observation and merges the observations into a
// table keyed by chromosome, intron and strand.
class JunctionsExtractor {
  public:
    JunctionsExtractor() = default;
    JunctionsExtractor(std::string bam, std::string region)
        : bam_(std::move(bam)), region_(std::move(region)) {}

    int parse_options(int argc, char* argv[]);
    int usage(std::ostream& out) const;

    int identify_junctions_from_BAM();
    // The same scan over alignments the caller keeps open between regions.
    int identify_junctions_from_BAM(IndexedAlignments& alignments);
    int parse_alignment_into_junctions(const sam_hdr_t* header, const bam1_t* aln);
    // What parse_alignment_into_junctions would enter for one record, without
    // entering it: the introns within the length bounds, in CIGAR order,
    // appended to `observations`. The walk's messages go to `messages`.
    void observe_alignment(const sam_hdr_t* header, const bam1_t* aln,
                           std::vector<IntronObservation>& observations, std::ostream& messages) const;
    void set_junction_strand(const bam1_t* aln, Junction& j1) const;
    int add_junction(Junction j1);
    bool junction_qc(Junction& j1) const;
    std::string get_new_junction_name() const;
    std::string get_bam() const { return bam_; }

    // Opens the -o file up front so that an unwritable path fails before the scan.
    void open_output_file();
    void create_junctions_vector();
    void print_all_junctions(std::ostream& out);
    std::vector<Junction> get_all_junctions();

  private:
    // The reference stretch of one observation while the CIGAR is walked.
    struct Span {
        CHRPOS start = 0;
        CHRPOS end = 0;
        CHRPOS thick_start = 0;
        CHRPOS thick_end = 0;
    };

    static std::array<uint32_t, 256> make_unknown_strands() {
        std::array<uint32_t, 256> strands;
        strands.fill(UINT32_MAX);
        return strands;
    }
    void scan(IndexedAlignments& alignments, hts_itr_t* iter);
    // False for a record that has no junctions to walk; throws for a damaged one.
    bool walkable(const sam_hdr_t* header, const bam1_t* aln) const;
    // through_index: the records came through the index, which may be stale.
    [[noreturn]] void fail_reading(IndexedAlignments& alignments, bool through_index) const;
    char read_strand(const bam1_t* aln) const;
    uint32_t chrom_id(const std::string& name);
    uint32_t chrom_of_record(const sam_hdr_t* header, int32_t tid);
    uint32_t strand_id(const std::string& strand);
    bool intron_length_passes(CHRPOS start, CHRPOS end) const;
    void record_observation(uint32_t chrom, uint32_t strand, const Span& span, bool left_flag = false,
                            bool right_flag = false);
    void grow_slots();
    Junction junction_of(uint32_t index) const;
    std::vector<uint32_t> entries_in_key_order() const;
    void sort_junctions_once();
    void build_sorted_vector();
    void print_entries(std::ostream& out) const;

    std::string bam_ = "NA";
    uint32_t min_anchor_length_ = 8;
    uint32_t min_intron_length_ = 70;
    uint32_t max_intron_length_ = 500000;
    // The table, in the order entries were first seen, and an open-addressing
    // index over it keyed by chromosome, intron and strand (slot value: entry
    // number, 0 for an empty slot). create_junctions_vector walks it in the
    // order of the text keys "chrom:start-end:strand", so everything
    // downstream sees the table ordered as by those keys.
    std::vector<JunctionEntry> entries_;
    std::vector<uint32_t> slots_;
    // Entry numbers of the entries last found, by the top bits of their hash
    // (allocated with the first entry).
    static constexpr int kRecentBits = 12;
    std::vector<uint32_t> recent_entries_;
    std::vector<std::string> chroms_;
    std::unordered_map<std::string, uint32_t> chrom_ids_;
    std::vector<std::string> strands_;
    std::unordered_map<std::string, uint32_t> strand_ids_;
    // Strand index of each one-character strand a record can carry.
    std::array<uint32_t, 256> strand_of_char_ = make_unknown_strands();
    // Table chromosome of each reference id of the header last walked.
    const sam_hdr_t* mapped_header_ = nullptr;
    std::unordered_map<int32_t, uint32_t> chrom_of_tid_;
    int32_t last_tid_ = -1;
    uint32_t last_chrom_ = 0;
    // The sorted table: entry indexes, and the records built from them on
    // request (or, once the list is built, the list itself).
    std::vector<uint32_t> sorted_order_;
    std::vector<Junction> junctions_vector_;
    bool junctions_vector_built_ = false;
    bool junctions_sorted_ = false;
    std::string output_file_ = "NA";
    std::string region_ = ".";
    // -f: the FASTA a CRAM input is decoded with; empty leaves htslib to the
    // one the CRAM header names (or REF_PATH). Alignments of any other
    // format never read it.
    std::string reference_;
    std::ofstream output_stream_;
};
