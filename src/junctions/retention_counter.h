#pragma once

#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "junctions/junctions_extractor.h"
#include "junctions/site_crossing.h"
#include "junctions/splice_sites.h"
#include "utils/hts_handles.h"

// `junctions retention`: at every splice site of a sorted table, the records
// of an indexed alignment file that cross the exon-intron boundary unspliced
// and those spliced there. The sites are taken in the table's order, a few
// thousand at a time: those close together on a chromosome form one group
// whose alignments are read by one region query, so memory follows the
// group, not the files.
class RetentionCounter {
  public:
    RetentionCounter() = default;
    // An output file that did not get every line is removed: a table cut
    // short must not pass for a complete one.
    ~RetentionCounter();
    RetentionCounter(const RetentionCounter&) = delete;
    RetentionCounter& operator=(const RetentionCounter&) = delete;

    int parse_options(int argc, char* argv[]);
    int usage(std::ostream& out) const;
    // The run: every site of the table, one output line each, in its order.
    void count_sites();

  private:
    struct SiteCounts {
        uint64_t unspliced = 0;
        uint64_t spliced = 0;
    };

    void open_output();
    void finish_output();
    // Whether the site can join the group: same chromosome, room left.
    bool joins_group(const SpliceSite& site) const;
    // One multi-region query over the group's boundaries: every record and
    // every compressed block of those regions read once.
    void count_group(IndexedAlignments& alignments);
    // Adds the record in record_ to the counts of the sites its span reaches
    // (the group's sites by boundary, as (boundary, index) pairs).
    void tally_record(const std::vector<std::pair<CHRPOS, uint32_t>>& by_boundary);
    void write_group();

    std::string sites_path_ = "NA";
    std::string bam_ = "NA";
    std::string output_file_ = "NA";
    SiteCountRules rules_;

    std::vector<SpliceSite> group_;
    std::vector<SiteCounts> counts_;
    CrossingLayout layout_;
    BamRecordPtr record_;
    std::unordered_set<std::string> warned_chroms_;
    uint64_t sites_counted_ = 0;

    std::ofstream output_stream_;
    std::ostream* out_ = nullptr;
    bool output_complete_ = false;
    std::string text_;
};
