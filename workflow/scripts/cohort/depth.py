"""A one-sided test that carriers of a variant use a splicing outcome more
than non-carriers do, weighing each sample by its reads.

Each sample contributes reads k of an outcome (a junction, a retained intron)
out of a denominator n (the reads it could have taken instead, itself
included). The model, for one tested row:

- without the variant, the outcome occurs in a share `on` of the samples
  (sporadic events occur in few samples, whatever their depth); where it
  does, a sample's usage is drawn from a Beta distribution with mean mu and
  intra-class correlation rho (overdispersion between samples), and
  k ~ Binomial(n, usage): k is a zero-inflated beta-binomial. A deep sample
  is then precise about its own usage, but samples still differ by rho, so
  depth counts without one sample with thousands of reads outweighing all
  others;
- (mu, rho, on) are unknown. Their prior is a distribution over a grid fitted
  over the cohort's outcomes of the same kind seen without the variant
  (`fit_background`): how often such outcomes turn up at all, at what usage,
  and how unevenly between samples. The row's non-carriers update it
  (Bayes' rule on the grid), and every grid point keeps its weight in what
  follows;
- the statistic combines the carriers' one-sided tail probabilities under
  that background (Fisher's combination, in half-nat steps up to 40 nats per
  carrier): three carriers that each show a junction rarely seen without the
  variant weigh far more than one carrier with many reads of it. Its null
  distribution is computed exactly on each grid point (the carriers'
  distributions convolved) and averaged over the posterior, so the carriers
  share one grid point as samples of one junction do;
- a row that exists only because some carrier shows the outcome (a junction
  reported near the variant in a carrier) is tested conditionally on that:
  P(statistic >= observed | some carrier has a read), so that a lone read in
  a lone carrier is no evidence at all;
- small counts make the statistic discrete: the p-value is P(statistic >=
  observed), the observed value counted in whole. A row at the edge of
  selection (one read in one carrier) has most of its null probability on
  the value observed and gets a p-value near 1, as it should: it is no
  evidence. (A p-value that counts only a share of the observed value, a
  mid-p or one randomised by the row, is uniform on average but lets a
  lone carrier with two reads of two reach any value between 0 and 0.09.)
- a sample may show an outcome for reasons no grid point describes (reads
  of a cryptic site beside the one counted that run across it, an event of
  that sample alone): each sample's reads are, with a small probability
  (the background's `outlier_share`), an outlier, uniform over 0..n. A
  carrier beyond every non-carrier's tail then weighs about as much as an
  outlier can, not as much as the beta's far tail would make it, and an
  outlier among the non-carriers does not widen the background for the
  rest. The share is OUTLIER_RATE over the cohort's samples: three
  hundredths of an outlier expected at each outcome, so that a lone
  carrier's p-value stays within a factor of about 30 to 100 of the
  1 / samples its rank alone could show, whatever the cohort's size;
- samples differ in how much of every outcome they show (a sample that
  retains every intron more, one with more noise junctions, a batch):
  each sample has a level, which the caller estimates from the cohort's
  other outcomes (`sample_levels`, `occurrence_levels`), rounded to steps
  of LEVEL_STEP on the log scale. It multiplies the background usage mu of
  outcomes every sample has (retention: LEVEL_ON_MEAN) or the share `on` of
  samples in which an outcome occurs at all (junctions: LEVEL_ON_SHARE), so
  that a sample with more noise junctions shows more of them but the usage
  of a junction common to all samples does not move with it.

Assumptions: samples are independent given (mu, rho, on); carriers and
non-carriers differ only by the variant (purity, expression and library
composition act through the usage alone); the cohort's other outcomes of the
kind describe this one's background; a sample's level scales every outcome of
the kind alike. Every count is used as it is, however deep, except a carrier's
enumeration of its possible read counts, which is done at a denominator of
at most MAX_CARRIER_DEPTH: deeper carriers are scaled down to it, their reads
rounded but never below one read nor above all but one when they were so
(at the smallest rho of the grid a sample's evidence saturates well below
that depth)."""
from collections import OrderedDict
from dataclasses import dataclass

import numpy as np
from scipy import sparse, special

# Background usages: coarse where junctions are rare (the data can hardly tell
# 1e-5 from 2e-5), fine where they are common, where many non-carriers pin
# the usage down and a grid point off by a step would make carriers look
# different from them.
# Above one half the grid mirrors the steps below it, up to 0.99: junctions
# that take most of their site's reads and retained introns of weak sites.
MEAN_GRID = np.concatenate([np.geomspace(1e-6, 0.01, 13), np.geomspace(0.01, 0.5, 28)[1:],
                            1.0 - np.geomspace(0.5, 0.01, 20)[1:]])
