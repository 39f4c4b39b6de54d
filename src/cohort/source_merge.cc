#include "cohort/source_merge.h"

#include <stdexcept>

SourceMerge::SourceMerge(std::vector<CountSource> sources, const ReferenceOrder& reference, hts_tpool* pool)
    : sources_(std::move(sources)), reference_(&reference), tree_(sources_.size()) {
    uint32_t column = 0;
    for (CountSource& source : sources_) {
        source.read_ahead(pool);
    }
    for (uint32_t i = 0; i < sources_.size(); ++i) {
        first_column_.push_back(column);
        column += static_cast<uint32_t>(sources_[i].samples().size());
        sources_[i].advance();
    }
    build();
}

bool SourceMerge::wins(uint32_t a, uint32_t b) const {
    // Finished sources sort after every row and tie among themselves.
    const int order = compare_keys(sources_[a].key(), sources_[b].key());
    return order < 0 || (order == 0 && a < b);
}

void SourceMerge::build() {
    const size_t k = sources_.size();
    if (k == 0) {
        return;
    }
    // Winners of the subtrees: leaves at k..2k-1, internal nodes below k.
    std::vector<uint32_t> winner(2 * k);
    for (uint32_t i = 0; i < k; ++i) {
        winner[k + i] = i;
    }
    for (size_t node = k - 1; node >= 1; --node) {
        const uint32_t left = winner[2 * node];
        const uint32_t right = winner[2 * node + 1];
        const bool left_wins = wins(left, right);
        winner[node] = left_wins ? left : right;
        tree_[node] = left_wins ? right : left;
    }
    tree_[0] = winner[1];
}

void SourceMerge::replay(uint32_t source) {
    uint32_t winner = source;
    for (size_t node = (sources_.size() + source) / 2; node >= 1; node /= 2) {
        if (wins(tree_[node], winner)) {
            std::swap(tree_[node], winner);
        }
    }
    tree_[0] = winner;
}

bool SourceMerge::next(CohortRow& row) {
    if (sources_.empty() || finished(tree_[0])) {
        return false;
    }
    row.number = ++rows_;
    row.counts.clear();
    row_source_ = tree_[0];
    const CountSource& first = sources_[row_source_];
    row.key = first.key();
    row.chrom = &reference_->name(row.key.rank);
    row.strand.assign(first.key().strand);
    row.key.strand = row.strand;
    row.annotation.assign(first.annotation());
    do {
        take(tree_[0], row);
    } while (!finished(tree_[0]) && compare_keys(sources_[tree_[0]].key(), row.key) == 0);
    return true;
}

void SourceMerge::take(uint32_t index, CohortRow& row) {
    CountSource& source = sources_[index];
    if (source.annotation() != row.annotation) {
        throw std::runtime_error(source.path() + ":" + std::to_string(source.line_number()) +
                                 ": the annotation of intron " + intron_text(*row.chrom, row.key) +
                                 " differs from that in " + sources_[row_source_].path());
    }
    for (const SampleCount& count : source.counts()) {
        row.counts.push_back({first_column_[index] + count.column, count.reads});
    }
    source.advance();
    replay(index);
}
