#pragma once

#include <htslib/hts.h>
#include <htslib/sam.h>

// True when a BGZF-compressed input (BAM, BCF, bgzipped VCF) lacks the
// end-of-file block that every complete file ends with: a file cut exactly
// at a block boundary reads without any error, and only this shows the loss.
// Plain, CRAM and unseekable inputs (pipes) are never reported.
bool bgzf_end_marker_missing(htsFile* file);

// The same for an input read to its end: true when its last block was not
// the end-of-file block. A pipe can only be judged this way, once it is read.
bool bgzf_read_ended_without_marker(htsFile* file);

// Whether the auxiliary fields of a record follow one another exactly to the
// record's end. htslib's tag lookup stops quietly at a field that runs past
// the end (a string without its closing NUL), so "not found" alone cannot
// tell an absent tag from a damaged record.
bool aux_data_parses_to_end(const bam1_t* record);