RHO_GRID = np.geomspace(1e-3, 0.95, 14)
# Shares of samples in which the outcome occurs at all (is "on").
ON_GRID = np.array([1.0, 0.6, 0.3, 0.1, 0.03])
# Every combination of the three: the grid points ("nodes") of the model.
NODE_MEAN, NODE_RHO, NODE_ON = (axis.ravel()
                                for axis in np.meshgrid(MEAN_GRID, RHO_GRID, ON_GRID, indexing="ij"))
MAX_CARRIER_DEPTH = 20000
# Outliers expected among the cohort's samples at any one outcome (see
# Background.outlier_share). On the benches this takes the false calls of
# lone outliers off the null cohorts (a sample whose reads of a cryptic
# intronic site run across the site counted as retention, one far out in a
# beta's tail); 0.1 did too but lost a sixth of the calls of the 40-sample
# truth cohorts, 0.03 a twentieth.
OUTLIER_RATE = 0.03
# Sample levels are rounded to this step of the natural log (10 %), so that
# samples share their (reads, denominator, level) and each is evaluated once.
LEVEL_STEP = 0.1
MAX_MEAN = 0.995
# A carrier's score is -2 ln(tail probability), rounded, at most CAP (40 nats).
CAP = 80
# The grid points with the smallest shares of the conditioning probability,
# together at most this much of it, are left out: a p-value is then low by at
# most this much.
NEGLIGIBLE = 1e-7
MIN_OUTCOMES = 20
# Share of the fitted background spread evenly over the grid.
SPREAD = 0.01


LEVEL_ON_MEAN, LEVEL_ON_SHARE = "mean", "on"


@dataclass(frozen=True)
class Background:
    """What the cohort says about outcomes of one kind without the variant:
    log weights of the grid points (NODE_MEAN, NODE_RHO, NODE_ON) in the
    population of all possible outcomes, up to a constant; `outcomes` is how
    many were used to fit them; `level_acts_on` what a sample's level
    multiplies (LEVEL_ON_MEAN or LEVEL_ON_SHARE); `outlier_share` the
    probability that a sample's reads of an outcome are an outlier, uniform
    over 0..n (0: none)."""
    log_weights: np.ndarray
    outcomes: int = 0
    level_acts_on: str = LEVEL_ON_MEAN
    outlier_share: float = 0.0


# For a cohort with too few outcomes to fit: every grid point alike (so the
# background usage is spread evenly on its log scale).
WEAK_BACKGROUND = Background(np.zeros(len(NODE_MEAN)))


@dataclass(frozen=True)
class DepthResult:
    delta_usage: object   # carriers' pooled usage minus non-carriers', or None
    p_value: object       # or None when either group has no sample with a denominator


def beta_binomial_logpmf(k, n, mean, rho):
    """log P(k | n) for a binomial whose probability is Beta with this mean
    and intra-class correlation; arguments broadcast."""
    scale = 1.0 / rho - 1.0
    alpha, beta = mean * scale, (1.0 - mean) * scale
    return (special.gammaln(n + 1) - special.gammaln(k + 1) - special.gammaln(n - k + 1)
            + special.betaln(k + alpha, n - k + beta) - special.betaln(alpha, beta))


# The beta-binomial depends on the grid's (mean, rho) alone; its share `on`
# only mixes in the samples without the outcome. The grid's points in that
# order: NODE_MEAN, NODE_RHO, NODE_ON ravelled, (mean, rho) outer.
PAIR_MEAN, PAIR_RHO = (axis.ravel() for axis in np.meshgrid(MEAN_GRID, RHO_GRID, indexing="ij"))


def _scaled_by_level(level, acts_on):
    """(the multiplier of the mean, that of the share on) for this level."""
    one = np.ones_like(level)
    return (level, one) if acts_on == LEVEL_ON_MEAN else (one, level)


def _grid_logpmf(k, n, level, acts_on, outlier=0.0):
    """log P(k | n) on every grid point for samples with these (k, n,
    level), 1-D arrays: shape (samples, nodes): the beta-binomial (its
    mean, or the share on, scaled by the level) where the outcome is on,
    none of it elsewhere, mixed with the uniform outlier at its share;
    each beta-binomial term computed once for all shares `on`."""
    k, n, level = k[:, None], n[:, None], level[:, None]
    mean_level, on_level = _scaled_by_level(level, acts_on)
    log_bb = beta_binomial_logpmf(k, n, np.minimum(PAIR_MEAN * mean_level, MAX_MEAN), PAIR_RHO)
    on = np.minimum(ON_GRID * on_level[:, :, None], 1.0)
    with np.errstate(divide="ignore"):
        log_on = log_bb[:, :, None] + np.log(on)
        log_off = np.where(k[:, :, None] == 0, np.log1p(-on), -np.inf)
    modelled = np.logaddexp(log_on, log_off).reshape(len(k), -1)
    if not outlier:
        return modelled
    return np.logaddexp(np.log1p(-outlier) + modelled, np.log(outlier) - np.log(n + 1))


