#include "junctions/junctions_extractor.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "utils/common.h"
#include "utils/hts_checks.h"
#include "utils/hts_handles.h"

namespace {

const char kCigarLetters[] = "MIDNSHP=XB";

char cigar_letter(uint32_t op) {
    // Codes above 9 have no letter in the BAM alphabet.
    return op < sizeof(kCigarLetters) - 1 ? kCigarLetters[op] : '?';
}

void append_decimal(std::string& text, uint32_t number) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    while (count > 0) {
        text += digits[--count];
    }
}

}  // namespace

std::string JunctionKey::text() const {
    std::string key = chrom;
    key += ':';
    append_decimal(key, start);
    key += '-';
    append_decimal(key, end);
    key += ':';
    key += strand;
    return key;
}

size_t JunctionKeyHash::operator()(const JunctionKey& key) const {
    size_t hash = std::hash<std::string>()(key.chrom);
    const uint64_t interval = (static_cast<uint64_t>(key.start) << 32) | key.end;
    hash ^= std::hash<uint64_t>()(interval) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    hash ^= std::hash<std::string>()(key.strand) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    return hash;
}

int JunctionsExtractor::usage(std::ostream& out) const {
    out << "\nUsage:\t\t"
        << "quillmar junctions extract [options] indexed_alignments.bam"
        << "\nOptions:"
        << "\t"
        << "-a INT\tMinimum anchor length. Junctions which satisfy a minimum anchor length on both sides are reported. [8]"
        << "\n\t\t"
        << "-i INT\tMinimum intron length. [70]"
        << "\n\t\t"
        << "-I INT\tMaximum intron length. [500000]"
        << "\n\t\t"
        << "-o FILE\tThe file to write output to. [STDOUT]"
        << "\n\t\t"
        << "-r STR\tThe region to identify junctions in "
        << "\"" << "chr:start-end" << "\"" << " format. Entire BAM by default."
        << "\n";
    return 0;
}

int JunctionsExtractor::parse_options(int argc, char* argv[]) {
    optind = 1;
    // A rejected option and a numeric option without a whole number in range fail alike.
    auto reject = [] { throw std::runtime_error("Error parsing inputs!"); };
    auto number = [&](char option) { return common::option_number(argv[0], option, optarg, reject); };
    int c;
    while ((c = getopt(argc, argv, "ha:i:I:o:r:")) != -1) {
        switch (c) {
            case 'a': min_anchor_length_ = number('a'); break;
            case 'i': min_intron_length_ = number('i'); break;
            case 'I': max_intron_length_ = number('I'); break;
            case 'o': output_file_ = optarg; break;
            case 'r': region_ = optarg; break;
            case 'h': {
                std::ostringstream help;
                usage(help);
                throw common::cmdline_help_exception(help.str());
            }
            default: reject();
        }
    }
    if (optind < argc) {
        bam_ = argv[optind++];
    }
    if (optind < argc || bam_ == "NA") {
        throw std::runtime_error("\nError parsing inputs!");
    }
    std::cerr << "\nMinimum junction anchor length: " << min_anchor_length_
              << "\nMinimum intron length: " << min_intron_length_
              << "\nMaximum intron length: " << max_intron_length_
              << "\nAlignment: " << bam_
              << "\nOutput file: " << output_file_ << "\n";
    return 0;
}

IndexedAlignments IndexedAlignments::open(const std::string& path) {
    IndexedAlignments alignments;
    alignments.file.reset(hts_open(path.c_str(), "r"));
    if (!alignments.file) {
        throw std::runtime_error("Unable to open BAM/SAM file.");
    }
    if (bgzf_end_marker_missing(alignments.file.get())) {
        throw std::runtime_error("Error reading alignments from " + path +
                                 ". The file may be truncated or corrupt.");
    }
    alignments.index.reset(sam_index_load(alignments.file.get(), path.c_str()));
    if (!alignments.index) {
        throw std::runtime_error("Unable to open BAM/SAM index. Make sure alignments are indexed");
    }
    alignments.header.reset(sam_hdr_read(alignments.file.get()));
    if (!alignments.header) {
        throw std::runtime_error("Unable to iterate to region within BAM.");
    }
    return alignments;
}

int JunctionsExtractor::identify_junctions_from_BAM() {
    if (bam_.empty()) {
        return 0;
    }
    IndexedAlignments alignments = IndexedAlignments::open(bam_);
    return identify_junctions_from_BAM(alignments);
}

int JunctionsExtractor::identify_junctions_from_BAM(IndexedAlignments& alignments) {
    HtsItrPtr iter(sam_itr_querys(alignments.index.get(), alignments.header.get(), region_.c_str()));
    if (!iter) {
        throw std::runtime_error("Unable to iterate to region within BAM.");
    }
    BamRecordPtr aln(bam_init1());
    int status;
    while ((status = sam_itr_next(alignments.file.get(), iter.get(), aln.get())) >= 0) {
        parse_alignment_into_junctions(alignments.header.get(), aln.get());
    }
    // -1 is the end of the records; anything below is damage that must not
    // pass for a complete scan.
    if (status < -1) {
        throw std::runtime_error("Error reading alignments from " + bam_ +
                                 ". The file may be truncated or corrupt.");
    }
    return 0;
}

