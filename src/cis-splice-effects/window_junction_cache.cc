#include "cis-splice-effects/window_junction_cache.h"

#include <algorithm>
#include <limits>
#include <ostream>
#include <stdexcept>

#include <htslib/bgzf.h>

#include "utils/common.h"

namespace {

// Upper bounds of the span classes; the last holds everything longer. A
// window looks at each class from its longest span before the window's
// start: spans doubling from class to class keep the records that end before
// the window, looked at in vain, few.
const hts_pos_t kSpanClasses[] = {1 << 10, 1 << 11, 1 << 12, 1 << 13, 1 << 14, 1 << 15, 1 << 16, 1 << 17,
                                  1 << 18, 1 << 19, 1 << 20, 1 << 23, std::numeric_limits<hts_pos_t>::max() / 4};

}  // namespace

WindowJunctionCache::WindowJunctionCache(IndexedAlignments& alignments, const std::string& bam_path,
                                         hts_pos_t reach, hts_pos_t range_length, uint64_t seek_distance)
    : alignments_(alignments),
      bam_(bam_path),
      reach_(reach),
      range_length_(range_length),
      seek_distance_(seek_distance),
      usable_(hts_get_format(alignments.file.get())->format == bam),
      observer_(bam_path, "."),
      aln_(bam_init1()) {
    for (hts_pos_t span : kSpanClasses) {
        classes_.push_back(SpanClass{span, {}, 0});
    }
}

void WindowJunctionCache::throw_read_error() const {
    throw std::runtime_error(alignments_.read_failure_message(true));
}

bool WindowJunctionCache::load_window(int tid, hts_pos_t beg, hts_pos_t end, const IntronFilter& wanted) {
    // Other files (CRAM, indexed SAM) select the records of a region by rules
    // of their own; they are queried window by window.
    if (!usable_ || tid < 0 || end < beg) {
        return false;
    }
    if (tid != tid_) {
        reset(tid, beg, end, nullptr);
    } else if (beg < frontier_) {
        return false;
    } else if (!exhausted_ && beg > read_to_ && beg - read_to_ > near_gap()) {
        HtsItrPtr probe;
        if (far_ahead(beg, end, probe)) {
            reset(tid, beg, end, std::move(probe));
        }
    }
    // What the release below lets go of, this window does not reach either.
    unseen_before_ = std::max(latest_beg_, beg) - reach_;
    read_up_to(end);
    gather(beg, end, wanted);
    latest_beg_ = std::max(latest_beg_, beg);
    release(latest_beg_ - reach_);
    return true;
}

hts_pos_t WindowJunctionCache::first_range_end(hts_pos_t beg, hts_pos_t end) const {
    // A query costs in proportion to its range: it covers little more than
    // the window; reading on past it needs no further query.
    return beg + std::min(range_length_, std::max(end - beg, kFirstRangeLength));
}

void WindowJunctionCache::reset(int tid, hts_pos_t beg, hts_pos_t end, HtsItrPtr iterator) {
    for (auto& span_class : classes_) {
        span_class.observations.clear();
        span_class.first = 0;
    }
    messages_.clear();
    if (tid != recent_keys_tid_) {
        recent_keys_.assign(size_t(1) << kRecentKeyBits, RecentKey{});
        recent_keys_tid_ = tid;
    }
    tid_ = tid;
    frontier_ = latest_beg_ = beg;
    read_to_ = 0;
    sequential_ = false;
    last_block_ = UINT64_MAX;
    exhausted_ = false;
    range_end_ = first_range_end(beg, end);
    if (!iterator) {
        iterator.reset(sam_itr_queryi(alignments_.index.get(), tid, beg, range_end_));
        if (!iterator) {
            throw std::runtime_error("Unable to iterate to region within BAM.");
        }
    }
    iterator_ = std::move(iterator);
}

bool WindowJunctionCache::far_ahead(hts_pos_t beg, hts_pos_t end, HtsItrPtr& probe) const {
    probe.reset(sam_itr_queryi(alignments_.index.get(), tid_, beg, first_range_end(beg, end)));
    if (!probe) {
        return false;
    }
    if (probe->finished || probe->n_off == 0) {
        return true;  // nothing there to read
    }
    const uint64_t here = static_cast<uint64_t>(bgzf_tell(alignments_.file->fp.bgzf)) >> 16;
    const uint64_t there = probe->off[0].u >> 16;
    return there > here + seek_distance();
}

