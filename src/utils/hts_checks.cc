#include "utils/hts_checks.h"

#include <sys/stat.h>

#include <htslib/bgzf.h>
#include <htslib/tbx.h>

#include "utils/hts_handles.h"

bool bgzf_file_lacks_end_marker(const std::string& path) {
    // Opening reads the first bytes; from a pipe they would be lost to the
    // reader that comes after.
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    const BgzfPtr compressed(bgzf_open(path.c_str(), "r"));
    // is_gzip marks gzip that is not BGZF.
    if (!compressed || !compressed->is_compressed || compressed->is_gzip) {
        return false;
    }
    return bgzf_check_EOF(compressed.get()) == 0;
}

bool bgzf_end_marker_missing(htsFile* file) {
    // Only BGZF formats: hts_get_bgzfp is not meant for CRAM or plain text.
    if (file->format.compression != bgzf) {
        return false;
    }
    BGZF* compressed = hts_get_bgzfp(file);
    return compressed != nullptr && bgzf_check_EOF(compressed) == 0;
}
