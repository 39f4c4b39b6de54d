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
- small counts make the statistic discrete, and a row at the edge of
  selection (one read in one carrier) has most of its null probability on
  the value observed. The p-value is P(greater) + t P(equal) with t in
  [0, 1]: t = 1/2 gives the mid-p value; a t drawn uniformly (the caller
  passes one fixed by the row's identity, so that a run is reproducible)
  makes the p-values of null rows exactly uniform, which a mid-p value is
  only on average.

Assumptions: samples are independent given (mu, rho, on); carriers and
non-carriers differ only by the variant (purity, expression and library
composition act through the usage alone); the cohort's other outcomes of the
kind describe this one's background. Denominators above MAX_DEPTH are scaled
down to it, reads alike: at the smallest rho of the grid a sample's evidence
saturates well below it."""
from dataclasses import dataclass

import numpy as np
from scipy import sparse, special

# Background usages: coarse where junctions are rare (the data can hardly tell
# 1e-5 from 2e-5), fine where they are common, where many non-carriers pin
# the usage down and a grid point off by a step would make carriers look
# different from them.
MEAN_GRID = np.concatenate([np.geomspace(1e-6, 0.01, 13), np.geomspace(0.01, 0.6, 30)[1:]])
RHO_GRID = np.geomspace(1e-3, 0.8, 13)
# Shares of samples in which the outcome occurs at all (is "on").
ON_GRID = np.array([1.0, 0.3, 0.1, 0.03])
# Every combination of the three: the grid points ("nodes") of the model.
NODE_MEAN, NODE_RHO, NODE_ON = (axis.ravel()
                                for axis in np.meshgrid(MEAN_GRID, RHO_GRID, ON_GRID, indexing="ij"))
MAX_DEPTH = 1000
# A carrier's score is -2 ln(tail probability), rounded, at most CAP (40 nats).
CAP = 80
# The grid points with the smallest shares of the conditioning probability,
# together at most this much of it, are left out: a p-value is then low by at
# most this much.
NEGLIGIBLE = 1e-7
MIN_OUTCOMES = 20
# Share of the fitted background spread evenly over the grid.
SPREAD = 0.01


@dataclass(frozen=True)
class Background:
    """What the cohort says about outcomes of one kind without the variant:
    log weights of the grid points (NODE_MEAN, NODE_RHO, NODE_ON) in the
    population of all possible outcomes, up to a constant; `outcomes` is how
    many were used to fit them."""
    log_weights: np.ndarray
    outcomes: int = 0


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


def node_logpmf(k, n, mean, rho, on):
    """log P(k | n) on a grid point: the beta-binomial where the outcome is
    on, none of it elsewhere; arguments broadcast."""
    log_on = beta_binomial_logpmf(k, n, mean, rho) + np.log(on)
    with np.errstate(divide="ignore"):
        log_off = np.where(k == 0, np.log1p(-on), -np.inf)
    return np.logaddexp(log_on, log_off)


def _scaled(reads, depths):
    """Reads and denominators as floats, samples without a denominator
    dropped (from a 1-D array) or kept with denominator 0 (2-D), deep
    samples scaled down to MAX_DEPTH."""
    reads = np.array(reads, dtype=float)
    depths = np.array(depths, dtype=float)
    if reads.shape != depths.shape or np.any(reads < 0) or np.any(reads > depths):
        raise ValueError("reads must lie between 0 and their denominators, one of each per sample")
    # Scaled in place: a cohort's arrays of samples are large.
    deep = depths > MAX_DEPTH
    if deep.any():
        factor = MAX_DEPTH / depths[deep]
        reads[deep] = np.rint(reads[deep] * factor)
        depths[deep] = np.rint(depths[deep] * factor)
    if reads.ndim == 1:
        keep = depths > 0
        return reads[keep], depths[keep]
    return reads, depths


def fit_background(reads, depths, seen_only=True):
    """The Background of outcomes (rows) observed in samples (columns):
    reads and denominators as 2-D arrays of one shape. Samples with a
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
    reads, depths = _scaled(reads, depths)
    if reads.ndim != 2:
        raise ValueError("reads and depths must be 2-D arrays")
    if seen_only:
        useful = (reads.sum(axis=1) > 0) & (reads.sum(axis=1) < depths.sum(axis=1))
    else:
        useful = depths.sum(axis=1) > 0
    reads, depths = reads[useful], depths[useful]
    if len(reads) < MIN_OUTCOMES:
        return WEAK_BACKGROUND
    conditional = _summed_logpmf(reads, depths)
    seen = np.ones((1, len(NODE_MEAN)))
    if seen_only:
        seen = -np.expm1(np.minimum(_summed_logpmf(np.zeros_like(reads), depths), -1e-300))
        conditional = conditional - np.log(seen)
    likelihood = np.exp(conditional - conditional.max(axis=1, keepdims=True))
    # The maximum-likelihood mixture sits on a few grid points; a junction
    # unlike all of them would be forced onto one that fits it badly. A small
    # share spread over every point leaves such a junction to its own data.
    weights = (1 - SPREAD) * _mixing_weights(likelihood) + SPREAD / len(NODE_MEAN)
    with np.errstate(divide="ignore"):
        log_weights = np.log(weights) - np.log(seen.mean(axis=0))
    return Background(log_weights, int(len(reads)))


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


def _summed_logpmf(reads, depths):
    """sum over samples of log P(k | n) on every grid point: shape (rows,
    nodes) for 2-D reads and depths (rows of samples), (nodes,) for 1-D.
    Samples with n = 0 add nothing. Many samples share their (k, n), most of
    them with no read, so each distinct pair is evaluated once and counted
    into its rows."""
    flat = reads.ndim == 1
    reads, depths = np.atleast_2d(reads), np.atleast_2d(depths)
    total = np.empty((len(reads), len(NODE_MEAN)))
    for first in range(0, len(reads), ROW_BLOCK):
        block = slice(first, first + ROW_BLOCK)
        total[block] = _block_logpmf(reads[block], depths[block])
    return total[0] if flat else total


def _block_logpmf(reads, depths):
    row, sample = np.nonzero(depths > 0)
    k, n = reads[row, sample], depths[row, sample]
    # Reads and denominators are whole numbers of at most MAX_DEPTH here.
    code = k.astype(np.int64) * (MAX_DEPTH + 1) + n.astype(np.int64)
    pairs, where = np.unique(code, return_inverse=True)
    counts = sparse.csc_matrix((np.ones(len(code)), (row, where)), shape=(len(reads), len(pairs)))
    pair_k, pair_n = (pairs // (MAX_DEPTH + 1)).astype(float), (pairs % (MAX_DEPTH + 1)).astype(float)
    total = np.zeros((len(reads), len(NODE_MEAN)))
    for first in range(0, len(pairs), PAIR_CHUNK):
        chunk = slice(first, first + PAIR_CHUNK)
        logpmf = node_logpmf(pair_k[chunk, None], pair_n[chunk, None], NODE_MEAN, NODE_RHO, NODE_ON)
        total += counts[:, chunk] @ logpmf
    return total


def _carrier_pmfs(carrier_depths, nodes):
    """P(k | n) of every read count k = 0..n of every carrier (concatenated)
    on the given grid points: shape (nodes, sum of n + 1)."""
    sizes = carrier_depths.astype(int) + 1
    owner = np.repeat(np.arange(len(sizes)), sizes)
    k = np.arange(sizes.sum()) - np.repeat(np.cumsum(sizes) - sizes, sizes)
    return np.exp(node_logpmf(k, carrier_depths[owner], NODE_MEAN[nodes][:, None], NODE_RHO[nodes][:, None],
                              NODE_ON[nodes][:, None]))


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
    each carrier's (nodes x carriers x CAP + 1), kept up to the observed
    value: entry `observed` + 1 holds everything above it. A convolution
    of the carriers' distributions, by direct sums over the scores each can
    take, which keeps the relative precision of tiny tail probabilities."""
    nodes, carriers, _ = lattices.shape
    total = np.zeros((nodes, observed + 2))
    head = lattices[:, 0, :observed + 1]
    total[:, :head.shape[1]] = head
    total[:, observed + 1] = lattices[:, 0, observed + 1:].sum(axis=1)
    for carrier in range(1, carriers):
        lattice = lattices[:, carrier]
        grown = np.zeros_like(total)
        for score in np.flatnonzero(lattice.any(axis=0)):
            weight = lattice[:, score, None]
            if score <= observed:
                grown[:, score:observed + 1] += total[:, :observed + 1 - score] * weight
            grown[:, observed + 1] += (total[:, max(observed + 1 - score, 0):].sum(axis=1)) * weight[:, 0]
        total = grown
    return total


# Grid points handled together, and the most probabilities (grid points x
# read counts of all carriers) kept between the two passes over them: bound
# the memory of a row with many deep carriers.
NODE_CHUNK = 64
MAX_KEPT_PROBABILITIES = 2 ** 24


def depth_test(carrier_reads, carrier_depths, other_reads, other_depths, background, selected=True,
               tie_point=0.5):
    """One-sided test that carriers' usage of an outcome exceeds
    non-carriers'.

    carrier_reads, carrier_depths, other_reads, other_depths: per-sample
    reads of the outcome and their denominators, for the carriers and for
    the non-carriers; samples with a denominator of 0 take no part.
    background: a Background fitted over the cohort's outcomes of this kind.
    selected: True when the row exists because at least one carrier has a
    read of the outcome (the p-value is then conditional on that), False
    when every candidate is tested whatever its reads. tie_point: the share
    of the probability of the observed value that counts into the p-value
    (1/2: mid-p; uniform in [0, 1]: a randomised p-value, uniform under the
    null hypothesis). Returns a DepthResult;
    its p_value is None when either group has no sample with a denominator."""
    carrier_reads, carrier_depths = _scaled(carrier_reads, carrier_depths)
    other_reads, other_depths = _scaled(other_reads, other_depths)
    delta = None
    if len(carrier_depths) and len(other_depths):
        delta = float(carrier_reads.sum() / carrier_depths.sum() - other_reads.sum() / other_depths.sum())
    else:
        return DepthResult(delta, None)
    log_post = background.log_weights + _summed_logpmf(other_reads, other_depths)
    log_none = _summed_logpmf(np.zeros_like(carrier_reads), carrier_depths)
    log_event = np.log(-np.expm1(np.minimum(log_none, -1e-300))) if selected else np.zeros_like(log_none)
    share = log_post + log_event
    order = np.argsort(share)
    mass = np.cumsum(np.exp(share[order] - share.max()))
    kept = np.sort(order[mass > NEGLIGIBLE * mass[-1]])
    weights = np.exp(log_post[kept] - log_post[kept].max())

    # The statistic: carriers' scores under the row's predictive background.
    # Grid points go in chunks, each chunk's probabilities kept for the
    # second pass unless that would take too much memory.
    sizes = carrier_depths.astype(int) + 1
    starts = range(0, len(kept), NODE_CHUNK)
    keep_pmfs = len(kept) * sizes.sum() <= MAX_KEPT_PROBABILITIES
    pmfs = [_carrier_pmfs(carrier_depths, kept[i:i + NODE_CHUNK]) for i in starts] if keep_pmfs else None
    node_weights = weights / weights.sum()
    predictive = sum(node_weights[i:i + NODE_CHUNK] @ (pmfs[j] if keep_pmfs else
                                                       _carrier_pmfs(carrier_depths, kept[i:i + NODE_CHUNK]))
                     for j, i in enumerate(starts))
    scores = _carrier_scores(carrier_depths, predictive)
    owner = np.repeat(np.arange(len(sizes)), sizes)
    observed = int(scores[np.cumsum(sizes) - sizes + carrier_reads.astype(int)].sum())

    # Its null distribution on each grid point, and the tail beyond the
    # observed value.
    numerator = 0.0
    cell = owner * (CAP + 1) + scores
    cells = len(sizes) * (CAP + 1)
    for j, i in enumerate(starts):
        chunk = kept[i:i + NODE_CHUNK]
        chunk_pmfs = pmfs[j] if keep_pmfs else _carrier_pmfs(carrier_depths, chunk)
        index = (np.arange(len(chunk))[:, None] * cells + cell).ravel()
        lattices = np.bincount(index, weights=chunk_pmfs.ravel(), minlength=len(chunk) * cells)
        total = _score_distribution(lattices.reshape(len(chunk), len(sizes), CAP + 1), observed)
        above, at = total[:, observed + 1], total[:, observed]
        if selected and observed == 0:
            at = np.maximum(at - np.exp(log_none[chunk]), 0.0)
        numerator += weights[i:i + NODE_CHUNK] @ (above + tie_point * at)
    p = float(numerator / (weights @ np.exp(log_event[kept])))
    return DepthResult(delta, min(1.0, max(0.0, p)))
