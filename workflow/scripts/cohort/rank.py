"""The exact one-sided rank-sum test of the cohort tables' p_value columns.

Carriers' values (usages, retention ratios) against non-carriers': the
statistic is the carriers' sum of midranks in the pooled values, and its
p-value is its exact permutation tail, P(sum >= observed) over all ways of
choosing which of the samples are the carriers, each equally likely, with
the observed ties kept. In real cohorts nearly every non-carrier often ties
at 0; the normal approximation is far off there (one carrier at 0.5 against
99 zeros would get 3e-23; the exact tail is 1/100).

The tail comes from a recursion over the tied groups in rank order: after
each group, the probability of each (carriers placed so far, rank sum so
far), the number placed in the next group being hypergeometric given what
is left. Sums are counted in half ranks (midranks of ties are halves) and
every sum at or above the observed one is pooled into one cell, since sums
only grow. The smaller group is placed (the larger one's tail is the
smaller one's with the ranks reversed), so the work is about
groups x (smaller group + 1) x observed sum."""
import math

import numpy as np
from scipy import special, stats

# Above this much work (cell updates: placements tried over all groups x
# placed samples x half-rank sums) the recursion would take too long; the
# normal approximation with the tie correction is used instead. Within it
# fall every row with up to ten carriers in cohorts of a few hundred
# samples, and any row whose values are mostly tied (few groups), where the
# approximation fails; beyond it both groups are large and the values
# spread, where it holds.
MAX_WORK = 50_000_000


def rank_sum_greater(carrier_values, other_values):
    """One-sided p-value that carriers' values are greater; None unless both
    groups hold at least one value."""
    carrier_values = np.asarray(carrier_values, dtype=float)
    other_values = np.asarray(other_values, dtype=float)
    m, n = len(carrier_values), len(other_values)
    if m == 0 or n == 0:
        return None
    pooled = np.concatenate([carrier_values, other_values])
    values, group_of, sizes = np.unique(pooled, return_inverse=True, return_counts=True)
    # Doubled midranks of the groups, whole numbers.
    half_ranks = 2 * np.cumsum(sizes) - sizes + 1
    observed = int(half_ranks[group_of[:m]].sum())
    if len(values) == 1:
        return 1.0
    if m > n:
        # Carriers' sum >= observed  <=>  non-carriers' sum of reversed ranks
        # >= their largest total minus what the carriers leave.
        total = int((half_ranks * sizes).sum())
        reversed_ranks = 2 * (m + n + 1) - half_ranks
        return _tail(sizes[::-1], reversed_ranks[::-1], n, 2 * (m + n + 1) * n - (total - observed))
    return _tail(sizes, half_ranks, m, observed)


def _tail(sizes, half_ranks, placed, observed):
    """P(sum of half ranks of `placed` samples drawn without replacement >=
    observed), the samples in groups of `sizes` with `half_ranks` each."""
    total = int(sizes.sum())
    tries = int((np.minimum(sizes, placed) + 1).sum())
    if tries * (placed + 1) * (observed + 1) > MAX_WORK:
        return _normal_tail(sizes, half_ranks, placed, observed)
    # probability[j, s]: j placed so far with half-rank sum s (s = observed
    # holds every sum at or above it).
    probability = np.zeros((placed + 1, observed + 1))
    probability[0, 0] = 1.0
    left = total
    placed_so_far = np.arange(placed + 1)
    # Sums below `width` are the only ones below the observed value that the
    # groups so far can reach: the cells beyond are 0, and their products
    # (0) change no sum, so they are neither multiplied nor added. Two
    # buffers take turns; nothing is written at or beyond `width` but the
    # pooled column, so only the cells below the next width and that column
    # need clearing.
    highest, width = 0, 1
    grown = np.zeros_like(probability)
    for size, rank in zip(sizes.tolist(), half_ranks.tolist()):
        next_width = min(observed, highest + min(size, placed) * rank + 1)
        grown[:, :next_width] = 0.0
        grown[:, observed] = 0.0
        for taken in range(0, min(size, placed) + 1):
            chance = _hypergeometric(taken, size, left, placed - placed_so_far)
            rows = slice(0, placed + 1 - taken)
            weight = chance[rows, None]
            shift = taken * rank
            if shift >= observed:
                grown[taken:, observed] += (probability[rows] * weight).sum(axis=1)
                continue
            reached = min(width, observed - shift)
            grown[taken:, shift:shift + reached] += probability[rows, :reached] * weight
            grown[taken:, observed] += _pooled(probability[rows], weight, observed - shift, width)
        probability, grown = grown, probability
        left -= size
        highest += min(size, placed) * rank
        width = next_width
    # The observed set itself is one of C(total, placed) equally likely sets.
    floor = math.exp(-_log_choose(total, placed))
    return float(min(1.0, max(probability[placed, observed], floor)))


def _pooled(probability, weight, first, width):
    """Each row's sum of probability x weight over columns first.. (the
    pooled column last): the cells that reach the observed value once
    shifted. Where all of them but the pooled one lie at or beyond `width`
    (all 0) that sum is the pooled cell's product itself, bit for bit;
    otherwise the whole span is summed, in the same order as always."""
    if first >= width:
        return probability[:, -1] * weight[:, 0]
    return (probability[:, first:] * weight).sum(axis=1)


def _log_choose(n, k):
    return special.gammaln(n + 1) - special.gammaln(k + 1) - special.gammaln(n - k + 1)


def _hypergeometric(taken, size, left, still_to_place):
    """P(`taken` of the next `size` samples are placed | `still_to_place`
    (an array) are placed among the `left` samples not yet seen)."""
    rest = still_to_place - taken
    possible = (rest >= 0) & (rest <= left - size)
    with np.errstate(invalid="ignore"):
        log_p = (_log_choose(size, taken) + _log_choose(left - size, np.where(possible, rest, 0))
                 - _log_choose(left, still_to_place))
    return np.where(possible, np.exp(log_p), 0.0)


def _normal_tail(sizes, half_ranks, placed, observed):
    """The normal approximation with the tie correction and a continuity
    correction of half a rank (one half-rank unit each side)."""
    total = int(sizes.sum())
    mean = placed * (total + 1)          # in half ranks
    tie_term = float((sizes ** 3 - sizes).sum()) / (total * (total - 1))
    variance = 4 * placed * (total - placed) / 12.0 * (total + 1 - tie_term)
    if variance <= 0:
        return 1.0
    return float(stats.norm.sf((observed - mean - 1) / math.sqrt(variance)))