def _checked(reads, depths, levels=None):
    """Reads, denominators and level codes (LEVEL_STEP steps of the log
    level, whole numbers) as arrays, samples without a denominator dropped
    (from 1-D arrays) or kept with denominator 0 (2-D; levels are then per
    column)."""
    reads = np.array(reads, dtype=float)
    depths = np.array(depths, dtype=float)
    if reads.shape != depths.shape or np.any(reads < 0) or np.any(reads > depths):
        raise ValueError("reads must lie between 0 and their denominators, one of each per sample")
    samples = reads.shape[-1] if reads.ndim else 0
    codes = level_codes(np.ones(samples) if levels is None else levels)
    if len(codes) != samples:
        raise ValueError("one level per sample")
    if reads.ndim == 1:
        keep = depths > 0
        return reads[keep], depths[keep], codes[keep]
    return reads, depths, codes


def level_codes(levels):
    """Levels (multipliers of the background usage) as whole steps of
    LEVEL_STEP on the log scale."""
    levels = np.asarray(levels, dtype=float)
    if np.any(~(levels > 0)):
        raise ValueError("sample levels must be positive")
    return np.rint(np.log(levels) / LEVEL_STEP).astype(np.int64)


def _level(codes):
    return np.exp(np.asarray(codes) * LEVEL_STEP)


def _carrier_enumeration(reads, depths):
    """The carriers' counts as their read counts are enumerated: denominators
    above MAX_CARRIER_DEPTH scaled down to it, the reads with them, rounded
    but keeping at least one read and one read short of all where there
    were."""
    deep = depths > MAX_CARRIER_DEPTH
    if not deep.any():
        return reads, depths
    reads, depths = reads.copy(), depths.copy()
    factor = MAX_CARRIER_DEPTH / depths[deep]
    scaled = np.rint(reads[deep] * factor)
    low = np.where(reads[deep] > 0, 1.0, 0.0)
    high = np.where(reads[deep] < depths[deep], MAX_CARRIER_DEPTH - 1.0, MAX_CARRIER_DEPTH)
    reads[deep] = np.clip(scaled, low, high)
    depths[deep] = MAX_CARRIER_DEPTH
    return reads, depths


# Pseudo-reads that pull a sample's (or a stratum's) level towards that of
# the samples around it: a sample with few reads over the cohort's outcomes
# keeps a level near its stratum's.
LEVEL_PRIOR_READS = 20.0


def sample_levels(reads, depths, strata=None):
    """Each sample's level for outcomes every sample has (retention): its
    reads (rows: outcomes, columns: samples) over those expected from its
    denominators at the cohort's pooled rate; see shrunk_levels."""
    reads = np.asarray(reads, dtype=float)
    depths = np.asarray(depths, dtype=float)
    if depths.sum() <= 0 or reads.sum() <= 0:
        return np.ones(reads.shape[1])
    return shrunk_levels(reads.sum(axis=0), depths.sum(axis=0) * reads.sum() / depths.sum(), strata)


def occurrence_levels(reads, depths, strata=None, own=True):
    """Each sample's level for outcomes that occur in some samples only
    (novel junctions): how many of the cohort's outcomes (rows) it shows at
    all over how many it would at its depths, each outcome read at its
    pooled rate r (a sample of denominator n shows it with chance
    1 - exp(-n r)); see shrunk_levels. Counting outcomes seen rather than
    reads keeps a deep sample, which sees more of them by its depth alone,
    at its true level. own=False: every sample takes its stratum's level
    (all 1 without strata)."""
    reads = np.asarray(reads, dtype=float)
    depths = np.asarray(depths, dtype=float)
    totals = depths.sum(axis=1, keepdims=True)
    rates = np.divide(reads.sum(axis=1, keepdims=True), totals, out=np.zeros_like(totals), where=totals > 0)
    expected = (-np.expm1(-depths * rates)).sum(axis=0)
    if expected.sum() <= 0:
        return np.ones(reads.shape[1])
    if strata is None and not own:
        return np.ones(reads.shape[1])
    return shrunk_levels((reads > 0).sum(axis=0).astype(float), expected, strata, own)


def shrunk_levels(observed, expected, strata=None, own=True):
    """Levels from per-sample observed and expected counts: the samples of a
    stratum (strata: one label per sample, None for one stratum) share the
    stratum's observed over expected, and a sample's own departure from it
    is shrunk by LEVEL_PRIOR_READS pseudo-counts (own=False: left out).
    Scaled to a geometric mean of 1."""
    labels = np.zeros(len(observed), dtype=np.int64) if strata is None else np.unique(strata, return_inverse=True)[1]
    stratum_level = ((np.bincount(labels, weights=observed) + LEVEL_PRIOR_READS)
                     / (np.bincount(labels, weights=expected) + LEVEL_PRIOR_READS))
    base = stratum_level[labels]
    levels = base * (observed + LEVEL_PRIOR_READS) / (expected * base + LEVEL_PRIOR_READS) if own else base
    return levels / np.exp(np.log(levels).mean())


