#pragma once

#include <htslib/hts.h>

// True when a BGZF-compressed input (BAM, BCF, bgzipped VCF) lacks the
// end-of-file block that every complete file ends with: a file cut exactly
// at a block boundary reads without any error, and only this shows the loss.
// Plain, CRAM and unseekable inputs (pipes) are never reported.
bool bgzf_end_marker_missing(htsFile* file);
