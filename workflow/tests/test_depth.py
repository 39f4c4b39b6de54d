"""The depth-aware test against hand calculations and exhaustive enumeration."""
import itertools
import math
import os
import sys
import unittest
from contextlib import ExitStack
from unittest import mock

import numpy as np
from scipy import stats

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))

from cohort import depth  # noqa: E402
from cohort.parallel import map_rows  # noqa: E402
from cohort.rank import rank_sum_greater  # noqa: E402


def nearest(grid, value):
    return grid[np.argmin(np.abs(np.log(grid / value)))]


def node(mean, rho, on=1.0):
    """The grid point nearest to this mean and rho, on in this share of samples."""
    return int(np.flatnonzero((depth.NODE_MEAN == nearest(depth.MEAN_GRID, mean))
                              & (depth.NODE_RHO == nearest(depth.RHO_GRID, rho)) & (depth.NODE_ON == on))[0])


def one_point(mean, rho, on=1.0, outlier=0.0):
    """A background certain of one grid point (with this outlier share), and
    that point's mean and rho."""
    log_weights = np.full(len(depth.NODE_MEAN), -np.inf)
    point = node(mean, rho, on)
    log_weights[point] = 0.0
    return depth.Background(log_weights, outlier_share=outlier), depth.NODE_MEAN[point], depth.NODE_RHO[point]


def beta_parameters(mean, rho):
    return mean * (1 / rho - 1), (1 - mean) * (1 / rho - 1)


def enumerated_p(reads, depths, mean, rho, selected, on=1.0, outlier=0.0):
    """The p-value by its definition, over every combination of the carriers'
    read counts: scores from each carrier's own upper tail, summed; P(score
    >= observed), conditional on some carrier having a read when selected.
    Each carrier's reads are uniform over 0..n with probability outlier."""
    alpha, beta = beta_parameters(mean, rho)
    pmfs = [(1 - outlier) * (on * stats.betabinom.pmf(np.arange(n + 1), n, alpha, beta)
                             + (1 - on) * (np.arange(n + 1) == 0)) + outlier / (n + 1)
            for n in depths]
    scores = []
    for pmf in pmfs:
        tail = np.cumsum(pmf[::-1])[::-1]
        scores.append(np.minimum(depth.CAP, np.rint(-2 * np.log(tail / tail[0]))))
    observed = sum(score[k] for score, k in zip(scores, reads))
    above = at = none = 0.0
    for ks in itertools.product(*(range(n + 1) for n in depths)):
        probability = math.prod(pmf[k] for pmf, k in zip(pmfs, ks))
        total = sum(score[k] for score, k in zip(scores, ks))
        if not any(ks):
            none = probability
            if selected:
                continue
        if total > observed:
            above += probability
        elif total == observed:
            at += probability
    return (above + at) / ((1 - none) if selected else 1.0)


