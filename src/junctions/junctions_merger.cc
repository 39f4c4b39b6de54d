/*
 * Merges the intron tables of many samples, or partial merges of them, into a cohort matrix or a
 * further partial merge. Parsing fills the settings and inputs_; merge() then opens the inputs as
 * sources, gathers their sample names in samples_ and streams the rows of a SourceMerge through a
 * RowFanOut into the sinks. parse_options() has to run before merge(), and check_samples() before
 * open_outputs(), because the sinks are built from the gathered names. The outputs are committed
 * as the last step, so an exception on the way leaves before that.
 */
#include "junctions/junctions_merger.h"

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "cohort/cohort_writers.h"
#include "cohort/row_fan_out.h"
#include "cohort/source_merge.h"
#include "utils/common.h"
#include "utils/hts_threads.h"
#include "utils/output_guard.h"

int JunctionsMerger::usage(std::ostream& out) const {
    out << "\nUsage:\t\t"
        << "quillmar junctions merge [options] -o OUT reference.fa.fai [sample introns.tsv]..."
        << "\nOptions:\t"
        << "-o PATH\tThe directory to write the cohort matrix to (junction_counts.mtx.gz, junctions.tsv.gz, "
           "samples.tsv), or with -p the file of the partial merge."
        << "\n\t\t"
        << "-l FILE\tMore inputs, one per line after those of the command line: a sample and its intron table, "
           "tab-separated, or a partial merge alone."
        << "\n\t\t"
        << "-p\tWrite a partial merge of the inputs, for a later merge, instead of the cohort matrix."
        << "\n\t\t"
        << "-D\tAlso write the dense matrix junction_counts.tsv.gz."
        << "\n";
    return 0;
}

int JunctionsMerger::parse_options(int argc, char* argv[]) {
    // getopt keeps its place in a global; 1 restarts it at the word after the command name,
    // whatever was scanned before in this process.
    optind = 1;
    int c;
    while ((c = getopt(argc, argv, "hl:o:pD")) != -1) {
        switch (c) {
            case 'l': input_list_ = optarg; break;
            case 'o': output_ = optarg; break;
            case 'p': partial_ = true; break;
            case 'D': dense_ = true; break;
            // Help leaves as an exception of its own type with the usage as its text, while a bad
            // option prints the usage here and throws a short message.
            case 'h': {
                std::ostringstream help;
                usage(help);
                throw common::cmdline_help_exception(help.str());
            }
            default:
                usage(std::cerr);
                throw std::runtime_error("\nError parsing inputs!(1)");
        }
    }
    if (optind < argc) {
        fai_ = argv[optind++];
    }
    // The words after the index are taken two at a time. With `x.fai A a.tsv B` the loop stores A
    // with a.tsv and stops at B, so optind ends one short of argc and the pairs count as
    // incomplete.
    for (; optind + 1 < argc; optind += 2) {
        inputs_.push_back({argv[optind], argv[optind + 1], false});
    }
    const bool pairs_complete = optind == argc;
    // The list is left unread when a word is unpaired, so that an error in the list cannot hide
    // that fault. Its inputs are appended after those of the command line.
    if (pairs_complete && input_list_ != "NA") {
        read_input_list();
    }
    // At most one word can be left over, so the last of argv is the sample without a table.
    const std::string fault = command_line_fault(pairs_complete ? nullptr : argv[argc - 1]);
    if (!fault.empty()) {
        usage(std::cerr);
        throw std::runtime_error("\nError parsing inputs!(2): " + fault);
    }
    refuse_outputs_over_inputs();
    std::cerr << "\nReference index: " << fai_ << "\nInputs: " << inputs_.size();
    if (input_list_ != "NA") {
        std::cerr << "\nInput list: " << input_list_;
    }
    std::cerr << (partial_ ? "\nPartial merge: " : "\nOutput directory: ") << output_;
    if (dense_) {
        std::cerr << "\nWriting the dense matrix.";
    }
    std::cerr << "\n";
    return 0;
}

