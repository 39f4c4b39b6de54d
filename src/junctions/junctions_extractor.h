#pragma once

#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <unordered_map>
#include <string>
#include <vector>

#include <htslib/sam.h>

#include "junctions/junction.h"
#include "utils/hts_handles.h"

// Identity of a table entry: chromosome, intron and strand, the parts of the
// text key "chrom:start-end:strand" that orders the table.
struct JunctionKey {
    std::string chrom;
    CHRPOS start = 0;
    CHRPOS end = 0;
    std::string strand;

    bool operator==(const JunctionKey& other) const {
        return start == other.start && end == other.end && strand == other.strand &&
               chrom == other.chrom;
    }
    std::string text() const;
};

struct JunctionKeyHash {
    size_t operator()(const JunctionKey& key) const;
};

// One intron of a record's CIGAR walk as the table would enter it:
// [thick_start, start) is the left anchor, [start, end) the intron and
// [end, thick_end) the right anchor; the flags say whether each anchor reaches
// the minimum anchor length.
struct IntronObservation {
    CHRPOS thick_start = 0;
    CHRPOS start = 0;
    CHRPOS end = 0;
    CHRPOS thick_end = 0;
    bool has_left_min_anchor = false;
    bool has_right_min_anchor = false;
};

// An alignment file opened with its index and header, so that several regions
// can be scanned without reopening it (the index of a human BAM is several MB).
struct IndexedAlignments {
    HtsFilePtr file;
    HtsIdxPtr index;
    SamHdrPtr header;

    // Throws the extractor's messages for a file, index or header that
    // cannot be read.
    static IndexedAlignments open(const std::string& path);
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
    void sort_junctions_once();
    std::vector<const Junction*> entries_in_key_order() const;
    // False for a record that has no junctions to walk; throws for a damaged one.
    bool walkable(const sam_hdr_t* header, const bam1_t* aln) const;
    bool intron_length_passes(const Junction& j1) const;
    bool left_anchor_passes(const Junction& j1) const;
    bool right_anchor_passes(const Junction& j1) const;
    void record_observation(const Junction& j1);

    std::string bam_ = "NA";
    uint32_t min_anchor_length_ = 8;
    uint32_t min_intron_length_ = 70;
    uint32_t max_intron_length_ = 500000;
    // Hashed for speed while scanning; create_junctions_vector walks it in the
    // order of the text keys, so everything downstream sees an ordered table.
    std::unordered_map<JunctionKey, Junction, JunctionKeyHash> junctions_;
    std::vector<Junction> junctions_vector_;
    bool junctions_sorted_ = false;
    std::string output_file_ = "NA";
    std::string region_ = ".";
    std::ofstream output_stream_;
    JunctionKey lookup_key_;  // reused for every observation
};
