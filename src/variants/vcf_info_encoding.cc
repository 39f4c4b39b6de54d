/*
 * Percent-encodes the bytes a VCF INFO value cannot hold, copying the stretches between them
 * unchanged, so "a;b" becomes "a%3Bb".
 */
#include "variants/vcf_info_encoding.h"

namespace {

// The explicit length counts the characters listed and has to change with them, or the search
// would miss some.
constexpr std::string_view kEncoded(";=,\t\r\n%", 7);

}  // namespace

void append_vcf_info_encoded(std::string& out, std::string_view value) {
    static const char kHexDigits[] = "0123456789ABCDEF";
    size_t from = 0;
    size_t next = value.find_first_of(kEncoded);
    while (next != std::string_view::npos) {
        out.append(value.substr(from, next - from));
        const auto byte = static_cast<unsigned char>(value[next]);
        out += '%';
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xF];
        from = next + 1;
        next = value.find_first_of(kEncoded, from);
    }
    out.append(value.substr(from));
}

std::string vcf_info_encoded(std::string_view value) {
    std::string out;
    append_vcf_info_encoded(out, value);
    return out;
}
