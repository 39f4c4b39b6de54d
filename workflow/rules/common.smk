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


# Under a cluster, the jobs of one sample that follow each other without a
# cohort step between them go in one submission (a group job; a local run
# ignores groups): the extraction, annotation, variant and report chain, and
# the extraction for the cohort tables with its intron table, two chains that
# do not depend on each other. Each sample's retention counts, which wait for
# the cohort's splice sites, are a group of their own. Snakemake packs the
# chains of samples_per_job samples into one submission ("group components";
# a --group-components on the command line has the last word), so that the
# number of submissions, which Snakemake 7 polls one job at a time, stays
# small: N / samples_per_job of each group for N samples.
SAMPLE_GROUP = "samples"
RETENTION_GROUP = "retention"
SAMPLES_PER_JOB = int(config["samples_per_job"])
workflow.group_components.setdefault(SAMPLE_GROUP, 2 * SAMPLES_PER_JOB)
workflow.group_components.setdefault(RETENTION_GROUP, SAMPLES_PER_JOB)


def sample_path(name):
    return OUT + "/samples/{sample}/" + name


def sample_log(step):
    return OUT + "/samples/{sample}/logs/" + step + ".log"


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


def mem_mb(base, per_mb, *sources):
    """Memory sized from the job's sources; the base leaves room for the
    Snakemake process that a cluster job runs around the command."""
    return lambda wc: int(base + per_mb * source_mb(wc.get("sample"), sources))


# A packed submission asks for the sum of its jobs' times, and partitions
# refuse a request past their limit: 64 large samples at their estimates
# would ask for weeks. Each job of a pack asks for no more than its share of
# max_job_hours (the estimates are padded for a submission of a job alone,
# far above what a job takes beside others).
MAX_JOB_MINUTES = 60 * int(config["max_job_hours"])
CHAINS_PER_SAMPLE = {SAMPLE_GROUP: 2, RETENTION_GROUP: 1}


@functools.lru_cache(maxsize=None)
def group_jobs_per_submission(group):
    """The most jobs one submission of the group holds; read once the rules
    are all defined (at the first job)."""
    rules = sum(1 for rule in workflow.rules if rule.group == group)
    samples = len(WITH_VARIANTS) if group == RETENTION_GROUP else len(SAMPLE_NAMES)
    return jobs_per_submission(rules, workflow.group_components[group], CHAINS_PER_SAMPLE[group], samples)


def runtime(base, per_mb, *sources, group=SAMPLE_GROUP):
    """Minutes, sized from the job's sources, within the job's share of
    max_job_hours in a submission of its group."""
    return lambda wc: packed_minutes(base + per_mb * source_mb(wc.get("sample"), sources), MAX_JOB_MINUTES,
                                     group_jobs_per_submission(group))


def cohort_mb(base, per_sample):
    """Memory of a cohort step: its inputs are streamed, so it grows with
    the number of samples (one open table each), not with their size."""
    return int(base + per_sample * len(SAMPLE_NAMES))


# How every rule starts the binary: it takes its thread count from
# QUILLMAR_THREADS, set from the rule's threads. Rules write under a
# temporary name and move it into place once the command has ended well, so
# an interrupted job never leaves a complete-looking file.
RUN_QUILLMAR = "QUILLMAR_THREADS={threads} " + shlex.quote(QUILLMAR)


def atomically(command, *outputs):
    """The shell text that runs a command writing each output (named as in
    the rule: "output", "output.table") to its name + ".part", then moves
    them into place. The partial files go however the shell ends: on a
    failure and on a signal (Ctrl-C reaches the job's shell and the command
    together; SLURM's scancel and time limit send TERM), which would
    otherwise end the shell before any cleanup of its own."""
    parts = " ".join("{%s:q}.part" % name for name in outputs)
    moves = " && ".join("mv {%s:q}.part {%s:q}" % (name, name) for name in outputs)
    return ("remove_parts() {{ rm -f " + parts + "; }}; trap remove_parts EXIT; trap 'exit 1' INT TERM HUP; "
            + command + " && " + moves)
RUN_COHORT = "PYTHONPATH=" + shlex.quote(SCRIPTS) + " " + shlex.quote(PYTHON) + " -m cohort"


# Everything `rule all` asks for; later rule files add their targets here.
TARGETS = (
    expand(sample_path("junctions.annotated.tsv"), sample=SAMPLE_NAMES)
    + expand(sample_path("variants.annotated.vcf"), sample=WITH_VARIANTS)
    + expand(sample_path("cis_splice_effects.tsv"), sample=WITH_VARIANTS)
    + expand(sample_path("cis_ase.vcf"), sample=WITH_ASE)
    + [cohort_path("variant_junctions.tsv")]
)
