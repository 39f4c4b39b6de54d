#pragma once

// The key of a cohort row: an intron on one strand, ordered as every cohort
// table orders its rows (reference rank, start, end, then strand bytes).

#include <cstdint>
#include <string>
#include <string_view>

// The header of the key columns in every cohort table.
inline constexpr const char* kIntronKeyColumns = "chrom\tintron_start\tintron_end\tstrand";

struct IntronKey {
    uint32_t rank = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    std::string_view strand;
    // The order above in two numbers, compared first: rank and start, then
    // end, the first three bytes of the strand (zero-padded) and its length
    // (at most 4). Only strands of four bytes or more ever need their text
    // compared; a merge of hundreds of inputs compares keys for every line.
    uint64_t high = 0;
    uint64_t low = 0;

    void pack() {
        high = (static_cast<uint64_t>(rank) << 32) | start;
        uint32_t bytes = 0;
        for (size_t i = 0; i < 3; ++i) {
            bytes = (bytes << 8) | (i < strand.size() ? static_cast<unsigned char>(strand[i]) : 0u);
        }
        low = (static_cast<uint64_t>(end) << 32) | (bytes << 8) | (strand.size() < 4 ? strand.size() : 4);
    }

    // A strand of at most three bytes, read back from the packed numbers.
    std::string packed_strand() const {
        std::string text;
        for (size_t i = 0; i < (low & 0xff) && i < 3; ++i) {
            text += static_cast<char>((low >> (24 - 8 * i)) & 0xff);
        }
        return text;
    }
};

// The key of a source after its last row: after every real one (no
// reference has 2^32 - 1 sequences).
inline constexpr uint32_t kEndOfRowsRank = UINT32_MAX;

// -1, 0 or 1 as a sorts before, with or after b; both packed.
inline int compare_keys(const IntronKey& a, const IntronKey& b) {
    if (a.high != b.high) {
        return a.high < b.high ? -1 : 1;
    }
    if (a.low != b.low) {
        return a.low < b.low ? -1 : 1;
    }
    // Equal lengths by now; below four the bytes have decided.
    if ((a.low & 0xff) < 4) {
        return 0;
    }
    const int strand = a.strand.compare(b.strand);
    return strand < 0 ? -1 : (strand > 0 ? 1 : 0);
}

// "chr1:100-200 (+)", as messages name an intron.
inline std::string intron_text(const std::string& chrom, const IntronKey& key) {
    return chrom + ":" + std::to_string(key.start) + "-" + std::to_string(key.end) + " (" + std::string(key.strand) +
           ")";
}
