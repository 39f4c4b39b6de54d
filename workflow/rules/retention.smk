# Intron retention: the splice sites of the cohort's splice-region variants,
# the reads that cross each of them unspliced or spliced there in every
# sample with variants, and the variant-site table.

from cohort.merge_tree import write_input_list

# A pass over the variants and the annotation, on the submit host: every
# sample's retention job waits for it, and a submission would add a queue
# wait in front of them all.
localrules:
    retention_variant_list,
    retention_sites


# The cohort's annotated variants reach retention_sites through a list made
# by a step of its own. Every sample's retention job depends on the sites,
# and Snakemake compares each such dependency with every input of the job
# that makes it: with the variants as its inputs, planning would grow with
# the square of the cohort.
rule retention_variant_list:
    input:
        expand(sample_path("variants.annotated.vcf"), sample=WITH_VARIANTS),
    output:
        cohort_path("retention_variants.list"),
    run:
        write_input_list(output[0], input)


rule retention_sites:
    input:
        variants=cohort_path("retention_variants.list"),
        annotation=ANNOTATION,
        fai=REFERENCE + ".fai",
    output:
        sites=cohort_path("retention_sites.tsv"),
        pairs=cohort_path("retention_pairs.tsv"),
    log:
        cohort_path("logs/retention_sites.log"),
    params:
        # The splice region's reach, as the variants were annotated with.
        exonic=settings(config, "variants_annotate")["exonic_distance"],
        intronic=settings(config, "variants_annotate")["intronic_distance"],
    threads: 1
    resources:
        mem_mb=cohort_mb(400, 1),
        runtime=10 + len(SAMPLE_NAMES) // 5,
    shell:
        RUN_COHORT + " retention-sites --listed {input.variants:q} {input.annotation:q} {input.fai:q}"
        " {params.exonic} {params.intronic} {output.sites:q} {output.pairs:q} 2> {log:q}"


rule junctions_retention:
    input:
        sites=cohort_path("retention_sites.tsv"),
        bam=lambda wc: SAMPLES[wc.sample]["rna_bam"],
        binary=QUILLMAR,
    output:
        sample_path("retention.tsv"),
    log:
        sample_log("junctions_retention"),
    params:
        options=flags(config, "junctions_retention"),
    group:
        RETENTION_GROUP
    threads: 1
    resources:
        group_slot=1,
        mem_mb=mem_mb(300, 0, "rna_bam"),
        runtime=runtime(10, 0.01, "rna_bam", group=RETENTION_GROUP),
    shell:
        atomically(
            RUN_QUILLMAR + " junctions retention {params.options} -o {output:q}.part"
            " {input.sites:q} {input.bam:q} 2> {log:q}",
            "output")


rule variant_retention:
    input:
        pairs=cohort_path("retention_pairs.tsv"),
        fai=REFERENCE + ".fai",
        counts=expand(sample_path("retention.tsv"), sample=WITH_VARIANTS),
        variants=expand(sample_path("variants.annotated.vcf"), sample=WITH_VARIANTS),
        sheet=config["samples"] if COVARIATES else [],
    output:
        cohort_path("variant_retention.tsv"),
    log:
        cohort_path("logs/variant_retention.log"),
    params:
        covariates=COVARIATE_OPTIONS,
    # The rows are tested in this many processes.
    threads: 2
    resources:
        mem_mb=cohort_mb(400, 2),
        runtime=10 + len(SAMPLE_NAMES) // 5,
    run:
        run_listed(RUN_COHORT + " retention{params.covariates} --threads {threads} --listed {listing:q}"
                   " {input.pairs:q} {input.fai:q} {output:q} 2> {log:q}",
                   [word for row in zip(WITH_VARIANTS, input.counts, input.variants) for word in row],
                   output[0] + ".inputs", input=input, output=output, log=log, params=params, threads=threads)


TARGETS += [cohort_path("variant_retention.tsv")]
