/*
 * Counts, for each splice site of a table, the reads that run on across the exon boundary and
 * those spliced there, and writes one row per site in input order. count_sites() gathers
 * neighbouring sites of one chromosome in group_; count_group() reads the records near their
 * boundaries, tally_record() adds them to counts_, and write_group() prints and empties the group.
 * group_ and counts_ share their indexes. finish_output() sets output_complete_, by which the
 * destructor decides whether the output file stays.
 */
#include "junctions/retention_counter.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "utils/common.h"
#include "utils/output_guard.h"

namespace {

// The most sites held at once: the sites of a chromosome are counted in
// groups of up to this many.
constexpr size_t kMaxGroupSites = 1 << 14;

// The alignment file, its index and header, with the path in every message
// that does not name it already.
IndexedAlignments open_alignments(const std::string& path) {
    try {
        return IndexedAlignments::open(path);
    } catch (const std::runtime_error& error) {
        std::string message = error.what();
        if (message.find(path) != std::string::npos) {
            throw;
        }
        // Trailing line breaks are removed so that the path lands on the same line: "bad index\n"
        // becomes "bad index (x.bam)\n".
        while (!message.empty() && message.back() == '\n') {
            message.pop_back();
        }
        throw std::runtime_error(message + " (" + path + ")\n");
    }
}

// The regions a group's records are read from: the two bases around each
// boundary (a record that counts ends with the exon base, starts with the
// intron base, or covers both), overlapping ones joined; 1-based and
// inclusive, the name in braces in case it holds a colon.
std::vector<std::string> boundary_regions(const std::string& chrom,
                                          const std::vector<std::pair<CHRPOS, uint32_t>>& by_boundary) {
    // Needs the pairs sorted by boundary. Boundaries 100, 101 and 200 give the regions 100-102 and
    // 200-201: a run grows while the next boundary is at most one past the last, which also joins
    // equal ones.
    std::vector<std::string> regions;
    for (size_t first = 0; first < by_boundary.size();) {
        size_t last = first;
        while (last + 1 < by_boundary.size() && by_boundary[last + 1].first <= by_boundary[last].first + 1) {
            ++last;
        }
        // 1-based regions have no position 0, so a boundary of 0 starts its region at 1.
        const CHRPOS start = by_boundary[first].first;
        regions.push_back("{" + chrom + "}:" + std::to_string(start > 0 ? start : 1) + "-" +
                          std::to_string(static_cast<uint64_t>(by_boundary[last].first) + 1));
        first = last + 1;
    }
    return regions;
}

}  // namespace

