#include "utils/hts_checks.h"

#include <sys/stat.h>
#include <cstring>
#include <stdexcept>

#include <htslib/bgzf.h>
#include <htslib/cram.h>
#include <htslib/tbx.h>

#include "utils/hts_handles.h"

std::string non_regular_file_kind(const std::string& path) {
    if (path == "-") {
        return "the standard input";
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
        return "";
    }
    if (S_ISFIFO(info.st_mode)) {
        return "a named pipe (FIFO)";
    }
    if (S_ISCHR(info.st_mode)) {
        return "a character device";
    }
    if (S_ISBLK(info.st_mode)) {
        return "a block device";
    }
    if (S_ISSOCK(info.st_mode)) {
        return "a socket";
    }
    return S_ISDIR(info.st_mode) ? "a directory" : "not a regular file";
}

std::string not_regular_file_message(const std::string& path, const std::string& needed) {
    const std::string kind = non_regular_file_kind(path);
    if (kind.empty()) {
        return "";
    }
    return path + " is " + kind + ", but it must be " + needed +
           ": it is read more than once and from any position, which only a regular file allows.\n";
}

void require_regular_file(const std::string& path, const std::string& needed) {
    const std::string message = not_regular_file_message(path, needed);
    if (!message.empty()) {
        throw std::runtime_error(message);
    }
}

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

namespace {

BGZF* bgzf_of(htsFile* file) {
    // Only BGZF formats: hts_get_bgzfp is not meant for CRAM or plain text.
    return file->format.compression == bgzf ? hts_get_bgzfp(file) : nullptr;
}

// Bytes of one value of a fixed-size auxiliary type; 0 for a type that has none.
size_t fixed_aux_size(uint8_t type) {
    switch (type) {
        case 'A': case 'c': case 'C': return 1;
        case 's': case 'S': return 2;
        case 'i': case 'I': case 'f': return 4;
        case 'd': return 8;
        default: return 0;
    }
}

// Bytes of one element of a B array of the given element type; 0 for a type
// an array cannot have.
size_t array_element_size(uint8_t type) {
    return type == 'A' || type == 'd' ? 0 : fixed_aux_size(type);
}

}  // namespace

bool bgzf_end_marker_missing(htsFile* file) {
    BGZF* compressed = bgzf_of(file);
    return compressed != nullptr && bgzf_check_EOF(compressed) == 0;
}

bool bgzf_read_ended_without_marker(htsFile* file) {
    // htslib notes the missing block when a read meets the end of the data.
    BGZF* compressed = bgzf_of(file);
    return compressed != nullptr && compressed->no_eof_block;
}

bool alignments_end_marker_missing(htsFile* file) {
    if (file->format.format == cram) {
        // 0: the file can be checked and has no end-of-file container;
        // 2 (a pipe) and 3 (CRAM 2, which has none) say nothing.
        return hts_check_EOF(file) == 0;
    }
    return bgzf_end_marker_missing(file);
}

bool alignments_read_ended_without_marker(htsFile* file) {
    if (file->format.format == cram) {
        // 2: the data ended without the end-of-file container.
        return cram_eof(file->fp.cram) == 2;
    }
    return bgzf_read_ended_without_marker(file);
}

std::string missing_end_marker_cause(const htsFile* file) {
    return file->format.format == cram ? "the CRAM end-of-file container is missing: the file is truncated"
                                        : kBgzfEndBlockMissing;
}

bool recognised_as_other_than_alignments(const htsFile* file) {
    const htsFormatCategory category = file->format.category;
    return category != sequence_data && category != unknown_category;
}

std::string not_alignment_file_message(const std::string& path) {
    return path + " is not an alignment file (BAM, SAM or CRAM).\n";
}

bool aux_data_parses_to_end(const bam1_t* record) {
    const uint8_t* at = bam_get_aux(record);
    const uint8_t* const end = record->data + record->l_data;
    while (at < end) {
        // Two tag letters and the type.
        if (end - at < 3) {
            return false;
        }
        const uint8_t type = at[2];
        at += 3;
        if (type == 'Z' || type == 'H') {
            const void* nul = std::memchr(at, '\0', static_cast<size_t>(end - at));
            if (nul == nullptr) {
                return false;
            }
            at = static_cast<const uint8_t*>(nul) + 1;
            continue;
        }
        if (type == 'B') {
            // Element type and a 32-bit little-endian count, then the elements.
            if (end - at < 5) {
                return false;
            }
            const size_t element = array_element_size(at[0]);
            if (element == 0) {
                return false;
            }
            const uint64_t count = static_cast<uint64_t>(at[1]) | static_cast<uint64_t>(at[2]) << 8 |
                                   static_cast<uint64_t>(at[3]) << 16 | static_cast<uint64_t>(at[4]) << 24;
            at += 5;
            if (count * element > static_cast<uint64_t>(end - at)) {
                return false;
            }
            at += count * element;
            continue;
        }
        const size_t bytes = fixed_aux_size(type);
        if (bytes == 0 || static_cast<size_t>(end - at) < bytes) {
            return false;
        }
        at += bytes;
    }
    return true;
}
