#include "gtf/gtf_parser.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "utils/common.h"
#include "utils/hts_checks.h"
#include "utils/process_exit.h"

namespace {

const std::vector<Exon> kNoExons;
const std::string kNoGene = "NA";
constexpr size_t kFields = 9;
// The file is read in pieces of this size and parsed where it lies.
constexpr size_t kReadSize = 4 << 20;

// Splits line at tabs the way Tokenize does (an empty field between two tabs
// counts, a tab at the very end adds none) and returns the number of fields;
// only the first kFields are kept.
size_t split_fields(std::string_view line, std::string_view* fields) {
    size_t count = 0;
    size_t start = 0;
    const char* data = line.data();
    // The eight columns before the attributes are short: a byte loop finds
    // their tabs sooner than a search per tab.
    for (size_t at = 0; at < line.size() && count + 1 < kFields; ++at) {
        if (data[at] == '\t') {
            fields[count++] = line.substr(start, at - start);
            start = at + 1;
        }
    }
    for (;;) {
        const void* tab = std::memchr(data + start, '\t', line.size() - start);
        if (tab == nullptr) {
            if (start < line.size()) {
                if (count < kFields) {
                    fields[count] = line.substr(start);
                }
                ++count;
            }
            return count;
        }
        const size_t at = static_cast<const char*>(tab) - data;
        if (count < kFields) {
            fields[count] = line.substr(start, at - start);
        }
        ++count;
        start = at + 1;
    }
}

// A coordinate is written in decimal digits only and fits in 32 bits: a sign,
// a blank, a fraction or a wider number would be read as another position.
bool read_coordinate(std::string_view text, CHRPOS& value) {
    uint64_t number = 0;
    if (!common::parse_whole_number(text, UINT32_MAX, number)) {
        return false;
    }
    value = static_cast<CHRPOS>(number);
    return true;
}

enum class PieceMatch { kOtherKey, kValue, kNoValue };

// The lookup of one GTF attribute piece. Words are the blank-separated parts
// of the piece, split the way Tokenize splits: an empty word between two
// blanks counts, a trailing blank adds none. The key is the first word and
// the value the second, or the whole quoted text after the key; both are
// located in place instead of splitting the piece.
PieceMatch match_piece(std::string_view piece, std::string_view key, std::string_view& value) {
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
    // A quoted value is read whole, blanks and all, without its quotes
    // ("GENE one" is one name). A quote that never closes falls back to the
    // first word.
    if (value_start < piece.size() && piece[value_start] == '"') {
        const size_t closing = piece.find('"', value_start + 1);
        if (closing != std::string_view::npos) {
            value = piece.substr(value_start + 1, closing - value_start - 1);
            return PieceMatch::kValue;
        }
    }
    const size_t value_end = piece.find(' ', value_start);
    if (value_end == std::string_view::npos && value_start >= piece.size()) {
        return PieceMatch::kNoValue;
    }
    value = piece.substr(value_start,
                         value_end == std::string_view::npos ? std::string_view::npos : value_end - value_start);
    // As common::unquote: a lone quote both begins and ends the value.
    if (!value.empty() && value.front() == '"' && value.back() == '"') {
        value.remove_prefix(1);
        if (!value.empty()) {
            value.remove_suffix(1);
        }
    }
    return PieceMatch::kValue;
}

// The GTF lookup over the attribute column itself, its pieces taken the way
// Tokenize splits at ";" (an empty piece between two ";" counts, the text
// after the last one only when it is not empty), without building them. The
// first piece that names the key decides; false stands for "NA".
bool gtf_attribute(std::string_view attributes, std::string_view key, std::string_view& value) {
    size_t piece_start = 0;
    while (piece_start < attributes.size()) {
        const size_t next = attributes.find(';', piece_start);
        const size_t piece_end = next == std::string_view::npos ? attributes.size() : next;
        const PieceMatch match = match_piece(attributes.substr(piece_start, piece_end - piece_start), key, value);
        if (match != PieceMatch::kOtherKey) {
            return match == PieceMatch::kValue;
        }
        if (next == std::string_view::npos) {
            break;
        }
        piece_start = next + 1;
    }
    return false;
}

// GFF3 attributes are key=value pairs joined by ";"; a blank after the ";"
// (as some writers put) is not part of the key. An empty value counts as
// absent.
bool gff3_attribute(std::string_view attributes, std::string_view key, std::string_view& value) {
    size_t piece_start = 0;
    while (piece_start < attributes.size()) {
        size_t piece_end = attributes.find(';', piece_start);
        if (piece_end == std::string_view::npos) {
            piece_end = attributes.size();
        }
        std::string_view piece = attributes.substr(piece_start, piece_end - piece_start);
        while (!piece.empty() && piece.front() == ' ') {
            piece.remove_prefix(1);
        }
        if (piece.size() > key.size() && piece[key.size()] == '=' && piece.substr(0, key.size()) == key) {
            value = piece.substr(key.size() + 1);
            while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) {
                value.remove_suffix(1);
            }
            return !value.empty();
        }
        piece_start = piece_end + 1;
    }
    return false;
}

