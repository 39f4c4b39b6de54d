#pragma once

#include <string>
#include <string_view>

// Appends value to out the way a VCF INFO value has to hold it: the bytes
// that would end the value or its list item (";", "=", ","), a field or the
// record (tab, CR, LF) written as %XX, and "%" itself as %25 so that the
// text decodes back to the value. A value without any of them is appended
// as it is. Names percent-decoded from GFF3 may hold any of these bytes.
void append_vcf_info_encoded(std::string& out, std::string_view value);

std::string vcf_info_encoded(std::string_view value);
