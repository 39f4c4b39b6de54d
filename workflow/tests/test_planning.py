"""The workflow's fix to Snakemake's job ordering: the same order, with the
union of the dependencies taken in one call."""
import functools
import os
import sys
import unittest

import toposort

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))

from cohort.planning import linear_toposort, union_reduce  # noqa: E402


class LinearToposortTest(unittest.TestCase):
    def test_union_and_other_reductions(self):
        cases = [
            ("union of sets", set.union, [{1, 2}, {2, 3}, set(), {4}], (), {1, 2, 3, 4}),
            ("one set", set.union, [{1}], (), {1}),
            ("no sets", set.union, [], (), set()),
            ("union with a start", set.union, [{1}], ({9},), {1, 9}),
            ("another function", lambda a, b: a + b, [1, 2, 3], (), 6),
        ]
        for name, function, items, initial, expected in cases:
            with self.subTest(name):
                self.assertEqual(union_reduce(function, iter(items), *initial), expected)

    def test_the_order_is_unchanged(self):
        # A plan's shape: samples' chains into cohort steps, one step that
        # every retention job waits for, and a target over everything.
        samples = ["S%d" % i for i in range(50)]
        graph = {}
        for s in samples:
            graph["annotate_" + s] = {"extract_" + s}
            graph["report_" + s] = {"annotate_" + s, "variants_" + s}
            graph["retention_" + s] = {"sites"}
        graph["sites"] = {"variants_" + s for s in samples}
        graph["all"] = set(graph) | {"extract_" + s for s in samples}
        before = list(toposort.toposort(graph))
        original = toposort._reduce
        try:
            linear_toposort()
            self.assertIs(toposort._reduce, union_reduce)
            self.assertEqual(list(toposort.toposort(graph)), before)
            linear_toposort()
            self.assertIs(toposort._reduce, union_reduce)
        finally:
            toposort._reduce = original
        self.assertIs(original, functools.reduce)


if __name__ == "__main__":
    unittest.main()