hts_pos_t WindowJunctionCache::near_gap() const {
    // A window that starts less than a block's worth of positions (as read
    // so far) past what has been read lies about where reading on arrives
    // anyway: the index is not asked whether a query would land further on.
    if (seek_distance_ != kSeekDistance || blocks_read_ < 4) {
        return 0;
    }
    return block_positions_read_ / static_cast<hts_pos_t>(blocks_read_);
}

uint64_t WindowJunctionCache::seek_distance() const {
    if (seek_distance_ != kSeekDistance) {
        return seek_distance_;
    }
    return blocks_read_ < 4 ? uint64_t(1) << 14 : block_bytes_read_ / blocks_read_;
}

void WindowJunctionCache::read_up_to(hts_pos_t end) {
    while (!exhausted_ && read_to_ < end) {
        read_next();
    }
}

void WindowJunctionCache::read_next() {
    htsFile* file = alignments_.file.get();
    int status;
    if (!sequential_) {
        aln_->core.tid = kNoRecord;
        status = sam_itr_next(file, iterator_.get(), aln_.get());
        if (status == -1) {
            // The range is done. A coordinate-sorted file holds the records
            // that start after it next, so reading goes on in file order,
            // with no query: a query for a range further on would start at
            // the first record overlapping it, which may lie far back.
            sequential_ = true;
            read_to_ = std::max(read_to_, range_end_);
            const int32_t tid = aln_->core.tid;
            if (tid == tid_ && aln_->core.pos >= range_end_) {
                take(aln_.get());  // the record that ended the range
            } else if (tid != kNoRecord && tid != tid_) {
                exhausted_ = true;
            }
            return;
        }
    } else {
        status = sam_read1(file, alignments_.header.get(), aln_.get());
        if (status == -1 || (status >= 0 && aln_->core.tid != tid_)) {
            exhausted_ = true;  // the end of the file or of the contig
            return;
        }
        // Any record starting before the range's end was the range's own.
        if (status >= 0 && aln_->core.pos < range_end_) {
            return;
        }
    }
    if (status < -1) {
        throw_read_error();
    }
    take(aln_.get());
}

void WindowJunctionCache::take(const bam1_t* aln) {
    const uint64_t block = static_cast<uint64_t>(bgzf_tell(alignments_.file->fp.bgzf)) >> 16;
    if (block != last_block_) {
        if (block > last_block_ && last_block_ != UINT64_MAX) {
            ++blocks_read_;
            block_bytes_read_ += block - last_block_;
            block_positions_read_ += std::max<hts_pos_t>(aln->core.pos - last_block_start_, 0);
        }
        last_block_ = block;
        last_block_start_ = aln->core.pos;
    }
    read_to_ = std::max(read_to_, aln->core.pos);
    keep(aln);
}

uint32_t WindowJunctionCache::key_of(CHRPOS start, CHRPOS end, char strand) {
    const uint64_t interval = (static_cast<uint64_t>(start) << 32) | end;
    RecentKey& recent =
        recent_keys_[((interval ^ static_cast<uint8_t>(strand)) * 0x9e3779b97f4a7c15ULL) >> (64 - kRecentKeyBits)];
    if (recent.key != UINT32_MAX && recent.interval == interval && recent.strand == strand) {
        return recent.key;
    }
    const uint32_t intron = intron_id(tid_, start, end);
    uint32_t key = introns_[intron].first_key;
    while (key != kNoKey && keys_[key].strand != strand) {
        key = keys_[key].next_of_intron;
    }
    if (key == kNoKey) {
        key = static_cast<uint32_t>(keys_.size());
        keys_.push_back(Key{intron, introns_[intron].first_key, strand});
        introns_[intron].first_key = key;
        window_.emplace_back();
    }
    recent = RecentKey{interval, key, strand};
    return key;
}

