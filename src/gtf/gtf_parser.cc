#include "gtf/gtf_parser.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "utils/bedtools/fileType.h"
#include "utils/bedtools/lineFileUtilities.h"
#include "utils/common.h"
#include "utils/process_exit.h"

namespace {

const std::vector<BED> kNoExons;

bool by_ascending_start(const BED& a, const BED& b) { return a.start < b.start; }
bool by_descending_start(const BED& a, const BED& b) { return a.start > b.start; }

}  // namespace

GtfParser::GtfParser(const GtfParser& other)
    : gtffile_(other.gtffile_),
      transcripts_sorted_(other.transcripts_sorted_),
      transcript_to_gene_(other.transcript_to_gene_),
      transcript_map_(other.transcript_map_),
      transcript_to_bin_(other.transcript_to_bin_),
      chrbin_to_transcripts_(other.chrbin_to_transcripts_) {
    index_transcript_refs();
}

GtfParser& GtfParser::operator=(const GtfParser& other) {
    if (this != &other) {
        close();
        gtffile_ = other.gtffile_;
        transcripts_sorted_ = other.transcripts_sorted_;
        transcript_to_gene_ = other.transcript_to_gene_;
        transcript_map_ = other.transcript_map_;
        transcript_to_bin_ = other.transcript_to_bin_;
        chrbin_to_transcripts_ = other.chrbin_to_transcripts_;
        last_transcript_ = TranscriptCursor();
        index_transcript_refs();
    }
    return *this;
}

void GtfParser::load() {
    create_transcript_map();
    construct_junctions();
    // construct_junctions() has ordered the exons already; this second pass
    // is kept because it re-checks the strand of the exon that now comes first.
    sort_exons_within_transcripts();
    annotate_transcript_with_bins();
}

