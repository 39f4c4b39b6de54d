"""The shape of the cohort matrix merge: which inputs each group job takes."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))

from cohort.merge_tree import merge_levels, write_input_list  # noqa: E402


class MergeLevelsTest(unittest.TestCase):
    def test_groups_cover_each_input_once_in_order_and_never_exceed_the_fan_in(self):
        # (samples, fan-in, groups per level)
        cases = [(1, 2, []), (2, 2, []), (3, 2, [2]), (8, 2, [4, 2]), (9, 2, [5, 3, 2]), (256, 256, []),
                 (257, 256, [2]), (10000, 256, [40]), (65537, 256, [257, 2])]
        for samples, fan_in, shape in cases:
            with self.subTest(samples=samples, fan_in=fan_in):
                levels = merge_levels(samples, fan_in)
                self.assertEqual([len(level) for level in levels], shape)
                below = samples
                for level in levels:
                    self.assertEqual([i for group in level for i in group], list(range(below)))
                    self.assertTrue(all(1 <= len(group) <= fan_in for group in level))
                    below = len(level)
                # The final merge opens what the last level left.
                self.assertLessEqual(below, fan_in)

    def test_a_fan_in_below_two_never_ends(self):
        with self.assertRaises(ValueError):
            merge_levels(10, 1)


class InputListTest(unittest.TestCase):
    def test_pairs_and_partial_merges_one_a_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "inputs")
            write_input_list(path, [("S1", "a b/S1.tsv"), "level1/group0.gz"])
            with open(path) as listed:
                self.assertEqual(listed.read(), "S1\ta b/S1.tsv\nlevel1/group0.gz\n")
            for bad in [("S1", "a\tb.tsv"), "two\nlines.gz"]:
                with self.subTest(bad=bad), self.assertRaises(ValueError):
                    write_input_list(path, [bad])


if __name__ == "__main__":
    unittest.main()