def fit_background(reads, depths, seen_only=True, levels=None, level_acts_on=LEVEL_ON_MEAN):
    """The Background of outcomes (rows) observed in samples (columns):
    reads and denominators as 2-D arrays of one shape, levels one per
    sample (None: all 1) acting on the mean or the share on. Samples with a
    denominator of 0 take no part in their row.

    seen_only: the rows are outcomes listed because the cohort shows them at
    least once (junctions of the matrix). Rows without a read, or whose reads
    are all of their denominators (nothing to compare them with), are
    dropped; each row's likelihood on a grid point is taken given that it was
    seen, and the fitted mixture is divided by how likely a grid point is to
    be seen in this cohort at all, which turns the seen outcomes into the
    population they were drawn from. False: the rows are every candidate,
    seen or not (the sites of every variant, say); all rows with a
    denominator count, as they are.

    The weights are the nonparametric maximum-likelihood mixture over the
    grid (EM), a share SPREAD of it spread evenly over the whole grid."""
    reads, depths, codes = _checked(reads, depths, levels)
    if reads.ndim != 2:
        raise ValueError("reads and depths must be 2-D arrays")
    if seen_only:
        useful = (reads.sum(axis=1) > 0) & (reads.sum(axis=1) < depths.sum(axis=1))
    else:
        useful = depths.sum(axis=1) > 0
    reads, depths = reads[useful], depths[useful]
    outlier = OUTLIER_RATE / max(reads.shape[1], 1)
    if len(reads) < MIN_OUTCOMES:
        return Background(WEAK_BACKGROUND.log_weights, 0, level_acts_on, outlier)
    code_rows = np.broadcast_to(codes, reads.shape)
    conditional = _summed_logpmf(reads, depths, code_rows, level_acts_on, outlier)
    seen = np.ones((1, len(NODE_MEAN)))
    if seen_only:
        seen = -np.expm1(np.minimum(_summed_logpmf(np.zeros_like(reads), depths, code_rows, level_acts_on,
                                                   outlier), -1e-300))
        conditional = conditional - np.log(seen)
    likelihood = np.exp(conditional - conditional.max(axis=1, keepdims=True))
    # The maximum-likelihood mixture sits on a few grid points; a junction
    # unlike all of them would be forced onto one that fits it badly. A small
    # share spread over every point leaves such a junction to its own data.
    weights = (1 - SPREAD) * _mixing_weights(likelihood) + SPREAD / len(NODE_MEAN)
    with np.errstate(divide="ignore"):
        log_weights = np.log(weights) - np.log(seen.mean(axis=0))
    return Background(log_weights, int(len(reads)), level_acts_on, outlier)


def _mixing_weights(likelihood, rounds=3000, dropped=1e-12):
    """EM for the maximum-likelihood mixing weights of the grid points,
    given each row's likelihood on each (rows x nodes): w <- w * L'(1 / Lw)
    / rows, two matrix-vector products a round. EM is slow to converge;
    points whose weight falls below `dropped` are left out as it goes."""
    active = np.arange(likelihood.shape[1])
    weights = np.full(len(active), 1.0 / len(active))
    matrix = likelihood
    for round_ in range(rounds):
        updated = weights * (matrix.T @ (1.0 / (matrix @ weights))) / len(matrix)
        done = np.abs(updated - weights).max() < 1e-10
        weights = updated
        if done:
            break
        if round_ % 20 == 19:
            keep = weights >= dropped
            active, weights = active[keep], weights[keep] / weights[keep].sum()
            matrix = likelihood[:, active]
    full = np.zeros(likelihood.shape[1])
    full[active] = weights
    return full


# Rows of _summed_logpmf handled together, and the distinct (reads,
# denominator) pairs whose probabilities on every grid point are held at
# once: memory stays bounded by these, whatever the number of samples.
ROW_BLOCK = 256
PAIR_CHUNK = 1024


