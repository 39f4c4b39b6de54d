#include "junctions/junctions_extractor.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "utils/common.h"
#include "utils/alignment_index.h"
#include "utils/cram_reference.h"
#include "utils/fasta_index.h"
#include "utils/hts_checks.h"
#include "utils/hts_handles.h"
#include "utils/hts_threads.h"
#include "utils/output_guard.h"

namespace {

const char kCigarLetters[] = "MIDNSHP=XB";

char cigar_letter(uint32_t op) {
    // Codes above 9 have no letter in the BAM alphabet.
    return op < sizeof(kCigarLetters) - 1 ? kCigarLetters[op] : '?';
}

// Where a decimal number's text sorts among others when a terminator byte
// follows it: digit by digit over ten places, with the terminator taking the
// places past the last digit. '-' (after a start) sorts below every digit,
// so a shorter text that is a prefix comes first; ':' (after an end) sorts
// above them, so it comes last.
uint64_t decimal_text_rank(uint32_t number, bool terminator_above_digits) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>(number % 10);
        number /= 10;
    } while (number != 0);
    uint64_t rank = 0;
    for (int place = 0; place < 10; ++place) {
        uint64_t code;
        if (place < count) {
            const uint64_t digit = static_cast<uint64_t>(digits[count - 1 - place]);
            code = terminator_above_digits ? digit : digit + 1;
        } else {
            code = terminator_above_digits ? 10 : 0;
        }
        rank = rank * 11 + code;
    }
    return rank;
}

// The index of text in texts, appending it when it is new.
uint32_t intern(std::vector<std::string>& texts, std::unordered_map<std::string, uint32_t>& ids,
                const std::string& text) {
    const auto found = ids.find(text);
    if (found != ids.end()) {
        return found->second;
    }
    const uint32_t id = static_cast<uint32_t>(texts.size());
    texts.push_back(text);
    ids.emplace(text, id);
    return id;
}

uint64_t mix(uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

uint64_t key_hash(uint32_t chrom, uint32_t strand, CHRPOS start, CHRPOS end) {
    const uint64_t interval = (static_cast<uint64_t>(start) << 32) | end;
    return mix(interval ^ mix((static_cast<uint64_t>(chrom) << 32) | strand));
}

}  // namespace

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
        << "\n\t\t"
        << "-f FILE\tThe reference FASTA (indexed) to decode CRAM input with. [the one the CRAM header names]"
        << "\n";
    return 0;
}

