# Allele-specific expression near each sample's somatic variants, for the
# samples with a DNA alignment, when the configuration names polymorphisms.

rule cis_ase:
    input:
        variants=lambda wc: SAMPLES[wc.sample]["variants"],
        polymorphisms=POLYMORPHISMS or [],
        dna=lambda wc: SAMPLES[wc.sample]["dna_bam"],
        rna=lambda wc: SAMPLES[wc.sample]["rna_bam"],
        reference=REFERENCE,
        annotation=ANNOTATION,
        binary=QUILLMAR,
    output:
        sample_path("cis_ase.vcf"),
    log:
        sample_log("cis_ase"),
    params:
        options=flags(config, "cis_ase"),
    group:
        SAMPLE_GROUP
    threads: 1
    resources:
        group_slot=1,
        mem_mb=mem_mb(300, 2, "annotation", "polymorphisms"),
        runtime=runtime(10, 0.01, "variants", "polymorphisms", "dna_bam", "rna_bam"),
    shell:
        atomically(
            RUN_QUILLMAR + " cis-ase identify {params.options} -o {output:q}.part"
            " {input.variants:q} {input.polymorphisms:q} {input.dna:q} {input.rna:q}"
            " {input.reference:q} {input.annotation:q} 2> {log:q}",
            "output")