def _summed_logpmf(reads, depths, codes, acts_on=LEVEL_ON_MEAN, outlier=0.0):
    """sum over samples of log P(k | n) on every grid point: shape (rows,
    nodes) for 2-D reads, depths and level codes (rows of samples), (nodes,)
    for 1-D. Samples with n = 0 add nothing. Many samples share their (k, n,
    level), most of them with no read, so each distinct triple is evaluated
    once and counted into its rows; a 1-D call (one tested row) takes the
    triples' log-probabilities from _TRIPLE_LOGPMFS, as the rows of a table
    share most of theirs."""
    flat = reads.ndim == 1
    reads, depths, codes = np.atleast_2d(reads), np.atleast_2d(depths), np.atleast_2d(codes)
    logpmfs = _TRIPLE_LOGPMFS.rows if flat else _triple_logpmfs
    total = np.empty((len(reads), len(NODE_MEAN)))
    for first in range(0, len(reads), ROW_BLOCK):
        block = slice(first, first + ROW_BLOCK)
        total[block] = _block_logpmf(reads[block], depths[block], codes[block], acts_on, outlier, logpmfs)
    return total[0] if flat else total


def _block_logpmf(reads, depths, codes, acts_on, outlier, logpmfs):
    row, sample = np.nonzero(depths > 0)
    triples = np.stack([reads[row, sample], depths[row, sample], codes[row, sample]], axis=1)
    distinct, where = _distinct_rows(triples)
    counts = _count_matrix(row, where, len(reads), len(distinct))
    total = np.zeros((len(reads), len(NODE_MEAN)))
    for first in range(0, len(distinct), PAIR_CHUNK):
        chunk = distinct[first:first + PAIR_CHUNK]
        total += counts[:, first:first + PAIR_CHUNK] @ logpmfs(chunk, acts_on, outlier)
    return total


def _distinct_rows(triples):
    """np.unique(triples, axis=0, return_inverse=True), the distinct rows in
    lexicographic order and each row's index among them, from one lexsort:
    unique's structured view sorts far slower at the size of one row's
    samples."""
    if not len(triples):
        return triples[:0], np.zeros(0, dtype=np.intp)
    order = np.lexsort(triples.T[::-1])
    ordered = triples[order]
    starts = np.empty(len(ordered), dtype=bool)
    starts[0] = True
    np.any(ordered[1:] != ordered[:-1], axis=1, out=starts[1:])
    where = np.empty(len(ordered), dtype=np.intp)
    where[order] = np.cumsum(starts) - 1
    return ordered[starts], where


def _count_matrix(row, where, rows, columns):
    """The (rows x columns) CSC matrix of how many samples of each row have
    each distinct triple, built as the COO constructor would leave it
    (indices sorted, duplicates summed), without its conversion."""
    cell = np.unique(where.astype(np.int64) * rows + row, return_counts=True)
    column, within = np.divmod(cell[0], rows)
    indptr = np.zeros(columns + 1, dtype=np.int32)
    np.cumsum(np.bincount(column, minlength=columns), out=indptr[1:])
    return sparse.csc_matrix((cell[1].astype(float), within.astype(np.int32), indptr), shape=(rows, columns))


def _triple_logpmfs(triples, acts_on, outlier):
    """log P(k | n) on every grid point of each (k, n, level code) row of
    triples: (triples, nodes)."""
    k, n, code = triples.T
    return _grid_logpmf(k, n, _level(code), acts_on, outlier)


class _LogpmfRows:
    """log P(k | n) over the grid of the (k, n, level code) triples seen
    last, at most `capacity` of them (a row of the grid each): the tested
    rows of a table share most of their non-carriers' triples (no read at
    a depth many samples have), and the gamma functions over every grid
    point cost far more than a look-up. Each row is computed by
    _triple_logpmfs, elementwise, so a triple's row is the same whatever
    the triples computed with it."""

    def __init__(self, capacity):
        self.capacity = capacity
        self._rows = OrderedDict()

    def rows(self, triples, acts_on, outlier):
        """As _triple_logpmfs(triples, acts_on, outlier)."""
        keys = [(k, n, code, acts_on, outlier) for k, n, code in triples.tolist()]
        out = np.empty((len(keys), len(NODE_MEAN)))
        missing = []
        for i, key in enumerate(keys):
            row = self._rows.get(key)
            if row is None:
                missing.append(i)
            else:
                self._rows.move_to_end(key)
                out[i] = row
        if missing:
            out[missing] = _triple_logpmfs(triples[missing], acts_on, outlier)
            for i in missing[-self.capacity:]:
                self._rows[keys[i]] = out[i].copy()
            while len(self._rows) > self.capacity:
                self._rows.popitem(last=False)
        return out


# About 35 MB a process: the distinct non-carrier triples of a table at the
# association bench's density are a few hundred.
_TRIPLE_LOGPMFS = _LogpmfRows(1024)


