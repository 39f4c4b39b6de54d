# Junctions of each sample's RNA alignments, annotated: junctions.bed with the
# configured options, and a second extraction that the cohort tables read,
# which keeps every anchor as cis-splice-effects does, so that both count a
# junction's reads by the same rule.

EXTRACT = atomically(
    RUN_QUILLMAR + " junctions extract {params.options} {params.reference} -o {output:q}.part {input.bam:q} 2> {log:q}",
    "output")
ANNOTATE = atomically(
    RUN_QUILLMAR + " junctions annotate {params.options} -o {output:q}.part"
    " {input.bed:q} {input.reference:q} {input.annotation:q} 2> {log:q}", "output")


rule junctions_extract:
    input:
        bam=lambda wc: SAMPLES[wc.sample]["rna_bam"],
        reference=lambda wc: [REFERENCE] if wc.sample in RNA_CRAM else [],
        binary=QUILLMAR,
    output:
        sample_path("junctions.bed"),
    log:
        sample_log("junctions_extract"),
    params:
        options=flags(config, "junctions_extract"),
        reference=lambda wc, input: "-f " + shlex.quote(input.reference[0]) if input.reference else "",
    group:
        SAMPLE_GROUP
    threads: 1
    resources:
        group_slot=1,
        mem_mb=mem_mb(300, 0.1, "rna_bam"),
        runtime=runtime(10, 0.01, "rna_bam"),
    shell:
        EXTRACT


rule junctions_annotate:
    input:
        bed=sample_path("junctions.bed"),
        reference=REFERENCE,
        annotation=ANNOTATION,
        binary=QUILLMAR,
    output:
        sample_path("junctions.annotated.tsv"),
    log:
        sample_log("junctions_annotate"),
    params:
        options=flags(config, "junctions_annotate"),
    group:
        SAMPLE_GROUP
    threads: 1
    resources:
        group_slot=1,
        mem_mb=mem_mb(300, 2, "annotation"),
        runtime=runtime(10, 0.01, "annotation", "rna_bam"),
    shell:
        ANNOTATE


rule cohort_junctions_extract:
    input:
        bam=lambda wc: SAMPLES[wc.sample]["rna_bam"],
        reference=lambda wc: [REFERENCE] if wc.sample in RNA_CRAM else [],
        binary=QUILLMAR,
    output:
        sample_path("junctions.all_anchors.bed"),
    log:
        sample_log("cohort_junctions_extract"),
    params:
        options=cohort_extraction_flags(config),
        reference=lambda wc, input: "-f " + shlex.quote(input.reference[0]) if input.reference else "",
    group:
        SAMPLE_GROUP
    threads: 1
    resources:
        group_slot=1,
        mem_mb=mem_mb(300, 0.1, "rna_bam"),
        runtime=runtime(10, 0.01, "rna_bam"),
    shell:
        EXTRACT


rule cohort_junctions_annotate:
    input:
        bed=sample_path("junctions.all_anchors.bed"),
        reference=REFERENCE,
        annotation=ANNOTATION,
        binary=QUILLMAR,
    output:
        sample_path("junctions.all_anchors.annotated.tsv"),
    log:
        sample_log("cohort_junctions_annotate"),
    params:
        options=flags(config, "junctions_annotate"),
    group:
        SAMPLE_GROUP
    threads: 1
    resources:
        group_slot=1,
        mem_mb=mem_mb(300, 2, "annotation"),
        runtime=runtime(10, 0.01, "annotation", "rna_bam"),
    shell:
        ANNOTATE
