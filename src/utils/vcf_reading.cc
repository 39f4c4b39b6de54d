#include "utils/vcf_reading.h"

#include <htslib/kseq.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "utils/hts_checks.h"

namespace {

// What bcf_read does for text VCF, with the column count checked before the
// line is parsed: htslib accepts a line with fewer than the eight fixed
// columns, which is what a file cut off in the middle of a line leaves.
int read_text_vcf_record(htsFile* in, bcf_hdr_t* header, bcf1_t* record) {
    const int status = hts_getline(in, KS_SEP_LINE, &in->line);
    if (status < 0) {
        return status;
    }
    // Seven tabs are enough to know; the rest of the line is not looked at.
    const char* at = in->line.s;
    const char* const end = in->line.s + in->line.l;
    for (int tabs = 0; tabs < 7; ++tabs, ++at) {
        at = static_cast<const char*>(std::memchr(at, '\t', static_cast<size_t>(end - at)));
        if (at == nullptr) {
            return -2;
        }
    }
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
    const int status = text_vcf ? read_text_vcf_record(in, header, record) : bcf_read(in, header, record);
    if (status == -1) {
        return false;
    }
    if (status < 0 || record->n_allele == 0) {
        throw_damaged(path);
    }
    require_position_in_range(header, record, path);
    return true;
}

std::string unreadable_vcf_header_message(const std::string& path, const std::string& fixed_text) {
    return fixed_text + " The file " + path + " is not VCF or BCF, or its header is damaged.\n";
}
