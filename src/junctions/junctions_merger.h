#pragma once

// `junctions merge`: the per-sample intron tables of a cohort merged into
// its junction matrix, in one streaming pass. A large cohort is merged as a
// tree: groups of samples into partial merges (-p), which a later run merges
// like intron tables; the outputs have the same bytes however the samples
// were grouped.

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cohort/cohort_row.h"
#include "cohort/count_source.h"
#include "cohort/output_files.h"
#include "cohort/reference_order.h"

class JunctionsMerger {
  public:
    int parse_options(int argc, char* argv[]);
    int usage(std::ostream& out) const;
    // Opens every input, writes every output under a temporary name and
    // moves them into place when all are complete.
    void merge();

  private:
    // One input: an intron table with its sample, or a partial merge.
    struct Input {
        std::string sample;
        std::string path;
        bool partial = false;
    };

    // What is missing from or contradicts itself on the command line, or an
    // empty text; sample_without_table is the last word when the inputs do
    // not pair up (null when they do).
    std::string command_line_fault(const char* sample_without_table) const;
    void read_input_list();
    // Refuses an output that is one of the inputs (the reference index, the
    // list, an intron table or partial merge) before anything is written.
    void refuse_outputs_over_inputs() const;
    std::vector<CountSource> open_inputs(const ReferenceOrder& reference);
    void check_samples(const std::vector<CountSource>& sources);
    std::vector<std::unique_ptr<RowSink>> open_outputs(const std::vector<CountSource>& sources,
                                                       const ReferenceOrder& reference, OutputFiles& outputs,
                                                       hts_tpool* pool);
    std::string cohort_file(const std::string& name) const { return output_ + "/" + name; }

    std::string fai_ = "NA";
    std::string input_list_ = "NA";
    std::string output_ = "NA";
    bool partial_ = false;
    bool dense_ = false;
    std::vector<Input> inputs_;
    std::vector<std::string> samples_;
};
