# The review report, the workflow's last step: one page for every sample with
# variants and one for the cohort, each with a genome view of its top hits.
# The page inlines igv.js from report/node_modules (scripts/bootstrap.sh
# installs it).

# The report's settings are params, so that changing them remakes the pages.
REPORT_PROGRAM = shlex.quote(PYTHON) + " " + shlex.quote(os.path.join(REPOSITORY, "report", "make_report.py"))
REPORT = REPORT_PROGRAM + " {params.mode} --top {params.top} --max-reads {params.max_reads}"
REPORT_TOP = int(config["report"]["top"])
REPORT_MAX_READS = int(config["report"]["max_reads"])


# The reports read every command's log for its settings: each log is complete
# once its batch's marker exists. A sample's report is a command of its own
# batch job, after the batch's commands (in the same submission under a
# cluster), so that a change of the report's settings reruns the reports
# only.
REPORT_ESTIMATES = [Estimate(1000, 0, ("annotation",), 10, 0.01, ("annotation", "rna_bam"))]


def report_steps(sample):
    row = SAMPLES[sample]
    output = sample_file(sample, "report.html")
    log = sample_log(sample, "report")
    dna = "--dna-bam " + q(row["dna_bam"]) if sample in WITH_ASE_SET else ""
    command = (REPORT_PROGRAM + " sample --top %d --max-reads %d --dir %s --name %s --rna-bam %s %s --reference %s"
               " --annotation %s -o %s 2> %s" % (REPORT_TOP, REPORT_MAX_READS, q(OUT + "/samples/" + sample), sample,
                                                 q(row["rna_bam"]), dna, q(REFERENCE), q(ANNOTATION), q(output),
                                                 q(log)))
    return [Step("report", command, (output,), log)]


rule sample_report_batch:
    input:
        done=batch_marker("samples"),
        rna=lambda wc: batch_sources(wc, ["rna_bam"], WITH_VARIANTS_SET),
        dna=lambda wc: batch_sources(wc, ["dna_bam"], WITH_ASE_SET),
        reference=REFERENCE,
        annotation=ANNOTATION,
    output:
        batch_marker("reports"),
    log:
        batch_log("reports"),
    params:
        samples=lambda wc: batch_samples(wc, WITH_VARIANTS_SET),
        top=REPORT_TOP,
        max_reads=REPORT_MAX_READS,
    group:
        SAMPLE_GROUP
    threads: batch_threads(WITH_VARIANTS_SET)
    resources:
        **batch_resources(lambda name: REPORT_ESTIMATES, WITH_VARIANTS_SET, steps_per_sample=COMMANDS_PER_SAMPLE),
    run:
        run_batch(report_steps, params.samples, threads, log[0], output[0])


rule cohort_report:
    input:
        association=cohort_path("variant_junctions.tsv"),
        retention=cohort_path("variant_retention.tsv"),
        hits=cohort_path("variant_hits.tsv"),
        # The page's evidence is the association's: the reads of the sparse
        # matrix, never the samples' junctions.bed (made with their own
        # anchor and region settings).
        matrix=SPARSE_MATRIX,
        # The samples' retention counts and their commands' outputs and logs.
        retention_counts=batches_with("retention", WITH_VARIANTS_SET),
        sheet=config["samples"],
        samples=batches_with("samples"),
        reference=REFERENCE,
        annotation=ANNOTATION,
    output:
        cohort_path("report.html"),
    log:
        cohort_path("logs/report.log"),
    params:
        mode="cohort",
        top=REPORT_TOP,
        max_reads=REPORT_MAX_READS,
    threads: 1
    resources:
        mem_mb=cohort_mb(1000, 1),
        runtime=10 + len(SAMPLE_NAMES) // 5,
    shell:
        REPORT + " --samples {input.sheet:q} --outdir " + shlex.quote(OUT) +
        " --reference {input.reference:q} --annotation {input.annotation:q} -o {output:q} 2> {log:q}"


TARGETS += batches_with("reports", WITH_VARIANTS_SET) + [cohort_path("report.html")]
