"""The per-sample level of the workflow: the sheet's samples in batches of a
fixed size, and the driver that runs a batch's commands sample by sample.

Snakemake plans one job a batch rather than one a command and sample: every
job costs its plan tens of kilobytes (its file objects, named lists and
bookkeeping), and nine jobs a sample put a cohort of 100,000 samples past
what a submit host holds. A batch job's only output is a marker written
once every sample of the batch has ended well; the per-sample files it
makes are not Snakemake's outputs, so the steps after it depend on the
markers and find the files by their paths."""
import os
import shlex
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor
from typing import NamedTuple, Tuple


def batches(names, size):
    """The names in consecutive batches of `size` (the last one shorter), in
    their order: appending samples to a sheet leaves the earlier batches as
    they were."""
    if size < 1:
        raise ValueError("a batch needs at least one sample")
    return [list(names[start:start + size]) for start in range(0, len(names), size)]


# The signals that stop a run (Ctrl-C, scancel and time limits, a closed
# terminal), with their numbers.
STOP_SIGNALS = (("INT", 2), ("TERM", 15), ("HUP", 1))


def stopped_by_signal(status):
    """Whether a command's exit status says a stop signal ended it: killed
    by it (negative, as subprocess reports) or a shell's 128 + its number."""
    return status < 0 or status in {128 + number for _, number in STOP_SIGNALS}


def atomic_command(command, outputs):
    """The shell text that runs a command writing each output to its path +
    ".part", then moves them into place. The partial files go however the
    shell ends: on a failure and on a signal (Ctrl-C reaches the shell and
    the command together; SLURM's scancel and time limit send TERM), which
    would otherwise end the shell before any cleanup of its own. After a
    signal the shell ends with 128 + its number, as one the signal ended,
    so that the batch knows it was stopped rather than failed."""
    parts = " ".join(shlex.quote(path + ".part") for path in outputs)
    moves = " && ".join("mv %s %s" % (shlex.quote(path + ".part"), shlex.quote(path)) for path in outputs)
    traps = " ".join("trap 'exit %d' %s;" % (128 + number, name) for name, number in STOP_SIGNALS)
    return "remove_parts() { rm -f " + parts + "; }; trap remove_parts EXIT; " + traps + " " + command + " && " + moves


class Step(NamedTuple):
    """One command of a sample: `command` is the whole shell text (its
    standard error to `log`), which leaves `outputs` complete or absent."""
    name: str
    command: str
    outputs: Tuple[str, ...]
    log: str


def atomic_step(name, command, outputs, log):
    """The Step of a command that writes each of `outputs` to its path +
    ".part" (see atomic_command)."""
    return Step(name, atomic_command(command, outputs), tuple(outputs), log)


class SampleFailure(NamedTuple):
    sample: str
    step: str
    status: int
    log: str

    def __str__(self):
        return "sample %s: %s ended with status %d; its log: %s" % (self.sample, self.step, self.status, self.log)


class BatchFailed(Exception):
    """Some samples of a batch failed; the message names each, its failed
    step and that step's log."""

    def __init__(self, failures, samples):
        self.failures = failures
        super().__init__("%d of %d samples of the batch failed:\n%s"
                         % (len(failures), samples, "\n".join(str(failure) for failure in failures)))


class BatchRunner:
    """Runs the steps of each sample of a batch, one after another, and up
    to `workers` samples at once. A sample stops at its first failed step;
    the other samples go on, so that one run names every failing sample.
    A command stopped by a signal (Ctrl-C reaches the commands, not this
    driver, which Snakemake runs in a thread of its own) stops the batch: no
    further command starts. Each command and each failure is written to
    `journal` (the batch's log)."""

    SHELL = ["bash", "-c"]

    def __init__(self, workers, journal=sys.stderr):
        self.workers = max(1, int(workers))
        self.journal = journal
        self.lock = threading.Lock()
        self.stopping = threading.Event()

    def note(self, text):
        with self.lock:
            self.journal.write(text + "\n")
            self.journal.flush()

    def run(self, plans):
        """`plans`: (sample, [Step, ...]) pairs. Raises BatchFailed once all
        have run, or once the running commands have ended after a stop, if
        any sample failed or was stopped. An interrupt of this thread (a
        KeyboardInterrupt) stops it the same way."""
        plans = list(plans)
        with ThreadPoolExecutor(max_workers=self.workers) as pool:
            futures = [pool.submit(self.run_sample, sample, steps) for sample, steps in plans]
            try:
                failures = [failure for failure in (future.result() for future in futures) if failure]
            except BaseException:
                self.stopping.set()
                raise
        if failures:
            for failure in failures:
                self.note(str(failure))
            raise BatchFailed(failures, len(plans))

    def run_sample(self, sample, steps):
        """The sample's first failure, or None once every step ended well."""
        for step in steps:
            if self.stopping.is_set():
                return None
            for path in (step.log,) + tuple(step.outputs):
                os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
            self.note("%s %s: %s" % (sample, step.name, step.command))
            status = subprocess.run(self.SHELL + ["set -euo pipefail; " + step.command]).returncode
            if status == 0 and not all(os.path.isfile(path) for path in step.outputs):
                self.note("sample %s: %s ended well without its output" % (sample, step.name))
                status = 1
            if stopped_by_signal(status):
                self.stopping.set()
            if status != 0:
                return SampleFailure(sample, step.name, status, step.log)
        return None


def write_marker(path, samples):
    """The batch's marker: its samples, one a line, written whole or not at
    all."""
    part = path + ".part"
    with open(part, "w") as out:
        out.write("".join(sample + "\n" for sample in samples))
    os.replace(part, path)