// The first fault found is the one reported. "NA" stands for a path that was not given, and
// inputs_ is tested after the list has been read, so -l alone can supply the inputs.
std::string JunctionsMerger::command_line_fault(const char* sample_without_table) const {
    if (sample_without_table != nullptr) {
        return "the sample " + std::string(sample_without_table) + " has no intron table (after the reference index the "
               "inputs come in pairs: a sample, then its intron table)";
    }
    if (output_ == "NA") {
        return "no output given (-o)";
    }
    if (fai_ == "NA") {
        return "no reference index (.fai) given";
    }
    if (inputs_.empty()) {
        return "no inputs given: a sample and its intron table after the reference index, or -l with a list of "
               "inputs";
    }
    if (partial_ && dense_) {
        return "-p and -D cannot be combined: a partial merge has no dense matrix (give -D to the merge of the "
               "partial merges)";
    }
    return "";
}

void JunctionsMerger::read_input_list() {
    std::ifstream list(input_list_);
    if (!list) {
        throw std::runtime_error("Unable to open the input list " + input_list_);
    }
    std::string text;
    // Blank lines are counted too, so the number in an error message matches the line in the file.
    for (uint64_t number = 1; std::getline(list, text); ++number) {
        // A list saved on Windows would end every path with a CR.
        const std::string line(common::line_content(text, number == 1));
        if (line.empty()) {
            continue;
        }
        // Without a tab the whole line is the path of a partial merge. Otherwise there must be
        // exactly one tab with text on both sides: "A\ta.tsv" is accepted, while "\ta.tsv", "A\t"
        // and "A\tb\tc" throw.
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            inputs_.push_back({"", line, true});
        } else if (tab > 0 && tab + 1 < line.size() && line.find('\t', tab + 1) == std::string::npos) {
            inputs_.push_back({line.substr(0, tab), line.substr(tab + 1), false});
        } else {
            throw std::runtime_error(input_list_ + ":" + std::to_string(number) +
                                     ": expected a sample and its intron table (tab-separated) or a partial "
                                     "merge alone");
        }
    }
    // getline ends the loop on a read error just as at the end of the file. Without this test a
    // list cut short would quietly merge fewer samples.
    if (list.bad()) {
        throw std::runtime_error("Unable to read the input list " + input_list_);
    }
}

void JunctionsMerger::refuse_outputs_over_inputs() const {
    // Every name a cohort directory can receive, the indexes of either kind included.
    static const char* const kCohortFiles[] = {
        "junctions.tsv.gz",       "junctions.tsv.gz.tbi",       "junctions.tsv.gz.csi", "junction_counts.mtx.gz",
        "junction_counts.tsv.gz", "junction_counts.tsv.gz.tbi", "junction_counts.tsv.gz.csi", "samples.tsv"};
    std::vector<std::string> outputs;
    // A partial merge writes the one file named by -o. For a directory the whole list of names is
    // checked, so the dense matrix is covered even when -D is not given.
    if (partial_) {
        outputs.push_back(output_);
    } else {
        for (const char* name : kCohortFiles) {
            outputs.push_back(cohort_file(name));
        }
    }
    std::vector<std::string> inputs{fai_, input_list_};
    for (const Input& input : inputs_) {
        inputs.push_back(input.path);
    }
    common::refuse_outputs_over_inputs(outputs, inputs);
}

// Sources keep the order of inputs_, which later fixes the order of samples_. Their annotation
// columns must equal those of the first source, because open_outputs() takes the column names from
// that one alone.
std::vector<CountSource> JunctionsMerger::open_inputs(const ReferenceOrder& reference) {
    std::vector<CountSource> sources;
    sources.reserve(inputs_.size());
    for (const Input& input : inputs_) {
        sources.push_back(input.partial ? CountSource::partial_merge(input.path, reference)
                                        : CountSource::intron_table(input.path, input.sample, reference));
        if (sources.back().annotation_names() != sources.front().annotation_names()) {
            throw std::runtime_error(input.path + ": the annotation columns differ from those of " +
                                     sources.front().path());
        }
    }
    return sources;
}

