"""The whole workflow on the demo cohort: locally, then through a one-node
SLURM cluster started for the test, whose outputs must equal the local ones."""
import collections
import filecmp
import gzip
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
SNAKEFILE = os.path.join(REPO, "workflow", "Snakefile")
BUILD = os.environ.get("QUILLMAR_BUILD", os.path.join(REPO, "build"))

ASSOCIATION_HEADER = ("chrom pos ref alt intron_start intron_end strand anchor genes carriers non_carriers "
                      "carrier_reads carrier_mean_usage non_carrier_mean_usage non_carriers_with_reads "
                      "p_value q_value delta_usage depth_p_value depth_q_value in_normals").split()
RETENTION_HEADER = ("chrom pos ref alt site_type site_position strand genes carriers non_carriers "
                    "carrier_unspliced_reads carrier_spliced_reads carrier_mean_retention "
                    "non_carrier_mean_retention delta_retention p_value q_value depth_p_value "
                    "depth_q_value").split()
SAMPLES = ["S%d" % i for i in range(1, 9)]
WITH_VARIANTS = SAMPLES[:7]
WITH_ASE = ["S1", "S2"]
# Jobs per rule for the demo cohort's sheet: its 8 samples make one batch.
EXPECTED_JOBS = {"sample_batch": 1, "sample_report_batch": 1, "retention_batch": 1, "cohort_report": 1,
                 "junction_matrix": 1, "variant_junctions": 1, "retention_variant_list": 1, "retention_sites": 1,
                 "variant_retention": 1, "variant_hits": 1}
# Commands per step (as the batches' logs name them) for the demo cohort.
EXPECTED_COMMANDS = {"junctions_extract": 8, "junctions_annotate": 8, "cohort_junctions_extract": 8,
                     "cohort_junctions_annotate": 8, "intron_table": 8, "variants_annotate": 7,
                     "cis_splice_effects": 7, "cis_ase": 2, "report": 7, "junctions_retention": 7}
# The batches' markers and logs: bookkeeping whose names follow the packing,
# left out when runs packed otherwise are compared.
BATCHES = "batches"

state = {}


def make_cohort(directory):
    subprocess.run(["bash", os.path.join(REPO, "scripts", "demo_cohort.sh"), BUILD, directory], check=True)


def snakemake_command(*args, config=(), configfiles=("config.yaml",)):
    """Snakemake on the workflow; `config` holds the --config entries (one
    --config flag takes them all: a second one would replace the first)."""
    return ([sys.executable, "-m", "snakemake", "-s", SNAKEFILE, "--configfile", *configfiles,
             "--config", "quillmar=" + os.path.join(BUILD, "quillmar"), *config] + list(args))


def snakemake(directory, *args, env=None, config=(), configfiles=("config.yaml",)):
    return subprocess.run(snakemake_command(*args, config=config, configfiles=configfiles), cwd=directory,
                          capture_output=True, text=True, env=env)


def planned_jobs(run):
    """{rule: jobs} of a dry run's job table."""
    jobs = {}
    lines = iter((run.stdout + run.stderr).splitlines())
    for line in lines:
        if line.startswith("Job stats:"):
            next(lines)
            next(lines)
            for row in lines:
                fields = row.split()
                if not fields or fields[0] == "total":
                    break
                jobs[fields[0]] = int(fields[1])
            break
    jobs.pop("all", None)
    return jobs


def batch_commands(outdir):
    """(sample, step, command) of every command the batches' logs list."""
    found = []
    for root, _, names in os.walk(os.path.join(outdir, BATCHES)):
        for name in names:
            if name.endswith(".log"):
                with open(os.path.join(root, name)) as log:
                    found += [tuple(m.groups()) for m in re.finditer(r"^(\S+) (\w+): (.*)$", log.read(), re.M)
                              if m.group(1) != "sample"]
    return found


def python_failure(stderr):
    """The traceback or exception name of an error that reached the user
    without the workflow's own message, or None."""
    if "Traceback (most recent call last)" in stderr:
        return "a traceback"
    found = re.search(r"^(\w+) in file ", stderr, re.M)
    if found and found.group(1) != "WorkflowError":
        return found.group(1)
    return None


def setUpModule():
    state["tmp"] = tempfile.TemporaryDirectory(prefix="quillmar-workflow-")
    # The cluster's munged runs as the munge user and must reach its directory.
    os.chmod(state["tmp"].name, 0o755)
    local = os.path.join(state["tmp"].name, "local")
    make_cohort(local)
    run = snakemake(local, "--cores", "4", "--profile", os.path.join(REPO, "workflow", "profiles", "local"))
    if run.returncode != 0:
        raise AssertionError("local workflow run failed:\n" + run.stderr[-4000:])
    state["local"] = local


def tearDownModule():
    state["tmp"].cleanup()