class DepthTestTest(unittest.TestCase):
    def test_one_carrier_of_two_reads_by_hand(self):
        # Beta-binomial with n = 2: P(0) = b(b+1)/(s(s+1)), P(1) = 2ab/(s(s+1)),
        # P(2) = a(a+1)/(s(s+1)), s = a + b. One read of two: P(>= 1 read)
        # = P(1) + P(2), and given that the carrier shows the junction at all,
        # 1: a lone read is no evidence. Two reads: P(2) / (P(1) + P(2)).
        background, mean, rho = one_point(0.03, 0.15)
        a, b = beta_parameters(mean, rho)
        s = a + b
        p1, p2 = 2 * a * b / (s * (s + 1)), a * (a + 1) / (s * (s + 1))
        cases = [
            ("one read, selected", [1], True, 1.0),
            ("two reads, selected", [2], True, p2 / (p1 + p2)),
            ("one read, every candidate tested", [1], False, p1 + p2),
            ("two reads, every candidate tested", [2], False, p2),
            ("no read, every candidate tested", [0], False, 1.0),
        ]
        for name, reads, selected, expected in cases:
            with self.subTest(name):
                got = depth.depth_test(reads, [2], [0, 3], [10, 20], background, selected)
                self.assertAlmostEqual(got.p_value, expected, places=12)
        self.assertAlmostEqual(depth.depth_test([1], [2], [0, 3], [10, 20], background).delta_usage, 0.5 - 0.1)

    def test_several_carriers_against_enumeration(self):
        cases = [
            ("rare junction, two carriers with reads", [1, 3], [4, 9], 0.001, 0.35, True),
            ("rare junction, one carrier without", [0, 2], [5, 6], 0.0003, 0.03, True),
            ("three carriers, no selection", [1, 0, 2], [3, 4, 5], 0.16, 0.15, False),
            ("a deep and a shallow carrier", [30, 1], [150, 2], 0.09, 0.012, True, 1.0),
            ("sporadic: on in a tenth of the samples", [2, 0, 1], [6, 3, 4], 0.16, 0.03, True, 0.1),
            ("sporadic, no selection", [2, 0], [6, 3], 0.28, 0.15, False, 0.3),
            ("an outlier share, selected", [1, 3], [4, 9], 0.001, 0.35, True, 1.0, 0.01),
            ("an outlier share, no selection", [5, 0, 2], [6, 4, 5], 0.05, 0.02, False, 0.3, 0.002),
            # Four and five carriers: the convolution's buffers take turns
            # more than once.
            ("four carriers, no selection", [1, 0, 2, 1], [3, 4, 5, 2], 0.16, 0.15, False),
            ("five carriers, three without reads", [0, 1, 0, 3, 1], [2, 3, 4, 5, 2], 0.05, 0.1, True),
        ]
        for name, reads, depths, mean_value, rho_value, selected, *rest in cases:
            with self.subTest(name):
                background, mean, rho = one_point(mean_value, rho_value, *rest)
                got = depth.depth_test(reads, depths, [0] * 5, [50] * 5, background, selected).p_value
                self.assertAlmostEqual(got, enumerated_p(reads, depths, mean, rho, selected, *rest), places=12)

    def test_a_lone_carrier_far_in_the_tail_is_no_stronger_than_an_outlier(self):
        # Non-carriers at usage 0.2 with little spread; one carrier at 66 of
        # 108. The beta's tail alone makes that overwhelming; with outliers
        # at one in a thousand, the carrier could be one: its p-value is
        # at least 0.001 x P(uniform over 0..108 >= 66) = 0.001 x 43 / 109,
        # a little more as the read counts next to 66 share its rounded
        # score.
        others, other_depths = [20] * 99, [100] * 99
        without, _, _ = one_point(0.2, 0.005)
        with_outliers, _, _ = one_point(0.2, 0.005, outlier=0.001)
        self.assertLess(depth.depth_test([66], [108], others, other_depths, without, False).p_value, 1e-9)
        p = depth.depth_test([66], [108], others, other_depths, with_outliers, False).p_value
        self.assertTrue(0.001 * 43 / 109 <= p < 0.001 * 48 / 109, p)

    def test_large_and_small_samples_where_the_two_tests_disagree(self):
        # Two deep carriers at usage 0.2 against 25 deep non-carriers at 0.05
        # and 15 with a single read, all of it the junction (usage 1). Ranks:
        # the 25 take midrank 13, the carriers 26.5, the 15 midrank 35; of
        # the C(42, 2) = 861 pairs, those with a rank sum of at least 53 are
        # the carriers themselves, one carrier with one of the 15 (2 x 15)
        # and two of the 15 (105): p = 136 / 861. Weighed by reads, 200 of 1000 against a background of about 0.05
        # with little overdispersion is overwhelming.
        background, mean, rho = one_point(0.05, 0.001)
        carriers, carrier_depths = [120, 80], [600, 400]
        others, other_depths = [25] * 25 + [1] * 15, [500] * 25 + [1] * 15
        usage = [k / n for k, n in zip(carriers + others, carrier_depths + other_depths)]
        self.assertAlmostEqual(rank_sum_greater(usage[:2], usage[2:]), 136 / 861, places=12)
        got = depth.depth_test(carriers, carrier_depths, others, other_depths, background, selected=False)
        self.assertLess(got.p_value, 1e-15)
        self.assertAlmostEqual(got.delta_usage, 0.2 - (625 + 15) / 12515)
        # The other way round: two carriers with one read of one and one of
        # two top the ranks of 40 non-carriers at 90 of 300 (no other pair
        # does: p = 1 / 861), while two reads in all are unremarkable at a
        # background usage of 0.28.
        background, mean, rho = one_point(0.28, 0.15)
        carriers, carrier_depths = [1, 1], [1, 2]
        usage = [1.0, 0.5] + [0.3] * 40
        self.assertAlmostEqual(rank_sum_greater(usage[:2], usage[2:]), 1 / 861, places=12)
        got = depth.depth_test(carriers, carrier_depths, [90] * 40, [300] * 40, background, selected=False)
        self.assertGreater(got.p_value, 0.05)
        self.assertAlmostEqual(got.p_value, enumerated_p(carriers, carrier_depths, mean, rho, False), places=12)

    def test_non_carriers_choose_between_backgrounds(self):
        # Two grid points, a rare junction and a common one; non-carriers at
        # usage 0.09 rule out the rare one, non-carriers without a read rule
        # out the common one. The p-value is then that of the point left.
        rare, common = node(1e-4, 0.005), node(0.09, 0.005)
        log_weights = np.full(len(depth.NODE_MEAN), -np.inf)
        log_weights[[rare, common]] = 0.0
        both = depth.Background(log_weights)
        reads, depths = [5, 4, 6], [50, 40, 60]
        cases = [
            ("common in non-carriers", [9] * 40, common),
            ("absent from non-carriers", [0] * 40, rare),
        ]
        for name, others, point in cases:
            with self.subTest(name):
                got = depth.depth_test(reads, depths, others, [100] * 40, both).p_value
                expected = enumerated_p(reads, depths, depth.NODE_MEAN[point], depth.NODE_RHO[point], True)
                self.assertAlmostEqual(got, expected, delta=1e-9 + 1e-6 * expected)

    def test_groups_without_a_denominator_and_bad_counts(self):
        background = depth.WEAK_BACKGROUND
        cases = [
            ("no carrier with a denominator", [0], [0], [1, 0], [4, 0], None, None),
            ("no non-carrier with a denominator", [2], [3], [0], [0], None, None),
        ]
        for name, reads, depths, others, other_depths, delta, p in cases:
            with self.subTest(name):
                got = depth.depth_test(reads, depths, others, other_depths, background)
                self.assertEqual((got.delta_usage, got.p_value), (delta, p))
        with self.assertRaises(ValueError):
            depth.depth_test([3], [2], [0], [5], background)

    def test_background_fitted_from_a_cohort_keeps_the_test_calibrated(self):
        # A simulated cohort: 60 samples, depths varying tenfold, junctions
        # whose background usage is rare (Beta(0.03, 30)) and overdispersed
        # between samples (rho 0.3). Rows whose carriers show the junction
        # by chance are tested as the association tests them: given that
        # they were seen. Carriers with an added usage of 0.1 are found.
        rng = np.random.default_rng(7)
        samples = 60
        library = rng.lognormal(0, 0.6, samples)

        def cohort(rows, added=None):
            depths = rng.poisson(library * rng.lognormal(np.log(40), 1.0, (rows, 1)))
            mean = rng.beta(0.03, 30, rows)[:, None]
            usage = rng.beta(np.maximum(mean * (1 / 0.3 - 1), 1e-6), (1 - mean) * (1 / 0.3 - 1), (rows, samples))
            if added is not None:
                usage = np.where(added, np.minimum(usage + 0.1, 1), usage)
            return rng.binomial(depths, usage), depths

        reads, depths = cohort(2000)
        background = depth.fit_background(reads[reads.sum(axis=1) > 0], depths[reads.sum(axis=1) > 0])
        self.assertGreater(background.outcomes, 100)
        self.assertEqual(background.outlier_share, depth.OUTLIER_RATE / samples)
        # P(>=) of a discrete statistic is valid, conservative where counts
        # are small: at most about 5% at or below 0.05, and no inflation.
        p_values = []
        reads, depths = cohort(20000)
        for row in range(20000):
            carrier = np.zeros(samples, dtype=bool)
            carrier[rng.choice(samples, rng.integers(1, 11), replace=False)] = True
            if reads[row, carrier].any():
                p_values.append(depth.depth_test(reads[row, carrier], depths[row, carrier], reads[row, ~carrier],
                                                 depths[row, ~carrier], background).p_value)
        p_values = np.array(p_values)
        self.assertGreater(len(p_values), 400)
        self.assertLess((p_values <= 0.05).mean(), 0.06)
        inflation = np.median(stats.chi2.isf(p_values, 1)) / stats.chi2.median(1)
        self.assertLess(inflation, 1.15)
        carrier = np.zeros((1, samples), dtype=bool)
        carrier[0, :5] = True
        found = 0
        for _ in range(20):
            reads, depths = cohort(1, carrier)
            found += depth.depth_test(reads[0, :5], depths[0, :5], reads[0, 5:], depths[0, 5:],
                                      background).p_value < 1e-3
        self.assertGreaterEqual(found, 15)


    def test_background_of_every_candidate_keeps_the_unselected_test_calibrated(self):
        # Every candidate tested, seen or not (as retained introns are): a
        # common outcome, usage Beta(2, 20) per site, rho 0.05 between
        # samples, 40 samples. The fit takes every row as it is.
        rng = np.random.default_rng(11)
        samples = 40

        def sites(rows):
            depths = rng.poisson(rng.lognormal(np.log(30), 0.8, (rows, samples)))
            mean = rng.beta(2, 20, (rows, 1))
            usage = rng.beta(mean * (1 / 0.05 - 1), (1 - mean) * (1 / 0.05 - 1), (rows, samples))
            return rng.binomial(depths, usage), depths

        reads, depths = sites(500)
        background = depth.fit_background(reads, depths, seen_only=False)
        self.assertEqual(background.outcomes, 500)
        reads, depths = sites(400)
        p_values = []
        for row in range(400):
            carrier = np.zeros(samples, dtype=bool)
            carrier[rng.choice(samples, rng.integers(1, 11), replace=False)] = True
            p_values.append(depth.depth_test(reads[row, carrier], depths[row, carrier], reads[row, ~carrier],
                                             depths[row, ~carrier], background, selected=False).p_value)
        p_values = np.array(p_values)
        self.assertLess((p_values <= 0.05).mean(), 0.06)
        inflation = np.median(stats.chi2.isf(p_values, 1)) / stats.chi2.median(1)
        self.assertTrue(0.7 < inflation < 1.15, inflation)



