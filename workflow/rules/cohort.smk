# The cohort tables: every sample's introns merged into one matrix, and the
# variant-junction pairs tested across carriers and non-carriers.

from cohort.normals import check_normal_paths
from cohort.tables import InputError

try:
    NORMALS = check_normal_paths(config.get("normal_junctions"))
except InputError as error:
    raise WorkflowError("quillmar workflow: the inputs are not usable:\n" + str(error))

rule intron_table:
    input:
        table=sample_path("junctions.all_anchors.annotated.tsv"),
        fai=REFERENCE + ".fai",
    output:
        sample_path("introns.tsv"),
    log:
        sample_log("intron_table"),
    threads: 1
    resources:
        mem_mb=mem_mb(300, 0.1, "rna_bam"),
        runtime=runtime(10, 0.01, "rna_bam"),
    shell:
        RUN_COHORT + " introns {input.table:q} {input.fai:q} {output:q} 2> {log:q}"


rule junction_matrix:
    input:
        tables=expand(sample_path("introns.tsv"), sample=SAMPLE_NAMES),
        fai=REFERENCE + ".fai",
    output:
        matrix=cohort_path("junction_counts.tsv.gz"),
        index=cohort_path("junction_counts.tsv.gz.tbi"),
    log:
        cohort_path("logs/junction_matrix.log"),
    params:
        tables=lambda wc, input: " ".join(
            shlex.quote(word) for row in zip(SAMPLE_NAMES, input.tables) for word in row),
    threads: 1
    resources:
        mem_mb=cohort_mb(400, 1),
        runtime=10 + len(SAMPLE_NAMES) // 5,
    shell:
        RUN_COHORT + " matrix {input.fai:q} {output.matrix:q} {params.tables} 2> {log:q}"


rule variant_junctions:
    input:
        matrix=cohort_path("junction_counts.tsv.gz"),
        fai=REFERENCE + ".fai",
        tables=expand(sample_path("cis_splice_effects.tsv"), sample=WITH_VARIANTS),
        variants=expand(sample_path("variants.annotated.vcf"), sample=WITH_VARIANTS),
        normals=NORMALS,
    output:
        cohort_path("variant_junctions.tsv"),
    log:
        cohort_path("logs/variant_junctions.log"),
    params:
        samples=lambda wc, input: " ".join(
            shlex.quote(word) for row in zip(WITH_VARIANTS, input.tables, input.variants) for word in row),
        normals=lambda wc, input: " ".join("--normal " + shlex.quote(path) for path in input.normals),
    threads: 1
    resources:
        mem_mb=cohort_mb(400, 2),
        runtime=10 + len(SAMPLE_NAMES) // 5,
    shell:
        RUN_COHORT + " association {params.normals} {input.matrix:q} {input.fai:q} {output:q}"
        " {params.samples} 2> {log:q}"
