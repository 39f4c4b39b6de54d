# The cohort tables: every sample's introns merged into one matrix, and the
# variant-junction pairs tested across carriers and non-carriers.

from cohort.merge_tree import merge_levels, write_input_list

# Checked with the rest of the configuration: a list of existing files.
NORMALS = list(config["normal_junctions"] or [])
# Checked with the sheet: columns of it. The cohort tests adjust for them.
COVARIATES = list(config.get("covariates") or [])
COVARIATE_OPTIONS = (" --sheet " + shlex.quote(config["samples"]) +
                     "".join(" --covariate " + shlex.quote(name) for name in COVARIATES)) if COVARIATES else ""

# Each sample's junctions keyed by intron, the matrix's input: the last
# command of the extraction for the cohort tables (run in the sample's batch;
# the table is written under a temporary name and moved into place).
INTRON_ESTIMATE = Estimate(300, 0.1, ("rna_bam",), 10, 0.01, ("rna_bam",))


def intron_step(sample):
    output = sample_file(sample, "introns.tsv")
    log = sample_log(sample, "intron_table")
    command = (RUN_COHORT + " introns %s %s %s 2> %s"
               % (q(sample_file(sample, "junctions.all_anchors.annotated.tsv")), q(REFERENCE + ".fai"), q(output),
                  q(log)))
    return Step("intron_table", command, (output,), log)


# The matrix merge: `junctions merge` on the intron tables, as a tree of
# partial merges when the cohort has more samples than one merge may open
# (merge_fan_in); the outputs have the same bytes however it is grouped.
MERGE_FAN_IN = int(config["merge_fan_in"])
MERGE_LEVELS = merge_levels(len(SAMPLE_NAMES), MERGE_FAN_IN)
# The dense matrix is written for cohorts of at most dense_matrix_max_samples;
# the association reads the sparse one, which every cohort has.
KEEP_DENSE = len(SAMPLE_NAMES) <= int(config["dense_matrix_max_samples"])
DENSE_MATRIX = cohort_path("junction_counts.tsv.gz")
# The merge indexes its tables with a CSI rather than a .tbi when the
# reference has a sequence longer than a .tbi addresses (2^29 bases).
MATRIX_INDEX = ".csi" if max(fai_lengths(REFERENCE).values(), default=0) > 2 ** 29 else ".tbi"
SPARSE_MATRIX = [cohort_path(name) for name in
                 ("junction_counts.mtx.gz", "junctions.tsv.gz", "junctions.tsv.gz" + MATRIX_INDEX, "samples.tsv")]

wildcard_constraints:
    level=r"\d+",
    group=r"\d+",


def partial_merge_path(level, group):
    return cohort_path("merge/level%d/group%d.gz" % (level, group))


def merge_entries(level, indices):
    """The inputs of a merge at `level` (0 for the samples): (sample, intron
    table) pairs or the paths of the partial merges of the level below."""
    if level == 0:
        return [(SAMPLE_NAMES[i], sample_file(SAMPLE_NAMES[i], "introns.tsv")) for i in indices]
    return [partial_merge_path(level, i) for i in indices]