// A GFF3 attribute column starts with a key followed by "=", a GTF one with a
// key followed by a blank and its value.
bool looks_like_gff3(std::string_view attributes) {
    const size_t key_start = attributes.find_first_not_of(' ');
    if (key_start == std::string_view::npos) {
        return false;
    }
    const size_t stop = attributes.find_first_of(" =;", key_start);
    return stop != std::string_view::npos && stop > key_start && attributes[stop] == '=';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// GFF3 writes ";", "=", ",", "%" and control characters in values as %XX. A
// value without "%" is returned as it is; otherwise its escapes are decoded
// into scratch (a "%" not followed by two hex digits stays as written).
std::string_view gff3_decoded(std::string_view value, std::string& scratch) {
    if (value.find('%') == std::string_view::npos) {
        return value;
    }
    scratch.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        const int high = value[i] == '%' && i + 2 < value.size() ? hex_digit(value[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(value[i + 2]) : -1;
        if (low >= 0) {
            scratch += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            scratch += value[i];
        }
    }
    return scratch;
}

// GFF3 features that are never the parent of an exon; their ids (one per CDS
// or UTR piece) are not worth keeping.
bool is_leaf_feature(std::string_view feature) {
    static const char* const kLeaves[] = {"CDS",         "five_prime_UTR", "three_prime_UTR", "UTR",
                                          "start_codon", "stop_codon",     "exon",
                                          "stop_codon_redefined_as_selenocysteine"};
    for (const char* leaf : kLeaves) {
        if (feature == leaf) {
            return true;
        }
    }
    return false;
}

bool is_defined_strand(std::string_view strand) { return strand == "+" || strand == "-"; }

// Keeps the first of the exons that share start and end; exons ordered by
// start, so that copies share a run of equal starts. Gives how many went,
// and the first of them as example.
size_t drop_repeated_exons(std::vector<Exon>& exons, Exon& example) {
    size_t kept = 0;
    for (size_t j = 0; j < exons.size(); ++j) {
        size_t run_start = kept;
        while (run_start > 0 && exons[run_start - 1].start == exons[j].start) {
            --run_start;
        }
        bool repeated = false;
        for (size_t k = run_start; k < kept && !repeated; ++k) {
            repeated = exons[k].end == exons[j].end;
        }
        if (repeated) {
            // The first copy dropped: none was dropped while j equals kept.
            if (j == kept) {
                example = exons[j];
            }
        } else {
            exons[kept++] = exons[j];
        }
    }
    const size_t dropped = exons.size() - kept;
    exons.resize(kept);
    return dropped;
}

// Why a last line that ends without its line break was cut short, or an empty
// text for a line that is whole. Whole lines hold nine fields; in GTF every
// quoted value closes, and an attribute that follows a ";" has its value (a
// blank, then the value; in GFF3 a "=" and the value). A cut inside a value
// that is not quoted looks whole and is not reported.
std::string cut_line_fault(std::string_view line, const std::string_view* fields, size_t count, bool gff3) {
    if (line[0] == '#') {
        return "";
    }
    if (count < kFields) {
        return "after " + std::to_string(count) + " of its 9 fields";
    }
    const std::string_view attributes = fields[8];
    if (!gff3 && std::count(attributes.begin(), attributes.end(), '"') % 2 != 0) {
        return "inside a quoted attribute value";
    }
    const size_t last_separator = attributes.rfind(';');
    if (last_separator == std::string_view::npos) {
        return "";
    }
    std::string_view last_piece = attributes.substr(last_separator + 1);
    // Blanks around the piece, and the CR of a Windows line end, are no part of it.
    last_piece.remove_prefix(std::min(last_piece.find_first_not_of(' '), last_piece.size()));
    while (!last_piece.empty() && (last_piece.back() == ' ' || last_piece.back() == '\r')) {
        last_piece.remove_suffix(1);
    }
    const char value_mark = gff3 ? '=' : ' ';
    if (!last_piece.empty() && last_piece.find(value_mark) == std::string_view::npos) {
        return "after the attribute name " + std::string(last_piece) + ", before its value";
    }
    return "";
}

}  // namespace

GtfParser::GtfParser(const GtfParser& other)
    : gtffile_(other.gtffile_),
      transcripts_sorted_(other.transcripts_sorted_),
      gff3_(other.gff3_),
      format_known_(other.format_known_),
      texts_(other.texts_),
      text_hashes_(other.text_hashes_),
      text_slots_(other.text_slots_),
      transcripts_(other.transcripts_),
      transcript_of_text_(other.transcript_of_text_),
      last_transcript_(other.last_transcript_),
      gff3_parents_(other.gff3_parents_),
      id_order_(other.id_order_),
      binned_(other.binned_) {
    // The bins point into this object's own records.
    if (binned_) {
        index_transcript_refs();
    }
}

GtfParser& GtfParser::operator=(const GtfParser& other) {
    if (this != &other) {
        GtfParser copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void GtfParser::load() {
    create_transcript_map();
    if (gff3_) {
        resolve_gff3_transcripts();
    }
    if (transcripts_.empty()) {
        std::cerr << "Warning: no exon could be read from the annotation " << gtffile_
                  << " (GTF exon lines need a transcript_id, GFF3 exon lines a Parent); nothing will be "
                     "annotated.\n";
    }
    sort_exons_within_transcripts();
    annotate_transcript_with_bins();
}

void GtfParser::open() {
    struct stat info;
    int cause = ENOENT;
    if (!gtffile_.empty()) {
        // A directory opens as a stream that reads as empty; refuse it like
        // a missing file rather than load an empty model.
        if (stat(gtffile_.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            cause = EISDIR;
        } else {
            // Plain text passes through zlib unchanged; annotations are
            // often distributed gzip-compressed.
            errno = 0;
            gtf_fh_.reset(gzopen(gtffile_.c_str(), "rb"));
            cause = errno != 0 ? errno : EIO;
        }
    }
    if (!gtf_fh_) {
        std::cerr << "\nUnable to open GTF file. "
                  << (gtffile_.empty() ? std::string("No file was named.") : gtffile_ + ": " + std::strerror(cause))
                  << "\n";
        common::exit_process(1);
    }
    gzbuffer(gtf_fh_.get(), 1 << 18);
}

void GtfParser::close() { gtf_fh_.reset(); }

std::string GtfParser::file_name() const { return std::string(gff3_ ? "GFF3" : "GTF") + " file " + gtffile_; }

std::string GtfParser::where(uint64_t line_number) const {
    return file_name() + " at line " + std::to_string(line_number);
}

void GtfParser::create_transcript_map() {
    if (!gtf_fh_) {
        open();
    }
    last_transcript_ = kNone;
    // Not zeroed: a small file touches only the pages it fills.
    size_t capacity = kReadSize;
    std::unique_ptr<char[]> buffer(new char[capacity]);
    size_t held = 0;  // an unfinished line at the front of the buffer
    uint64_t line_number = 0;
    try {
        bool more = true;
        while (more) {
            if (held == capacity) {
                // A line longer than the buffer.
                std::unique_ptr<char[]> wider(new char[capacity * 2]);
                std::memcpy(wider.get(), buffer.get(), held);
                buffer = std::move(wider);
                capacity *= 2;
            }
            const unsigned room = static_cast<unsigned>(std::min<size_t>(capacity - held, INT_MAX));
            const int got = gzread(gtf_fh_.get(), buffer.get() + held, room);
            int error = Z_OK;
            const char* error_text = gzerror(gtf_fh_.get(), &error);
            // A cut-off or damaged gzip stream reads like a short file; only
            // zlib knows it ended early. What it handed out with the damage
            // is not parsed.
            if (got < 0 || error != Z_OK) {
                std::string cause = error == Z_ERRNO ? std::string(std::strerror(errno)) : std::string(error_text);
                // zlib puts the path in front of its own text.
                if (cause.compare(0, gtffile_.size() + 2, gtffile_ + ": ") == 0) {
                    cause.erase(0, gtffile_.size() + 2);
                }
                note_format_of_data(std::string_view(buffer.get(), held + static_cast<size_t>(std::max(got, 0))));
                throw std::runtime_error("Error reading " + file_name() + ". (" + cause + ")\n");
            }
            if (got == 0) {
                if (gzdirect(gtf_fh_.get()) == 0 && bgzf_file_lacks_end_marker(gtffile_)) {
                    throw std::runtime_error("Error reading " + file_name() + ". (" + kBgzfEndBlockMissing + ")\n");
                }
                if (held > 0) {
                    const std::string_view last_line(buffer.get(), held);
                    refuse_cut_last_line(last_line, ++line_number);
                    read_line(last_line, line_number);
                }
                break;
            }
            const char* data = buffer.get();
            const size_t end = held + static_cast<size_t>(got);
            size_t start = 0;
            // Whole lines from where the held one begins.
            size_t search = held;
            for (;;) {
                const void* newline = std::memchr(data + search, '\n', end - search);
                if (newline == nullptr) {
                    break;
                }
                const size_t at = static_cast<const char*>(newline) - data;
                if (!read_line(std::string_view(data + start, at - start), ++line_number)) {
                    more = false;
                    break;
                }
                start = search = at + 1;
            }
            held = end - start;
            std::memmove(buffer.get(), buffer.get() + start, held);
        }
    } catch (...) {
        close();
        throw;
    }
    close();
}

void GtfParser::note_format_of_comment(std::string_view line) {
    if (!format_known_ && line.substr(0, 15) == "##gff-version 3") {
        gff3_ = format_known_ = true;
    }
}

void GtfParser::note_format_of_fields(const std::string_view* fields) {
    if (!format_known_) {
        gff3_ = looks_like_gff3(fields[8]);
        format_known_ = true;
    }
}

void GtfParser::note_format_of_data(std::string_view data) {
    while (!format_known_) {
        const size_t line_end = data.find('\n');
        if (line_end == std::string_view::npos) {
            return;
        }
        const std::string_view line = data.substr(0, line_end);
        data.remove_prefix(line_end + 1);
        if (!line.empty() && line[0] == '#') {
            note_format_of_comment(line);
            continue;
        }
        std::string_view fields[kFields];
        if (split_fields(line, fields) != kFields) {
            return;
        }
        note_format_of_fields(fields);
    }
}

void GtfParser::refuse_cut_last_line(std::string_view line, uint64_t line_number) {
    std::string_view fields[kFields];
    const size_t count = split_fields(line, fields);
    if (line[0] != '#' && count == kFields) {
        note_format_of_fields(fields);
    }
    const std::string fault = cut_line_fault(line, fields, count, gff3_);
    if (!fault.empty()) {
        throw std::runtime_error("Error reading " + file_name() + ". (its last line, line " +
                                 std::to_string(line_number) + ", ends without a line break " + fault +
                                 ": the file is truncated)\n");
    }
}

bool GtfParser::read_line(std::string_view line, uint64_t line_number) {
    if (line.empty()) {
        throw std::runtime_error("Empty line in " + where(line_number) + ".\n");
    }
    if (line[0] == '#') {
        note_format_of_comment(line);
        // A GFF3 may end in sequences, which are no annotation.
        return !(gff3_ && line.substr(0, 7) == "##FASTA");
    }
    std::string_view fields[kFields];
    const size_t count = split_fields(line, fields);
    if (count != kFields) {
        throw std::runtime_error("Expected 9 fields in " + where(line_number) + ", found " + std::to_string(count) +
                                 ".\n");
    }
    note_format_of_fields(fields);
    const bool is_exon = fields[2] == "exon";
    if (!is_exon && !gff3_) {
        return true;
    }
    const Exon exon = is_exon ? exon_numbers(fields, line_number) : Exon();
    if (gff3_) {
        read_gff3_line(fields, exon, is_exon, line_number);
        return true;
    }
    file_gtf_exon(fields[8], fields[0], fields[6], exon, line_number);
    return true;
}

void GtfParser::file_gtf_exon(std::string_view attributes, std::string_view chrom, std::string_view strand,
                              Exon exon, uint64_t line_number) {
    std::string_view transcript_id;
    if (!gtf_attribute(attributes, "transcript_id", transcript_id) || transcript_id == "NA") {
        return;
    }
    bool created = false;
    const uint32_t transcript = transcript_for(transcript_id, created);
    if (created) {
        // The first exon line read for a transcript names its gene.
        std::string_view gene;
        transcripts_[transcript].gene = intern(gtf_attribute(attributes, "gene_name", gene) ? gene : kNoGene);
    }
    add_exon(transcript, created, chrom, strand, exon, line_number);
}

Exon GtfParser::exon_numbers(const std::string_view* fields, uint64_t line_number) const {
    static const char* const kNames[] = {"start (column 4)", "end (column 5)"};
    Exon exon;
    CHRPOS* numbers[] = {&exon.start, &exon.end};
    for (int i = 0; i < 2; ++i) {
        if (!read_coordinate(fields[3 + i], *numbers[i])) {
            throw std::runtime_error("Malformed " + where(line_number) + ": the " + kNames[i] + " \"" +
                                     std::string(fields[3 + i]) + "\" is not a whole number from 0 to 4294967295.\n");
        }
    }
    if (exon.start > exon.end) {
        throw std::runtime_error("Malformed " + where(line_number) + ": the start (column 4) " +
                                 std::string(fields[3]) + " is greater than the end (column 5) " +
                                 std::string(fields[4]) + ".\n");
    }
    return exon;
}

void GtfParser::read_gff3_line(const std::string_view* fields, Exon exon, bool is_exon, uint64_t line_number) {
    const std::string_view attributes = fields[8];
    std::string scratch;
    if (!is_exon) {
        std::string_view id;
        if (is_leaf_feature(fields[2]) || !gff3_attribute(attributes, "ID", id)) {
            return;
        }
        Gff3Parent record;
        std::string_view value;
        if (gff3_attribute(attributes, "Parent", value)) {
            record.parent = intern(gff3_decoded(value.substr(0, value.find(',')), scratch));
        }
        if (gff3_attribute(attributes, "transcript_id", value)) {
            record.transcript_id = intern(gff3_decoded(value, scratch));
        }
        if (gff3_attribute(attributes, "gene_name", value)) {
            record.gene_name = intern(gff3_decoded(value, scratch));
        }
        if (gff3_attribute(attributes, "Name", value)) {
            record.name = intern(gff3_decoded(value, scratch));
        }
        // A feature written over several lines repeats its ID; the first
        // line stands for it.
        gff3_parents_.emplace(intern(gff3_decoded(id, scratch)), record);
        return;
    }
    // An exon shared by several transcripts names them all, comma-separated.
    std::string_view parents;
    if (!gff3_attribute(attributes, "Parent", parents) && !gff3_attribute(attributes, "transcript_id", parents)) {
        return;
    }
    std::string_view gene;
    const bool has_gene = gff3_attribute(attributes, "gene_name", gene);
    std::string gene_scratch;
    if (has_gene) {
        gene = gff3_decoded(gene, gene_scratch);
    }
    while (!parents.empty()) {
        const size_t comma = parents.find(',');
        const std::string_view parent = gff3_decoded(parents.substr(0, comma), scratch);
        parents = comma == std::string_view::npos ? std::string_view() : parents.substr(comma + 1);
        if (parent.empty()) {
            continue;
        }
        bool created = false;
        const uint32_t transcript = transcript_for(parent, created);
        if (created) {
            // Resolved through the transcript's own line once the file is read.
            transcripts_[transcript].gene = has_gene ? intern(gene) : kNone;
        }
        add_exon(transcript, created, fields[0], fields[6], exon, line_number);
    }
}

void GtfParser::resolve_gff3_transcripts() {
    const auto parent_of = [this](TextId id) -> const Gff3Parent* {
        const auto it = gff3_parents_.find(id);
        return it == gff3_parents_.end() ? nullptr : &it->second;
    };
    for (uint32_t i = 0; i < transcripts_.size(); ++i) {
        TranscriptRecord& transcript = transcripts_[i];
        const Gff3Parent* own = parent_of(transcript.id);
        const Gff3Parent* gene = own != nullptr && own->parent != kNone ? parent_of(own->parent) : nullptr;
        if (transcript.gene == kNone) {
            TextId name = kNone;
            if (own != nullptr) {
                name = own->gene_name;
            }
            if (name == kNone && gene != nullptr) {
                name = gene->gene_name != kNone ? gene->gene_name : gene->name;
            }
            transcript.gene = name != kNone ? name : intern(kNoGene);
        }
        // The transcript is known by its transcript_id where its line gives
        // one (Ensembl writes "transcript:" before the ID), unless another
        // transcript already goes by that name.
        if (own != nullptr && own->transcript_id != kNone && own->transcript_id != transcript.id) {
            if (transcript_of_text_.size() <= own->transcript_id) {
                transcript_of_text_.resize(texts_.size(), kNone);
            }
            if (transcript_of_text_[own->transcript_id] == kNone) {
                transcript_of_text_[transcript.id] = kNone;
                transcript.id = own->transcript_id;
                transcript_of_text_[transcript.id] = i;
            }
        }
    }
    gff3_parents_.clear();
}

GtfParser::TextId GtfParser::intern(std::string_view text) {
    // Neighbouring lines mostly repeat the chromosome, strand and gene of
    // the line before: those are answered without the index.
    for (const TextId recent : recent_texts_) {
        if (recent < texts_.size() && texts_[recent] == text) {
            return recent;
        }
    }
    const TextId id = intern_new(text);
    recent_texts_[next_recent_] = id;
    next_recent_ = (next_recent_ + 1) % kRecentTexts;
    return id;
}

namespace {

uint32_t hash_text(std::string_view text) { return static_cast<uint32_t>(std::hash<std::string_view>{}(text)); }

}  // namespace

// The index of texts_ is an open-addressing table of text ids (linear
// probing, at most half full) over the stored hashes of the texts: no
// allocation per text, and a copy of the parser copies it as it is.
size_t GtfParser::text_slot(std::string_view text, uint32_t hash) const {
    const size_t mask = text_slots_.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const TextId id = text_slots_[slot];
        if (id == kNone || (text_hashes_[id] == hash && texts_[id] == text)) {
            return slot;
        }
    }
}

GtfParser::TextId GtfParser::intern_new(std::string_view text) {
    if (text_slots_.empty()) {
        text_slots_.assign(1 << 12, kNone);
    }
    const uint32_t hash = hash_text(text);
    const size_t slot = text_slot(text, hash);
    if (text_slots_[slot] != kNone) {
        return text_slots_[slot];
    }
    const TextId id = static_cast<TextId>(texts_.size());
    texts_.emplace_back(text);
    text_hashes_.push_back(hash);
    text_slots_[slot] = id;
    if (texts_.size() * 2 > text_slots_.size()) {
        std::vector<TextId> slots(text_slots_.size() * 2, kNone);
        const size_t mask = slots.size() - 1;
        for (TextId each = 0; each < texts_.size(); ++each) {
            size_t at = text_hashes_[each] & mask;
            while (slots[at] != kNone) {
                at = (at + 1) & mask;
            }
            slots[at] = each;
        }
        text_slots_.swap(slots);
    }
    return id;
}

GtfParser::TextId GtfParser::find_text(std::string_view text) const {
    return text_slots_.empty() ? kNone : text_slots_[text_slot(text, hash_text(text))];
}

uint32_t GtfParser::transcript_for(std::string_view transcript_id, bool& created) {
    // Exon lines of one transcript usually follow one another: the record of
    // the previous line is reused without a lookup.
    if (last_transcript_ != kNone && texts_[transcripts_[last_transcript_].id] == transcript_id) {
        created = false;
        return last_transcript_;
    }
    // Transcript ids seldom repeat: the recent texts are not worth asking.
    const TextId id = intern_new(transcript_id);
    if (transcript_of_text_.size() <= id) {
        transcript_of_text_.resize(texts_.size(), kNone);
    }
    created = transcript_of_text_[id] == kNone;
    if (created) {
        transcript_of_text_[id] = static_cast<uint32_t>(transcripts_.size());
        transcripts_.emplace_back();
        transcripts_.back().id = id;
        // Orders and bins are out of date, and the bins point into records
        // that may have moved.
        id_order_.clear();
        bins_by_chrom_.clear();
        binned_ = false;
    }
    last_transcript_ = transcript_of_text_[id];
    return last_transcript_;
}

void GtfParser::add_exon(uint32_t transcript, bool created, std::string_view chrom, std::string_view strand,
                         Exon exon, uint64_t line_number) {
    TranscriptRecord& record = transcripts_[transcript];
    // The first ordering sorts by the strand of the first exon line (stable:
    // of equal starts the first read comes first); the exon it puts first
    // gives the transcript its chromosome and has its strand checked too.
    const bool takes_the_lead =
        created || (texts_[record.strand] == "-" ? exon.start > record.lead.start : exon.start < record.lead.start);
    if (created) {
        record.strand = intern(strand);
        record.chrom = intern(chrom);
        record.first = exon;
        record.first_line = line_number;
    } else if (texts_[record.chrom] != chrom) {
        // Exons on two sequences cannot make one transcript: filed under one
        // of them, the others would be taken for exons of that sequence.
        throw std::runtime_error("Transcript " + texts_[record.id] + " has exons on two chromosomes in " +
                                 file_name() + ": " + texts_[record.chrom] + " at line " +
                                 std::to_string(record.first_line) + " and " + std::string(chrom) + " at line " +
                                 std::to_string(line_number) + ".\n");
    }
    if (takes_the_lead) {
        record.lead = exon;
        record.lead_line = line_number;
        record.lead_strand_ok = is_defined_strand(strand);
    }
    record.exons.push_back(exon);
    transcripts_sorted_ = false;
}

Gtf GtfParser::parse_exon_line(const std::string& line, uint64_t line_number) {
    std::string_view fields[kFields];
    const size_t count = split_fields(line, fields);
    if (count != kFields) {
        throw std::runtime_error("Expected 9 fields in " + where(line_number) + ", found " + std::to_string(count) +
                                 ".\n");
    }
    Gtf gtf1;
    if (fields[2] != "exon") {
        return gtf1;
    }
    const Exon exon = exon_numbers(fields, line_number);
    gtf1.start = exon.start;
    gtf1.end = exon.end;
    gtf1.is_exon = true;
    gtf1.seqname = fields[0];
    gtf1.source = fields[1];
    gtf1.feature = fields[2];
    gtf1.score = fields[5];
    gtf1.strand = fields[6];
    gtf1.frame = fields[7].empty() ? '\0' : fields[7][0];
    gtf1.attributes = fields[8];
    return gtf1;
}

std::string GtfParser::parse_attribute(const std::vector<std::string>& attributes1,
                                       const std::string& field_name) const {
    std::string_view value;
    for (const auto& piece : attributes1) {
        const PieceMatch match = match_piece(piece, field_name, value);
        if (match != PieceMatch::kOtherKey) {
            return match == PieceMatch::kValue ? std::string(value) : kNoGene;
        }
    }
    return kNoGene;
}

void GtfParser::add_exon_to_transcript_map(const Gtf& gtf1) {
    file_gtf_exon(gtf1.attributes, gtf1.seqname, gtf1.strand, {gtf1.start, gtf1.end}, 0);
}

const GtfParser::TranscriptRecord* GtfParser::find_transcript(const std::string& transcript_id) const {
    const TextId id = find_text(transcript_id);
    if (id == kNone) {
        return nullptr;
    }
    return id >= transcript_of_text_.size() || transcript_of_text_[id] == kNone ? nullptr
                                                                                 : &transcripts_[transcript_of_text_[id]];
}

const std::vector<Exon>& GtfParser::get_exons_from_transcript(const std::string& transcript_id) const {
    const TranscriptRecord* transcript = find_transcript(transcript_id);
    return transcript == nullptr ? kNoExons : transcript->exons;
}

std::string GtfParser::get_gene_from_transcript(const std::string& transcript_id) const {
    const TranscriptRecord* transcript = find_transcript(transcript_id);
    return transcript == nullptr || transcript->gene == kNone ? kNoGene : texts_[transcript->gene];
}

std::string GtfParser::get_chrom_from_transcript(const std::string& transcript_id) const {
    const TranscriptRecord* transcript = find_transcript(transcript_id);
    return transcript == nullptr ? std::string() : texts_[transcript->chrom];
}

std::string GtfParser::get_strand_from_transcript(const std::string& transcript_id) const {
    const TranscriptRecord* transcript = find_transcript(transcript_id);
    return transcript == nullptr ? std::string() : texts_[transcript->strand];
}

std::string GtfParser::example_chromosome() const {
    return transcripts_.empty() ? std::string() : texts_[transcripts_.front().chrom];
}

std::vector<uint32_t> GtfParser::sorted_by_id() const {
    // Ids mostly share a long prefix ("ENST0000..."): each is sorted by the
    // eight bytes after the prefix they all share, read as one big-endian
    // number (zeros past its end), and by the whole text where those agree.
    // That is byte order: a shorter id padded with zeros sorts before the
    // ids it begins.
    size_t shared = transcripts_.empty() ? 0 : texts_[transcripts_[0].id].size();
    for (const TranscriptRecord& transcript : transcripts_) {
        const std::string& id = texts_[transcript.id];
        const std::string& first = texts_[transcripts_[0].id];
        shared = std::min(shared, id.size());
        while (shared > 0 && id.compare(0, shared, first, 0, shared) != 0) {
            --shared;
        }
    }
    struct Keyed {
        uint64_t key;
        std::string_view id;
        uint32_t transcript;
    };
    std::vector<Keyed> by_id(transcripts_.size());
    for (uint32_t i = 0; i < by_id.size(); ++i) {
        const std::string& id = texts_[transcripts_[i].id];
        uint64_t key = 0;
        for (size_t byte = 0; byte < 8; ++byte) {
            const size_t at = shared + byte;
            key = (key << 8) | (at < id.size() ? static_cast<unsigned char>(id[at]) : 0u);
        }
        by_id[i] = {key, id, i};
    }
    std::sort(by_id.begin(), by_id.end(), [](const Keyed& a, const Keyed& b) {
        return a.key != b.key ? a.key < b.key : a.id < b.id;
    });
    std::vector<uint32_t> order(by_id.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = by_id[i].transcript;
    }
    return order;
}

const std::vector<uint32_t>& GtfParser::transcripts_by_id() {
    if (id_order_.size() != transcripts_.size()) {
        id_order_ = sorted_by_id();
    }
    return id_order_;
}

void GtfParser::undefined_strand(const TranscriptRecord& transcript, Exon exon, uint64_t line_number) const {
    std::cerr << "Undefined strand for exon " << exon.start << "-" << exon.end << " of transcript "
              << texts_[transcript.id] << " in " << where(line_number) << ".\n";
    common::exit_process(1);
}

void GtfParser::sort_exons_within_transcripts() {
    if (transcripts_sorted_) {
        return;
    }
    const std::vector<uint32_t>& order = transcripts_by_id();
    // Transcripts in byte order of their ids, the first exon line's strand
    // of each, then the strand of the exon that the ordering puts first.
    for (const uint32_t i : order) {
        if (!is_defined_strand(texts_[transcripts_[i].strand])) {
            undefined_strand(transcripts_[i], transcripts_[i].first, transcripts_[i].first_line);
        }
    }
    uint64_t repeats = 0;
    const TranscriptRecord* repeat_example = nullptr;
    Exon repeated_exon;
    for (const uint32_t i : order) {
        std::vector<Exon>& exons = transcripts_[i].exons;
        if (texts_[transcripts_[i].strand] == "+") {
            std::stable_sort(exons.begin(), exons.end(), [](const Exon& a, const Exon& b) { return a.start < b.start; });
        } else {
            std::stable_sort(exons.begin(), exons.end(), [](const Exon& a, const Exon& b) { return a.start > b.start; });
        }
        Exon example;
        const size_t dropped = drop_repeated_exons(exons, example);
        if (dropped > 0 && repeats == 0) {
            repeat_example = &transcripts_[i];
            repeated_exon = example;
        }
        repeats += dropped;
    }
    for (const uint32_t i : order) {
        if (!transcripts_[i].lead_strand_ok) {
            undefined_strand(transcripts_[i], transcripts_[i].lead, transcripts_[i].lead_line);
        }
    }
    if (repeats > 0) {
        warn_of_repeated_exons(repeats, *repeat_example, repeated_exon);
    }
    transcripts_sorted_ = true;
}

void GtfParser::warn_of_repeated_exons(uint64_t repeats, const TranscriptRecord& example, Exon exon) const {
    // An exon line given twice would stand as an intron of negative length
    // between two copies of one exon: the copy, not the real neighbour, would
    // frame the junctions and the windows around it. Hence kept once.
    std::cerr << "Warning: " << file_name() << " repeats " << repeats << " exon record" << (repeats == 1 ? "" : "s")
              << " of a transcript (exon " << texts_[example.chrom] << ":" << exon.start << "-" << exon.end
              << " of transcript " << texts_[example.id] << ", for example); each exon is used once.\n";
}

void GtfParser::construct_junctions() {
    // Junctions are derived from the ordered exons where they are needed.
    sort_exons_within_transcripts();
}

void GtfParser::annotate_transcript_with_bins() {
    sort_exons_within_transcripts();
    for (TranscriptRecord& transcript : transcripts_) {
        const std::vector<Exon>& exons = transcript.exons;
        const bool descending = texts_[transcript.strand] == "-";
        const CHRPOS span_start = descending ? exons.back().start : exons.front().start;
        const CHRPOS span_end = descending ? exons.front().end : exons.back().end;
        transcript.bin = getBin(span_start, span_end);
    }
    binned_ = true;
    index_transcript_refs();
}

void GtfParser::index_transcript_refs() {
    bins_by_chrom_.clear();
    // Per chromosome the (bin, transcript) pairs in bin order, then in id
    // order within a bin.
    std::unordered_map<TextId, std::vector<std::pair<BIN, uint32_t>>> filed;
    for (const uint32_t i : transcripts_by_id()) {
        filed[transcripts_[i].chrom].emplace_back(transcripts_[i].bin, i);
    }
    for (auto& chrom : filed) {
        std::stable_sort(chrom.second.begin(), chrom.second.end(),
                         [](const std::pair<BIN, uint32_t>& a, const std::pair<BIN, uint32_t>& b) {
                             return a.first < b.first;
                         });
        TranscriptBins& bins = bins_by_chrom_[texts_[chrom.first]];
        for (const auto& entry : chrom.second) {
            if (bins.bins.empty() || bins.bins.back() != entry.first) {
                bins.bins.push_back(entry.first);
                bins.lists.emplace_back();
            }
            const TranscriptRecord& transcript = transcripts_[entry.second];
            const std::vector<Exon>& exons = transcript.exons;
            const bool descending = texts_[transcript.strand] == "-";
            bins.lists.back().push_back({&texts_[transcript.id], &exons,
                                         transcript.gene == kNone ? &kNoGene : &texts_[transcript.gene],
                                         &texts_[transcript.chrom], &texts_[transcript.strand],
                                         descending ? exons.back().start : exons.front().start,
                                         descending ? exons.front().end : exons.back().end,
                                         static_cast<uint32_t>(exons.size())});
        }
    }
}

const std::vector<TranscriptRef>& GtfParser::transcripts_in_bin(const std::string& chr, BIN bin1) const {
    return transcripts_in_bin(transcript_bins(chr), bin1);
}

const TranscriptBins* GtfParser::transcript_bins(const std::string& chr) const {
    const auto by_chr = bins_by_chrom_.find(chr);
    return by_chr == bins_by_chrom_.end() ? nullptr : &by_chr->second;
}

const std::vector<TranscriptRef>& GtfParser::transcripts_in_bin(const TranscriptBins* bins, BIN bin1) {
    static const std::vector<TranscriptRef> kNone;
    if (bins == nullptr) {
        return kNone;
    }
    const auto at = std::lower_bound(bins->bins.begin(), bins->bins.end(), bin1);
    return at == bins->bins.end() || *at != bin1 ? kNone : bins->lists[at - bins->bins.begin()];
}

std::vector<std::string> GtfParser::transcripts_from_bin(const std::string& chr, BIN bin1) const {
    std::vector<std::string> ids;
    for (const TranscriptRef& transcript : transcripts_in_bin(chr, bin1)) {
        ids.push_back(*transcript.id);
    }
    return ids;
}

BIN GtfParser::bin_from_transcript(const std::string& transcript_id) const {
    const TranscriptRecord* transcript = find_transcript(transcript_id);
    return transcript == nullptr || !binned_ ? 0 : transcript->bin;
}

void GtfParser::print_transcripts() const {
    const std::vector<uint32_t> order = id_order_.size() == transcripts_.size() ? id_order_ : sorted_by_id();
    for (const uint32_t i : order) {
        const TranscriptRecord& transcript = transcripts_[i];
        const std::string& chrom = texts_[transcript.chrom];
        const std::vector<Exon>& exons = transcript.exons;
        std::cout << texts_[transcript.id] << " => " << std::endl;
        std::cout << "\tExons\n";
        for (const Exon& exon : exons) {
            std::cout << "\t" << chrom << "\t" << exon.start << "\t" << exon.end << std::endl;
        }
        std::cout << "\tJunctions\n";
        // The last base of the exon on the left and the first of the exon on
        // the right, whichever way the exons are ordered.
        const bool descending = texts_[transcript.strand] == "-";
        for (size_t j = 0; j + 1 < exons.size(); ++j) {
            const Exon& left = descending ? exons[j + 1] : exons[j];
            const Exon& right = descending ? exons[j] : exons[j + 1];
            std::cout << "\t" << chrom << "\t" << left.end << "\t" << right.start << std::endl;
        }
    }
}