def beta_usage(rng, mean, rho, shape):
    a, b = beta_parameters(mean, rho)
    return rng.beta(a, b, shape)


def null_cohort(rng, regime, rows, samples):
    """Reads and denominators (rows x samples) of outcomes without any
    variant, in the regimes where a narrow background fails."""
    shape = (rows, samples)
    if regime == "sporadic":
        # One to three reads in 5% of the samples, whatever their depth.
        depths = rng.poisson(rng.lognormal(np.log(100), 1.2, shape))
        return np.minimum(np.where(rng.random(shape) < 0.05, 1 + rng.poisson(0.5, shape), 0), depths), depths
    mean, rho, on = {"usage 0.85": (0.85, 0.05, 1.0), "on in half of the samples": (0.1, 0.05, 0.5),
                     "rho 0.95": (0.2, 0.95, 1.0), "rare, mu 1e-3, rho 0.02": (1e-3, 0.02, 1.0),
                     "deep non-carriers, shallow carriers": (0.02, 0.01, 1.0)}[regime]
    if regime == "deep non-carriers, shallow carriers":
        depths = np.where(np.arange(samples) < 3, rng.poisson(5, shape), rng.poisson(5000, shape))
    elif regime.startswith("rare"):
        depths = rng.poisson(rng.lognormal(np.log(200), 0.7, shape))
    else:
        depths = rng.poisson(rng.lognormal(np.log(40), 0.7, shape))
    usage = np.where(rng.random(shape) < on, beta_usage(rng, mean, rho, shape), 0.0)
    return rng.binomial(depths, usage), depths


