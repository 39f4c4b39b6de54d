#pragma once

// The key of a cohort row: an intron on one strand, ordered as every cohort
// table orders its rows (reference rank, start, end, then strand bytes).

#include <cstdint>
#include <string>
#include <string_view>

struct IntronKey {
    uint32_t rank = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    std::string_view strand;
};

// -1, 0 or 1 as a sorts before, with or after b.
inline int compare_keys(const IntronKey& a, const IntronKey& b) {
    if (a.rank != b.rank) {
        return a.rank < b.rank ? -1 : 1;
    }
    if (a.start != b.start) {
        return a.start < b.start ? -1 : 1;
    }
    if (a.end != b.end) {
        return a.end < b.end ? -1 : 1;
    }
    const int strand = a.strand.compare(b.strand);
    return strand < 0 ? -1 : (strand > 0 ? 1 : 0);
}

// "chr1:100-200 (+)", as messages name an intron.
inline std::string intron_text(const std::string& chrom, const IntronKey& key) {
    return chrom + ":" + std::to_string(key.start) + "-" + std::to_string(key.end) + " (" + std::string(key.strand) +
           ")";
}
