"""A one-sided test that carriers of a variant use a splicing outcome more
than non-carriers do, weighing each sample by its reads.

Each sample contributes reads k of an outcome (a junction, a retained intron)
out of a denominator n (the reads it could have taken instead, itself
included). The model, for one tested row:

- without the variant, a sample's usage is drawn from a Beta distribution
  with mean mu (the outcome's background usage) and intra-class correlation
  rho (overdispersion between samples), and k ~ Binomial(n, usage): k is
  beta-binomial. A deep sample is then precise about its own usage, but
  samples still differ by rho, so depth counts without one sample with
  thousands of reads outweighing all others;
- (mu, rho) are unknown. Their prior is a distribution over a grid fitted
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
  beta-binomials convolved) and averaged over the posterior, so the carriers
  share one (mu, rho) as samples of one junction do;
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

Assumptions: samples are independent given (mu, rho); carriers and
non-carriers differ only by the variant (purity, expression and library
composition act through the usage alone); the cohort's other outcomes of the
kind describe this one's background. Denominators above MAX_DEPTH are scaled
down to it, reads alike: at the smallest rho of the grid a sample's evidence
saturates well below it."""
from dataclasses import dataclass

import numpy as np
from scipy import special

MEAN_GRID = np.geomspace(1e-6, 0.5, 24)
RHO_GRID = np.geomspace(1e-3, 0.8, 9)
NODE_MEAN = np.repeat(MEAN_GRID, len(RHO_GRID))
NODE_RHO = np.tile(RHO_GRID, len(MEAN_GRID))
MAX_DEPTH = 1000
# A carrier's score is -2 ln(tail probability), rounded, at most CAP (40 nats).
CAP = 80
# Grid points whose share of the conditioning probability is below this are
# left out; p-values far below it are therefore approximate.
NEGLIGIBLE = 1e-10
MIN_OUTCOMES = 20


@dataclass(frozen=True)
class Background:
    """What the cohort says about outcomes of one kind without the variant:
    log weights of the grid points (NODE_MEAN, NODE_RHO) in the population of
    all possible outcomes, up to a constant; `outcomes` is how many were
    used to fit them."""
    log_weights: np.ndarray
    outcomes: int = 0


# For a cohort with too few outcomes to fit: every background usage and
# overdispersion of the grid alike (on the log scale of the usage).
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


def _scaled(reads, depths):
    """Reads and denominators as floats, samples without a denominator
    dropped (from a 1-D array) or kept with denominator 0 (2-D), deep
    samples scaled down to MAX_DEPTH."""
    reads = np.asarray(reads, dtype=float)
    depths = np.asarray(depths, dtype=float)
    if reads.shape != depths.shape or np.any(reads < 0) or np.any(reads > depths):
        raise ValueError("reads must lie between 0 and their denominators, one of each per sample")
    factor = np.where(depths > MAX_DEPTH, MAX_DEPTH / np.maximum(depths, 1), 1.0)
    reads, depths = np.rint(reads * factor), np.rint(depths * factor)
    if reads.ndim == 1:
        keep = depths > 0
        return reads[keep], depths[keep]
    return reads, depths