def _carrier_pmfs(carrier_depths, carrier_codes, nodes, acts_on, outlier=0.0):
    """P(k | n) of every read count k = 0..n of every carrier (concatenated)
    on the given grid points, the uniform outlier mixed in at its share:
    shape (nodes, sum of n + 1)."""
    sizes = carrier_depths.astype(int) + 1
    k = np.arange(sizes.sum()) - np.repeat(np.cumsum(sizes) - sizes, sizes)
    # Points that differ only in `on` share their beta-binomial.
    pair, shares = np.divmod(nodes, len(ON_GRID))
    pairs, which = np.unique(pair, return_inverse=True)
    levels = _level(carrier_codes)
    beta_binomial = np.concatenate([_CARRIER_BETA_BINOMIALS.pmfs(n, code, level, acts_on)[pairs]
                                    for n, code, level in zip(sizes - 1, carrier_codes.tolist(), levels)], axis=1)
    _, on_level = _scaled_by_level(np.repeat(levels, sizes), acts_on)
    on = np.minimum(ON_GRID[shares][:, None] * on_level, 1.0)
    modelled = on * beta_binomial[which.ravel()] + (1.0 - on) * (k == 0)
    if not outlier:
        return modelled
    return (1.0 - outlier) * modelled + outlier / np.repeat(carrier_depths + 1.0, sizes)


def _pair_beta_binomials(depth, level, acts_on):
    """P(k | n) for k = 0..depth on every (mean, rho) pair of the grid, the
    mean scaled by the level where it acts on the mean: (pairs, depth + 1)."""
    mean_level = level if acts_on == LEVEL_ON_MEAN else 1.0
    return np.exp(beta_binomial_logpmf(np.arange(depth + 1.0), float(depth),
                                       np.minimum(PAIR_MEAN[:, None] * mean_level, MAX_MEAN), PAIR_RHO[:, None]))


class _BetaBinomialTables:
    """_pair_beta_binomials by (depth, level code, acts_on), the most
    recently used kept up to `budget` bytes: carriers of the rows of a
    table have a few hundred distinct depths, each evaluated on every pair
    once instead of on each row's kept points again. The values are
    elementwise those a row's own evaluation gives."""

    def __init__(self, budget):
        self.budget, self.used = budget, 0
        self._tables = OrderedDict()

    def pmfs(self, depth, code, level, acts_on):
        key = (depth, code, acts_on)
        table = self._tables.get(key)
        if table is not None:
            self._tables.move_to_end(key)
            return table
        table = _pair_beta_binomials(depth, level, acts_on)
        self._tables[key] = table
        self.used += table.nbytes
        while self.used > self.budget and len(self._tables) > 1:
            self.used -= self._tables.popitem(last=False)[1].nbytes
        return table


_CARRIER_BETA_BINOMIALS = _BetaBinomialTables(32 * 2 ** 20)


def _carrier_scores(carrier_depths, predictive):
    """Each carrier's score for every read count 0..n: -2 ln of the upper tail
    probability of its reads under the row's background predictive (one
    distribution per carrier, concatenated as _carrier_pmfs does), rounded,
    capped at CAP."""
    sizes = carrier_depths.astype(int) + 1
    ends = np.cumsum(sizes)
    beyond = np.append(np.cumsum(predictive[::-1])[::-1], 0.0)
    tails = beyond[:-1] - np.repeat(beyond[ends], sizes)
    firsts = np.repeat(tails[ends - sizes], sizes)
    return np.minimum(CAP, np.rint(-2.0 * np.log(np.clip(tails / firsts, 1e-300, 1.0)))).astype(int)


def _score_distribution(lattices, observed):
    """Distribution of the carriers' summed score on each grid point, from
    each carrier's (carriers x CAP + 1 x points), kept up to the observed
    value: (observed + 2 x points), row `observed` + 1 holds everything
    above it. A convolution of the carriers' distributions, by direct sums
    over the scores each can take, which keeps the relative precision of
    tiny tail probabilities. Cells are rows and points columns, so that
    each step is one product and one sum over contiguous rows of every
    point at once; every cell is summed over the scores in increasing
    order, as one point at a time would."""
    carriers, _, points = lattices.shape
    present = lattices.any(axis=2)
    highest = np.where(present.any(axis=1), CAP - np.argmax(present[:, ::-1], axis=1), 0)
    # Cells the carriers so far can reach, and those from which the carriers
    # still to come can reach the observed value: only cells within both
    # are summed (the others are 0, or never reach the cells that count).
    reached = np.cumsum(highest)
    to_come = np.append(np.cumsum(highest[::-1])[::-1], 0)
    total, grown = np.zeros((observed + 2, points)), np.zeros((observed + 2, points))
    head = lattices[0, :observed + 1]
    total[:len(head)] = head
    total[observed + 1] = _point_sums(lattices[0, observed + 1:])
    low, high = 0, min(observed, reached[0]) + 1
    product = np.empty((observed + 1, points))
    for carrier in range(1, carriers):
        lattice = lattices[carrier]
        scores = np.flatnonzero(present[carrier])
        # The two buffers take turns; cells below `low` keep values of an
        # older step, but no later step reads below its own `low`.
        next_low, next_high = max(0, observed - to_come[carrier + 1]), min(observed, reached[carrier]) + 1
        # Cells whose source lies outside [low, high) would add products of
        # 0: they are left out.
        spans = [(score, max(score + low, next_low), min(score + high, next_high))
                 for score in scores[scores < next_high].tolist()]
        spans = [span for span in spans if span[1] < span[2]]
        _first_terms(total, lattice, spans[:1], grown, next_low, next_high)
        for score, first, stop in spans[1:]:
            step = product[:stop - first]
            np.multiply(total[first - score:stop - score], lattice[score], out=step)
            grown[first:stop] += step
        grown[observed + 1] = _mass_above(total, lattice, scores, observed)
        total, grown = grown, total
        low, high = next_low, next_high
    return total