void GtfParser::open() {
    struct stat info;
    // A directory opens as a stream that reads as empty; refuse it like a
    // missing file rather than load an empty model.
    const bool is_directory = stat(gtffile_.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (!gtffile_.empty() && !is_directory) {
        gtf_fh_.open(gtffile_.c_str());
    }
    if (gtffile_.empty() || is_directory || !gtf_fh_.is_open()) {
        std::cerr << "\nUnable to open GTF file.";
        common::exit_process(1);
    }
    // Annotations are often distributed gzip-compressed.
    if (isGzipFile(&gtf_fh_)) {
        gtf_fh_.close();
        gtf_gz_ = std::make_unique<igzstream>(gtffile_.c_str());
        if (!gtf_gz_->good()) {
            std::cerr << "\nUnable to open GTF file.";
            common::exit_process(1);
        }
    }
}

void GtfParser::close() {
    if (gtf_fh_.is_open()) {
        gtf_fh_.close();
    }
    gtf_gz_.reset();
}

void GtfParser::create_transcript_map() {
    if (!gtf_fh_.is_open() && !gtf_gz_) {
        open();
    }
    std::istream& in = gtf_gz_ ? static_cast<std::istream&>(*gtf_gz_) : gtf_fh_;
    last_transcript_ = TranscriptCursor();
    std::string line;
    uint64_t line_number = 0;
    while (std::getline(in, line)) {
        // The unfinished last line of a damaged gzip stream is not parsed:
        // the damage is reported below instead.
        if (in.eof() && gtf_gz_ && gtf_gz_->rdbuf()->read_failed()) {
            break;
        }
        ++line_number;
        if (line.empty()) {
            close();
            throw std::runtime_error("Empty line in GTF file " + gtffile_ + " at line " +
                                     std::to_string(line_number) + ".");
        }
        if (line[0] == '#') {
            continue;
        }
        const Gtf gtf1 = parse_exon_line(line);
        if (gtf1.is_exon) {
            add_exon_to_transcript_map(gtf1);
        }
    }
    const bool read_failed = in.bad();
    // A cut-off or damaged gzip stream reads like a short file; only zlib
    // knows it ended early.
    const std::string gzip_error = gtf_gz_ && gtf_gz_->rdbuf()->read_failed() ? gtf_gz_->rdbuf()->read_error() : "";
    close();
    if (read_failed || !gzip_error.empty()) {
        throw std::runtime_error("Error reading GTF file " + gtffile_ + "." +
                                 (gzip_error.empty() ? "" : " (" + gzip_error + ")"));
    }
}

Gtf GtfParser::parse_exon_line(const std::string& line) {
    fields_.clear();
    Tokenize(line, fields_, '\t');
    if (fields_.size() != 9) {
        std::cerr << line << std::endl << fields_.size();
        close();
        throw std::runtime_error("Expected 9 fields in GTF line.");
    }
    Gtf gtf1;
    if (fields_[2] != "exon") {
        return gtf1;
    }
    gtf1.is_exon = true;
    gtf1.seqname = std::move(fields_[0]);
    gtf1.source = std::move(fields_[1]);
    gtf1.feature = std::move(fields_[2]);
    gtf1.start = common::parse_uint32(fields_[3].c_str());
    gtf1.end = common::parse_uint32(fields_[4].c_str());
    gtf1.score = std::move(fields_[5]);
    gtf1.strand = std::move(fields_[6]);
    gtf1.frame = fields_[7].empty() ? '\0' : fields_[7][0];
    gtf1.attributes = std::move(fields_[8]);
    return gtf1;
}

namespace {

enum class PieceMatch { kOtherKey, kValue, kNoValue };

// The lookup of one attribute piece. Words are the blank-separated parts of
// the piece, split the way Tokenize splits: an empty word between two blanks
// counts, a trailing blank adds none. Only the first two words matter, so
// they are located in place instead of splitting the piece.
PieceMatch match_piece(std::string_view piece, std::string_view key, std::string& value) {
    const size_t key_start = (!piece.empty() && piece[0] == ' ') ? 1 : 0;
    const size_t key_end = piece.find(' ', key_start);
    if (key_end == std::string_view::npos) {
        // One word at most: an empty piece matches nothing, a bare key has
        // no value.
        return key_start < piece.size() && piece.substr(key_start) == key ? PieceMatch::kNoValue
                                                                          : PieceMatch::kOtherKey;
    }
    if (piece.substr(key_start, key_end - key_start) != key) {
        return PieceMatch::kOtherKey;
    }
    const size_t value_start = key_end + 1;
    const size_t value_end = piece.find(' ', value_start);
    if (value_end == std::string_view::npos && value_start >= piece.size()) {
        return PieceMatch::kNoValue;
    }
    value.assign(piece.substr(value_start, value_end == std::string_view::npos ? std::string_view::npos
                                                                                : value_end - value_start));
    common::unquote(value);
    return PieceMatch::kValue;
}

// The first piece that names the key decides: its value, or "NA".
std::string answer(PieceMatch match, std::string& value) {
    return match == PieceMatch::kValue ? std::move(value) : "NA";
}

// The lookup over the attribute column itself, its pieces taken the way
// Tokenize splits at ";" (an empty piece between two ";" counts, the text
// after the last one only when it is not empty), without building them.
std::string find_attribute(std::string_view attributes, std::string_view key) {
    std::string value;
    size_t piece_start = 0;
    while (piece_start < attributes.size()) {
        const size_t next = attributes.find(';', piece_start);
        const size_t piece_end = next == std::string_view::npos ? attributes.size() : next;
        const PieceMatch match = match_piece(attributes.substr(piece_start, piece_end - piece_start), key, value);
        if (match != PieceMatch::kOtherKey) {
            return answer(match, value);
        }
        if (next == std::string_view::npos) {
            break;
        }
        piece_start = next + 1;
    }
    return "NA";
}

}  // namespace

std::string GtfParser::parse_attribute(const std::vector<std::string>& attributes1,
                                       const std::string& field_name) const {
    std::string value;
    for (const auto& piece : attributes1) {
        const PieceMatch match = match_piece(piece, field_name, value);
        if (match != PieceMatch::kOtherKey) {
            return answer(match, value);
        }
    }
    return "NA";
}

void GtfParser::add_exon_to_transcript_map(const Gtf& gtf1) {
    const std::string transcript_id = find_attribute(gtf1.attributes, "transcript_id");
    if (transcript_id == "NA") {
        return;
    }
    // Exon lines of one transcript usually follow one another: the entry of
    // the previous line is reused instead of being looked up by id again,
    // and its gene is already recorded.
    if (!last_transcript_.set || last_transcript_.entry->first != transcript_id) {
        last_transcript_.entry = transcript_map_.try_emplace(transcript_id).first;
        last_transcript_.set = true;
        set_transcript_gene(transcript_id, find_attribute(gtf1.attributes, "gene_name"));
    }
    last_transcript_.entry->second.exons.emplace_back(gtf1.seqname, gtf1.start, gtf1.end, gtf1.feature,
                                                      gtf1.score, gtf1.strand);
}

void GtfParser::set_transcript_gene(const std::string& transcript_id, const std::string& gene_id) {
    // The first exon line read for a transcript names its gene.
    transcript_to_gene_.emplace(transcript_id, gene_id);
}

const std::vector<BED>& GtfParser::get_exons_from_transcript(const std::string& transcript_id) const {
    const auto it = transcript_map_.find(transcript_id);
    return it == transcript_map_.end() ? kNoExons : it->second.exons;
}

std::string GtfParser::get_gene_from_transcript(const std::string& transcript_id) const {
    const auto it = transcript_to_gene_.find(transcript_id);
    return it == transcript_to_gene_.end() ? "NA" : it->second;
}

void GtfParser::sort_exons_within_transcripts() {
    for (auto& entry : transcript_map_) {
        auto& exons = entry.second.exons;
        if (exons.empty()) {
            continue;
        }
        const BED& first = exons.front();
        if (first.strand == "+") {
            std::stable_sort(exons.begin(), exons.end(), by_ascending_start);
        } else if (first.strand == "-") {
            std::stable_sort(exons.begin(), exons.end(), by_descending_start);
        } else {
            std::cerr << "Undefined strand for exon " << first.start << "-" << first.end << std::endl;
            common::exit_process(1);
        }
    }
    transcripts_sorted_ = true;
}

void GtfParser::construct_junctions() {
    if (!transcripts_sorted_) {
        sort_exons_within_transcripts();
    }
    for (auto& entry : transcript_map_) {
        const auto& exons = entry.second.exons;
        auto& junctions = entry.second.junctions;
        if (exons.empty()) {
            continue;
        }
        const bool descending = exons.front().strand == "-";
        for (size_t i = 0; i + 1 < exons.size(); ++i) {
            const BED& left = descending ? exons[i + 1] : exons[i];
            const BED& right = descending ? exons[i] : exons[i + 1];
            junctions.emplace_back(exons.front().chrom, left.end, right.start);
        }
    }
}

void GtfParser::annotate_transcript_with_bins() {
    if (!transcripts_sorted_) {
        sort_exons_within_transcripts();
    }
    for (const auto& entry : transcript_map_) {
        const auto& exons = entry.second.exons;
        if (exons.empty()) {
            continue;
        }
        const bool descending = exons.front().strand == "-";
        const CHRPOS span_start = descending ? exons.back().start : exons.front().start;
        const CHRPOS span_end = descending ? exons.front().end : exons.back().end;
        const BIN bin = getBin(span_start, span_end);
        chrbin_to_transcripts_[exons.front().chrom][static_cast<int>(bin)].push_back(entry.first);
        transcript_to_bin_[entry.first] = bin;
    }
    index_transcript_refs();
}

void GtfParser::index_transcript_refs() {
    static const std::string kNoGene = "NA";
    chrbin_to_transcript_refs_.clear();
    for (const auto& by_chr : chrbin_to_transcripts_) {
        auto& refs_by_bin = chrbin_to_transcript_refs_[by_chr.first];
        for (const auto& by_bin : by_chr.second) {
            auto& refs = refs_by_bin[by_bin.first];
            for (const auto& id : by_bin.second) {
                const auto transcript = transcript_map_.find(id);
                const auto gene = transcript_to_gene_.find(id);
                const std::vector<BED>& exons = transcript->second.exons;
                const bool descending = exons.front().strand == "-";
                refs.push_back({&transcript->first, &exons,
                                gene == transcript_to_gene_.end() ? &kNoGene : &gene->second,
                                descending ? exons.back().start : exons.front().start,
                                descending ? exons.front().end : exons.back().end});
            }
        }
    }
}

const std::vector<TranscriptRef>& GtfParser::transcripts_in_bin(const std::string& chr, BIN bin1) const {
    return transcripts_in_bin(transcript_bins(chr), bin1);
}

const TranscriptBins* GtfParser::transcript_bins(const std::string& chr) const {
    const auto by_chr = chrbin_to_transcript_refs_.find(chr);
    return by_chr == chrbin_to_transcript_refs_.end() ? nullptr : &by_chr->second;
}

const std::vector<TranscriptRef>& GtfParser::transcripts_in_bin(const TranscriptBins* bins, BIN bin1) {
    static const std::vector<TranscriptRef> kNone;
    if (bins == nullptr) {
        return kNone;
    }
    const auto by_bin = bins->find(static_cast<int>(bin1));
    return by_bin == bins->end() ? kNone : by_bin->second;
}

std::vector<std::string> GtfParser::transcripts_from_bin(const std::string& chr, BIN bin1) const {
    const auto by_chr = chrbin_to_transcripts_.find(chr);
    if (by_chr == chrbin_to_transcripts_.end()) {
        return {};
    }
    const auto by_bin = by_chr->second.find(static_cast<int>(bin1));
    if (by_bin == by_chr->second.end()) {
        return {};
    }
    return by_bin->second;
}

BIN GtfParser::bin_from_transcript(const std::string& transcript_id) const {
    const auto it = transcript_to_bin_.find(transcript_id);
    return it == transcript_to_bin_.end() ? 0 : it->second;
}

void GtfParser::print_transcripts() const {
    for (const auto& entry : transcript_map_) {
        std::cout << entry.first << " => " << std::endl;
        std::cout << "\tExons\n";
        for (const auto& exon : entry.second.exons) {
            std::cout << "\t" << exon.chrom << "\t" << exon.start << "\t" << exon.end << std::endl;
        }
        std::cout << "\tJunctions\n";
        for (const auto& junction : entry.second.junctions) {
            std::cout << "\t" << junction.chrom << "\t" << junction.start << "\t" << junction.end
                      << std::endl;
        }
    }
}
