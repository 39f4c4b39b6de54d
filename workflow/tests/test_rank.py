"""The exact rank-sum test against hand calculations, enumeration of every
carrier set, and null cohorts of the shapes real rows take."""
import itertools
import math
import os
import sys
import unittest

import numpy as np
from scipy import stats

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))

from cohort import rank  # noqa: E402


def enumerated_p(carriers, others):
    """P(rank sum >= observed) over every choice of the carriers' samples."""
    pooled = np.array(list(carriers) + list(others), dtype=float)
    ranks = stats.rankdata(pooled)
    observed = ranks[:len(carriers)].sum()
    sets = list(itertools.combinations(range(len(pooled)), len(carriers)))
    return sum(ranks[list(chosen)].sum() >= observed - 1e-9 for chosen in sets) / len(sets)


class RankSumTest(unittest.TestCase):
    def test_by_hand(self):
        cases = [
            # A lone carrier above 99 tied zeros holds the top rank: it could
            # be any of the 100 samples.
            ("one carrier above 99 zeros", [0.5], [0.0] * 99, 1 / 100),
            ("one carrier above 199 zeros", [0.5], [0.0] * 199, 1 / 200),
            ("two carriers on top of five, no ties", [0.8, 0.5], [0.1, 0.2, 0.3], 1 / 10),
            # Midranks 1.5, 1.5, 3, 4; the carrier sum 3 + 1.5 = 4.5 is
            # reached by every pair but {1.5, 1.5}: 5 of 6.
            ("ties at the bottom", [0.2, 0.0], [0.0, 0.3], 5 / 6),
            ("carriers lower", [0.1], [0.5, 0.6], 1.0),
            ("all tied", [0.0], [0.0, 0.0], 1.0),
            # More carriers than non-carriers: the tail is taken over the
            # non-carriers with reversed ranks. Three of four on top of one:
            # only that set of C(5, 3) = 10 reaches the sum 12.
            ("more carriers than others", [0.9, 0.8, 0.7], [0.1, 0.0], 1 / 10),
            ("no non-carriers", [0.4], [], None),
            ("no carriers", [], [0.4, 0.1], None),
        ]
        for name, carriers, others, expected in cases:
            with self.subTest(name):
                got = rank.rank_sum_greater(carriers, others)
                if expected is None:
                    self.assertIsNone(got)
                else:
                    self.assertAlmostEqual(got, expected, places=12)

    def test_against_every_carrier_set(self):
        rng = np.random.default_rng(3)
        for case in range(200):
            carriers = rng.integers(0, 4, rng.integers(1, 6)) / 3
            others = rng.integers(0, 4, rng.integers(1, 8)) / 3
            with self.subTest(carriers=carriers.tolist(), others=others.tolist()):
                self.assertAlmostEqual(rank.rank_sum_greater(carriers, others), enumerated_p(carriers, others),
                                       places=12)

    def test_large_groups_fall_back_to_the_tie_corrected_normal_tail(self):
        rng = np.random.default_rng(5)
        carriers, others = rng.random(150), rng.random(150) + 0.05
        got = rank.rank_sum_greater(carriers, others)
        u = stats.mannwhitneyu(carriers, others, alternative="greater", method="asymptotic").pvalue
        self.assertAlmostEqual(got, u, places=12)

    def test_null_rows_call_nothing(self):
        # Null rows shaped as the junction table's: most non-carriers tied at
        # 0, a few with a usage, carriers drawn from the same samples; and as
        # the retention table's, every value distinct. The exact tail is at
        # most valid: the share below each level is at most that level (up
        # to sampling error), and it never goes below 1 / C(samples,
        # carriers). 2,000 rows each.
        rng = np.random.default_rng(9)
        scenarios = [("mostly zeros, one carrier", 100, 1, 0.1), ("mostly zeros, three carriers", 100, 3, 0.1),
                     ("half zeros, five carriers", 200, 5, 0.5), ("distinct values, two carriers", 60, 2, 1.0)]
        for name, samples, carriers, shown in scenarios:
            with self.subTest(name):
                p_values = []
                for _ in range(2000):
                    values = np.where(rng.random(samples) < shown, rng.random(samples), 0.0)
                    p_values.append(rank.rank_sum_greater(values[:carriers], values[carriers:]))
                p_values = np.array(p_values)
                for level in (0.05, 0.01):
                    self.assertLessEqual((p_values <= level).mean(), level * 1.3 + 0.004, level)
                self.assertGreaterEqual(p_values.min(), 1 / math.comb(samples, carriers) * (1 - 1e-9))

if __name__ == "__main__":
    unittest.main()