int JunctionsExtractor::parse_options(int argc, char* argv[]) {
    optind = 1;
    // A rejected option and a numeric option without a whole number in range fail alike.
    auto reject = [] { throw std::runtime_error("Error parsing inputs!"); };
    auto number = [&](char option) { return common::option_number(argv[0], option, optarg, reject); };
    int c;
    while ((c = getopt(argc, argv, "ha:i:I:o:r:f:")) != -1) {
        switch (c) {
            case 'a': min_anchor_length_ = number('a'); break;
            case 'i': min_intron_length_ = number('i'); break;
            case 'I': max_intron_length_ = number('I'); break;
            case 'o': output_file_ = optarg; break;
            case 'r': region_ = optarg; break;
            case 'f': reference_ = optarg; break;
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
    common::refuse_outputs_over_inputs({output_file_}, {bam_, reference_});
    std::cerr << "\nMinimum junction anchor length: " << min_anchor_length_
              << "\nMinimum intron length: " << min_intron_length_
              << "\nMaximum intron length: " << max_intron_length_
              << "\nAlignment: " << bam_;
    if (!reference_.empty()) {
        std::cerr << "\nReference fasta file: " << reference_;
    }
    std::cerr << "\nOutput file: " << output_file_ << "\n";
    return 0;
}

namespace {

std::string damaged_alignments_message(const std::string& path, const std::string& cause = "") {
    const std::string message = "Error reading alignments from " + path + ". The file may be truncated or corrupt.";
    return (cause.empty() ? message : message + " (" + cause + ")") + "\n";
}

bool is_cram(const htsFile* file) { return file->format.format == cram; }

// Reads the header of a freshly opened file; an unreadable one is named as
// such (with no index loaded yet, it used to pass for a missing index).
SamHdrPtr read_header(htsFile* file, const std::string& path) {
    SamHdrPtr header(sam_hdr_read(file));
    if (!header) {
        throw std::runtime_error("Unable to read the header of BAM/SAM file " + path +
                                 ". The file may be empty, truncated or corrupt.\n");
    }
    return header;
}

HtsFilePtr open_alignment_file(const std::string& path, const std::string& reference) {
    HtsFilePtr file(hts_open(path.c_str(), "r"));
    if (!file) {
        throw std::runtime_error("Unable to open BAM/SAM file.");
    }
    if (!reference.empty() && is_cram(file.get())) {
        // The CRAM decoder reads the reference through its index without
        // checking it: refuse an impossible one before it divides by zero,
        // and one that cannot be indexed at all before the decoder sees it
        // (htslib leaks what it set up for a reference it fails to load).
        if (!common::load_fasta_index(reference) || hts_set_fai_filename(file.get(), reference.c_str()) != 0) {
            throw std::runtime_error("Unable to open the reference FASTA " + reference + " for CRAM file " + path + "\n");
        }
    }
    if (recognised_as_other_than_alignments(file.get())) {
        throw std::runtime_error(not_alignment_file_message(path));
    }
    hts_threads::attach(file.get());
    return file;
}

// Whether the records of the scan read without error once the CRAM decoder
// is asked for no bases (the only fields a reference is needed for): if so,
// what failed was loading the reference, not the file.
bool cram_reads_without_reference(const std::string& path, const std::string& region) {
    HtsFilePtr file(hts_open(path.c_str(), "r"));
    if (!file || hts_set_opt(file.get(), CRAM_OPT_REQUIRED_FIELDS,
                             SAM_FLAG | SAM_RNAME | SAM_POS | SAM_CIGAR | SAM_AUX) != 0 ||
        hts_set_opt(file.get(), CRAM_OPT_DECODE_MD, 0) != 0) {
        return false;
    }
    SamHdrPtr header(sam_hdr_read(file.get()));
    if (!header) {
        return false;
    }
    BamRecordPtr record(bam_init1());
    int status;
    if (region == ".") {
        while ((status = sam_read1(file.get(), header.get(), record.get())) >= 0) {
        }
        return status == -1;
    }
    HtsIdxPtr index(sam_index_load(file.get(), path.c_str()));
    if (!index) {
        return false;
    }
    HtsItrPtr iter(sam_itr_querys(index.get(), header.get(), region.c_str()));
    if (!iter) {
        return false;
    }
    while ((status = sam_itr_next(file.get(), iter.get(), record.get())) >= 0) {
    }
    return status == -1;
}

// The reference sequence named by a region text that htslib could not turn
// into an iterator, when the header lacks it; empty when the region names a
// known sequence (the text is then malformed in some other way).
std::string unknown_region_sequence(sam_hdr_t* header, const std::string& region) {
    if (sam_hdr_name2tid(header, region.c_str()) >= 0) {
        return "";
    }
    std::string name = region;
    const size_t colon = region.rfind(':');
    if (colon != std::string::npos) {
        const std::string before = region.substr(0, colon);
        if (sam_hdr_name2tid(header, before.c_str()) >= 0) {
            return "";
        }
        if (region.find_first_not_of("0123456789,-", colon + 1) == std::string::npos) {
            name = before;
        }
    }
    if (name.size() > 2 && name.front() == '{' && name.back() == '}') {
        name = name.substr(1, name.size() - 2);
    }
    return sam_hdr_name2tid(header, name.c_str()) >= 0 ? "" : name;
}

// Whether a region text "name:start-end" has its start after its end (the
// numbers as htslib reads them, thousands separators allowed).
bool region_reversed(const std::string& region) {
    const size_t colon = region.rfind(':');
    const size_t dash = region.find('-', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || dash == std::string::npos) {
        return false;
    }
    auto number = [](const std::string& text, uint64_t& value) {
        value = 0;
        bool digits = false;
        for (const char c : text) {
            if (c == ',') {
                continue;
            }
            if (c < '0' || c > '9' || value > UINT64_MAX / 10 - 1) {
                return false;
            }
            value = value * 10 + static_cast<uint64_t>(c - '0');
            digits = true;
        }
        return digits;
    };
    uint64_t start = 0;
    uint64_t end = 0;
    return number(region.substr(colon + 1, dash - colon - 1), start) && number(region.substr(dash + 1), end) &&
           start > end;
}

std::string cram_reference_message(const std::string& path, const std::string& reference) {
    const std::string file = path == "-" ? "- (the standard input)" : path;
    if (reference.empty()) {
        return "Unable to load the reference sequences of CRAM file " + file +
               ": the FASTA its header names (UR) is not there and REF_PATH does not "
               "find them. Put that FASTA back or set REF_PATH to find its sequences.\n";
    }
    return "Unable to load the reference sequences of CRAM file " + file + " from " + reference +
           " or through REF_PATH. Give the FASTA the CRAM was written against.\n";
}

}  // namespace

IndexedAlignments IndexedAlignments::open(const std::string& path, const std::string& reference) {
    // Read through its index, so never a pipe: opening one would wait for a
    // writer, and its bytes could not be read again where the index points.
    require_regular_file(path);
    IndexedAlignments alignments;
    alignments.path = path;
    alignments.reference = reference;
    alignments.file = open_alignment_file(path, reference);
    if (alignments_end_marker_missing(alignments.file.get())) {
        throw std::runtime_error(damaged_alignments_message(path, missing_end_marker_cause(alignments.file.get())));
    }
    alignments.header = read_header(alignments.file.get(), path);
    alignments.index.reset(sam_index_load(alignments.file.get(), path.c_str()));
    if (!alignments.index) {
        throw std::runtime_error("Unable to open BAM/SAM index. Make sure alignments are indexed");
    }
    require_index_fits(path, alignments.index.get());
    return alignments;
}

IndexedAlignments IndexedAlignments::open_stream(const std::string& reference) {
    IndexedAlignments alignments;
    alignments.path = "-";
    alignments.reference = reference;
    alignments.file = open_alignment_file("-", reference);
    alignments.header = read_header(alignments.file.get(), "-");
    return alignments;
}

int JunctionsExtractor::identify_junctions_from_BAM() {
    if (bam_.empty()) {
        return 0;
    }
    if (bam_ == "-") {
        // A stream has no index, so only the whole of it can be read.
        if (region_ != ".") {
            throw std::runtime_error("A region (-r) needs an indexed alignment file; the standard input has no index.");
        }
        IndexedAlignments alignments = IndexedAlignments::open_stream(reference_);
        return identify_junctions_from_BAM(alignments);
    }
    IndexedAlignments alignments = IndexedAlignments::open(bam_, reference_);
    return identify_junctions_from_BAM(alignments);
}

int JunctionsExtractor::identify_junctions_from_BAM(IndexedAlignments& alignments) {
    // Reference ids are mapped afresh for every scan: another file's header
    // may sit where the last one did.
    mapped_header_ = nullptr;
    if (region_ == "." && alignments.at_first_record) {
        // The whole file from its first record: what the index's whole-file
        // iterator yields, without needing the index to hold any sequence
        // (a file with no records or no references has no junctions).
        alignments.at_first_record = false;
        scan(alignments, nullptr);
        return 0;
    }
    if (!alignments.index) {
        throw std::runtime_error("A region (-r) needs an indexed alignment file; the standard input has no index.");
    }
    alignments.at_first_record = false;
    HtsItrPtr iter(sam_itr_querys(alignments.index.get(), alignments.header.get(), region_.c_str()));
    if (!iter) {
        const std::string unknown = unknown_region_sequence(alignments.header.get(), region_);
        if (!unknown.empty()) {
            throw std::runtime_error("Unable to iterate to region within BAM. " + alignments.path +
                                     " has no reference sequence named " + unknown + ".");
        }
        if (region_reversed(region_)) {
            throw std::runtime_error("Unable to iterate to region within BAM. The region " + region_ +
                                     " starts after its end.\n");
        }
        throw std::runtime_error("Unable to iterate to region within BAM.");
    }
    scan(alignments, iter.get());
    return 0;
}

void JunctionsExtractor::scan(IndexedAlignments& alignments, hts_itr_t* iter) {
    BamRecordPtr aln(bam_init1());
    htsFile* file = alignments.file.get();
    const sam_hdr_t* header = alignments.header.get();
    int status;
    if (iter == nullptr) {
        while ((status = sam_read1(file, alignments.header.get(), aln.get())) >= 0) {
            parse_alignment_into_junctions(header, aln.get());
        }
    } else {
        while ((status = sam_itr_next(file, iter, aln.get())) >= 0) {
            parse_alignment_into_junctions(header, aln.get());
        }
    }
    // -1 is the end of the records; anything below is damage that must not
    // pass for a complete scan. A stream could not be checked for its
    // end-of-file marker when it was opened: a BAM piped in and cut at a block
    // boundary, or a CRAM at a container boundary, shows only now.
    if (status < -1 || (status == -1 && alignments_read_ended_without_marker(file))) {
        fail_reading(alignments, iter != nullptr);
    }
}

void JunctionsExtractor::fail_reading(IndexedAlignments& alignments, bool through_index) const {
    if (is_cram(alignments.file.get())) {
        // A file can be read again without the bases to tell; a stream cannot.
        const bool reference_failed =
            alignments.path == "-" ? cram_reference_out_of_reach(alignments.header.get(), alignments.reference)
                                   : cram_reads_without_reference(alignments.path, region_);
        if (reference_failed) {
            throw std::runtime_error(cram_reference_message(alignments.path, alignments.reference));
        }
    }
    throw std::runtime_error(alignments.read_failure_message(through_index));
}

std::string IndexedAlignments::read_failure_message(bool through_index) const {
    const std::string stale = through_index ? stale_index_message() : "";
    return stale.empty() ? damaged_alignments_message(path, read_failure_cause(through_index)) : stale;
}

std::string IndexedAlignments::read_failure_cause(bool through_index) const {
    if (alignments_read_ended_without_marker(file.get())) {
        return missing_end_marker_cause(file.get());
    }
    if (sam_hdr_nref(header.get()) == 0) {
        // htslib places the records of a SAM by the @SQ lines of its header.
        return "its header has no @SQ lines, which name the reference sequences its records lie on";
    }
    if (through_index) {
        const std::string index_path = index_file_beside(path);
        return "read through " + (index_path.empty() ? std::string("its index") : "its index " + index_path) +
               ": if the file is intact, the index may belong to another file; rebuild it with `samtools index " +
               path + "`";
    }
    return "";
}

std::string IndexedAlignments::stale_index_message() const {
    const std::string index_path = index_file_beside(path);
    if (!index || !index_older_than_file(path, index_path)) {
        return "";
    }
    return ::stale_index_message(path, index_path);
}

char JunctionsExtractor::read_strand(const bam1_t* aln) const {
    const uint8_t* xs = bam_aux_get(aln, "XS");
    if (xs != nullptr) {
        return xs[0] == 'A' ? static_cast<char>(bam_aux2A(xs)) : '?';
    }
    // Not found is ENOENT; anything else means the tags run past the record
    // or have a type that does not exist, which htslib's reader lets through.
    // Even ENOENT comes back when an earlier field swallows the rest of the
    // record (a string without its NUL), so it is believed only for tags that
    // parse to the end.
    if (errno != ENOENT || !aux_data_parses_to_end(aln)) {
        throw std::runtime_error(damaged_alignments_message(bam_));
    }
    return '?';
}

void JunctionsExtractor::set_junction_strand(const bam1_t* aln, Junction& j1) const {
    j1.strand = std::string(1, read_strand(aln));
}

uint32_t JunctionsExtractor::chrom_id(const std::string& name) { return intern(chroms_, chrom_ids_, name); }

uint32_t JunctionsExtractor::chrom_of_record(const sam_hdr_t* header, int32_t tid) {
    if (header == mapped_header_ && tid == last_tid_) {
        return last_chrom_;
    }
    if (header != mapped_header_) {
        mapped_header_ = header;
        chrom_of_tid_.clear();
    }
    // Only the ids a scan meets are mapped: a window of a header with many
    // thousand contigs touches one or two.
    const auto mapped = chrom_of_tid_.try_emplace(tid, 0);
    if (mapped.second) {
        // Two reference ids with one name are one chromosome, as the text key made them.
        mapped.first->second = chrom_id(sam_hdr_tid2name(header, tid));
    }
    last_tid_ = tid;
    last_chrom_ = mapped.first->second;
    return last_chrom_;
}

uint32_t JunctionsExtractor::strand_id(const std::string& strand) { return intern(strands_, strand_ids_, strand); }

namespace {

// The CIGAR walk over the span of a record whose start and thick_start hold
// its leftmost position; `record` receives the span each time an intron is
// complete.
template <typename Span, typename Record>
void walk_cigar(const bam1_t* aln, Span& span, std::ostream& messages, Record&& record) {
    bool started_junction = false;
    const uint32_t* cigar = bam_get_cigar(aln);
    for (uint32_t i = 0; i < aln->core.n_cigar; ++i) {
        const uint32_t op = bam_cigar_op(cigar[i]);
        const uint32_t len = bam_cigar_oplen(cigar[i]);
        switch (op) {
            // A mismatch is an aligned base as much as a match: writing the
            // same alignment with =/X instead of M must give the same anchors.
            case BAM_CMATCH:
            case BAM_CEQUAL:
            case BAM_CDIFF:
                if (started_junction) {
                    span.thick_end += len;
                } else {
                    span.start += len;
                }
                break;
            case BAM_CDEL:
                if (started_junction) {
                    record(span);
                    span.start = span.thick_start = span.thick_end + len;
                    started_junction = false;
                } else {
                    span.start += len;
                    span.thick_start = span.start;
                }
                break;
            case BAM_CREF_SKIP:
                if (started_junction) {
                    // The right anchor of the previous intron is the left anchor of this one.
                    record(span);
                    const CHRPOS old_end = span.end;
                    const CHRPOS old_thick_end = span.thick_end;
                    span.thick_start = old_end;
                    span.start = old_thick_end;
                    span.end = span.thick_end = old_thick_end + len;
                } else {
                    span.end = span.thick_end = span.start + len;
                    started_junction = true;
                }
                break;
            case BAM_CINS:
            case BAM_CSOFT_CLIP:
                if (started_junction) {
                    record(span);
                    span.start = span.thick_start = span.thick_end;
                    started_junction = false;
                } else {
                    span.thick_start = span.start;
                }
                break;
            case BAM_CHARD_CLIP:
                break;
            default:
                // One line per operation: several in a row must not run together.
                messages << "Unknown cigar " << cigar_letter(op) << '\n';
                break;
        }
    }
    if (started_junction) {
        record(span);
    }
}

// Whether a record's reference span ends past what a junction coordinate can
// hold (SAM and CRAM carry 64-bit positions): its junctions would wrap.
bool reaches_past_coordinates(const bam1_t* aln) {
    const uint64_t pos = static_cast<uint64_t>(aln->core.pos);
    // No operation spans more than 2^28 - 1 bases, so most records are
    // judged without summing their CIGAR.
    if (pos + static_cast<uint64_t>(aln->core.n_cigar) * 0x0FFFFFFF <= UINT32_MAX) {
        return false;
    }
    return pos + static_cast<uint64_t>(bam_cigar2rlen(aln->core.n_cigar, bam_get_cigar(aln))) > UINT32_MAX;
}

}  // namespace

bool JunctionsExtractor::walkable(const sam_hdr_t* header, const bam1_t* aln) const {
    // A reference id the header does not list is damage (htslib's own reader
    // refuses such a record); it must not pass for an unmapped read.
    if (aln->core.tid < -1 || aln->core.tid >= sam_hdr_nref(header)) {
        throw std::runtime_error(damaged_alignments_message(bam_));
    }
    // Without a reference sequence there is no chromosome to name the junction
    // by, and without a position (POS 0) nowhere to place it.
    if (aln->core.n_cigar < 2 || aln->core.tid < 0 || aln->core.pos < 0) {
        return false;
    }
    if (reaches_past_coordinates(aln)) {
        throw std::runtime_error("Error reading alignments from " + bam_ + ": the record " + bam_get_qname(aln) +
                                 " at " + sam_hdr_tid2name(header, aln->core.tid) + ":" +
                                 std::to_string(aln->core.pos + 1) + " reaches past position " +
                                 std::to_string(UINT32_MAX) + ", the largest this program handles.\n");
    }
    return true;
}

int JunctionsExtractor::parse_alignment_into_junctions(const sam_hdr_t* header, const bam1_t* aln) {
    if (!walkable(header, aln)) {
        return 0;
    }
    const uint32_t chrom = chrom_of_record(header, aln->core.tid);
    const unsigned char strand_char = static_cast<unsigned char>(read_strand(aln));
    Span span;
    span.start = span.thick_start = static_cast<CHRPOS>(aln->core.pos);
    walk_cigar(aln, span, std::cerr, [&](const Span& observed) {
        if (intron_length_passes(observed.start, observed.end)) {
            uint32_t& strand = strand_of_char_[strand_char];
            if (strand == UINT32_MAX) {
                strand = strand_id(std::string(1, static_cast<char>(strand_char)));
            }
            record_observation(chrom, strand, observed);
        }
    });
    return 0;
}

void JunctionsExtractor::observe_alignment(const sam_hdr_t* header, const bam1_t* aln,
                                           std::vector<IntronObservation>& observations,
                                           std::ostream& messages) const {
    if (!walkable(header, aln)) {
        return;
    }
    // The chromosome is the record's; only the coordinates take part in the walk.
    const char strand = read_strand(aln);
    Span span;
    span.start = span.thick_start = static_cast<CHRPOS>(aln->core.pos);
    walk_cigar(aln, span, messages, [&](const Span& observed) {
        if (intron_length_passes(observed.start, observed.end)) {
            observations.push_back({observed.thick_start, observed.start, observed.end, observed.thick_end,
                                    observed.start - observed.thick_start >= min_anchor_length_,
                                    observed.thick_end - observed.end >= min_anchor_length_, strand});
        }
    });
}

bool JunctionsExtractor::intron_length_passes(CHRPOS start, CHRPOS end) const {
    const uint32_t intron_length = end - start;
    // Both bounds are inclusive.
    return intron_length >= min_intron_length_ && intron_length <= max_intron_length_;
}

bool JunctionsExtractor::junction_qc(Junction& j1) const {
    if (!intron_length_passes(j1.start, j1.end)) {
        return false;
    }
    if (j1.start - j1.thick_start >= min_anchor_length_) {
        j1.has_left_min_anchor = true;
    }
    if (j1.thick_end - j1.end >= min_anchor_length_) {
        j1.has_right_min_anchor = true;
    }
    return true;
}

int JunctionsExtractor::add_junction(Junction j1) {
    if (!intron_length_passes(j1.start, j1.end)) {
        return 0;
    }
    Span span;
    span.start = j1.start;
    span.end = j1.end;
    span.thick_start = j1.thick_start;
    span.thick_end = j1.thick_end;
    record_observation(chrom_id(j1.chrom), strand_id(j1.strand), span, j1.has_left_min_anchor,
                       j1.has_right_min_anchor);
    return 0;
}

void JunctionsExtractor::record_observation(uint32_t chrom, uint32_t strand, const Span& span, bool left_flag,
                                            bool right_flag) {
    if (junctions_sorted_ && !junctions_vector_built_) {
        // The sorted list is fixed when it is first read; what comes later
        // must not show in it.
        build_sorted_vector();
    }
    const bool left = left_flag || span.start - span.thick_start >= min_anchor_length_;
    const bool right = right_flag || span.thick_end - span.end >= min_anchor_length_;
    auto same_key = [&](const JunctionEntry& entry) {
        return entry.start == span.start && entry.end == span.end && entry.chrom == chrom && entry.strand == strand;
    };
    auto merge = [&](JunctionEntry& entry) {
        entry.read_count += 1;
        entry.thick_start = std::min(span.thick_start, entry.thick_start);
        entry.thick_end = std::max(span.thick_end, entry.thick_end);
        entry.has_left_min_anchor = entry.has_left_min_anchor || left;
        entry.has_right_min_anchor = entry.has_right_min_anchor || right;
    };
    const uint64_t hash = key_hash(chrom, strand, span.start, span.end);
    if (recent_entries_.empty()) {
        recent_entries_.assign(size_t{1} << kRecentBits, 0);
    }
    // The reads of one junction come close together in a sorted file, so a
    // small table of the entries seen last answers most lookups from cache.
    uint32_t& recent = recent_entries_[hash >> (64 - kRecentBits)];
    if (recent != 0 && same_key(entries_[recent - 1])) {
        merge(entries_[recent - 1]);
        return;
    }
    if (slots_.empty() || 2 * (entries_.size() + 1) > slots_.size()) {
        grow_slots();
    }
    const size_t mask = slots_.size() - 1;
    size_t slot = hash & mask;
    while (slots_[slot] != 0) {
        JunctionEntry& entry = entries_[slots_[slot] - 1];
        if (same_key(entry)) {
            merge(entry);
            recent = slots_[slot];
            return;
        }
        slot = (slot + 1) & mask;
    }
    JunctionEntry entry;
    entry.chrom = chrom;
    entry.strand = strand;
    entry.start = span.start;
    entry.end = span.end;
    entry.thick_start = span.thick_start;
    entry.thick_end = span.thick_end;
    entry.read_count = 1;
    entry.has_left_min_anchor = left;
    entry.has_right_min_anchor = right;
    entries_.push_back(entry);
    slots_[slot] = static_cast<uint32_t>(entries_.size());
    recent = slots_[slot];
}

void JunctionsExtractor::grow_slots() {
    std::vector<uint32_t> slots(slots_.empty() ? 1024 : 2 * slots_.size(), 0);
    const size_t mask = slots.size() - 1;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const JunctionEntry& entry = entries_[i];
        size_t slot = key_hash(entry.chrom, entry.strand, entry.start, entry.end) & mask;
        while (slots[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        slots[slot] = static_cast<uint32_t>(i + 1);
    }
    slots_.swap(slots);
}

std::string JunctionsExtractor::get_new_junction_name() const {
    std::string name;
    append_junction_name(name, entries_.size() + 1);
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

Junction JunctionsExtractor::junction_of(uint32_t index) const {
    const JunctionEntry& entry = entries_[index];
    Junction junction;
    junction.chrom = chroms_[entry.chrom];
    junction.start = entry.start;
    junction.end = entry.end;
    junction.thick_start = entry.thick_start;
    junction.thick_end = entry.thick_end;
    junction.strand = strands_[entry.strand];
    junction.read_count = entry.read_count;
    junction.score = common::num_to_str(entry.read_count);
    junction.name.clear();
    append_junction_name(junction.name, static_cast<uint64_t>(index) + 1);
    junction.has_left_min_anchor = entry.has_left_min_anchor;
    junction.has_right_min_anchor = entry.has_right_min_anchor;
    return junction;
}

void JunctionsExtractor::create_junctions_vector() {
    if (junctions_sorted_ && !junctions_vector_built_) {
        build_sorted_vector();
    }
    for (const uint32_t index : entries_in_key_order()) {
        junctions_vector_.push_back(junction_of(index));
    }
}

std::vector<uint32_t> JunctionsExtractor::entries_in_key_order() const {
    std::vector<uint32_t> order(entries_.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<uint32_t>(i);
    }
    // A chromosome name that continues another's name with ':' (an alt
    // contig written "chr1:...") makes the text order depend on the numbers
    // across the two; such tables are ordered by the texts themselves.
    bool nested_names = false;
    for (const std::string& name : chroms_) {
        for (size_t colon = name.find(':'); colon != std::string::npos && !nested_names;
             colon = name.find(':', colon + 1)) {
            nested_names = chrom_ids_.count(name.substr(0, colon)) != 0;
        }
    }
    if (nested_names) {
        std::vector<std::string> keys(entries_.size());
        for (size_t i = 0; i < entries_.size(); ++i) {
            const JunctionEntry& entry = entries_[i];
            std::string& key = keys[i];
            key = chroms_[entry.chrom];
            key += ':';
            common::append_decimal(key, entry.start);
            key += '-';
            common::append_decimal(key, entry.end);
            key += ':';
            key += strands_[entry.strand];
        }
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        return order;
    }
    // Otherwise the text key compares as the tuple of the chromosome's place
    // among the names (each followed by ':'), the two numbers' text ranks and
    // the strand's place among the strand texts: a strict order, so every
    // sort gives the same sequence.
    auto places = [](const std::vector<std::string>& texts, const std::string& suffix) {
        std::vector<uint32_t> by_text(texts.size());
        for (size_t i = 0; i < by_text.size(); ++i) {
            by_text[i] = static_cast<uint32_t>(i);
        }
        std::sort(by_text.begin(), by_text.end(),
                  [&](uint32_t a, uint32_t b) { return texts[a] + suffix < texts[b] + suffix; });
        std::vector<uint32_t> place(texts.size());
        for (size_t i = 0; i < by_text.size(); ++i) {
            place[by_text[i]] = static_cast<uint32_t>(i);
        }
        return place;
    };
    const std::vector<uint32_t> chrom_place = places(chroms_, ":");
    const std::vector<uint32_t> strand_place = places(strands_, "");
    struct Rank {
        uint64_t start;
        uint64_t end;
        uint32_t chrom;
        uint32_t strand;
        uint32_t index;
    };
    std::vector<Rank> ranks(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        const JunctionEntry& entry = entries_[i];
        ranks[i] = {decimal_text_rank(entry.start, false), decimal_text_rank(entry.end, true),
                    chrom_place[entry.chrom], strand_place[entry.strand], static_cast<uint32_t>(i)};
    }
    std::sort(ranks.begin(), ranks.end(), [](const Rank& a, const Rank& b) {
        if (a.chrom != b.chrom) return a.chrom < b.chrom;
        if (a.start != b.start) return a.start < b.start;
        if (a.end != b.end) return a.end < b.end;
        return a.strand < b.strand;
    });
    for (size_t i = 0; i < ranks.size(); ++i) {
        order[i] = ranks[i].index;
    }
    return order;
}

void JunctionsExtractor::sort_junctions_once() {
    if (junctions_sorted_) {
        return;
    }
    if (!junctions_vector_.empty()) {
        // Someone already built the list: sort it as it stands.
        create_junctions_vector();
        std::sort(junctions_vector_.begin(), junctions_vector_.end(), compare_junctions);
        junctions_vector_built_ = true;
        junctions_sorted_ = true;
        return;
    }
    // The entries are fed to the sort in the order of their text keys and
    // compared exactly as compare_junctions compares the records (the
    // chromosome by its place among the names in byte order), so the unstable
    // sort leaves equal junctions in the order it always did.
    sorted_order_ = entries_in_key_order();
    std::vector<uint32_t> byte_place(chroms_.size());
    {
        std::vector<uint32_t> by_name(chroms_.size());
        for (size_t i = 0; i < by_name.size(); ++i) {
            by_name[i] = static_cast<uint32_t>(i);
        }
        std::sort(by_name.begin(), by_name.end(), [&](uint32_t a, uint32_t b) { return chroms_[a] < chroms_[b]; });
        for (size_t i = 0; i < by_name.size(); ++i) {
            byte_place[by_name[i]] = static_cast<uint32_t>(i);
        }
    }
    std::sort(sorted_order_.begin(), sorted_order_.end(), [&](uint32_t a, uint32_t b) {
        const JunctionEntry& j1 = entries_[a];
        const JunctionEntry& j2 = entries_[b];
        if (j1.chrom != j2.chrom) {
            return byte_place[j1.chrom] < byte_place[j2.chrom];
        }
        if (j1.thick_start != j2.thick_start) {
            return j1.thick_start < j2.thick_start;
        }
        return j1.thick_end < j2.thick_end;
    });
    junctions_sorted_ = true;
}

void JunctionsExtractor::build_sorted_vector() {
    junctions_vector_.reserve(junctions_vector_.size() + sorted_order_.size());
    for (const uint32_t index : sorted_order_) {
        junctions_vector_.push_back(junction_of(index));
    }
    sorted_order_.clear();
    sorted_order_.shrink_to_fit();
    junctions_vector_built_ = true;
}

void JunctionsExtractor::print_entries(std::ostream& out) const {
    static const std::string kColor = "255,0,0";
    std::string text;
    text.reserve(1 << 16);
    std::string name;
    for (const uint32_t index : sorted_order_) {
        const JunctionEntry& entry = entries_[index];
        if (!entry.has_left_min_anchor || !entry.has_right_min_anchor) {
            continue;
        }
        name.clear();
        append_junction_name(name, static_cast<uint64_t>(index) + 1);
        append_bed12_line(text, {chroms_[entry.chrom], entry.start, entry.end, entry.thick_start, entry.thick_end,
                                 name.data(), name.size(), entry.read_count, strands_[entry.strand], kColor, 2});
        if (text.size() >= (1 << 16) - 512) {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            text.clear();
        }
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void JunctionsExtractor::print_all_junctions(std::ostream& out) {
    open_output_file();
    std::ostream& destination = output_stream_.is_open() ? output_stream_ : out;
    sort_junctions_once();
    if (junctions_vector_built_) {
        for (const auto& junction : junctions_vector_) {
            if (junction.has_left_min_anchor && junction.has_right_min_anchor) {
                junction.print(destination);
            }
        }
    } else {
        print_entries(destination);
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
    if (!junctions_vector_built_) {
        build_sorted_vector();
    }
    return junctions_vector_;
}
