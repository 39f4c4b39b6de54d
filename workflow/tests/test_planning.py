"""The workflow's fix to Snakemake's job ordering: the same order, with the
union of the dependencies taken in one call."""
import functools
import os
import pickle
import sys
import unittest

import toposort

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))

from cohort.planning import jobs_per_submission, lean_named_lists, linear_toposort, packed_minutes, union_reduce  # noqa: E402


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


class PackedTimeTest(unittest.TestCase):
    """A packed SLURM submission asks for the sum of its jobs' times: each
    job's share keeps that sum within the longest a submission may ask."""

    def test_a_job_asks_for_its_estimate_up_to_its_share(self):
        cases = [
            ("estimate below the share", 10, 1440, 72, 10),
            ("estimate above the share", 60, 1440, 576, 2),
            ("share exactly the estimate", 20, 1440, 72, 20),
            ("fractional estimate rounded down", 10.9, 1440, 1, 10),
            ("share below a minute", 10, 60, 600, 1),
            ("no jobs counted", 10, 1440, 0, 10),
        ]
        for name, estimate, longest, jobs, expected in cases:
            with self.subTest(name):
                self.assertEqual(packed_minutes(estimate, longest, jobs), expected)

    def test_jobs_of_a_submission(self):
        cases = [
            # rules a sample, chains packed, chains a sample, samples of the group
            ("64 samples of two chains", 9, 128, 2, 10000, 576),
            ("a small cohort fills one submission", 9, 128, 2, 8, 72),
            ("an odd number of chains", 9, 5, 2, 100, 27),
            ("one chain a sample", 1, 64, 1, 10000, 64),
            ("a group without samples", 1, 64, 1, 0, 1),
        ]
        for name, rules, components, chains, samples, expected in cases:
            with self.subTest(name):
                self.assertEqual(jobs_per_submission(rules, components, chains, samples), expected)

    def test_a_packed_submission_stays_within_the_longest(self):
        # 64 samples of nine jobs, each estimated at an hour (large BAMs):
        # 576 hours unbounded, within a day with the shares.
        jobs = jobs_per_submission(9, 128, 2, 10000)
        self.assertLessEqual(sum(packed_minutes(60, 1440, jobs) for _ in range(jobs)), 1440)


class LeanNamedListsTest(unittest.TestCase):
    """Snakemake's named lists with their `index` and `sort` guards shared by
    the class: the same behaviour, without two objects of every list."""

    @classmethod
    def setUpClass(cls):
        lean_named_lists()
        lean_named_lists()

    def test_the_lists_behave_as_before(self):
        from snakemake.io import InputFiles, Namedlist, Params
        named = Namedlist(fromdict={"index": "index.txt", "sort": "sorted.txt", "table": "t.tsv"})
        cases = [
            ("unnamed input list", InputFiles(["a", "b"]), {}),
            ("named items, reserved names included", named, {"index": "index.txt", "sort": "sorted.txt", "table": "t.tsv"}),
            ("a clone keeps the names", Namedlist(toclone=named), {"index": "index.txt", "sort": "sorted.txt"}),
            ("params named sort only", Params(fromdict={"sort": 1}), {"sort": 1}),
            ("a pickled list", pickle.loads(pickle.dumps(InputFiles(["a"]))), {}),
        ]
        for name, found, attributes in cases:
            with self.subTest(name):
                for attribute in ("index", "sort"):
                    if attribute in attributes:
                        self.assertEqual(getattr(found, attribute), attributes[attribute])
                    else:
                        with self.assertRaisesRegex(AttributeError, attribute + r"\(\) cannot be used"):
                            getattr(found, attribute)("a")
                        self.assertNotIn(attribute, found.__dict__)
                for attribute, value in attributes.items():
                    self.assertEqual(getattr(found, attribute), value)

    def test_a_reserved_name_is_still_refused_where_snakemake_refuses_it(self):
        from snakemake.io import Namedlist
        with self.assertRaisesRegex(AttributeError, "reserved for internal use"):
            Namedlist(fromdict={"append": "x"})


if __name__ == "__main__":
    unittest.main()
