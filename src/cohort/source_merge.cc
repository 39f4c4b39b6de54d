/*
 * Merges sorted count sources into one stream of rows, combining the sources that share a key. The
 * constructor loads each source's first row and packed key, then plays a full tournament. After
 * that next() opens a row from the overall winner and keeps taking winners while their key
 * matches. Each take advances that source, refreshes its packed key and replays only its path to
 * the root.
 */
#include "cohort/source_merge.h"

#include <algorithm>
#include <stdexcept>

SourceMerge::SourceMerge(std::vector<CountSource> sources, const ReferenceOrder& reference, hts_tpool* pool)
    : sources_(std::move(sources)), reference_(&reference), tree_(sources_.size()) {
    // Chunks of 16 kB for a few hundred inputs, smaller for thousands, so
    // that the chunks of all (two per input, and their parsed rows) stay
    // near 100 MB however many are merged at once.
    constexpr size_t kAllChunksText = 32 << 20;
    // 300 sources get the upper limit of 16384 bytes, 4096 get 8192, and 20000 the lower limit of
    // 2048.
    const size_t chunk_text =
        std::clamp(kAllChunksText / std::max<size_t>(sources_.size(), 1), size_t{2} << 10, size_t{16} << 10);
    for (CountSource& source : sources_) {
        source.read_ahead(pool, chunk_text);
    }
    uint32_t column = 0;
    for (uint32_t i = 0; i < sources_.size(); ++i) {
        first_column_.push_back(column);
        column += static_cast<uint32_t>(sources_[i].samples().size());
        sources_[i].advance();
        keys_.push_back({sources_[i].key().high, sources_[i].key().low});
    }
    build();
}

bool SourceMerge::wins(uint32_t a, uint32_t b) const {
    // Finished sources sort after every row and tie among themselves.
    const PackedKey& key_a = keys_[a];
    const PackedKey& key_b = keys_[b];
    if (key_a.high != key_b.high) {
        return key_a.high < key_b.high;
    }
    if (key_a.low != key_b.low) {
        return key_a.low < key_b.low;
    }
    // Only strands of four bytes or more leave the text to compare.
    const int order = (key_a.low & 0xff) < 4 ? 0 : compare_keys(sources_[a].key(), sources_[b].key());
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
    // With three sources the leaves are nodes 3 to 5: node 2 matches sources 1 and 2, and node 1
    // matches that winner against source 0.
    for (size_t node = k - 1; node >= 1; --node) {
        const uint32_t left = winner[2 * node];
        const uint32_t right = winner[2 * node + 1];
        const bool left_wins = wins(left, right);
        winner[node] = left_wins ? left : right;
        tree_[node] = left_wins ? right : left;
    }
    tree_[0] = winner[1];
}

// Works only for the source that won last, as the losers stored on its path are the ones it beat.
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
    // Finished sources sort last, so a finished winner means that none has rows left.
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
    // take() advances the source while later sources are still compared with this key, so the key
    // uses the row's own copy of the strand.
    row.key.strand = row.strand;
    row.annotation.assign(first.annotation());
    do {
        take(tree_[0], row);
    } while (!finished(tree_[0]) && has_key(tree_[0], row.key));
    return true;
}

bool SourceMerge::has_key(uint32_t source, const IntronKey& key) const {
    const PackedKey& packed = keys_[source];
    if (packed.high != key.high || packed.low != key.low) {
        return false;
    }
    return (key.low & 0xff) < 4 || compare_keys(sources_[source].key(), key) == 0;
}

void SourceMerge::take(uint32_t index, CohortRow& row) {
    CountSource& source = sources_[index];
    // Checked before the source advances, so that the line number in the message is that of the
    // differing row.
    if (source.annotation() != row.annotation) {
        throw std::runtime_error(source.path() + ":" + std::to_string(source.line_number()) +
                                 ": the annotation of intron " + intron_text(*row.chrom, row.key) +
                                 " differs from that in " + sources_[row_source_].path());
    }
    for (const SampleCount& count : source.counts()) {
        append_count(row.counts, first_column_[index] + count.column, count.reads);
    }
    source.advance();
    // The matches read the packed key, so it must be refreshed before the replay.
    keys_[index] = {source.key().high, source.key().low};
    replay(index);
}