class CalibrationTest(unittest.TestCase):
    # (regime, selected): rows of junctions exist because a carrier has a
    # read (selected), rows of sites whatever their reads.
    REGIMES = [("usage 0.85", False), ("on in half of the samples", True), ("rho 0.95", False),
               ("rare, mu 1e-3, rho 0.02", True), ("deep non-carriers, shallow carriers", False),
               ("sporadic", True)]
    ROWS = 3000
    SAMPLES = 40
    CARRIERS = 3

    def null_p_values(self, regime, selected):
        """The depth test on ROWS null rows of the regime, three carriers
        each, the background fitted to another 1,000 outcomes of it."""
        rng = np.random.default_rng(21)
        reads, depths = null_cohort(rng, regime, 1000, self.SAMPLES)
        seen = reads.sum(axis=1) > 0
        background = (depth.fit_background(reads[seen], depths[seen]) if selected
                      else depth.fit_background(reads, depths, seen_only=False))
        reads, depths = null_cohort(rng, regime, 12 * self.ROWS, self.SAMPLES)
        carrier = np.arange(self.SAMPLES) < self.CARRIERS
        rows = np.flatnonzero(reads[:, carrier].any(axis=1)) if selected else np.arange(len(reads))
        self.assertGreaterEqual(len(rows), self.ROWS, regime)
        return np.array(map_rows(lambda row: depth.depth_test(
            reads[row, carrier], depths[row, carrier], reads[row, ~carrier], depths[row, ~carrier], background,
            selected).p_value, rows[:self.ROWS], 2))

    def test_null_rows_of_every_regime(self):
        for regime, selected in self.REGIMES:
            with self.subTest(regime):
                p_values = self.null_p_values(regime, selected)
                self.assertLessEqual((p_values < 0.05).mean(), 0.06)
                self.assertLessEqual((p_values < 0.001).mean(), 0.002)


