# Configuration, sample sheet and the helpers every rule file uses. Everything
# here is checked while the workflow is read, before any job runs.

REPOSITORY = os.path.dirname(os.path.abspath(workflow.basedir))
PYTHON = sys.executable
SCRIPTS = os.path.join(workflow.basedir, "scripts")

# Snakemake's SLURM executor reads USER to look up the account; a shell
# without it (a container, cron, a CI runner) would stop at the first
# submission with a KeyError.
if "USER" not in os.environ:
    try:
        os.environ["USER"] = pwd.getpwuid(os.getuid()).pw_name
    except KeyError:
        pass

# The first reading of the workflow checks everything and says what may be a
# mistake; a cluster job reads it again and repeats only the checks it needs.
FIRST_READING = workflow.mode == Mode.default
try:
    INPUTS = check_inputs(config, REPOSITORY, thorough=FIRST_READING)
except SheetError as error:
    # Snakemake would report an exception raised here as its own failure, with
    # this file's name and line and a traceback around the user's problems;
    # nothing has started yet (no lock, no log file), so the run ends here.
    sys.stderr.write("quillmar workflow: the inputs are not usable:\n" + str(error) + "\n")
    sys.stderr.flush()
    os._exit(1)
config.update(INPUTS.config)
if FIRST_READING:
    for note in INPUTS.notes:
        logger.info("quillmar workflow: " + note)
    for warning in INPUTS.warnings:
        logger.warning("quillmar workflow: warning: " + warning)

OUT = os.path.normpath(config["outdir"])
QUILLMAR = config["quillmar"]
REFERENCE = config["reference"]
ANNOTATION = config["annotation"]
POLYMORPHISMS = config["polymorphisms"] or None
SAMPLE_LIST = INPUTS.sheet.samples
SAMPLES = {row["sample"]: row for row in SAMPLE_LIST}
SAMPLE_NAMES = [row["sample"] for row in SAMPLE_LIST]
WITH_VARIANTS = [s for s in SAMPLE_NAMES if SAMPLES[s]["variants"]]
WITH_ASE = [s for s in WITH_VARIANTS if SAMPLES[s]["dna_bam"] and POLYMORPHISMS]
# Samples whose RNA alignments are CRAM: `junctions extract` needs the
# reference for them (the other commands take it anyway).
RNA_CRAM = {s for s in SAMPLE_NAMES if is_cram(SAMPLES[s]["rna_bam"])}

linear_toposort()
lean_named_lists()

# The sample wildcard takes any name the sheet's schema allows, not a list of
# the sheet's names: Snakemake matches every path of the plan against it,
# and an alternation of every name would make planning grow with the square
# of the cohort. The sheet's names are checked against the same pattern.
wildcard_constraints:
    sample=load_schema("samples")["properties"]["sample"]["pattern"].lstrip("^").rstrip("$")


# The per-sample commands run in batches: the sheet's samples in consecutive
# batches of samples_per_job, one Snakemake job a batch for each of three
# chains (cohort/batches.py says why): sample_batch runs each sample's
# commands up to the cohort steps, sample_report_batch its report and
# retention_batch its retention counts, which wait for the cohort's splice
# sites. A job's output is the batch's marker, written once all of its
# samples ended well; the per-sample files keep their paths, and the steps
# after a batch depend on its marker. Under a cluster, a batch's commands
# and its reports share one submission (group `samples`), so that the
# number of submissions, which Snakemake 7 polls one job at a time, stays
# small: N / samples_per_job of each kind for N samples.
SAMPLE_GROUP = "samples"
SAMPLES_PER_JOB = int(config["samples_per_job"])
BATCHES = batches(SAMPLE_NAMES, SAMPLES_PER_JOB)
BATCH_NUMBERS = range(len(BATCHES))
WITH_VARIANTS_SET = set(WITH_VARIANTS)
WITH_ASE_SET = set(WITH_ASE)

wildcard_constraints:
    batch=r"\d+",


def batch_samples(wildcards, among=None):
    """The samples of the job's batch, those of `among` only when given."""
    names = BATCHES[int(wildcards.batch)]
    return names if among is None else [name for name in names if name in among]


def batch_marker(chain, number="{batch}"):
    return OUT + "/batches/" + chain + "/" + str(number) + ".done"


def batch_log(chain):
    return OUT + "/batches/" + chain + "/{batch}.log"


def batches_with(chain, among=None):
    """The markers of the chain's batches, of those holding a sample of
    `among` only when given."""
    return [batch_marker(chain, number) for number in BATCH_NUMBERS
            if among is None or any(name in among for name in BATCHES[number])]


def batch_sources(wildcards, columns, among=None):
    """The sheet's files of the batch's samples (`columns` of each), the
    inputs whose change reruns the batch."""
    return [SAMPLES[name][column] for name in batch_samples(wildcards, among) for column in columns
            if SAMPLES[name][column]]


