#include "utils/cram_reference.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "utils/common.h"
#include "utils/hts_handles.h"

namespace {

// The entries of REF_CACHE and REF_PATH that name local files. URLs in
// REF_PATH ("http://host/%s" splits at its colon into "http" and
// "//host/%s") are left out: nothing cheap can tell whether they answer.
std::vector<std::string> local_reference_patterns() {
    std::vector<std::string> patterns;
    if (const char* cache = std::getenv("REF_CACHE")) {
        patterns.emplace_back(cache);
    }
    if (const char* ref_path = std::getenv("REF_PATH")) {
        std::istringstream entries(ref_path);
        bool after_scheme = false;
        for (std::string piece; std::getline(entries, piece, ':');) {
            const bool scheme = piece == "http" || piece == "https" || piece == "ftp";
            const bool url_rest = after_scheme && piece.compare(0, 2, "//") == 0;
            if (!scheme && !url_rest && !piece.empty()) {
                patterns.push_back(piece);
            }
            after_scheme = scheme;
        }
    }
    return patterns;
}

// A pattern with the checksum filled in, as htslib fills it: %Ns takes the
// next N characters of the checksum, %s the rest of it; a pattern without %s
// is a directory that holds the files by the rest of the checksum.
std::string expand_reference_pattern(const std::string& pattern, const std::string& md5) {
    std::string file;
    size_t used = 0;
    bool rest_taken = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        size_t j = i + 1;
        size_t count = 0;
        while (pattern[i] == '%' && j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) {
            count = count * 10 + static_cast<size_t>(pattern[j++] - '0');
        }
        if (pattern[i] != '%' || j >= pattern.size() || pattern[j] != 's') {
            file += pattern[i];
            continue;
        }
        const bool rest = j == i + 1;
        file += md5.substr(std::min(used, md5.size()), rest ? std::string::npos : count);
        used = rest ? md5.size() : used + count;
        rest_taken = rest_taken || rest;
        i = j;
    }
    return rest_taken ? file : file + "/" + md5.substr(std::min(used, md5.size()));
}

// Whether a reference with this checksum lies in one of the local caches.
bool cached_locally(const std::string& md5) {
    for (const std::string& pattern : local_reference_patterns()) {
        if (common::file_exists(expand_reference_pattern(pattern, md5))) {
            return true;
        }
    }
    return false;
}

// The FASTA an @SQ line's UR names, when it is a local path.
std::string local_path_of(std::string ur) {
    if (ur.compare(0, 7, "file://") == 0) {
        return ur.substr(7);
    }
    return ur.compare(0, 5, "file:") == 0 ? ur.substr(5) : ur;
}

// The value of a tag of the header's i-th @SQ line; empty when it has none.
std::string sequence_tag(sam_hdr_t* header, int i, const char* key) {
    kstring_t value = {0, 0, nullptr};
    const int found = sam_hdr_find_tag_pos(header, "SQ", i, key, &value);
    const HtsCharBuffer owned(value.s);
    return found == 0 && value.s != nullptr ? std::string(value.s, value.l) : std::string();
}

}  // namespace

bool cram_reference_out_of_reach(sam_hdr_t* header, const std::string& reference) {
    FaidxPtr given;
    if (!reference.empty()) {
        // Without building an index: this only looks.
        given.reset(fai_load3(reference.c_str(), nullptr, nullptr, 0));
        if (!given) {
            return true;
        }
    }
    for (int i = 0; i < sam_hdr_nref(header); ++i) {
        if (given) {
            if (faidx_has_seq(given.get(), sam_hdr_tid2name(header, i)) == 0) {
                return true;
            }
            continue;
        }
        const std::string ur = local_path_of(sequence_tag(header, i, "UR"));
        const std::string md5 = sequence_tag(header, i, "M5");
        if (!(!ur.empty() && common::file_exists(ur)) && !(!md5.empty() && cached_locally(md5))) {
            return true;
        }
    }
    return false;
}
