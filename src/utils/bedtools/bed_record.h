#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/common.h"

// The interval record most other records derive from. Coordinates follow the
// source they came from (0-based half-open for BED text, GTF numbers for exons).
struct BED {
    std::string chrom;
    CHRPOS start = 0;
    CHRPOS end = 0;
    std::string name;
    std::string score;
    std::string strand;
    std::vector<std::string> fields;
    std::vector<uint16_t> other_idxs;
    bool zeroLength = false;

    BED() = default;
    BED(std::string chrom_, CHRPOS start_, CHRPOS end_)
        : chrom(std::move(chrom_)), start(start_), end(end_) {}
    BED(std::string chrom_, CHRPOS start_, CHRPOS end_, std::string name_, std::string score_,
        std::string strand_)
        : chrom(std::move(chrom_)), start(start_), end(end_), name(std::move(name_)),
          score(std::move(score_)), strand(std::move(strand_)) {}
    virtual ~BED() = default;
    BED(const BED&) = default;
    BED& operator=(const BED&) = default;
    BED(BED&&) = default;
    BED& operator=(BED&&) = default;
};