// Removes a half-written output file when the run ended before finish_output() was through.
// open_output() points out_ at output_stream_ only after the file has opened, and standard output
// is never removed.
RetentionCounter::~RetentionCounter() {
    if (out_ != &output_stream_ || output_complete_) {
        return;
    }
    output_stream_.close();
    // Only a regular file: -o may name a device (/dev/full, /dev/null) or a pipe.
    struct stat info;
    if (stat(output_file_.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        std::remove(output_file_.c_str());
    }
}

int RetentionCounter::usage(std::ostream& out) const {
    out << "\nUsage:\t\t"
        << "quillmar junctions retention [options] splice_sites.tsv indexed_alignments.bam"
        << "\nOptions:\t"
        << "-a INT\tMinimum aligned bases on each side of the boundary for an unspliced read. [8]"
        << "\n\t\t"
        << "-i INT\tMinimum intron length of a spliced read. [70]"
        << "\n\t\t"
        << "-I INT\tMaximum intron length of a spliced read. [500000]"
        << "\n\t\t"
        << "-o FILE\tThe file to write output to. [STDOUT]"
        << "\nSites:\t\t"
        << "Tab-separated chrom, position (1-based, the intron base at the exon boundary),"
        << "\n\t\t"
        << "strand (+ or -) and donor or acceptor; each chromosome's sites together, by position."
        << "\n";
    return 0;
}

int RetentionCounter::parse_options(int argc, char* argv[]) {
    optind = 1;
    // The message carries the usage, so that it follows the scanner's complaint.
    auto reject = [this](const char* message) {
        // This lambda always throws, so neither the default case of the switch nor the checks
        // after the loop go on past it.
        std::ostringstream text;
        text << message;
        usage(text);
        throw std::runtime_error(text.str());
    };
    auto reject_option = [&] { reject("Error parsing inputs!(1)"); };
    // Reads the global optarg at the moment of the call, so it has to be called while getopt is
    // still at that option.
    auto number = [&](char option) { return common::option_number(argv[0], option, optarg, reject_option); };
    int c;
    while ((c = getopt(argc, argv, "ha:i:I:o:")) != -1) {
        switch (c) {
            case 'a': rules_.min_anchor_length = number('a'); break;
            case 'i': rules_.min_intron_length = number('i'); break;
            case 'I': rules_.max_intron_length = number('I'); break;
            case 'o': output_file_ = optarg; break;
            case 'h': {
                std::ostringstream help;
                usage(help);
                throw common::cmdline_help_exception(help.str());
            }
            default: reject_option();
        }
    }
    // The two paths are taken only when exactly two words are left. With one or three, optind
    // stays short of argc and the test below refuses them; with none, the paths still being "NA"
    // does.
    if (argc - optind == 2) {
        sites_path_ = argv[optind++];
        bam_ = argv[optind++];
    }
    if (optind != argc || sites_path_ == "NA" || bam_ == "NA") {
        reject("Error parsing inputs!(2)");
    }
    common::refuse_outputs_over_inputs({output_file_}, {sites_path_, bam_});
    std::cerr << "\nMinimum anchor length: " << rules_.min_anchor_length
              << "\nMinimum intron length: " << rules_.min_intron_length
              << "\nMaximum intron length: " << rules_.max_intron_length
              << "\nSplice sites: " << sites_path_
              << "\nAlignment: " << bam_
              << "\nOutput file: " << output_file_ << "\n";
    return 0;
}

void RetentionCounter::count_sites() {
    // Both inputs are opened before open_output(), so failing to open one of them leaves an
    // existing output file untouched.
    SpliceSiteReader sites(sites_path_);
    IndexedAlignments alignments = open_alignments(bam_);
    // Only positions, flags and CIGARs are read: a CRAM decodes them without
    // its reference, which this command is never given.
    if (alignments.file->format.format == cram &&
        (hts_set_opt(alignments.file.get(), CRAM_OPT_REQUIRED_FIELDS, SAM_FLAG | SAM_RNAME | SAM_POS | SAM_CIGAR) != 0 ||
         hts_set_opt(alignments.file.get(), CRAM_OPT_DECODE_MD, 0) != 0)) {
        throw std::runtime_error("Unable to set up the reading of CRAM file " + bam_ + "\n");
    }
    record_.reset(bam_init1());
    open_output();
    SpliceSite site;
    while (sites.next(site)) {
        // A site that cannot join closes the group, which is counted and written before the site
        // starts the next one. This keeps the rows in the order of the table.
        if (!group_.empty() && !joins_group(site)) {
            count_group(alignments);
            write_group();
        }
        group_.push_back(site);
    }
    // The last group has no following site to close it; an empty table has no group at all.
    if (!group_.empty()) {
        count_group(alignments);
        write_group();
    }
    finish_output();
    std::cerr << "Counted reads at " << sites_counted_ << (sites_counted_ == 1 ? " splice site.\n" : " splice sites.\n");
}

// Needs a non-empty group_, which the caller tests first. A chromosome with 20000 sites in a row
// is counted as groups of 16384 and 3616.
bool RetentionCounter::joins_group(const SpliceSite& site) const {
    return site.chrom == group_.front().chrom && group_.size() < kMaxGroupSites;
}

void RetentionCounter::count_group(IndexedAlignments& alignments) {
    // Sized before the early return below, so that write_group() finds zeros for the sites of a
    // contig the alignments lack.
    counts_.assign(group_.size(), SiteCounts());
    const std::string& chrom = group_.front().chrom;
    const int tid = sam_hdr_name2tid(alignments.header.get(), chrom.c_str());
    if (tid < 0) {
        // One chromosome can fill several groups; the set limits the warning to the first of them.
        if (warned_chroms_.insert(chrom).second) {
            std::cerr << "Warning: contig " << chrom << " is not in the alignments " << bam_
                      << "; its sites get 0 reads.\n";
        }
        return;
    }
    // The sites by boundary: a record is held against those its span reaches.
    std::vector<std::pair<CHRPOS, uint32_t>> by_boundary(group_.size());
    for (size_t i = 0; i < group_.size(); ++i) {
        by_boundary[i] = {group_[i].boundary(), static_cast<uint32_t>(i)};
    }
    // boundary_regions() and the binary search in tally_record() both need ascending boundaries.
    // The second member leads back to the site's place in group_ and counts_.
    std::sort(by_boundary.begin(), by_boundary.end());
    std::vector<std::string> regions = boundary_regions(chrom, by_boundary);
    // htslib takes an array of char pointers. They point into the strings of `regions`, which must
    // stay unchanged until the iterator is made.
    std::vector<char*> region_texts;
    for (std::string& region : regions) {
        region_texts.push_back(&region[0]);
    }
    // The multi-region iterator returns a record once even if it overlaps several regions, so
    // tally_record() has to visit all the sites in the record's span itself.
    HtsItrPtr iter(sam_itr_regarray(alignments.index.get(), alignments.header.get(), region_texts.data(),
                                    static_cast<unsigned int>(region_texts.size())));
    if (!iter) {
        throw std::runtime_error("Unable to iterate to region within BAM. " + bam_ + ", " + regions.front() + "\n");
    }
    int status;
    while ((status = sam_itr_next(alignments.file.get(), iter.get(), record_.get())) >= 0) {
        // An unmapped read can carry the position of its mate and so turn up in a region; it is no
        // evidence for a site.
        if ((record_->core.flag & BAM_FUNMAP) == 0) {
            tally_record(by_boundary);
        }
    }
    // -1 is the end of the region's records; anything below is damage, or
    // an index that does not describe the file.
    if (status < -1) {
        throw std::runtime_error(alignments.read_failure_message(true));
    }
}

// Adds one record to the sites within its span. Index 0 sorts ahead of other pairs with the same
// boundary, so the search finds the first site at or after the start. With layout_.start() 100,
// layout_.end() 250 and boundaries 90, 100, 250 and 260, the loop visits 100 and 250.
void RetentionCounter::tally_record(const std::vector<std::pair<CHRPOS, uint32_t>>& by_boundary) {
    layout_.assign(record_.get());
    // Positions stay below 2^31, so the record's start fits the sites' type.
    auto site = std::lower_bound(by_boundary.begin(), by_boundary.end(),
                                 std::make_pair(static_cast<CHRPOS>(layout_.start()), uint32_t{0}));
    for (; site != by_boundary.end() && site->first <= layout_.end(); ++site) {
        // The evidence is judged per site: one record may be unspliced at one boundary and spliced
        // at another, but adds at most one to each site.
        switch (layout_.at(site->first, group_[site->second].intron_on_right(), rules_)) {
            case SiteEvidence::unspliced: ++counts_[site->second].unspliced; break;
            case SiteEvidence::spliced: ++counts_[site->second].spliced; break;
            case SiteEvidence::none: break;
        }
    }
}

// The header goes out at once, so a table without sites still gives an output with its column
// names.
void RetentionCounter::open_output() {
    if (common::is_standard_output(output_file_)) {
        out_ = &std::cout;
    } else {
        output_stream_.open(output_file_);
        if (!output_stream_) {
            throw std::runtime_error("Unable to open " + output_file_ + "\n");
        }
        out_ = &output_stream_;
    }
    *out_ << "chrom\tposition\tstrand\tsite_type\tunspliced_reads\tspliced_reads\ttotal_reads\n";
}

void RetentionCounter::write_group() {
    // The rows of a group are built in one reused buffer and written with a single call.
    text_.clear();
    for (size_t i = 0; i < group_.size(); ++i) {
        const SpliceSite& site = group_[i];
        const SiteCounts& counts = counts_[i];
        text_ += site.chrom;
        text_ += '\t';
        common::append_decimal(text_, site.position);
        text_ += '\t';
        text_ += site.strand;
        text_ += '\t';
        text_ += site.type_name();
        text_ += '\t';
        common::append_decimal(text_, counts.unspliced);
        text_ += '\t';
        common::append_decimal(text_, counts.spliced);
        text_ += '\t';
        // The total holds the two counted kinds only; records judged as no evidence are not in it.
        common::append_decimal(text_, counts.unspliced + counts.spliced);
        text_ += '\n';
    }
    out_->write(text_.data(), static_cast<std::streamsize>(text_.size()));
    sites_counted_ += group_.size();
    // Emptying the group lets count_sites() start the next one, so the sites are added to the
    // total before this.
    group_.clear();
}

void RetentionCounter::finish_output() {
    // The file is closed before the check, because a write error may surface only when the last
    // buffer goes out. Standard output is flushed but stays open for the rest of the process.
    if (out_ == &output_stream_) {
        output_stream_.close();
        common::require_written(output_stream_, output_file_);
    } else {
        out_->flush();
        common::require_written(*out_, "NA");
    }
    // Set last: an exception above leaves it false, and the destructor then removes a regular
    // output file.
    output_complete_ = true;
}