class ComputationTest(unittest.TestCase):
    """How the test is computed (grid points convolved together, values
    reused across rows) must not change a bit of its p-values."""

    @staticmethod
    def rows():
        """(name, carrier reads, carrier depths (None: 25, or the reads
        where more), non-carrier reads, depths, background, selected,
        carrier levels, non-carrier levels)."""
        rng = np.random.default_rng(12)
        others = rng.poisson(rng.lognormal(np.log(30), 0.8, 200))
        quiet = np.minimum(rng.binomial(others, 0.01), others)
        low_usage = one_point(1e-3, 0.01)[0]
        spread = depth.Background(depth.WEAK_BACKGROUND.log_weights, 0, depth.LEVEL_ON_SHARE)
        levels = np.exp(rng.normal(0, 0.3, 212))
        return [
            ("many carriers, flat background", rng.binomial(rng.poisson(20, 12) + 1, 0.2),
             None, quiet, others, depth.WEAK_BACKGROUND, True, None, None),
            # One read: a small observed sum that the other carriers' scores
            # can pass on their own.
            ("scores above the observed sum", [1, 0, 0], [30, 30, 30], quiet, others, low_usage, True,
             None, None),
            ("no carrier read, selected", [0, 0, 0, 0], [12, 3, 40, 7], quiet, others, spread, True, None, None),
            ("levels on the share on", rng.poisson(3, 12), None, quiet, others, spread, False,
             levels[:12], levels[12:]),
            ("levels on the mean", rng.poisson(3, 12), None, quiet, others, depth.WEAK_BACKGROUND, False,
             levels[:12], levels[12:]),
            ("a carrier scaled down to the enumeration's depth", [3, 1, 40000], [60000, 8, 50000], quiet, others,
             low_usage, True, None, None),
        ]

    def p_values(self):
        got = []
        for name, reads, depths, other_reads, other_depths, background, selected, levels, other_levels in self.rows():
            depths = np.maximum(reads, 25) if depths is None else depths
            got.append(depth.depth_test(reads, depths, other_reads, other_depths, background, selected,
                                        levels, other_levels).p_value)
        return got

    def fresh_caches(self, rows=1024, budget=32 * 2 ** 20):
        return (mock.patch.object(depth, "_TRIPLE_LOGPMFS", depth._LogpmfRows(rows)),
                mock.patch.object(depth, "_CARRIER_BETA_BINOMIALS", depth._BetaBinomialTables(budget)))

    def test_batches_and_reuse_leave_the_p_values_alone(self):
        triples, tables = self.fresh_caches()
        with triples, tables:
            cold = self.p_values()
            warm = self.p_values()
        self.assertEqual(warm, cold)
        names = [row[0] for row in self.rows()]
        # Every chunk of grid points convolved alone; the carriers'
        # probabilities recomputed for each pass instead of kept; caches so
        # small that every row evicts what it just stored.
        ways = [("one chunk a batch", dict(SCORE_CELLS=1, LATTICE_CELLS=1), (1024, 32 * 2 ** 20)),
                ("probabilities not kept", dict(MAX_KEPT_PROBABILITIES=0), (1024, 32 * 2 ** 20)),
                ("caches that evict", {}, (3, 1))]
        for way, settings, sizes in ways:
            with self.subTest(way), ExitStack() as patches:
                for patch in self.fresh_caches(*sizes) + tuple(mock.patch.object(depth, name, value)
                                                               for name, value in settings.items()):
                    patches.enter_context(patch)
                for name, expected, got in zip(names, cold, self.p_values()):
                    self.assertEqual(got, expected, name)
                self.assertLessEqual(len(depth._TRIPLE_LOGPMFS._rows), depth._TRIPLE_LOGPMFS.capacity)
                cache = depth._CARRIER_BETA_BINOMIALS
                self.assertTrue(cache.used <= cache.budget or len(cache._tables) == 1)
        for name, p in zip(names, cold):
            with self.subTest(name):
                self.assertTrue(0.0 < p <= 1.0)

    def test_triple_counts_are_those_of_unique_and_the_coo_matrix(self):
        # The summed log-probabilities add each distinct triple's row in the
        # order of the count matrix: its triples must come in np.unique's
        # order and its entries as the COO constructor leaves them, or the
        # same sums come out in another order.
        from scipy import sparse
        rng = np.random.default_rng(5)
        for rows, samples in [(1, 300), (7, 40), (3, 1)]:
            with self.subTest(rows=rows, samples=samples):
                depths = rng.integers(0, 12, (rows, samples)) * (rng.random((rows, samples)) < 0.6)
                reads = np.floor(depths * rng.random((rows, samples)))
                codes = rng.integers(-2, 3, (rows, samples))
                row, sample = np.nonzero(depths > 0)
                triples = np.stack([reads[row, sample], depths[row, sample].astype(float),
                                    codes[row, sample]], axis=1)
                expected, expected_where = np.unique(triples, axis=0, return_inverse=True)
                distinct, where = depth._distinct_rows(triples)
                np.testing.assert_array_equal(distinct, expected)
                np.testing.assert_array_equal(where, expected_where.ravel())
                built = depth._count_matrix(row, where, rows, len(distinct))
                coo = sparse.csc_matrix((np.ones(len(where)), (row, where)), shape=(rows, len(distinct)))
                for part in ("indptr", "indices", "data"):
                    np.testing.assert_array_equal(getattr(built, part), getattr(coo, part))
        distinct, where = depth._distinct_rows(np.zeros((0, 3)))
        self.assertEqual((distinct.shape, len(where)), ((0, 3), 0))


