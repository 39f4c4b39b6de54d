#include "utils/hts_checks.h"

#include <htslib/bgzf.h>
#include <htslib/tbx.h>

bool bgzf_end_marker_missing(htsFile* file) {
    // Only BGZF formats: hts_get_bgzfp is not meant for CRAM or plain text.
    if (file->format.compression != bgzf) {
        return false;
    }
    BGZF* compressed = hts_get_bgzfp(file);
    return compressed != nullptr && bgzf_check_EOF(compressed) == 0;
}