uint32_t WindowJunctionCache::intron_id(int tid, CHRPOS start, CHRPOS end) {
    const uint32_t next_intron = static_cast<uint32_t>(introns_.size());
    const uint32_t intron = intron_ids_.find_or_add((static_cast<uint64_t>(start) << 32) | end,
                                                    static_cast<uint32_t>(tid), next_intron);
    if (intron == next_intron) {
        introns_.push_back(Intron{start, end, kNoKey});
    }
    return intron;
}

void WindowJunctionCache::keep(const bam1_t* aln) {
    // A record ends after its start: only one that starts before the
    // bound can end before it.
    hts_pos_t endpos = -1;
    if (aln->core.pos < unseen_before_) {
        endpos = bam_endpos(aln);
        if (endpos <= unseen_before_) {
            return;
        }
    }
    observed_.clear();
    observer_.observe_alignment(alignments_.header.get(), aln, observed_, walk_messages_);
    const bool has_messages = !walk_buffer_.empty();
    if (observed_.empty() && !has_messages) {
        return;  // adds nothing to any window
    }
    const uint64_t seq = next_seq_++;
    if (has_messages) {
        messages_[seq] = walk_buffer_.take();
    }
    if (endpos < 0) {
        endpos = bam_endpos(aln);
    }
    SpanClass* span_class = &classes_.back();
    for (auto& candidate : classes_) {
        if (endpos - aln->core.pos <= candidate.max_span) {
            span_class = &candidate;
            break;
        }
    }
    if (observed_.empty()) {
        span_class->observations.push_back(
            Observation{aln->core.pos, endpos, seq << 16, kNoKey, 0, 0, 0, 0, 0, 0, true});
        return;
    }
    for (size_t i = 0; i < observed_.size(); ++i) {
        const IntronObservation& observed = observed_[i];
        const uint8_t anchors = (observed.has_left_min_anchor ? 1 : 0) | (observed.has_right_min_anchor ? 2 : 0);
        span_class->observations.push_back(Observation{aln->core.pos, endpos, (seq << 16) | i, kKeyUnknown,
                                                       observed.start, observed.end, observed.thick_start,
                                                       observed.thick_end, anchors, observed.strand,
                                                       i == 0 && has_messages});
    }
}

std::string WindowJunctionCache::MessageBuffer::take() {
    std::string text;
    text.swap(text_);
    return text;
}

WindowJunctionCache::MessageBuffer::int_type WindowJunctionCache::MessageBuffer::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        text_ += traits_type::to_char_type(c);
    }
    return traits_type::not_eof(c);
}

std::streamsize WindowJunctionCache::MessageBuffer::xsputn(const char* text, std::streamsize count) {
    text_.append(text, static_cast<size_t>(count));
    return count;
}

template <typename Visit>
bool WindowJunctionCache::visit_window(hts_pos_t beg, hts_pos_t end, Visit&& visit) {
    for (auto& span_class : classes_) {
        const hts_pos_t lowest = beg - span_class.max_span;
        const auto last = span_class.observations.end();
        auto observation = std::lower_bound(span_class.observations.begin() + static_cast<std::ptrdiff_t>(span_class.first),
                                            last, lowest, [](const Observation& o, hts_pos_t pos) { return o.pos < pos; });
        for (; observation != last && observation->pos < end; ++observation) {
            // The library's overlap test for a region query.
            if (observation->endpos > beg && !visit(*observation)) {
                return false;
            }
        }
    }
    return true;
}

void WindowJunctionCache::gather(hts_pos_t beg, hts_pos_t end, const IntronFilter& wanted) {
    if (++stamp_ == 0) {
        for (auto& entry : window_) {
            entry.stamp = 0;
        }
        stamp_ = 1;
    }
    window_keys_.clear();
    window_message_records_.clear();
    names_numbered_ = false;
    names_asked_ = 0;
    const auto note_messages = [this](const Observation& observation) {
        if (observation.has_messages) {
            window_message_records_.push_back(observation.order >> 16);
        }
    };
    // Most windows of a dense locus hold no intron the caller takes when the
    // windows are narrower than the introns.
    const bool nothing_wanted = wanted && visit_window(beg, end, [&](const Observation& observation) {
        note_messages(observation);
        return observation.key == kNoKey || !wanted(observation.start, observation.end);
    });
    if (!nothing_wanted) {
        window_message_records_.clear();
        visit_window(beg, end, [&](Observation& observation) {
            note_messages(observation);
            tally(observation);
            return true;
        });
    }
    std::sort(window_message_records_.begin(), window_message_records_.end());
}