void JunctionsExtractor::set_junction_strand(const bam1_t* aln, Junction& j1) const {
    const uint8_t* xs = bam_aux_get(aln, "XS");
    if (xs != nullptr && xs[0] == 'A') {
        j1.strand = std::string(1, bam_aux2A(xs));
    } else {
        j1.strand = "?";
    }
}

namespace {

// The CIGAR walk over a working junction whose start and thick_start hold the
// record's leftmost position; `record` receives the junction each time an
// intron is complete.
template <typename Record>
void walk_cigar(const bam1_t* aln, Junction& j1, std::ostream& messages, Record&& record) {
    bool started_junction = false;
    const uint32_t* cigar = bam_get_cigar(aln);
    for (uint32_t i = 0; i < aln->core.n_cigar; ++i) {
        const char op = cigar_letter(bam_cigar_op(cigar[i]));
        const uint32_t len = bam_cigar_oplen(cigar[i]);
        switch (op) {
            case 'M':
            case '=':
                if (started_junction) {
                    j1.thick_end += len;
                } else {
                    j1.start += len;
                }
                break;
            case 'D':
            case 'X':
                if (started_junction) {
                    record(j1);
                    j1.start = j1.thick_start = j1.thick_end + len;
                    started_junction = false;
                } else {
                    j1.start += len;
                    j1.thick_start = j1.start;
                }
                break;
            case 'N':
                if (started_junction) {
                    // The right anchor of the previous intron is the left anchor of this one.
                    record(j1);
                    const CHRPOS old_end = j1.end;
                    const CHRPOS old_thick_end = j1.thick_end;
                    j1.thick_start = old_end;
                    j1.start = old_thick_end;
                    j1.end = j1.thick_end = old_thick_end + len;
                } else {
                    j1.end = j1.thick_end = j1.start + len;
                    started_junction = true;
                }
                break;
            case 'I':
            case 'S':
                if (started_junction) {
                    record(j1);
                    j1.start = j1.thick_start = j1.thick_end;
                    started_junction = false;
                } else {
                    j1.thick_start = j1.start;
                }
                break;
            case 'H':
                break;
            default:
                // One line per operation: several in a row must not run together.
                messages << "Unknown cigar " << op << '\n';
                break;
        }
    }
    if (started_junction) {
        record(j1);
    }
}

}  // namespace

bool JunctionsExtractor::walkable(const sam_hdr_t* header, const bam1_t* aln) const {
    // A reference id the header does not list is damage (htslib's own reader
    // refuses such a record); it must not pass for an unmapped read.
    if (aln->core.tid < -1 || aln->core.tid >= sam_hdr_nref(header)) {
        throw std::runtime_error("Error reading alignments from " + bam_ +
                                 ". The file may be truncated or corrupt.");
    }
    // Without a reference sequence there is no chromosome to name the junction by.
    return aln->core.n_cigar >= 2 && aln->core.tid >= 0;
}

int JunctionsExtractor::parse_alignment_into_junctions(const sam_hdr_t* header, const bam1_t* aln) {
    if (!walkable(header, aln)) {
        return 0;
    }
    Junction j1;
    j1.chrom = sam_hdr_tid2name(header, aln->core.tid);
    j1.start = j1.thick_start = static_cast<CHRPOS>(aln->core.pos);
    j1.end = j1.thick_end = 0;
    set_junction_strand(aln, j1);
    walk_cigar(aln, j1, std::cerr, [this](const Junction& observed) { record_observation(observed); });
    return 0;
}

void JunctionsExtractor::observe_alignment(const sam_hdr_t* header, const bam1_t* aln,
                                           std::vector<IntronObservation>& observations,
                                           std::ostream& messages) const {
    if (!walkable(header, aln)) {
        return;
    }
    // Only the coordinates take part in the walk; chromosome and strand are the record's.
    Junction j1;
    j1.start = j1.thick_start = static_cast<CHRPOS>(aln->core.pos);
    j1.end = j1.thick_end = 0;
    walk_cigar(aln, j1, messages, [&](const Junction& observed) {
        if (intron_length_passes(observed)) {
            observations.push_back({observed.thick_start, observed.start, observed.end, observed.thick_end,
                                    left_anchor_passes(observed), right_anchor_passes(observed)});
        }
    });
}

bool JunctionsExtractor::intron_length_passes(const Junction& j1) const {
    const uint32_t intron_length = j1.end - j1.start;
    // Both bounds are inclusive.
    return intron_length >= min_intron_length_ && intron_length <= max_intron_length_;
}

