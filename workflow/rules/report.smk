# The review report, the workflow's last step: one page for every sample with
# variants and one for the cohort, each with a genome view of its top hits.
# The page inlines igv.js from report/node_modules (scripts/bootstrap.sh
# installs it).

# The report's settings are params, so that changing them remakes the pages.
REPORT = (shlex.quote(PYTHON) + " " + shlex.quote(os.path.join(REPOSITORY, "report", "make_report.py"))
          + " {params.mode} --top {params.top} --max-reads {params.max_reads}")
REPORT_TOP = int(config["report"]["top"])
REPORT_MAX_READS = int(config["report"]["max_reads"])


def ase_outputs(names):
    return [sample_path("cis_ase.vcf").format(sample=name) for name in names if name in WITH_ASE]


# The reports read every command's log for its settings: each log is complete
# once its job's output exists, so those outputs are inputs here even where
# the report reads nothing else of them.
rule sample_report:
    input:
        logged=[sample_path("junctions.bed"), sample_path("junctions.annotated.tsv"),
                sample_path("variants.annotated.vcf")],
        table=sample_path("cis_splice_effects.tsv"),
        bed=sample_path("cis_splice_effects.bed"),
        vcf=sample_path("cis_splice_effects.vcf"),
        ase=lambda wc: ase_outputs([wc.sample]),
        bam=lambda wc: SAMPLES[wc.sample]["rna_bam"],
        reference=REFERENCE,
        annotation=ANNOTATION,
    output:
        sample_path("report.html"),
    log:
        sample_log("report"),
    params:
        mode="sample",
        top=REPORT_TOP,
        max_reads=REPORT_MAX_READS,
        folder=lambda wc: OUT + "/samples/" + wc.sample,
        dna=lambda wc: ("--dna-bam " + shlex.quote(SAMPLES[wc.sample]["dna_bam"]))
        if wc.sample in WITH_ASE else "",
    group:
        SAMPLE_GROUP
    threads: 1
    resources:
        group_slot=1,
        mem_mb=mem_mb(1000, 0, "annotation"),
        runtime=runtime(10, 0.01, "annotation", "rna_bam"),
    shell:
        REPORT + " --dir {params.folder:q} --name {wildcards.sample} --rna-bam {input.bam:q} {params.dna}"
        " --reference {input.reference:q} --annotation {input.annotation:q} -o {output:q} 2> {log:q}"


rule cohort_report:
    input:
        association=cohort_path("variant_junctions.tsv"),
        retention=cohort_path("variant_retention.tsv"),
        hits=cohort_path("variant_hits.tsv"),
        # The page's evidence is the association's: the reads of the sparse
        # matrix, never the samples' junctions.bed (made with their own
        # anchor and region settings).
        matrix=SPARSE_MATRIX,
        retention_counts=expand(sample_path("retention.tsv"), sample=WITH_VARIANTS),
        sheet=config["samples"],
        junctions=expand(sample_path("junctions.bed"), sample=SAMPLE_NAMES),
        logged=expand(sample_path("junctions.annotated.tsv"), sample=SAMPLE_NAMES),
        tables=expand(sample_path("cis_splice_effects.tsv"), sample=WITH_VARIANTS),
        beds=expand(sample_path("cis_splice_effects.bed"), sample=WITH_VARIANTS),
        variants=expand(sample_path("variants.annotated.vcf"), sample=WITH_VARIANTS),
        ase=ase_outputs(SAMPLE_NAMES),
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


TARGETS += expand(sample_path("report.html"), sample=WITH_VARIANTS) + [cohort_path("report.html")]
