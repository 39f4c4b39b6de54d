#pragma once

#include <string>

#include <htslib/vcf.h>

// Reads the next record of an open VCF/BCF. Returns true for a record and
// false at the end of the input. Damage that htslib reports, and damage it
// lets pass (a text line cut off before its eighth column, a record without
// alleles), throws a runtime error naming path: a broken file must not pass
// for a short one.
bool read_vcf_record(htsFile* in, bcf_hdr_t* header, bcf1_t* record, const std::string& path);

// Throws the same error for a compressed VCF/BCF whose end-of-file block is
// missing (cut at a block boundary, where reading alone notices nothing).
void require_complete_vcf(htsFile* in, const std::string& path);

// The message for a VCF/BCF that hts_open could not open, cause being the
// errno it left: the fixed text, then the file and why.
std::string unopenable_vcf_message(const std::string& path, int cause,
                                   const std::string& fixed_text = "Unable to open file.");

// The message for a VCF/BCF whose header htslib cannot read: the fixed text,
// then the file (a command may read two VCFs) and what is likely wrong.
std::string unreadable_vcf_header_message(const std::string& path,
                                          const std::string& fixed_text = "Unable to read header.");