bool JunctionsExtractor::junction_qc(Junction& j1) const {
    if (!intron_length_passes(j1)) {
        return false;
    }
    if (left_anchor_passes(j1)) {
        j1.has_left_min_anchor = true;
    }
    if (right_anchor_passes(j1)) {
        j1.has_right_min_anchor = true;
    }
    return true;
}

bool JunctionsExtractor::left_anchor_passes(const Junction& j1) const {
    return j1.start - j1.thick_start >= min_anchor_length_;
}

bool JunctionsExtractor::right_anchor_passes(const Junction& j1) const {
    return j1.thick_end - j1.end >= min_anchor_length_;
}

int JunctionsExtractor::add_junction(Junction j1) {
    record_observation(j1);
    return 0;
}

void JunctionsExtractor::record_observation(const Junction& j1) {
    // The CIGAR walk records through here with its working junction, so the
    // common case (a known intron) costs no copy of the record.
    if (!intron_length_passes(j1)) {
        return;
    }
    lookup_key_.chrom = j1.chrom;
    lookup_key_.start = j1.start;
    lookup_key_.end = j1.end;
    lookup_key_.strand = j1.strand;
    auto existing = junctions_.find(lookup_key_);
    if (existing == junctions_.end()) {
        Junction entry = j1;
        junction_qc(entry);
        entry.name = get_new_junction_name();
        entry.read_count = 1;
        entry.score = "1";
        junctions_.emplace(lookup_key_, std::move(entry));
        return;
    }
    // Merging in place leaves the entry exactly as storing the merged copy would.
    Junction& entry = existing->second;
    entry.read_count += 1;
    entry.score = common::num_to_str(entry.read_count);
    entry.thick_start = std::min(j1.thick_start, entry.thick_start);
    entry.thick_end = std::max(j1.thick_end, entry.thick_end);
    if (left_anchor_passes(j1)) {
        entry.has_left_min_anchor = true;
    }
    if (right_anchor_passes(j1)) {
        entry.has_right_min_anchor = true;
    }
}

std::string JunctionsExtractor::get_new_junction_name() const {
    char name[32];
    snprintf(name, sizeof(name), "JUNC%08zu", junctions_.size() + 1);
    return name;
}

void JunctionsExtractor::open_output_file() {
    if (common::is_standard_output(output_file_) || output_stream_.is_open()) {
        return;
    }
    output_stream_.open(output_file_);
    if (!output_stream_) {
        throw std::runtime_error("Unable to open " + output_file_);
    }
}

void JunctionsExtractor::create_junctions_vector() {
    for (const Junction* junction : entries_in_key_order()) {
        junctions_vector_.push_back(*junction);
    }
}

std::vector<const Junction*> JunctionsExtractor::entries_in_key_order() const {
    std::vector<std::pair<std::string, const Junction*>> entries;
    entries.reserve(junctions_.size());
    for (const auto& entry : junctions_) {
        entries.emplace_back(entry.first.text(), &entry.second);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const Junction*> in_key_order;
    in_key_order.reserve(entries.size());
    for (const auto& entry : entries) {
        in_key_order.push_back(entry.second);
    }
    return in_key_order;
}

void JunctionsExtractor::sort_junctions_once() {
    if (junctions_sorted_) {
        return;
    }
    if (!junctions_vector_.empty()) {
        // Someone already built the list: sort it as it stands.
        create_junctions_vector();
        std::sort(junctions_vector_.begin(), junctions_vector_.end(), compare_junctions);
        junctions_sorted_ = true;
        return;
    }
    // Sorting pointers into the table instead of the list of copies: with the
    // same comparisons an unstable sort gives the same permutation, and the
    // large records are copied once instead of being moved around.
    std::vector<const Junction*> order = entries_in_key_order();
    std::sort(order.begin(), order.end(),
              [](const Junction* a, const Junction* b) { return compare_junctions(*a, *b); });
    junctions_vector_.reserve(order.size());
    for (const Junction* junction : order) {
        junctions_vector_.push_back(*junction);
    }
    junctions_sorted_ = true;
}

void JunctionsExtractor::print_all_junctions(std::ostream& out) {
    open_output_file();
    std::ostream& destination = output_stream_.is_open() ? output_stream_ : out;
    sort_junctions_once();
    for (const auto& junction : junctions_vector_) {
        if (junction.has_left_min_anchor && junction.has_right_min_anchor) {
            junction.print(destination);
        }
    }
    // The lines go out unflushed; only the final flush (or close) shows
    // whether a full disk or a closed pipe lost them.
    if (output_stream_.is_open()) {
        output_stream_.close();
        common::require_written(output_stream_, output_file_);
    } else {
        destination.flush();
        common::require_written(destination, "NA");
    }
}

std::vector<Junction> JunctionsExtractor::get_all_junctions() {
    sort_junctions_once();
    return junctions_vector_;
}