void WindowJunctionCache::tally(Observation& observation) {
    if (observation.key == kNoKey) {
        return;
    }
    if (observation.key == kKeyUnknown) {
        observation.key = key_of(observation.start, observation.end, observation.strand);
    }
    WindowEntry& entry = window_[observation.key];
    if (entry.stamp != stamp_) {
        entry.stamp = stamp_;
        entry.first = observation.order;
        entry.count = 1;
        entry.thick_start = observation.thick_start;
        entry.thick_end = observation.thick_end;
        entry.anchors = observation.anchors;
        window_keys_.push_back(observation.key);
        return;
    }
    entry.first = std::min(entry.first, observation.order);
    entry.count += 1;
    entry.thick_start = std::min(entry.thick_start, observation.thick_start);
    entry.thick_end = std::max(entry.thick_end, observation.thick_end);
    entry.anchors |= observation.anchors;
}

void WindowJunctionCache::release(hts_pos_t frontier) {
    if (frontier <= frontier_) {
        return;
    }
    frontier_ = frontier;
    for (auto& span_class : classes_) {
        std::vector<Observation>& observations = span_class.observations;
        size_t& first = span_class.first;
        while (first < observations.size() && observations[first].endpos <= frontier_) {
            if (observations[first].has_messages) {
                messages_.erase(observations[first].order >> 16);
            }
            ++first;
        }
        // What is released is given back once it is most of the array.
        if (first > 1024 && 2 * first > observations.size()) {
            observations.erase(observations.begin(), observations.begin() + static_cast<std::ptrdiff_t>(first));
            first = 0;
        }
    }
}

uint32_t WindowJunctionCache::name_number(uint32_t key) {
    // A table names its entries in the order they are first seen. A window
    // asked for a few names counts the keys before each; one asked for more
    // sorts its keys once.
    if (!names_numbered_ && ++names_asked_ > kNamesCounted) {
        std::vector<uint32_t> by_first = window_keys_;
        std::sort(by_first.begin(), by_first.end(),
                  [this](uint32_t a, uint32_t b) { return window_[a].first < window_[b].first; });
        for (size_t i = 0; i < by_first.size(); ++i) {
            window_[by_first[i]].name_number = static_cast<uint32_t>(i + 1);
        }
        names_numbered_ = true;
    }
    if (names_numbered_) {
        return window_[key].name_number;
    }
    const uint64_t first = window_[key].first;
    uint32_t before = 0;
    for (uint32_t other : window_keys_) {
        before += window_[other].first < first ? 1 : 0;
    }
    return before + 1;
}

Junction WindowJunctionCache::junction(uint32_t key, const std::string& name) const {
    const WindowEntry& entry = window_[key];
    Junction junction;
    junction.chrom = sam_hdr_tid2name(alignments_.header.get(), tid_);
    junction.start = intron_start(key);
    junction.end = intron_end(key);
    junction.thick_start = entry.thick_start;
    junction.thick_end = entry.thick_end;
    junction.strand = std::string(1, keys_[key].strand);
    junction.has_left_min_anchor = (entry.anchors & 1) != 0;
    junction.has_right_min_anchor = (entry.anchors & 2) != 0;
    junction.read_count = entry.count;
    junction.score = common::num_to_str(entry.count);
    junction.name = name;
    return junction;
}

void WindowJunctionCache::query_elsewhere(const std::function<void()>& query) {
    BGZF* stream = alignments_.file->fp.bgzf;
    const int64_t place = usable_ ? bgzf_tell(stream) : 0;
    query();
    if (usable_ && bgzf_seek(stream, place, SEEK_SET) < 0) {
        throw_read_error();
    }
}

void WindowJunctionCache::write_messages(std::ostream& out) const {
    for (uint64_t seq : window_message_records_) {
        out << messages_.at(seq);
    }
}
