#include "utils/vcf_reading.h"

#include <htslib/kseq.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "utils/hts_checks.h"

namespace {

bool is_blank(const kstring_t& line) { return line.l == 0 || (line.l == 1 && line.s[0] == '\r'); }

// The number of tab-separated columns of line, counted up to at_most.
int count_columns(const kstring_t& line, int at_most) {
    const char* at = line.s;
    const char* const end = line.s + line.l;
    int columns = 1;
    while (columns < at_most) {
        at = static_cast<const char*>(std::memchr(at, '\t', static_cast<size_t>(end - at)));
        if (at == nullptr) {
            break;
        }
        ++at;
        ++columns;
    }
    return columns;
}

// A line with fewer than the eight fixed columns, named by its first two:
// what a writer that drops an empty INFO column leaves, or, as the last line,
// a file cut off in the middle of a line.
[[noreturn]] void throw_short_line(htsFile* in, int columns, const std::string& path) {
    const std::string text(in->line.s, in->line.l);
    const size_t tab = text.find('\t');
    std::string place;
    if (tab == std::string::npos) {
        place = "the line \"" + text.substr(0, 40) + "\"";
    } else {
        const size_t next = text.find('\t', tab + 1);
        place = "the record at " + text.substr(0, tab) + ":" +
                text.substr(tab + 1, next == std::string::npos ? std::string::npos : next - tab - 1);
    }
    const bool last_line = hts_getline(in, KS_SEP_LINE, &in->line) < 0;
    throw std::runtime_error("Unable to read a record from " + path + ": " + place + " has " +
                             std::to_string(columns) + (columns == 1 ? " column" : " columns") +
                             " where a VCF record has at least 8 (CHROM to INFO)." +
                             (last_line ? " The file may be truncated or corrupt." : "") + "\n");
}

// htslib reads a POS that is not a whole number ("-5", "abc") as 0, which
// would pass for a telomere record.
void require_whole_number_position(const kstring_t& line, const std::string& path) {
    const char* const end = line.s + line.l;
    const char* const chrom_end = static_cast<const char*>(std::memchr(line.s, '\t', line.l));
    const char* const pos = chrom_end + 1;
    const char* const pos_end = static_cast<const char*>(std::memchr(pos, '\t', static_cast<size_t>(end - pos)));
    bool digits = pos != pos_end;
    for (const char* at = pos; at < pos_end && digits; ++at) {
        digits = *at >= '0' && *at <= '9';
    }
    if (!digits) {
        throw std::runtime_error("Unable to read a record from " + path + ": the POS \"" +
                                 std::string(pos, pos_end) + "\" of a record on " + std::string(line.s, static_cast<size_t>(chrom_end - line.s)) +
                                 " is not a whole number.\n");
    }
}

// What bcf_read does for text VCF, past blank lines (they hold no record),
// with the column count checked before the line is parsed: htslib accepts a
// line with fewer than the eight fixed columns.
int read_text_vcf_record(htsFile* in, bcf_hdr_t* header, bcf1_t* record, const std::string& path) {
    int status;
    do {
        status = hts_getline(in, KS_SEP_LINE, &in->line);
    } while (status >= 0 && is_blank(in->line));
    if (status < 0) {
        return status;
    }
    // Eight columns are enough to know; the rest of the line is not looked at.
    const int columns = count_columns(in->line, 8);
    if (columns < 8) {
        throw_short_line(in, columns, path);
    }
    require_whole_number_position(in->line, path);
    return vcf_parse(&in->line, header, record);
}

}  // namespace

namespace {

[[noreturn]] void throw_damaged(const std::string& path) {
    throw std::runtime_error("Unable to read a record from " + path + ". The file may be truncated or corrupt.\n");
}

// VCF and BCF carry 64-bit positions; a variant's end (POS, 1-based, is its
// 0-based end) must fit a coordinate, or it would wrap to the start of its
// contig.
void require_position_in_range(const bcf_hdr_t* header, const bcf1_t* record, const std::string& path) {
    if (record->pos + 1 > static_cast<hts_pos_t>(UINT32_MAX)) {
        throw std::runtime_error("Unable to read a record from " + path + ": the record at " +
                                 bcf_hdr_id2name(header, record->rid) + ":" + std::to_string(record->pos + 1) +
                                 " lies past position " + std::to_string(UINT32_MAX) +
                                 ", the largest this program handles.\n");
    }
}

}  // namespace

void require_complete_vcf(htsFile* in, const std::string& path) {
    if (bgzf_end_marker_missing(in)) {
        throw_damaged(path);
    }
}

bool read_vcf_record(htsFile* in, bcf_hdr_t* header, bcf1_t* record, const std::string& path) {
    const bool text_vcf = hts_get_format(in)->format == vcf;
    const int status = text_vcf ? read_text_vcf_record(in, header, record, path) : bcf_read(in, header, record);
    if (status == -1) {
        return false;
    }
    if (status < 0 || record->n_allele == 0) {
        throw_damaged(path);
    }
    require_position_in_range(header, record, path);
    return true;
}

std::string unopenable_vcf_message(const std::string& path, int cause, const std::string& fixed_text) {
    return fixed_text + " The file " + path + " cannot be opened (" + std::strerror(cause != 0 ? cause : EIO) +
           ").\n";
}

std::string unreadable_vcf_header_message(const std::string& path, const std::string& fixed_text) {
    return fixed_text + " The file " + path + " is not VCF or BCF, or its header is damaged.\n";
}