def _first_terms(total, lattice, span, grown, low, high):
    """Cells low..high of grown set to their first term, that of the
    lowest score (its span: [(score, first, stop)] or none): 0 plus a
    product is the product, so it is written instead of added."""
    if not span:
        grown[low:high] = 0.0
        return
    score, first, stop = span[0]
    grown[low:first] = 0.0
    grown[stop:high] = 0.0
    np.multiply(total[first - score:stop - score], lattice[score], out=grown[first:stop])


def _point_sums(cells):
    """Each point's sum over these cells (cells x points), summed as numpy
    sums a contiguous row (pairwise): the same bits as the point's own row."""
    return np.ascontiguousarray(cells.T).sum(axis=1)


def _mass_above(total, lattice, scores, observed):
    """The mass above the observed value once a carrier's scores are added:
    for each score, total's mass from the observed value less the score on,
    times the score's weight, summed over the scores in their order. Every
    score above the observed value takes all of total; the products are
    added one after another."""
    points = total.shape[1]
    if not len(scores):
        return np.zeros(points)
    within = scores[scores <= observed]
    reach = int(within.max()) if len(within) else 0
    # Each point's last reach + 1 cells (the observed value less the
    # highest score on), as rows: each tail is the sum of a row's end.
    ends = np.ascontiguousarray(total[observed + 1 - reach:].T) if len(within) else None
    whole = _point_sums(total) if len(within) < len(scores) else None
    mass = None
    for score in scores.tolist():
        tail = ends[:, reach - score:].sum(axis=1) if score <= observed else whole
        term = tail * lattice[score]
        mass = term if mass is None else mass + term
    return mass


# Grid points handled together, and the most probabilities (grid points x
# read counts of all carriers) kept between the two passes over them: bound
# the memory of a row with many deep carriers.
NODE_CHUNK = 64
MAX_KEPT_PROBABILITIES = 2 ** 24
# Chunks of grid points convolved together: as many as keep a buffer of
# the summed score under SCORE_CELLS cells, and the carriers' lattices and
# the probabilities summed into them under LATTICE_CELLS (4 and 16 MB).
SCORE_CELLS = 2 ** 19
LATTICE_CELLS = 2 ** 21


def depth_test(carrier_reads, carrier_depths, other_reads, other_depths, background, selected=True,
               carrier_levels=None, other_levels=None):
    """One-sided test that carriers' usage of an outcome exceeds
    non-carriers'.

    carrier_reads, carrier_depths, other_reads, other_depths: per-sample
    reads of the outcome and their denominators, for the carriers and for
    the non-carriers; samples with a denominator of 0 take no part.
    background: a Background fitted over the cohort's outcomes of this kind.
    selected: True when the row exists because at least one carrier has a
    read of the outcome (the p-value is then conditional on that), False
    when every candidate is tested whatever its reads. carrier_levels,
    other_levels: the samples' levels (None: all 1). Returns a DepthResult:
    delta_usage from the reads as they are, p_value P(statistic >=
    observed); both None when either group has no sample with a
    denominator."""
    carrier_reads, carrier_depths, carrier_codes = _checked(carrier_reads, carrier_depths, carrier_levels)
    other_reads, other_depths, other_codes = _checked(other_reads, other_depths, other_levels)
    if not (len(carrier_depths) and len(other_depths)):
        return DepthResult(None, None)
    delta = float(carrier_reads.sum() / carrier_depths.sum() - other_reads.sum() / other_depths.sum())
    carrier_reads, carrier_depths = _carrier_enumeration(carrier_reads, carrier_depths)
    acts_on, outlier = background.level_acts_on, background.outlier_share
    log_post = background.log_weights + _summed_logpmf(other_reads, other_depths, other_codes, acts_on, outlier)
    log_none = _summed_logpmf(np.zeros_like(carrier_reads), carrier_depths, carrier_codes, acts_on, outlier)
    log_event = np.log(-np.expm1(np.minimum(log_none, -1e-300))) if selected else np.zeros_like(log_none)
    share = log_post + log_event
    order = np.argsort(share)
    mass = np.cumsum(np.exp(share[order] - share.max()))
    kept = np.sort(order[mass > NEGLIGIBLE * mass[-1]])
    weights = np.exp(log_post[kept] - log_post[kept].max())
    carriers = _Carriers(carrier_reads, carrier_depths, carrier_codes, kept, acts_on, outlier)
    observed, cell = carriers.scores(weights / weights.sum())
    numerator = 0.0
    at_least_all = carriers.at_least(cell, observed)
    for chunk in carriers.node_chunks():
        at_least = at_least_all[chunk]
        if selected and observed == 0:
            # Given that some carrier has a read: the no-read outcome is out.
            at_least = np.maximum(at_least - np.exp(log_none[kept[chunk]]), 0.0)
        numerator += weights[chunk] @ at_least
    p = float(numerator / (weights @ np.exp(log_event[kept])))
    return DepthResult(delta, min(1.0, max(0.0, p)))


