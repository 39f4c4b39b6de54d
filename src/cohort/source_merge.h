#pragma once

// The k-way merge of the cohort's inputs: every intron once, in key order,
// with the reads of every sample that has it. Holds one row per input and
// nothing that grows with the rows.

#include <cstdint>
#include <vector>

#include "cohort/cohort_row.h"
#include "cohort/count_source.h"

class SourceMerge {
  public:
    // The sources in column order: source i holds the cohort columns that
    // follow those of source i - 1. Reads the first row of each.
    // The sources parse ahead on the pool's workers (null: on this thread).
    SourceMerge(std::vector<CountSource> sources, const ReferenceOrder& reference, hts_tpool* pool);

    // The next row; false after the last. Throws for a malformed input row
    // and for an intron whose annotation differs between two inputs.
    bool next(CohortRow& row);
    // How many rows next() has given.
    uint64_t rows() const { return rows_; }

  private:
    // A loser tree over the sources: node 0 holds the source with the
    // smallest key, nodes 1..k-1 the losers of the matches below them. Ties
    // go to the lower source, so a row's columns come out in order.
    bool wins(uint32_t a, uint32_t b) const;
    bool finished(uint32_t source) const { return (keys_[source].high >> 32) == kEndOfRowsRank; }
    void build();
    void replay(uint32_t source);
    // Whether the source's row is of this key.
    bool has_key(uint32_t source, const IntronKey& key) const;
    void take(uint32_t source, CohortRow& row);

    std::vector<CountSource> sources_;
    // The packed key of each source's row, side by side: the matches of the
    // tree read these, not the sources, which lie a cache line or more apart.
    struct PackedKey {
        uint64_t high;
        uint64_t low;
    };
    std::vector<PackedKey> keys_;
    const ReferenceOrder* reference_;
    std::vector<uint32_t> first_column_;
    std::vector<uint32_t> tree_;
    uint64_t rows_ = 0;
    uint32_t row_source_ = 0;
};