def read_table(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as table:
        return [line.rstrip("\n").split("\t") for line in table]


def results(*parts):
    return os.path.join(state["local"], "results", *parts)


class LocalRunTest(unittest.TestCase):
    def test_planted_pair_ranks_first(self):
        table = read_table(results("cohort", "variant_junctions.tsv"))
        self.assertEqual(table[0], ASSOCIATION_HEADER)
        first = dict(zip(ASSOCIATION_HEADER, table[1]))
        self.assertEqual([first[k] for k in ("chrom", "pos", "intron_start", "intron_end", "strand", "anchor",
                                             "genes", "carriers", "non_carriers", "carrier_reads",
                                             "non_carriers_with_reads")],
                         ["chr2", "3202", "3150", "4000", "+", "A", "GENE3", "2", "5", "18", "0"])
        others = [float(row[15]) for row in table[2:] if row[15] != "NA"]
        self.assertTrue(others and all(float(first["p_value"]) < p for p in others), table)

    def test_planted_retention_ranks_first(self):
        # The carriers of chr2:3202 read on from exon 2 of GENE3 into its
        # intron (6 and 5 reads) beside 3 spliced reads each; no other
        # sample crosses that donor unspliced.
        table = read_table(results("cohort", "variant_retention.tsv"))
        self.assertEqual(table[0], RETENTION_HEADER)
        first = dict(zip(RETENTION_HEADER, table[1]))
        self.assertEqual([first[k] for k in RETENTION_HEADER[:14]],
                         ["chr2", "3202", "T", "A", "donor", "3201", "+", "GENE3", "2", "5", "11", "6",
                          "0.645833", "0"])
        self.assertEqual(sorted((row[0], row[1], row[4], row[5], row[6]) for row in table[1:]),
                         [("chr1", "1201", "donor", "1201", "+"), ("chr1", "5151", "acceptor", "5151", "-"),
                          ("chr2", "3001", "acceptor", "3000", "+"), ("chr2", "3202", "donor", "3201", "+")])
        others = [float(row[15]) for row in table[2:]]
        self.assertTrue(others and all(float(first["p_value"]) < p for p in others), table)
        counts = {sample: read_table(results("samples", sample, "retention.tsv")) for sample in WITH_VARIANTS}
        donor = {sample: next(r for r in rows if r[:4] == ["chr2", "3201", "+", "donor"])
                 for sample, rows in counts.items()}
        self.assertEqual({s: r[4] for s, r in donor.items() if r[4] != "0"}, {"S3": "6", "S6": "5"})

    def test_matrix_holds_every_sample_read_count(self):
        rows = read_table(results("cohort", "junction_counts.tsv.gz"))
        header = rows[0]
        self.assertEqual(header[:4], ["#chrom", "intron_start", "intron_end", "strand"])
        self.assertEqual(header[-len(SAMPLES):], SAMPLES)
        expected = collections.defaultdict(lambda: [0] * len(SAMPLES))
        for i, sample in enumerate(SAMPLES):
            for bed in read_table(results("samples", sample, "junctions.all_anchors.bed")):
                chrom, start, reads, strand, sizes, starts = bed[0], int(bed[1]), bed[4], bed[5], bed[10], bed[11]
                first_size, second_start = int(sizes.split(",")[0]), int(starts.split(",")[1])
                expected[(chrom, start + first_size, start + second_start, strand)][i] = int(reads)
        order = {"chr1": 0, "chr2": 1}
        keys = sorted(expected, key=lambda k: (order[k[0]], k[1], k[2], k[3]))
        self.assertEqual([tuple(row[:4]) for row in rows[1:]], [(c, str(s), str(e), t) for c, s, e, t in keys])
        self.assertEqual([[int(n) for n in row[-len(SAMPLES):]] for row in rows[1:]], [expected[k] for k in keys])
        found = subprocess.run(["tabix", results("cohort", "junction_counts.tsv.gz"), "chr1:5000-5200"],
                               check=True, capture_output=True, text=True).stdout.splitlines()
        self.assertEqual([line.split("\t")[:3] for line in found], [["chr1", "5150", "5600"]])

    def test_per_sample_outputs_and_logs(self):
        for sample in SAMPLES:
            names = {"junctions.bed", "junctions.annotated.tsv", "junctions.all_anchors.bed",
                     "junctions.all_anchors.annotated.tsv"}
            if sample in WITH_VARIANTS:
                names |= {"variants.annotated.vcf", "cis_splice_effects.tsv", "cis_splice_effects.bed",
                          "cis_splice_effects.vcf", "retention.tsv", "report.html"}
            if sample in WITH_ASE:
                names.add("cis_ase.vcf")
            with self.subTest(sample):
                present = set(os.listdir(results("samples", sample))) - {"logs", "introns.tsv"}
                self.assertEqual(present, names)
                for log in os.listdir(results("samples", sample, "logs")):
                    with open(results("samples", sample, "logs", log)) as text:
                        self.assertTrue(text.read(), log)

    def test_every_command_gets_its_thread_count(self):
        """The batches' logs name every command they ran: each sample's
        steps, each binary command with one thread."""
        binary = os.path.join(BUILD, "quillmar")
        commands = batch_commands(results())
        self.assertEqual(collections.Counter(step for _, step, _ in commands), EXPECTED_COMMANDS)
        self.assertEqual(sorted({sample for sample, _, _ in commands}), SAMPLES)
        started = re.compile(r"(^|; )QUILLMAR_THREADS=1 " + re.escape(binary) + " ")
        python_steps = ("intron_table", "report")
        run_binary = [command for _, step, command in commands if step not in python_steps]
        self.assertEqual(len(run_binary), sum(n for step, n in EXPECTED_COMMANDS.items() if step not in python_steps))
        self.assertEqual([c for c in run_binary if not started.search(c)], [])

    def test_bad_inputs_fail_before_any_job(self):
        data = os.path.join(state["local"], "data")
        shutil.copy(os.path.join(data, "S1", "rna.bam"), os.path.join(data, "unindexed.bam"))
        good = "sample\trna_bam\tvariants\nS1\tdata/S1/rna.bam\tdata/S1/variants.vcf\n"
        here = " (a relative path, taken from %s)" % state["local"]
        cases = [
            ("missing column", "sample\tvariants\nS1\tdata/S1/variants.vcf\n", [], "missing column 'rna_bam'"),
            ("misspelled column", good.replace("variants", "varaints", 1), [],
             "unknown column 'varaints' (did you mean 'variants'?"),
            ("duplicate sample", good + "S1\tdata/S2/rna.bam\t\n", [], "sample S1: named twice"),
            ("missing file", good + "S2\tdata/S2/rna.bam\tdata/S2/no.vcf\n", [],
             "sample S2: variants data/S2/no.vcf does not exist" + here),
            ("unindexed BAM", good + "S2\tdata/unindexed.bam\t\n", [],
             "sample S2: rna_bam data/unindexed.bam has no index"),
            ("misspelled option", good, ["cis_ase={'min_deph': 3}"],
             "config: unknown key 'min_deph' under 'cis_ase' (did you mean 'min_depth'?)"),
            ("text for a number", good, ["report={top: abc}"],
             "config: report.top must be a whole number from 0 to 2147483647, not 'abc'"),
            ("list for a path", good, ["annotation=[data/genes.gtf]"], "config: annotation must be a path, not a list"),
            ("fan-in below 2", good, ["merge_fan_in=1"], "config: merge_fan_in must be a whole number from 2 to "
             "2147483647, not 1"),
            ("negative dense limit", good, ["dense_matrix_max_samples=-5"],
             "config: dense_matrix_max_samples must be a whole number from 0 to 2147483647, not -5"),
            ("Latin-1 sheet", (good + "S\xe9\tdata/S2/rna.bam\t\n").encode("latin-1"), [],
             "line 3: byte 0xe9 is not UTF-8 text"),
            ("gzipped sheet", gzip.compress(good.encode()), [], "is gzip-compressed"),
            ("missing normal", good, ["normal_junctions=['data/no.bed']"], "config: normal_junctions[0] data/no.bed does not exist"),
            ("annotation of another naming", good, ["annotation=data/renamed.gtf"],
             "config: annotation data/renamed.gtf names none of the sequences of the reference data/genome.fa: it "
             "names 1, 2, the reference chr1, chr2"),
        ]
        with open(os.path.join(state["local"], "data", "genes.gtf")) as gtf, \
                open(os.path.join(state["local"], "data", "renamed.gtf"), "w") as out:
            out.write(re.sub(r"^chr", "", gtf.read(), flags=re.M))
        for name, sheet, extra, message in cases:
            with self.subTest(name):
                with open(os.path.join(state["local"], "bad.tsv"), "wb") as out:
                    out.write(sheet if isinstance(sheet, bytes) else sheet.encode())
                run = snakemake(state["local"], "--cores", "1", config=["samples=bad.tsv", "outdir=bad", *extra])
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(message, run.stderr)
                self.assertIsNone(python_failure(run.stderr), run.stderr)
                self.assertProblemsAlone(run.stderr)
                self.assertFalse(os.path.exists(os.path.join(state["local"], "bad")))
        # An empty outdir, and config and sheet problems reported together.
        with open(os.path.join(state["local"], "bad.tsv"), "w") as out:
            out.write(good.replace("rna_bam", "rna_bma"))
        run = snakemake(state["local"], "--cores", "1", config=["samples=bad.tsv", "outdir="])
        self.assertIn("config: outdir must be a path, not empty", run.stderr)
        self.assertIn("missing column 'rna_bam' (is column 'rna_bma' meant to be it?)", run.stderr)
        self.assertIsNone(python_failure(run.stderr), run.stderr)

    def assertProblemsAlone(self, stderr):
        """The message is the list of problems, without Snakemake's wrapping
        (the exception's name, the file and line of the check, a traceback)."""
        self.assertTrue(stderr.startswith("quillmar workflow: the inputs are not usable:\n"), stderr)
        self.assertEqual([line for line in stderr.splitlines() if "WorkflowError" in line or " line " in line
                          and " in file " in line or line.startswith("  File ")], [], stderr)

    def test_a_run_directory_with_a_blank_is_refused(self):
        directory = os.path.join(state["tmp"].name, "dir with space \u2603 \u00e9")
        os.makedirs(directory)
        data = os.path.join(state["local"], "data")
        with open(os.path.join(directory, "config.yaml"), "w") as out:
            out.write("samples: %s\nreference: %s/genome.fa\nannotation: %s/genes.gtf\n"
                      % (os.path.join(state["local"], "samples.tsv"), data, data))
        run = snakemake(directory, "--cores", "1")
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("quillmar workflow: the inputs are not usable:\nthe directory the workflow runs in, %s, holds "
                      "' ': Snakemake passes that directory to the shell and to sbatch unquoted" % directory, run.stderr)
        self.assertProblemsAlone(run.stderr)
        self.assertFalse(os.path.exists(os.path.join(directory, "results")))

    def test_sheet_notes_and_warnings_are_logged_once(self):
        data = os.path.join(state["local"], "data")
        for suffix in ("", ".bai"):
            shutil.copy(os.path.join(data, "S2", "rna.bam" + suffix), os.path.join(data, "stale.bam" + suffix))
        os.utime(os.path.join(data, "stale.bam.bai"), (1, 1))
        with open(os.path.join(state["local"], "metadata.tsv"), "w") as out:
            out.write("sample\tcondition\trna_bam\tpurity\tdna_bam\n"
                      "S1\ttumour\tdata/S1/rna.bam\t0.7\tdata/S1/rna.bam\n"
                      "S3\tnormal\tdata/S3/rna.bam\tNA\t\n"
                      "S9\tnormal\tdata/S3/rna.bam\tNA\t\n"
                      "S2\ttumour\tdata/stale.bam\t0.4\t\n")
        run = snakemake(state["local"], "--cores", "1", "--dry-run", config=["samples=metadata.tsv", "outdir=meta"])
        self.assertEqual(run.returncode, 0, run.stderr)
        for line in ["sample sheet metadata.tsv: column(s) condition, purity not used by the workflow, ignored",
                     "warning: sample S1: rna_bam and dna_bam are the same file data/S1/rna.bam",
                     "warning: samples S3 and S9: the same alignments data/S3/rna.bam (rna_bam of S3 and rna_bam of S9)",
                     "warning: sample S2: the index data/stale.bam.bai is older than rna_bam data/stale.bam"]:
            with self.subTest(line):
                self.assertEqual((run.stdout + run.stderr).count(line), 1, run.stderr)

    def test_changes_rerun_what_they_affect(self):
        directory = state["local"]
        self.assertEqual(planned_jobs(snakemake(directory, "--cores", "1", "--dry-run")), {})
        with open(os.path.join(directory, "fewer_hits.yaml"), "w") as out:
            out.write("report:\n  top: 5\n")
        fewer = snakemake(directory, "--cores", "1", "--dry-run", configfiles=("config.yaml", "fewer_hits.yaml"))
        self.assertEqual(planned_jobs(fewer), {"sample_report_batch": 1, "cohort_report": 1}, fewer.stdout)
        rebuilt = os.path.join(state["tmp"].name, "rebuilt", "quillmar")
        os.makedirs(os.path.dirname(rebuilt), exist_ok=True)
        shutil.copy(os.path.join(BUILD, "quillmar"), rebuilt)
        again = snakemake(directory, "--cores", "1", "--dry-run", config=["quillmar=" + rebuilt])
        self.assertEqual(planned_jobs(again), EXPECTED_JOBS, again.stdout)

    def test_cram_is_decoded_with_the_reference(self):
        directory = state["local"]
        cram_dir = os.path.join(directory, "data", "cram")
        os.makedirs(cram_dir, exist_ok=True)
        # The FASTA the CRAM was written against is gone afterwards; only the
        # configuration's reference (the same sequences) can decode it.
        written_against = os.path.join(cram_dir, "gone.fa")
        shutil.copy(os.path.join(directory, "data", "genome.fa"), written_against)
        cram = os.path.join(cram_dir, "S1.rna.cram")
        subprocess.run(["samtools", "view", "-C", "-T", written_against, "-o", cram,
                        os.path.join(directory, "data", "S1", "rna.bam")], check=True)
        subprocess.run(["samtools", "index", cram], check=True)
        os.remove(written_against)
        with open(os.path.join(directory, "cram.tsv"), "w") as out:
            out.write("sample\trna_bam\nC1\tdata/cram/S1.rna.cram\n")
        # No look-up of the sequences by checksum, the network included.
        env = dict(os.environ, REF_PATH=os.path.join(cram_dir, "none", "%s"),
                   REF_CACHE=os.path.join(cram_dir, "none", "%s"))
        run = snakemake(directory, "--cores", "1", "cram/batches/samples/0.done", env=env,
                        config=["samples=cram.tsv", "outdir=cram"])
        self.assertEqual(run.returncode, 0, run.stderr[-3000:])
        with open(os.path.join(directory, "cram", "samples", "C1", "junctions.bed")) as got, \
                open(results("samples", "S1", "junctions.bed")) as expected:
            self.assertEqual(got.read(), expected.read())
        with open(os.path.join(directory, "cram", "samples", "C1", "logs", "junctions_extract.log")) as log:
            self.assertIn("\nReference fasta file: data/genome.fa\n", log.read())
        # A reference without one of the CRAM's sequences is refused before any job.
        short = os.path.join(cram_dir, "chr1_only.fa")
        shutil.copy(os.path.join(directory, "data", "genome.fa"), short)
        with open(os.path.join(directory, "data", "genome.fa.fai")) as fai, open(short + ".fai", "w") as out:
            out.write(fai.readline())
        refused = snakemake(directory, "--cores", "1", env=env,
                            config=["samples=cram.tsv", "outdir=cram_refused", "reference=data/cram/chr1_only.fa"])
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("sample C1: rna_bam data/cram/S1.rna.cram is a CRAM written against another reference than "
                      "data/cram/chr1_only.fa: its sequences chr2 (", refused.stderr)
        self.assertFalse(os.path.exists(os.path.join(directory, "cram_refused")))

    def test_interrupted_run_leaves_no_partial_file(self):
        directory = state["local"]
        # A binary that writes part of its output and then waits to be stopped.
        slow = os.path.join(state["tmp"].name, "slow", "quillmar")
        os.makedirs(os.path.dirname(slow), exist_ok=True)
        with open(slow, "w") as out:
            out.write('#!/bin/bash\nwhile [ $# -gt 0 ]; do [ "$1" = -o ] && out="$2"; shift; done\n'
                      'echo partial > "$out"\nexec sleep 120\n')
        os.chmod(slow, 0o755)
        part = os.path.join(directory, "interrupted", "samples", "S1", "junctions.bed.part")
        command = snakemake_command("--cores", "1", "interrupted/batches/samples/0.done",
                                    config=["quillmar=" + slow, "outdir=interrupted"])
        # Ctrl-C signals the terminal's whole foreground process group.
        # With Ctrl-C's default action, as in a terminal: a test run started
        # in the background of a non-interactive shell ignores SIGINT, and
        # the jobs' shells would inherit that.
        run = subprocess.Popen(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True, text=True,
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        try:
            for _ in range(600):
                if os.path.exists(part) or run.poll() is not None:
                    break
                time.sleep(0.1)
            self.assertTrue(os.path.exists(part), "the job never started")
            os.killpg(run.pid, signal.SIGINT)
            output, _ = run.communicate(timeout=120)
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
                run.wait()
        self.assertNotEqual(run.returncode, 0)
        left = [os.path.join(root, name) for root, _, names in os.walk(os.path.join(directory, "interrupted"))
                for name in names if name.endswith(".part") or name == "junctions.bed"]
        self.assertEqual(left, [], output)
        # The lock went with the run: the next one plans the job again.
        again = snakemake(directory, "--cores", "1", "--dry-run", "interrupted/batches/samples/0.done",
                          config=["quillmar=" + slow, "outdir=interrupted"])
        self.assertEqual(planned_jobs(again), {"sample_batch": 1}, again.stderr)


class BatchTest(unittest.TestCase):
    """The demo cohort in batches of 3 samples (S1-S3, S4-S6, S7-S8): the
    same outputs as one batch of 8; a changed input reruns its batch only;
    a failing sample is named with its log, its batch has no marker, and
    the next run redoes that batch."""

    def test_batches_resume_and_rerun_what_changed(self):
        directory = os.path.join(state["tmp"].name, "batches_of_3")
        make_cohort(directory)
        config = ["samples_per_job=3"]
        run = snakemake(directory, "--cores", "2", config=config)
        self.assertEqual(run.returncode, 0, run.stderr[-4000:])
        out = os.path.join(directory, "results")
        self.assertEqual(sorted(os.listdir(os.path.join(out, BATCHES, "samples"))),
                         ["0.done", "0.log", "1.done", "1.log", "2.done", "2.log"])
        with open(os.path.join(out, BATCHES, "samples", "2.done")) as marker:
            self.assertEqual(marker.read(), "S7\nS8\n")
        self.assertEqual(differing_files(results(), out, same_but_for_paths(state["local"], directory),
                                         ignore=[BATCHES]), [])

        # S5's alignments rewritten (the same reads, compressed otherwise:
        # Snakemake takes an input of unchanged bytes for unchanged): its
        # batch, then what reads it.
        bam = os.path.join(directory, "data", "S5", "rna.bam")
        for suffix in ("", ".bai"):
            shutil.copy2(bam + suffix, bam + suffix + ".original")
        subprocess.run(["samtools", "view", "-b", "-1", "-o", bam + ".new", bam], check=True)
        os.replace(bam + ".new", bam)
        subprocess.run(["samtools", "index", bam], check=True)
        changed = snakemake(directory, "--cores", "1", "--dry-run", config=config)
        self.assertEqual(planned_jobs(changed), dict(EXPECTED_JOBS, sample_batch=1, sample_report_batch=1,
                                                     retention_batch=3), changed.stdout)
        self.assertEqual(re.findall(r"output: (results/batches/samples/\d+\.done)", changed.stdout),
                         ["results/batches/samples/1.done"])

        # S5's alignments unreadable: the run names S5 and its log, keeps the
        # other batches' markers and the other samples of its batch run.
        with open(bam, "wb") as broken:
            broken.write(b"not a BAM")
        failed = snakemake(directory, "--cores", "1", config=config)
        self.assertNotEqual(failed.returncode, 0)
        log = "results/samples/S5/logs/junctions_extract.log"
        self.assertIn("sample S5: junctions_extract ended with status 1; its log: " + log, failed.stderr)
        with open(os.path.join(directory, log)) as text:
            self.assertTrue(text.read())
        self.assertEqual(sorted(name for name in os.listdir(os.path.join(out, BATCHES, "samples"))
                                if name.endswith(".done")), ["0.done", "2.done"])
        with open(os.path.join(out, BATCHES, "samples", "1.log")) as text:
            ran = re.findall(r"^(S\d) (\w+): ", text.read(), re.M)
        self.assertEqual([step for sample, step in ran if sample == "S5"], ["junctions_extract"])
        for sample in ("S4", "S6"):
            self.assertEqual([step for s, step in ran if s == sample][-1], "cis_splice_effects")
        self.assertEqual([name for root, _, names in os.walk(out) for name in names if name.endswith(".part")], [])

        # Repaired: the next run redoes S5's batch and what follows it, and
        # ends with the outputs of the run in one batch.
        for suffix in ("", ".bai"):
            os.replace(bam + suffix + ".original", bam + suffix)
        resumed = snakemake(directory, "--cores", "2", config=config)
        self.assertEqual(resumed.returncode, 0, resumed.stderr[-4000:])
        self.assertIn("rule sample_batch:", resumed.stdout + resumed.stderr)
        self.assertEqual(differing_files(results(), out, same_but_for_paths(state["local"], directory),
                                         ignore=[BATCHES]), [])


class CohortMatrixMergeTest(unittest.TestCase):
    """The cohort matrix merged again from the local run's intron tables,
    with other merge settings: the tree of partial merges that a small fan-in
    makes, and a cohort too large to keep the dense matrix."""

    MATRIX = ["junction_counts.mtx.gz", "junctions.tsv.gz", "junctions.tsv.gz.tbi", "samples.tsv"]
    DENSE = ["junction_counts.tsv.gz", "junction_counts.tsv.gz.tbi"]

    def remerge(self, name, config):
        """A copy of the local run without its cohort tables, whose matrix and
        association are made again with `config`: (directory, dry run, run)."""
        directory = os.path.join(state["tmp"].name, name)
        shutil.copytree(state["local"], directory, symlinks=True)
        shutil.rmtree(os.path.join(directory, "results", "cohort"))
        targets = ["results/cohort/" + name for name in self.MATRIX + ["variant_junctions.tsv"]]
        planned = snakemake(directory, "--cores", "1", "--dry-run", *targets, config=config)
        run = snakemake(directory, "--cores", "4", *targets, config=config)
        self.assertEqual(run.returncode, 0, run.stderr[-4000:])
        return directory, planned, run

    def assertSameCohortFiles(self, directory, names):
        for name in names:
            with self.subTest(name):
                self.assertTrue(filecmp.cmp(results("cohort", name), os.path.join(directory, "results", "cohort", name),
                                            shallow=False))

    def test_every_output_the_same_whatever_the_fan_in(self):
        # 8 samples by 2: 4 groups of samples, 2 of those groups, then the final merge of 2.
        directory, planned, _ = self.remerge("fan_in_2", ["merge_fan_in=2"])
        self.assertEqual(planned_jobs(planned), {"junction_partial_merge": 6, "junction_matrix": 1,
                                                 "variant_junctions": 1}, planned.stdout)
        self.assertSameCohortFiles(directory, self.MATRIX + self.DENSE + ["variant_junctions.tsv"])
        with open(results("cohort", "samples.tsv")) as listed:
            self.assertEqual(listed.read().split("\n"), ["sample"] + SAMPLES + [""])
        # The partial merges are temporary: none is left once the matrix is there.
        self.assertFalse(os.path.exists(os.path.join(directory, "results", "cohort", "merge")))
        self.assertEqual([n for n in os.listdir(os.path.join(directory, "results", "cohort"))
                          if n.endswith((".inputs", ".part"))], [])

    def test_the_review_page_counts_what_the_association_tested_whatever_the_extraction_region(self):
        """Each sample's junctions.bed made for chr1 only, and no dense
        matrix: the cohort page's chr2 top pair still shows its carriers'
        reads, those of the sparse matrix the association tested (the
        table's carrier reads)."""
        directory = os.path.join(state["tmp"].name, "region")
        shutil.copytree(state["local"], directory, symlinks=True)
        # Above the dense limit: the sparse matrix is the only one.
        for name in self.DENSE:
            os.remove(os.path.join(directory, "results", "cohort", name))
        run = snakemake(directory, "--cores", "4", "results/cohort/report.html",
                        config=["junctions_extract={region: chr1}", "dense_matrix_max_samples=1"])
        self.assertEqual(run.returncode, 0, run.stderr[-4000:])
        with open(os.path.join(directory, "results", "samples", "S3", "junctions.bed")) as bed:
            self.assertFalse([line for line in bed if line.startswith("chr2\t")])
        with open(os.path.join(directory, "results", "cohort", "report.html"), encoding="utf-8") as page:
            data = json.loads(re.search(r'<script type="application/json" id="report-data">(.*?)</script>',
                                        page.read(), re.S).group(1))
        number = next(n for n, view in enumerate(data["views"]) if view["title"] == "chr2:3202 T>A chr2:3151-4000")
        carriers = next(g for g in data["plots"][number]["groups"] if g["role"] == "carrier")
        self.assertEqual(sum(reads for _, reads, _ in carriers["dots"]), 18)   # the table's carrier_reads
        self.assertRegex(data["views"][number]["evidence"], r"carriers: S\d [1-9]\d*/\d+, S\d [1-9]\d*/\d+;")

    def test_a_reference_past_the_tbi_limit_gets_csi_indexes(self):
        """A reference with a sequence longer than a .tbi addresses: the merge
        writes CSI indexes, and the workflow expects those, not the .tbi."""
        directory = os.path.join(state["tmp"].name, "long_sequence")
        shutil.copytree(state["local"], directory, symlinks=True)
        shutil.rmtree(os.path.join(directory, "results", "cohort"))
        with open(os.path.join(directory, "config.yaml")) as config:
            reference = re.search(r"^reference:\s*(\S+)", config.read(), re.M).group(1).strip("\"'")
        fai = os.path.join(directory, reference + ".fai")
        with open(fai) as index:
            text = index.read()
        os.remove(fai)   # a copy of its own, whatever the copy linked
        with open(fai, "w") as index:
            index.write(text + "chrLong\t600000000\t999999\t60\t61\n")
        targets = ["results/cohort/" + name for name in ("junctions.tsv.gz.csi", "junction_counts.tsv.gz.csi")]
        run = snakemake(directory, "--cores", "4", *targets)
        self.assertEqual(run.returncode, 0, run.stderr[-4000:])
        kept = os.listdir(os.path.join(directory, "results", "cohort"))
        self.assertEqual(sorted(name for name in kept if name.endswith((".csi", ".tbi"))),
                         ["junction_counts.tsv.gz.csi", "junctions.tsv.gz.csi"])
        for name in ("junctions.tsv.gz", "junction_counts.tsv.gz"):
            with self.subTest(name):
                self.assertTrue(filecmp.cmp(results("cohort", name), os.path.join(directory, "results", "cohort", name),
                                            shallow=False))

    def test_a_cohort_above_the_dense_limit_keeps_the_sparse_matrix_only(self):
        directory, _, _ = self.remerge("sparse_only", ["dense_matrix_max_samples=7"])
        kept = os.listdir(os.path.join(directory, "results", "cohort"))
        self.assertEqual([name for name in self.DENSE if name in kept], [])
        self.assertSameCohortFiles(directory, self.MATRIX + ["variant_junctions.tsv"])


class OneBaseAnchorTest(unittest.TestCase):
    """A carrier whose only read of a novel junction has a 1-base anchor
    (100M49785N1M): cis-splice-effects reports it with that read, and the
    association must count the same read, although junctions.bed (-a 8)
    leaves the junction out. A panel of normals is configured too."""

    @classmethod
    def setUpClass(cls):
        cls.dir = os.path.join(state["tmp"].name, "anchor")
        os.makedirs(os.path.join(cls.dir, "data"))
        bases = "ACGT"
        seed = 12345
        genome = []
        for _ in range(52000):
            seed = (seed * 1103515245 + 12345) % 2 ** 31
            genome.append(bases[seed >> 16 & 3])
        genome = "".join(genome)
        cls.write("data/genome.fa", ">chr1\n" + "\n".join(genome[i:i + 60] for i in range(0, len(genome), 60)) + "\n")
        # One transcript, exons 901-1100 and 50881-51100; the carrier's read
        # joins the donor to 50886, five bases past the annotated acceptor.
        cls.write("data/genes.gtf", "".join(
            'chr1\ttest\texon\t%d\t%d\t.\t+\t.\tgene_id "G1"; transcript_id "T1"; gene_name "G1";\n' % exon
            for exon in ((901, 1100), (50881, 51100))))

        def read(name, pos, cigar, blocks):
            sequence = "".join(genome[start - 1:start - 1 + length] for start, length in blocks)
            return "\t".join([name, "0", "chr1", str(pos), "60", cigar, "*", "0", "0", sequence, "I" * len(sequence),
                              "XS:A:+"])

        canonical = [read("c%d" % i, 1051 + i, "%dM49780N%dM" % (50 - i, 50 + i), [(1051 + i, 50 - i), (50881, 50 + i)])
                     for i in range(5)]
        one_base = read("lone", 1001, "100M49785N1M", [(1001, 100), (50886, 1)])
        header = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:52000\n"
        cls.write("data/carrier.sam", header + "\n".join([one_base] + canonical) + "\n")
        cls.write("data/other.sam", header + "\n".join(canonical) + "\n")
        ref = genome[1100]
        alt = "A" if ref != "A" else "C"
        other_alt = "G" if ref != "G" else "T"
        vcf = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
        cls.write("data/carrier.vcf", vcf + "chr1\t1101\t.\t%s\t%s\t50\tPASS\t.\n" % (ref, alt))
        cls.write("data/other.vcf", vcf + "chr1\t1101\t.\t%s\t%s\t50\tPASS\t.\n" % (ref, other_alt))
        cls.write("samples.tsv", "sample\trna_bam\tvariants\ncarrier\tdata/carrier.bam\tdata/carrier.vcf\n"
                  "other\tdata/other.bam\tdata/other.vcf\n")
        # A panel of two normals, one of which has the carrier's junction.
        cls.write("data/normal1.bed", "chr1\t1000\t50886\tJUNC00000001\t2\t+\t1000\t50886\t255,0,0\t2\t100,1\t0,49885\n")
        cls.write("data/normal2.bed", "")
        # Two samples above dense_matrix_max_samples: the cohort has the
        # sparse matrix only, which its review page must read.
        cls.write("config.yaml", "samples: samples.tsv\nreference: data/genome.fa\nannotation: data/genes.gtf\n"
                  "normal_junctions: [data/normal1.bed, data/normal2.bed]\ndense_matrix_max_samples: 1\n")
        fixture = os.path.join(BUILD, "tests", "quillmar_fixture")
        for name in ("carrier", "other"):
            subprocess.run([fixture, "bam", os.path.join(cls.dir, "data", name + ".sam"),
                            os.path.join(cls.dir, "data", name + ".bam")], check=True)
        subprocess.run([fixture, "fasta-index", os.path.join(cls.dir, "data", "genome.fa")], check=True)
        run = snakemake(cls.dir, "--cores", "2", "results/cohort/variant_junctions.tsv",
                        "results/batches/samples/0.done", "results/cohort/report.html")
        if run.returncode != 0:
            raise AssertionError("workflow run failed:\n" + run.stderr[-4000:])

    @classmethod
    def write(cls, name, text):
        with open(os.path.join(cls.dir, name), "w") as out:
            out.write(text)

    def test_the_association_counts_the_reads_the_carrier_reports(self):
        out = os.path.join(self.dir, "results")
        cis = read_table(os.path.join(out, "samples", "carrier", "cis_splice_effects.tsv"))
        reported = [dict(zip(cis[0], row)) for row in cis[1:]]
        self.assertEqual([(r["start"], r["end"], r["score"]) for r in reported], [("1100", "50886", "1")])
        bed = read_table(os.path.join(out, "samples", "carrier", "junctions.bed"))
        self.assertEqual([(int(r[1]) + int(r[10].split(",")[0]), int(r[1]) + int(r[11].split(",")[1])) for r in bed],
                         [(1100, 50880)])
        table = read_table(os.path.join(out, "cohort", "variant_junctions.tsv"))
        rows = [dict(zip(table[0], row)) for row in table[1:]]
        self.assertEqual([(r["intron_start"], r["intron_end"], r["carriers"], r["carrier_reads"],
                           r["carrier_mean_usage"], r["non_carrier_mean_usage"], r["delta_usage"], r["in_normals"])
                          for r in rows],
                         [("1100", "50885", "1", "1", "0.166667", "0", "0.166667", "1")])

    def test_the_review_page_shows_the_counts_the_association_tested(self):
        """The junction.bed leaves the carrier's read out and there is no
        dense matrix: the page's note and strip plot still show the read the
        association counted, out of the same denominator."""
        self.assertFalse(os.path.exists(os.path.join(self.dir, "results", "cohort", "junction_counts.tsv.gz")))
        with open(os.path.join(self.dir, "results", "cohort", "report.html"), encoding="utf-8") as page:
            text = page.read()
        data = json.loads(re.search(r'<script type="application/json" id="report-data">(.*?)</script>', text,
                                    re.S).group(1))
        view = next(v for v in data["views"] if v["title"].endswith("chr1:1101-50885"))
        plot = data["plots"][data["views"].index(view)]
        carriers = next(group for group in plot["groups"] if group["role"] == "carrier")
        self.assertEqual([entry[1:] for entry in carriers["dots"]], [[1, 6]])   # usage 1/6 = 0.166667
        self.assertIn("carriers: carrier 1/6", view["evidence"])


class SlurmRunTest(unittest.TestCase):
    """The same workflow with the SLURM profile, every job but the local
    rules through sbatch: packed as the default packs them (the whole small
    cohort one batch) and a sample a batch."""

    def setUp(self):
        reason = slurm_unavailable()
        if reason:
            print("\nSLURM test skipped: " + reason, file=sys.stderr)
            self.skipTest(reason)

    def test_slurm_runs_packed_and_unpacked_match_local(self):
        cluster = os.path.join(state["tmp"].name, "cluster")
        script = os.path.join(HERE, "slurm_cluster.sh")
        started = subprocess.run(["bash", script, "start", cluster], capture_output=True, text=True)
        runs = {}
        try:
            self.assertEqual(started.returncode, 0, started.stderr)
            # Snakemake's SLURM support reads USER, which a CI environment may
            # lack: the workflow sets it.
            env = {name: value for name, value in os.environ.items() if name != "USER"}
            env["SLURM_CONF"] = started.stdout.strip()
            for name, config in (("packed", []), ("unpacked", ["samples_per_job=1"])):
                directory = os.path.join(state["tmp"].name, "slurm_" + name)
                make_cohort(directory)
                run = snakemake(directory, "--profile", os.path.join(REPO, "workflow", "profiles", "slurm"), env=env,
                                config=config)
                self.assertEqual(run.returncode, 0, run.stderr[-4000:])
                runs[name] = directory
            with open(os.path.join(cluster, "jobcomp.log")) as log:
                jobs = [dict(field.split("=", 1) for field in line.split() if "=" in field)
                        for line in log if "Name=snakejob_" in line]
        finally:
            subprocess.run(["bash", script, "stop", cluster])
        self.assertTrue(all(job["JobState"] == "COMPLETED" for job in jobs), jobs)
        # A batch's commands and its reports share a submission (group
        # `samples`, named by the group and a random id); its retention
        # counts are one of their own. Their commands, as they are packed.
        grouped = sum(EXPECTED_COMMANDS.values()) - EXPECTED_COMMANDS["junctions_retention"]
        retention = EXPECTED_COMMANDS["junctions_retention"]
        # Submissions per kind: the default packs the whole cohort into one
        # batch; one sample a batch makes a submission of each sample.
        expected = {"packed": (1, 1), "unpacked": (len(SAMPLES), len(WITH_VARIANTS))}
        for name, directory in runs.items():
            with self.subTest(name):
                submitted = [job for job in jobs if job["WorkDir"] == directory]
                packs = collections.defaultdict(list)
                for job in submitted:
                    found = re.match(r"snakejob_(samples)_[0-9a-f-]{36}$", job["Name"])
                    packs[found.group(1) if found else re.match(r"snakejob_(.+)_\d+$", job["Name"]).group(1)].append(job)
                self.assertEqual({rule: len(found) for rule, found in packs.items()},
                                 {"samples": expected[name][0], "retention_batch": expected[name][1],
                                  "junction_matrix": 1, "variant_junctions": 1, "variant_retention": 1,
                                  "cohort_report": 1})
                if name == "packed":
                    self.assertLessEqual(len(submitted), len(SAMPLES) / 25 + 10)
                # A batch runs its commands one after another, so it asks for
                # one CPU, the memory of its largest command (the sample
                # report's 1,000 MB, the retention count's 300) and the sum
                # of its commands' times (10 minutes each for these small
                # inputs). A sample without variants has no report and asks
                # for less memory.
                for group, commands, memory in (("samples", grouped, "1000M"), ("retention_batch", retention, "300M")):
                    requests = {(job["ProcCnt"], re.search(r"mem=(\w+)", job["Tres"]).group(1))
                                for job in packs[group]}
                    if name == "packed" or group == "retention_batch":
                        self.assertEqual(requests, {("1", memory)})
                    else:
                        self.assertEqual({cpus for cpus, _ in requests}, {"1"})
                    self.assertEqual(sum(int(job["TimeLimit"]) for job in packs[group]), 10 * commands)
                self.assertEqual(differing_files(results(), os.path.join(directory, "results"),
                                                 same_but_for_paths(state["local"], directory), ignore=[BATCHES]), [])
                self.assertEqual(collections.Counter(step for _, step, _ in batch_commands(
                    os.path.join(directory, "results"))), EXPECTED_COMMANDS)


def same_but_for_paths(left_directory, right_directory):
    """Compares two review pages, which name their inputs by absolute path
    (the IGV batch text), as the same once the run directories are."""
    def same(left, right):
        with open(left, "rb") as page, open(right, "rb") as other:
            return page.read() == other.read().replace(right_directory.encode(), left_directory.encode())
    return same


def differing_files(left, right, same_page=None, ignore=()):
    """Files present on one side only or differing, recursively, but for the
    names in `ignore` (at any depth); pages (report.html) are compared by
    `same_page` when it is given."""
    found = []
    compared = filecmp.dircmp(left, right, ignore=list(ignore) or None)
    stack = [("", compared)]
    while stack:
        prefix, here = stack.pop()
        found += [os.path.join(prefix, name) for name in here.left_only + here.right_only + here.funny_files]
        _, mismatch, errors = filecmp.cmpfiles(os.path.join(left, prefix), os.path.join(right, prefix),
                                               here.common_files, shallow=False)
        if same_page:
            mismatch = [name for name in mismatch
                        if not (name.endswith(".html") and same_page(os.path.join(left, prefix, name),
                                                                     os.path.join(right, prefix, name)))]
        found += [os.path.join(prefix, name) for name in mismatch + errors]
        stack += [(os.path.join(prefix, name), sub) for name, sub in here.subdirs.items()]
    return sorted(found)


def slurm_unavailable():
    """Why the SLURM test cannot run here, or None. Missing packages are
    installed first; only when that fails is the test skipped."""
    tools = ("slurmctld", "slurmd", "munged", "sbatch")
    if all(shutil.which(tool) or os.path.exists("/usr/sbin/" + tool) for tool in tools):
        return None if os.geteuid() == 0 else "the one-node cluster needs root"
    install = ["apt-get", "install", "-y", "-qq", "slurm-wlm", "munge"]
    if os.geteuid() != 0:
        install = ["sudo", "-n"] + install
    try:
        done = subprocess.run(install, capture_output=True, text=True,
                              env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    except OSError as error:
        return "slurm-wlm and munge are not installed and cannot be installed (%s)" % error
    if done.returncode != 0:
        return "slurm-wlm and munge are not installed and cannot be installed: " + done.stderr.strip()[-300:]
    return None if os.geteuid() == 0 else "the one-node cluster needs root"


if __name__ == "__main__":
    unittest.main()
