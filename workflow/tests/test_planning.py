"""The workflow's fix to Snakemake's job ordering: the same order, with the
union of the dependencies taken in one call."""
import functools
import io
import os
import pickle
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import toposort

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts")
sys.path.insert(0, SCRIPTS)

from cohort.batches import BatchFailed, BatchRunner, Step, atomic_command, batches, write_marker  # noqa: E402
from cohort.planning import lean_named_lists, linear_toposort, packed_minutes, steps_per_submission, union_reduce  # noqa: E402


def interruptible():
    """For a child process: Ctrl-C's default action, as in a terminal. A
    test run started in the background of a non-interactive shell ignores
    SIGINT, and its children would inherit that (a shell cannot trap a
    signal ignored when it starts)."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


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

    def test_commands_of_a_submission(self):
        cases = [
            # commands a sample, samples a batch, samples of the chain
            ("64 samples of nine commands", 9, 64, 10000, 576),
            ("a small cohort fills one batch", 9, 64, 8, 72),
            ("one command a sample", 1, 64, 10000, 64),
            ("a chain without samples", 1, 64, 0, 1),
        ]
        for name, commands, samples_per_batch, samples, expected in cases:
            with self.subTest(name):
                self.assertEqual(steps_per_submission(commands, samples_per_batch, samples), expected)

    def test_a_packed_submission_stays_within_the_longest(self):
        # 64 samples of nine commands, each estimated at an hour (large
        # BAMs): 576 hours unbounded, within a day with the shares.
        commands = steps_per_submission(9, 64, 10000)
        self.assertLessEqual(sum(packed_minutes(60, 1440, commands) for _ in range(commands)), 1440)


class BatchesTest(unittest.TestCase):
    """The batches of a sheet and the driver that runs a batch's commands."""

    def test_a_sheet_in_batches(self):
        names = ["S%d" % i for i in range(7)]
        cases = [
            ("batches of 3, the last shorter", 3, [names[0:3], names[3:6], names[6:]]),
            ("one batch", 64, [names]),
            ("a sample a batch", 1, [[name] for name in names]),
        ]
        for name, size, expected in cases:
            with self.subTest(name):
                self.assertEqual(batches(names, size), expected)
        self.assertEqual(batches(names + ["S7"], 3)[:2], batches(names, 3)[:2])
        self.assertEqual(batches([], 3), [])
        with self.assertRaises(ValueError):
            batches(names, 0)

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, *parts):
        return os.path.join(self.dir.name, *parts)

    def step(self, sample, name, command):
        """A step writing `out/<sample>/<name>` through `command`, which
        gets the partial file's path as $1; with `command` None a step that
        writes nothing and ends well, as a command that makes its output
        itself may."""
        output = self.path("out", sample, name)
        log = self.path("out", sample, "logs", name + ".log")
        if command is None:
            return Step(name, "true 2> " + log, (output,), log)
        text = "bash -c '%s' _ %s 2> %s" % (command, output + ".part", log)
        return Step(name, atomic_command(text, [output]), (output,), log)

    def run_batch(self, plans, workers=2):
        journal = io.StringIO()
        try:
            BatchRunner(workers, journal).run(plans)
            return None, journal.getvalue()
        except BatchFailed as failed:
            return failed, journal.getvalue()

    def test_each_sample_runs_its_steps_and_failures_are_named(self):
        ok = "echo $0 > $1"
        cases = [
            # name, {sample: [(step, command)]}, failed (sample, step, status), outputs made, commands started
            ("every step ends well", {"A": [("one", ok), ("two", ok)], "B": [("one", ok)]}, [],
             ["A/one", "A/two", "B/one"], 3),
            ("a failed step stops its sample, not the others",
             {"A": [("one", "echo half > $1; echo broken >&2; exit 3"), ("two", ok)], "B": [("one", ok), ("two", ok)]},
             [("A", "one", 3)], ["B/one", "B/two"], 3),
            ("a step that ends well without its output fails", {"A": [("one", None), ("two", ok)], "B": [("one", ok)]},
             [("A", "one", 1)], ["B/one"], 2),
            ("every failing sample is named", {"A": [("one", "exit 1")], "B": [("one", "exit 2")]},
             [("A", "one", 1), ("B", "one", 2)], [], 2),
        ]
        for name, steps, failed, made, started in cases:
            with self.subTest(name):
                self.setUp()
                plans = [(sample, [self.step(sample, step, command) for step, command in pairs])
                         for sample, pairs in steps.items()]
                failure, journal = self.run_batch(plans)
                self.assertEqual([(f.sample, f.step, f.status) for f in failure.failures] if failure else [], failed)
                found = sorted(os.path.relpath(os.path.join(root, n), self.path("out"))
                               for root, _, names in os.walk(self.path("out")) for n in names if "logs" not in root)
                self.assertEqual(found, made)
                for sample, step, status in failed:
                    log = self.path("out", sample, "logs", step + ".log")
                    message = "sample %s: %s ended with status %d; its log: %s" % (sample, step, status, log)
                    self.assertIn(message, str(failure))
                    self.assertIn(message, journal)
                # The journal names each command it started.
                self.assertEqual(len(re.findall(r"^[AB] (one|two): ", journal, re.M)), started)

    def test_a_stopped_command_stops_the_batch_and_leaves_no_partial_file(self):
        # A's first command is stopped (a signal to the shell and the
        # command, as Ctrl-C sends it); B waits behind it with one worker.
        started = self.path("started")
        slow = "echo partial > $1; touch %s; exec sleep 60" % started
        plans = [("A", [self.step("A", "one", slow), self.step("A", "two", "echo $0 > $1")]),
                 ("B", [self.step("B", "one", "echo $0 > $1")])]
        result = {}
        with open(self.path("plans"), "wb") as out:
            pickle.dump(plans, out)
        driver = subprocess.Popen([sys.executable, "-c", "import pickle, sys; sys.path.insert(0, %r); "
                                   "from cohort.batches import BatchRunner, BatchFailed\n"
                                   "try:\n BatchRunner(1).run(pickle.load(open(sys.argv[1], 'rb')))\n"
                                   "except BatchFailed as e:\n print(e); sys.exit(1)" % SCRIPTS, self.path("plans")],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True,
                                  preexec_fn=interruptible)
        try:
            for _ in range(300):
                if os.path.exists(started):
                    break
                time.sleep(0.1)
            self.assertTrue(os.path.exists(started), "the command never started")
            # The signal reaches the commands only, as when Snakemake runs
            # the driver in a thread that Ctrl-C does not interrupt.
            for pid in subprocess.run(["pgrep", "-g", str(driver.pid)], capture_output=True, text=True).stdout.split():
                if int(pid) != driver.pid:
                    os.kill(int(pid), signal.SIGINT)
            result["out"] = driver.communicate(timeout=60)[0].decode()
        finally:
            if driver.poll() is None:
                os.killpg(driver.pid, signal.SIGKILL)
                driver.wait()
        self.assertEqual(driver.returncode, 1)
        self.assertIn("sample A: one ended with status 130", result["out"])
        left = [n for _, _, names in os.walk(self.path("out")) for n in names if not n.endswith(".log")]
        # B never started.
        self.assertEqual(left, [])
        self.assertFalse(os.path.exists(self.path("out", "B")))

    def test_the_marker_lists_the_batch(self):
        marker = self.path("batches", "samples", "0.done")
        os.makedirs(os.path.dirname(marker))
        write_marker(marker, ["S1", "S2"])
        with open(marker) as text:
            self.assertEqual(text.read(), "S1\nS2\n")
        self.assertEqual(os.listdir(os.path.dirname(marker)), ["0.done"])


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