def batch_threads(among=None):
    """The threads of a batch job, the samples it runs at once: locally its
    samples (of `among` only when given), which Snakemake lowers to
    --cores; under a cluster one, a submission running its commands one
    after another on one CPU."""
    return lambda wildcards: max(1, len(batch_samples(wildcards, among))) if workflow.run_local else 1


def sample_file(sample, name):
    return OUT + "/samples/" + sample + "/" + name


def sample_log(sample, step):
    return OUT + "/samples/" + sample + "/logs/" + step + ".log"


def cohort_path(name):
    return OUT + "/cohort/" + name


def source_mb(sample, sources):
    """Size in MB of a job's source files: sample sheet columns of the job's
    sample (rna_bam, dna_bam, variants) and shared inputs (annotation,
    polymorphisms). Files made by earlier jobs do not exist yet when the
    resources are set, so a job is sized from the inputs they derive from."""
    total = 0
    for source in sources:
        if source in ("annotation", "polymorphisms", "reference"):
            path = config.get(source)
        else:
            path = SAMPLES[sample][source] if sample else None
        if path and os.path.exists(path):
            total += os.path.getsize(path)
    return total / 1e6


class Estimate:
    """The memory (MB) and time (minutes) of one command, sized from its
    sources: sample sheet columns of its sample and shared inputs (see
    source_mb). The memory's base leaves room for the Snakemake process that
    a cluster job runs around the commands."""

    def __init__(self, mem_base, mem_per_mb, mem_sources, minutes_base, minutes_per_mb, minutes_sources):
        self.mem = (mem_base, mem_per_mb, mem_sources)
        self.minutes = (minutes_base, minutes_per_mb, minutes_sources)

    @staticmethod
    def sized(figures, sample):
        base, per_mb, sources = figures
        return base + per_mb * source_mb(sample, sources)

    def mem_mb(self, sample):
        return self.sized(self.mem, sample)

    def runtime(self, sample):
        return self.sized(self.minutes, sample)


# A batch job asks for the sum of its commands' times, and partitions refuse
# a request past their limit: 64 large samples at their estimates would ask
# for weeks. Each command asks for no more than its share of max_job_hours in
# a full submission (the estimates are padded for a command alone, far above
# what it takes beside others).
MAX_JOB_MINUTES = 60 * int(config["max_job_hours"])


def batch_resources(estimates_of, among=None, steps_per_sample=None):
    """mem_mb and runtime of a batch job: `estimates_of(sample)` lists the
    Estimates of a sample's commands. Its samples run `threads` at once,
    each command one after another: the memory of the largest command times
    the threads, the sum of the commands' times (each within its share)
    divided among the threads."""
    def commands(wildcards):
        return [(name, estimate) for name in batch_samples(wildcards, among) for estimate in estimates_of(name)]

    def share():
        samples = len(SAMPLE_NAMES) if among is None else len(among)
        return steps_per_submission(steps_per_sample, SAMPLES_PER_JOB, samples)

    def mem(wildcards, threads):
        return int(threads * max([estimate.mem_mb(name) for name, estimate in commands(wildcards)], default=300))

    def runtime(wildcards, threads):
        total = sum(packed_minutes(estimate.runtime(name), MAX_JOB_MINUTES, share())
                    for name, estimate in commands(wildcards))
        return max(1, -(-total // threads))

    return {"mem_mb": mem, "runtime": runtime}


def cohort_mb(base, per_sample):
    """Memory of a cohort step: its inputs are streamed, so it grows with
    the number of samples (one open table each), not with their size."""
    return int(base + per_sample * len(SAMPLE_NAMES))


# How every command starts the binary: it takes its thread count from
# QUILLMAR_THREADS, one for each command of a batch (a batch's parallelism
# is its samples). Commands write under a temporary name and move it into
# place once the command has ended well (atomic_command in cohort/batches.py),
# so an interrupted command never leaves a complete-looking file.
RUN_QUILLMAR = "QUILLMAR_THREADS={threads} " + shlex.quote(QUILLMAR)
QUILLMAR_COMMAND = "QUILLMAR_THREADS=1 " + shlex.quote(QUILLMAR)
q = shlex.quote


def run_batch(plan_of, samples, threads, log, marker):
    """A batch job's work: each sample's Steps (`plan_of(sample)`), then the
    batch's marker. The batch's log lists each command and each failed
    sample with its step's log; a failure ends the job with that list."""
    with open(log, "w") as journal:
        try:
            BatchRunner(threads, journal).run((name, plan_of(name)) for name in samples)
        except BatchFailed as failed:
            raise WorkflowError(str(failed) + "\n(the batch's log: %s)" % log) from None
    write_marker(marker, samples)


RUN_COHORT = "PYTHONPATH=" + shlex.quote(SCRIPTS) + " " + shlex.quote(PYTHON) + " -m cohort"


# Everything `rule all` asks for; later rule files add their targets here.
TARGETS = batches_with("samples") + [cohort_path("variant_junctions.tsv")]