def merge_input_files(level, indices):
    """What a merge at `level` waits for: the markers of the batches of its
    samples (their intron tables are no job's outputs), or the partial
    merges of the level below."""
    if level == 0:
        return [batch_marker("samples", number) for number in sorted({i // SAMPLES_PER_JOB for i in indices})]
    return [partial_merge_path(level, i) for i in indices]


def final_merge_indices():
    return range(len(MERGE_LEVELS[-1]) if MERGE_LEVELS else len(SAMPLE_NAMES))


def final_merge_entries():
    return merge_entries(len(MERGE_LEVELS), final_merge_indices())


def group_indices(wildcards):
    level = int(wildcards.level)
    return level - 1, MERGE_LEVELS[level - 1][int(wildcards.group)]


def group_entries(wildcards):
    return merge_entries(*group_indices(wildcards))


def run_listed(command, arguments, listing, **values):
    """Runs a cohort step whose per-sample arguments go through the list
    file `listing` (--listed), one argument a line: thousands of samples do
    not fit one command line. The list goes however the step ends."""
    with open(listing, "w") as out:
        for argument in arguments:
            if "\n" in argument:
                raise ValueError("a line end in an argument: %r" % argument)
            out.write(argument + "\n")
    try:
        shell(command, listing=listing, **values)
    finally:
        os.remove(listing)


def run_merge(entries, flags, output, listing, threads, log):
    """Runs `junctions merge` on the entries through the list file `listing`,
    which goes however the command ends."""
    write_input_list(listing, entries)
    try:
        shell(RUN_QUILLMAR + " junctions merge " + flags + " -l {listing:q} -o {output:q} {fai:q} 2> {log:q}",
              listing=listing, output=output, fai=REFERENCE + ".fai", threads=threads, log=log)
    finally:
        os.remove(listing)


rule junction_partial_merge:
    input:
        tables=lambda wc: merge_input_files(*group_indices(wc)),
        fai=REFERENCE + ".fai",
        binary=QUILLMAR,
    output:
        temp(cohort_path("merge/level{level}/group{group}.gz")),
    log:
        cohort_path("logs/junction_merge_level{level}_group{group}.log"),
    threads: 1
    # A merge holds one line per input (about 10 MB for 256 samples of 20,000
    # introns, 2 s); the base is the Snakemake process around it.
    resources:
        mem_mb=300 + MERGE_FAN_IN // 4,
        runtime=10 + MERGE_FAN_IN // 100,
    run:
        run_merge(group_entries(wildcards), "-p", output[0], output[0] + ".inputs", threads, log[0])


rule junction_matrix:
    input:
        tables=merge_input_files(len(MERGE_LEVELS), final_merge_indices()),
        fai=REFERENCE + ".fai",
        binary=QUILLMAR,
    output:
        sparse=SPARSE_MATRIX,
        dense=[DENSE_MATRIX, DENSE_MATRIX + MATRIX_INDEX] if KEEP_DENSE else [],
    log:
        cohort_path("logs/junction_matrix.log"),
    threads: 2
    # 56 MB and 35 s for 10,000 samples merged from 40 partial merges.
    resources:
        mem_mb=cohort_mb(300, 0.05),
        runtime=10 + len(SAMPLE_NAMES) // 100,
    run:
        run_merge(final_merge_entries(), "-D" if KEEP_DENSE else "", os.path.dirname(output.sparse[0]),
                  cohort_path("junction_matrix.inputs"), threads, log[0])


rule variant_junctions:
    input:
        matrix=SPARSE_MATRIX,
        fai=REFERENCE + ".fai",
        # The samples' cis_splice_effects.tsv and variants.annotated.vcf.
        batches=batches_with("samples", WITH_VARIANTS_SET),
        normals=NORMALS,
        sheet=config["samples"] if COVARIATES else [],
    output:
        cohort_path("variant_junctions.tsv"),
    log:
        cohort_path("logs/variant_junctions.log"),
    params:
        normals=lambda wc, input: " ".join("--normal " + shlex.quote(path) for path in input.normals),
        covariates=COVARIATE_OPTIONS,
    # The rows are tested in this many processes (forked: they share the
    # matrix's reads); the depth test is most of the step's time.
    threads: 4
    # The sparse matrix is read in streaming passes and only the reads of the
    # rows sharing an end with a tested junction are kept: at the density of
    # bench/association_scale_bench.sh (5,000 pairs, 20,000 introns with
    # reads per sample) 596 MiB for 1,000 samples, 767 for 3,000 and 1,846
    # for 10,000, growing with the samples; in a cgroup limited to 1,024 and
    # 2,048 MiB (workers and page cache counted) the step ran at 3,000 and
    # 10,000 samples on 4 threads.
    resources:
        mem_mb=cohort_mb(500, 0.2),
        runtime=10 + len(SAMPLE_NAMES) // 100,
    run:
        run_listed(RUN_COHORT + " association {params.normals}{params.covariates} --threads {threads}"
                   " --listed {listing:q} {matrix:q} {input.fai:q} {output:q} 2> {log:q}",
                   [word for name in WITH_VARIANTS for word in
                    (name, sample_file(name, "cis_splice_effects.tsv"), sample_file(name, "variants.annotated.vcf"))],
                   output[0] + ".inputs", matrix=input.matrix[0], params=params, input=input, output=output,
                   log=log, threads=threads)


# The list a user reviews: each tested variant once, its rows of both tables
# combined (Simes) and adjusted over the variants. One pass over two small
# tables, on the submit host.
localrules:
    variant_hits


rule variant_hits:
    input:
        junctions=cohort_path("variant_junctions.tsv"),
        retention=cohort_path("variant_retention.tsv"),
        fai=REFERENCE + ".fai",
    output:
        cohort_path("variant_hits.tsv"),
    log:
        cohort_path("logs/variant_hits.log"),
    threads: 1
    resources:
        mem_mb=300,
        runtime=10,
    shell:
        RUN_COHORT + " hits {input.junctions:q} {input.retention:q} {input.fai:q} {output:q} 2> {log:q}"


TARGETS += SPARSE_MATRIX + ([DENSE_MATRIX, DENSE_MATRIX + MATRIX_INDEX] if KEEP_DENSE else [])
TARGETS += [cohort_path("variant_hits.tsv")]