class FullDepthTest(unittest.TestCase):
    def test_deep_samples_keep_their_reads(self):
        # A carrier with 2 reads of 40,001 is scaled for its enumeration to
        # 20,000 but keeps a read; delta_usage is on the reads as they are.
        background, mean, rho = one_point(1e-5, 0.001)
        got = depth.depth_test([2], [40001], [0] * 10, [30000] * 10, background, selected=False)
        self.assertAlmostEqual(got.delta_usage, 2 / 40001)
        self.assertLess(got.p_value, 0.05)
        self.assertEqual(depth._carrier_enumeration(np.array([2.0, 0.0, 39999.0]), np.array([40001.0] * 3))[0].tolist(),
                         [1.0, 0.0, 19999.0])
        # Non-carriers count at full depth: the summed log-probability of a
        # deep sample is the beta-binomial's own.
        k, n = np.array([7.0, 0.0]), np.array([50000.0, 3.0])
        expected = stats.betabinom.logpmf(k, n, *beta_parameters(mean, rho)).sum()
        self.assertAlmostEqual(depth._summed_logpmf(k, n, np.zeros(2, dtype=int))[node(1e-5, 0.001)], expected,
                               places=8)

    def test_sample_levels_by_hand(self):
        # Two samples of one stratum and one of another over two outcomes:
        # reads 10, 30, 20 of 100 each; the cohort's rate 60 / 300 = 0.2,
        # 20 expected reads each. Stratum levels, with 20 pseudo-reads:
        # (40 + 20) / (40 + 20) = 1 and (20 + 20) / (20 + 20) = 1; the
        # samples' own: (10 + 20) / (20 + 20) = 0.75, (30 + 20) / 40 = 1.25,
        # 1; then scaled to a geometric mean of 1.
        reads = np.array([[4, 10, 20], [6, 20, 0]])
        depths = np.array([[50, 50, 50], [50, 50, 50]])
        raw = np.array([0.75, 1.25, 1.0])
        got = depth.sample_levels(reads, depths, ["A", "A", "B"])
        np.testing.assert_allclose(got, raw / np.exp(np.log(raw).mean()))
        np.testing.assert_allclose(depth.sample_levels(np.zeros((2, 3)), depths), np.ones(3))
        np.testing.assert_array_equal(depth.level_codes([1.0, np.exp(0.1), np.exp(-0.26)]), [0, 1, -3])
        # Outcomes seen: two junctions at pooled rates 1/20 and 2/20 over
        # denominators of 10; each sample would see 1 - exp(-0.5) + 1 -
        # exp(-1) = 1.0256 of them. The first sees both, the second one,
        # the third none: (2 + 20) / (1.0256 + 20) and so on, over the
        # stratum's (3 + 20) / (3.0769 + 20).
        reads, depths = np.array([[1, 0, 0], [1, 1, 0]]), np.full((2, 3), 10)
        expected = 2 - np.exp(-0.5) - np.exp(-1.0)
        base = 23 / (3 * expected + 20)
        raw = base * (np.array([2, 1, 0]) + 20) / (expected * base + 20)
        np.testing.assert_allclose(depth.occurrence_levels(reads, depths), raw / np.exp(np.log(raw).mean()))
        np.testing.assert_allclose(depth.occurrence_levels(reads, depths, own=False), np.ones(3))

    def test_a_sample_that_retains_every_intron_is_no_hit(self):
        # One carrier whose sample retains three times the cohort's share at
        # every site: with its level from the other sites its retention here
        # is what that level predicts; without, it looks like an effect.
        rng = np.random.default_rng(4)
        samples, sites = 60, 400
        level = np.ones(samples)
        level[0] = 3.0
        depths = rng.poisson(60, (sites, samples))
        reads = rng.binomial(depths, beta_usage(rng, 0.03 * level, 0.01, (sites, samples)))
        levels = depth.sample_levels(reads[1:], depths[1:])
        self.assertAlmostEqual(levels[0] / np.median(levels[1:]), 3.0, delta=0.35)
        with_levels = depth.fit_background(reads[1:], depths[1:], seen_only=False, levels=levels)
        without = depth.fit_background(reads[1:], depths[1:], seen_only=False)
        adjusted = [depth.depth_test(reads[i, :1], depths[i, :1], reads[i, 1:], depths[i, 1:], with_levels, False,
                                     levels[:1], levels[1:]).p_value for i in range(40)]
        naive = [depth.depth_test(reads[i, :1], depths[i, :1], reads[i, 1:], depths[i, 1:], without,
                                  False).p_value for i in range(40)]
        # Without its level the lone carrier is a hit at four sites in ten
        # (0.4 in this draw); with it at none.
        self.assertGreater(np.mean(np.array(naive) < 0.05), 0.25)
        self.assertLessEqual(np.mean(np.array(adjusted) < 0.05), 0.1)


if __name__ == "__main__":
    unittest.main()