class _Carriers:
    """The carriers' read-count probabilities on the grid points kept for a
    row, as chunks of NODE_CHUNK points; kept between the two passes over
    them (scores, then their null distribution) unless that would take too
    much memory."""

    def __init__(self, reads, depths, codes, kept, acts_on, outlier):
        self.reads, self.depths, self.codes, self.kept, self.acts_on = reads, depths, codes, kept, acts_on
        self.outlier = outlier
        self.sizes = depths.astype(int) + 1
        self.starts = range(0, len(kept), NODE_CHUNK)
        keep = len(kept) * self.sizes.sum() <= MAX_KEPT_PROBABILITIES
        self.kept_pmfs = self._pmfs(0, len(kept)) if keep else None

    def _pmfs(self, first, stop):
        """The probabilities on kept points first..stop, computed as many
        chunks at a time as keep each call's arrays under LATTICE_CELLS."""
        count, stop = self.sizes.sum(), min(stop, len(self.kept))
        block = max(1, LATTICE_CELLS // (count * NODE_CHUNK)) * NODE_CHUNK
        pmfs = np.empty((stop - first, count))
        for start in range(first, stop, block):
            end = min(stop, start + block)
            pmfs[start - first:end - first] = _carrier_pmfs(self.depths, self.codes, self.kept[start:end],
                                                            self.acts_on, self.outlier)
        return pmfs

    def _points(self, first, stop):
        return self.kept_pmfs[first:stop] if self.kept_pmfs is not None else self._pmfs(first, stop)

    def node_chunks(self):
        """The slices of the kept points, a chunk each."""
        return [slice(first, first + NODE_CHUNK) for first in self.starts]

    def chunks(self):
        """(slice of the kept points, their carrier probabilities) in turn."""
        for first in self.starts:
            yield slice(first, first + NODE_CHUNK), self._points(first, first + NODE_CHUNK)

    def scores(self, node_weights):
        """(the observed statistic, each read count's lattice cell): scores
        under the row's predictive background, the points weighed by
        node_weights."""
        predictive = sum(node_weights[chunk] @ pmfs for chunk, pmfs in self.chunks())
        scores = _carrier_scores(self.depths, predictive)
        observed = int(scores[np.cumsum(self.sizes) - self.sizes + self.reads.astype(int)].sum())
        owner = np.repeat(np.arange(len(self.sizes)), self.sizes)
        return observed, owner * (CAP + 1) + scores

    def at_least(self, cell, observed):
        """P(statistic >= observed) on each kept point: the score
        distributions of as many chunks as SCORE_CELLS and LATTICE_CELLS
        allow convolved at once."""
        points = min(SCORE_CELLS // (observed + 2), LATTICE_CELLS // (len(self.sizes) * (CAP + 1)),
                     LATTICE_CELLS // self.sizes.sum())
        points = max(1, points // NODE_CHUNK) * NODE_CHUNK
        at_least = np.empty(len(self.kept))
        for first in range(0, len(self.kept), points):
            stop = min(len(self.kept), first + points)
            distribution = _score_distribution(self.lattices(self._points(first, stop), cell), observed)
            at_least[first:stop] = distribution[observed] + distribution[observed + 1]
        return at_least

    def lattices(self, pmfs, cell):
        """Each point's distribution of each carrier's score: (carriers x
        CAP + 1 x points). Each cell sums its read counts in increasing
        order."""
        points, cells = len(pmfs), len(self.sizes) * (CAP + 1)
        index = (cell * points + np.arange(points)[:, None]).ravel()
        lattice = np.bincount(index, weights=pmfs.ravel(), minlength=points * cells)
        return lattice.reshape(len(self.sizes), CAP + 1, points)