// A partial merge can bring several names, so duplicates are looked for across all sources: a
// sample inside a partial merge and again as a table of its own is refused. Names are appended to
// samples_ in source order.
void JunctionsMerger::check_samples(const std::vector<CountSource>& sources) {
    std::unordered_set<std::string> seen;
    for (const CountSource& source : sources) {
        for (const std::string& sample : source.samples()) {
            // These characters would split a field or a row in the tab-separated outputs that
            // carry the names.
            if (sample.empty() || sample.find_first_of("\t\n\r") != std::string::npos) {
                throw std::runtime_error(source.path() + ": sample name '" + sample +
                                         "' is empty or holds a tab or line break");
            }
            if (!seen.insert(sample).second) {
                throw std::runtime_error(source.path() + ": sample " + sample + " is given twice");
            }
            samples_.push_back(sample);
        }
    }
}

// Needs at least one source, which command_line_fault() ensures by refusing empty inputs, and a
// filled samples_. The sinks are given the pool and `outputs`, which merge() declares before them
// and so destroys after them.
std::vector<std::unique_ptr<RowSink>> JunctionsMerger::open_outputs(const std::vector<CountSource>& sources,
                                                                     const ReferenceOrder& reference,
                                                                     OutputFiles& outputs, hts_tpool* pool) {
    const std::vector<std::string>& names = sources.front().annotation_names();
    std::vector<std::unique_ptr<RowSink>> sinks;
    if (partial_) {
        sinks.push_back(std::make_unique<PartialMergeWriter>(outputs.add(output_), pool, names, samples_));
        return sinks;
    }
    outputs.create_directory(output_);
    const uint64_t longest = reference.longest_sequence();
    sinks.push_back(std::make_unique<RowTableWriter>(outputs, cohort_file("junctions.tsv.gz"), pool, names, longest));
    sinks.push_back(std::make_unique<MatrixMarketWriter>(outputs.add(cohort_file("junction_counts.mtx.gz")), pool,
                                                         samples_.size()));
    if (dense_) {
        sinks.push_back(std::make_unique<DenseMatrixWriter>(outputs, cohort_file("junction_counts.tsv.gz"), pool,
                                                            names, samples_, longest));
    }
    return sinks;
}

void JunctionsMerger::merge() {
    // Declared first, so that it ends after every file given its workers.
    const HtsTpoolPtr pool = hts_threads::make_pool();
    // Loaded before the inputs, since each source is opened against this order of sequences.
    const ReferenceOrder reference = ReferenceOrder::load(fai_);
    std::vector<CountSource> sources = open_inputs(reference);
    check_samples(sources);
    OutputFiles outputs;
    std::vector<std::unique_ptr<RowSink>> sinks = open_outputs(sources, reference, outputs, pool.get());
    // The sources are moved away here and must not be used afterwards; check_samples() and
    // open_outputs() read them and so come earlier.
    SourceMerge rows(std::move(sources), reference, pool.get());
    // With threads to spare, the tables are formatted beside the merge.
    RowFanOut fan_out(sinks, hts_threads::configured() > 1);
    try {
        while (rows.next(fan_out.row())) {
            fan_out.add();
        }
    } catch (...) {
        // An error of the merge is handed to fan_out instead of leaving the function here, so
        // finish() is reached on this path as well, before anything is committed.
        fan_out.fail(std::current_exception());
    }
    fan_out.finish();
    // A partial merge needs no separate list, as its writer was given the sample names.
    if (!partial_) {
        write_sample_list(outputs.add(cohort_file("samples.tsv")), samples_);
    }
    outputs.commit();
    std::cerr << "\nMerged " << rows.rows() << " introns of " << samples_.size() << " samples from "
              << inputs_.size() << " inputs.\n";
}