def fit_background(reads, depths):
    """The Background of outcomes (rows) observed in samples (columns):
    reads and denominators as 2-D arrays of one shape. Samples with a
    denominator of 0 take no part in their row; rows without a read, or
    whose reads are all of their denominators (nothing to compare them
    with), tell nothing and are dropped.

    The rows are outcomes the cohort shows at least once, so each row's
    likelihood on a grid point is taken given that it was seen; the weights
    are the nonparametric maximum-likelihood mixture over the grid (EM),
    divided by how likely a grid point is to be seen in this cohort at all,
    which turns the seen outcomes into the population they were drawn from."""
    reads, depths = _scaled(reads, depths)
    if reads.ndim != 2:
        raise ValueError("reads and depths must be 2-D arrays")
    useful = (reads.sum(axis=1) > 0) & (reads.sum(axis=1) < depths.sum(axis=1))
    reads, depths = reads[useful], depths[useful]
    if len(reads) < MIN_OUTCOMES:
        return WEAK_BACKGROUND
    present = depths > 0
    log_lik = np.empty((len(reads), len(NODE_MEAN)))
    log_unseen = np.empty_like(log_lik)
    for node, (mean, rho) in enumerate(zip(NODE_MEAN, NODE_RHO)):
        log_lik[:, node] = np.where(present, beta_binomial_logpmf(reads, depths, mean, rho), 0.0).sum(axis=1)
        log_unseen[:, node] = np.where(present, beta_binomial_logpmf(0.0, depths, mean, rho), 0.0).sum(axis=1)
    seen = -np.expm1(np.minimum(log_unseen, -1e-300))
    conditional = log_lik - np.log(seen)
    likelihood = np.exp(conditional - conditional.max(axis=1, keepdims=True))
    weights = np.full(len(NODE_MEAN), 1.0 / len(NODE_MEAN))
    for _ in range(2000):
        posterior = likelihood * weights
        posterior /= posterior.sum(axis=1, keepdims=True)
        updated = posterior.mean(axis=0)
        done = np.abs(updated - weights).max() < 1e-10
        weights = updated
        if done:
            break
    with np.errstate(divide="ignore"):
        log_weights = np.log(weights) - np.log(seen.mean(axis=0))
    return Background(log_weights, int(len(reads)))


def _carrier_scores(carrier_depths, pmfs, node_weights):
    """Each carrier's score for every read count 0..n: -2 ln of the upper tail
    probability of its reads under the row's background predictive (the
    grid points' distributions averaged by node_weights), rounded, capped."""
    predictive = node_weights @ pmfs
    scores = np.empty(len(predictive), dtype=int)
    ends = np.cumsum(carrier_depths.astype(int) + 1)
    for start, end in zip(ends - (carrier_depths.astype(int) + 1), ends):
        tail = np.cumsum(predictive[start:end][::-1])[::-1]
        scores[start:end] = np.minimum(CAP, np.rint(-2.0 * np.log(np.clip(tail / tail[0], 1e-300, 1.0))))
    return scores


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
    log_post = background.log_weights + beta_binomial_logpmf(
        other_reads[:, None], other_depths[:, None], NODE_MEAN, NODE_RHO).sum(axis=0)
    log_none = beta_binomial_logpmf(0.0, carrier_depths[:, None], NODE_MEAN, NODE_RHO).sum(axis=0)
    log_event = np.log(-np.expm1(np.minimum(log_none, -1e-300))) if selected else np.zeros_like(log_none)
    share = log_post + log_event
    kept = np.flatnonzero(share >= share.max() + np.log(NEGLIGIBLE))
    weights = np.exp(log_post[kept] - log_post[kept].max())

    # Every read count of every carrier, against every kept grid point.
    sizes = carrier_depths.astype(int) + 1
    owner = np.repeat(np.arange(len(sizes)), sizes)
    k = np.arange(sizes.sum()) - np.repeat(np.cumsum(sizes) - sizes, sizes)
    pmfs = np.exp(beta_binomial_logpmf(k, carrier_depths[owner], NODE_MEAN[kept][:, None], NODE_RHO[kept][:, None]))
    scores = _carrier_scores(carrier_depths, pmfs, weights / weights.sum())
    observed = int(scores[np.cumsum(sizes) - sizes + carrier_reads.astype(int)].sum())

    # Null distribution of the summed score on each grid point: the carriers'
    # score distributions convolved, all grid points at once.
    lattices = np.zeros((len(kept), len(sizes), CAP + 1))
    np.add.at(lattices, (slice(None), owner, scores), pmfs)
    total = lattices[:, 0]
    for lattice in lattices[:, 1:].transpose(1, 0, 2):
        grown = np.zeros((len(kept), total.shape[1] + CAP))
        for score in np.flatnonzero(lattice.any(axis=0)):
            grown[:, score:score + total.shape[1]] += total * lattice[:, score, None]
        total = grown
    above = total[:, observed + 1:].sum(axis=1)
    at = total[:, observed] if observed < total.shape[1] else np.zeros(len(kept))
    if selected and observed == 0:
        at = np.maximum(at - np.exp(log_none[kept]), 0.0)
    event = np.exp(log_event[kept])
    p = float(weights @ (above + tie_point * at) / (weights @ event))
    return DepthResult(delta, min(1.0, max(0.0, p)))
