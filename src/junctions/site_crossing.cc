/*
 * Lays an alignment's CIGAR out on the reference and then answers, for a boundary, whether the
 * record is spliced there, runs across it, or gives no evidence. assign must come before at, and
 * it replaces the layout of the previous record, so one object serves many records. Coordinates
 * are 0-based and half-open, with skipped introns separating the stretches and aligned runs
 * recorded inside them.
 */
#include "junctions/site_crossing.h"

#include <algorithm>

// At position 50, 10M100N5M2D5M gives the skip 60-160 and the stretches 50-60 and 160-172; the
// second holds the aligned runs 160-165 and 167-172, and end_ is 172.
void CrossingLayout::assign(const bam1_t* aln) {
    stretches_.clear();
    aligned_.clear();
    skips_.clear();
    start_ = static_cast<uint64_t>(aln->core.pos);
    stretch_start_ = start_;
    stretch_first_aligned_ = 0;
    uint64_t position = start_;
    const uint32_t* cigar = bam_get_cigar(aln);
    for (uint32_t i = 0; i < aln->core.n_cigar; ++i) {
        const uint32_t op = bam_cigar_op(cigar[i]);
        const uint64_t length = bam_cigar_oplen(cigar[i]);
        switch (op) {
            case BAM_CMATCH:
            case BAM_CEQUAL:
            case BAM_CDIFF:
                // A mismatch is as aligned as a match: runs that touch are one.
                if (aligned_.size() > stretch_first_aligned_ && aligned_.back().end == position) {
                    aligned_.back().end += length;
                } else {
                    aligned_.push_back({position, position + length});
                }
                position += length;
                break;
            // A deletion moves along the reference without ending the stretch, so a boundary
            // inside it can still be crossed, but its bases do not count towards the anchors.
            case BAM_CDEL:
                position += length;
                break;
            case BAM_CREF_SKIP:
                // Closed before the position moves, so the stretch ends where the intron starts.
                close_stretch(position);
                skips_.push_back({position, position + length});
                position += length;
                stretch_start_ = position;
                stretch_first_aligned_ = static_cast<uint32_t>(aligned_.size());
                break;
            default:
                // Insertions, clips, padding: no reference bases.
                break;
        }
    }
    close_stretch(position);
    end_ = position;
}

void CrossingLayout::close_stretch(uint64_t position) {
    // Drops empty stretches, as when a skip comes first or two skips touch.
    if (position > stretch_start_) {
        stretches_.push_back({stretch_start_, position, stretch_first_aligned_, static_cast<uint32_t>(aligned_.size())});
    }
}

uint64_t CrossingLayout::aligned_between(const Stretch& stretch, uint64_t from, uint64_t to) const {
    uint64_t bases = 0;
    for (uint32_t i = stretch.first_aligned; i < stretch.end_aligned; ++i) {
        // Each run is clipped to the asked range, so a run that spans the boundary counts on each
        // side only with its own part.
        const uint64_t run_start = std::max(aligned_[i].start, from);
        const uint64_t run_end = std::min(aligned_[i].end, to);
        if (run_end > run_start) {
            bases += run_end - run_start;
        }
    }
    return bases;
}

SiteEvidence CrossingLayout::at(CHRPOS boundary, bool intron_on_right, const SiteCountRules& rules) const {
    // Skips are tried first, and one outside the length limits is passed over. Its edges are also
    // stretch edges, so such a record gives no evidence there rather than an unspliced count.
    for (const Run& skip : skips_) {
        const uint64_t length = skip.end - skip.start;
        if (length < rules.min_intron_length || length > rules.max_intron_length) {
            continue;
        }
        if (intron_on_right ? skip.start == boundary : skip.end == boundary) {
            return SiteEvidence::spliced;
        }
    }
    for (const Stretch& stretch : stretches_) {
        // The boundary must lie inside the stretch: a record whose aligned
        // bases end (or begin) exactly there does not cross it.
        if (stretch.start < boundary && boundary < stretch.end) {
            // With a minimum of 8, a boundary at 165 in the stretch 160-172 above has 5 aligned
            // bases on each side and gives none. Stretches do not overlap, so the first one that
            // holds the boundary decides.
            const bool crosses = aligned_between(stretch, stretch.start, boundary) >= rules.min_anchor_length &&
                                 aligned_between(stretch, boundary, stretch.end) >= rules.min_anchor_length;
            return crosses ? SiteEvidence::unspliced : SiteEvidence::none;
        }
    }
    return SiteEvidence::none;
}
