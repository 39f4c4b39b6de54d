# Splice-region annotation of each sample's variants, and the novel junctions
# near them.

rule variants_annotate:
    input:
        variants=lambda wc: SAMPLES[wc.sample]["variants"],
        annotation=ANNOTATION,
        binary=QUILLMAR,
    output:
        sample_path("variants.annotated.vcf"),
    log:
        sample_log("variants_annotate"),
    params:
        options=flags(config, "variants_annotate"),
    group:
        SAMPLE_GROUP
    threads: 1
    resources:
        group_slot=1,
        mem_mb=mem_mb(300, 2, "annotation", "variants"),
        runtime=runtime(10, 0.01, "annotation", "variants"),
    shell:
        atomically(
            RUN_QUILLMAR + " variants annotate {params.options} -o {output:q}.part"
            " {input.variants:q} {input.annotation:q} 2> {log:q}",
            "output")


rule cis_splice_effects:
    input:
        variants=lambda wc: SAMPLES[wc.sample]["variants"],
        bam=lambda wc: SAMPLES[wc.sample]["rna_bam"],
        reference=REFERENCE,
        annotation=ANNOTATION,
        binary=QUILLMAR,
    output:
        table=sample_path("cis_splice_effects.tsv"),
        bed=sample_path("cis_splice_effects.bed"),
        vcf=sample_path("cis_splice_effects.vcf"),
    log:
        sample_log("cis_splice_effects"),
    params:
        options=flags(config, "cis_splice_effects"),
    group:
        SAMPLE_GROUP
    threads: 1
    resources:
        group_slot=1,
        mem_mb=mem_mb(300, 2, "annotation", "variants"),
        runtime=runtime(10, 0.01, "annotation", "variants", "rna_bam"),
    shell:
        atomically(
            RUN_QUILLMAR + " cis-splice-effects identify {params.options} -o {output.table:q}.part"
            " -j {output.bed:q}.part -v {output.vcf:q}.part"
            " {input.variants:q} {input.bam:q} {input.reference:q} {input.annotation:q} 2> {log:q}",
            "output.table", "output.bed", "output.vcf")
