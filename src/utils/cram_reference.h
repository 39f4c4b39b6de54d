#pragma once

// Where htslib looks for the reference sequences of a CRAM, checked from
// outside: for input that cannot be read a second time to tell a reference
// that is not there from damage.

#include <string>

#include <htslib/sam.h>

// Whether the reference sequences of a CRAM are plainly out of reach: for one
// of the sequences of its header, the FASTA given (or, without one, the FASTA
// the header names and the local checksum caches of REF_CACHE and REF_PATH)
// cannot supply it. URL entries of REF_PATH are not looked at.
bool cram_reference_out_of_reach(sam_hdr_t* header, const std::string& reference);
