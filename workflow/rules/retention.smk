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
        batches_with("samples", WITH_VARIANTS_SET),
    output:
        cohort_path("retention_variants.list"),
    run:
        write_input_list(output[0], [sample_file(name, "variants.annotated.vcf") for name in WITH_VARIANTS])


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


# Each sample's reads at the cohort's splice sites, for the samples with
# variants, a batch a job as the samples' other commands (rules/samples.smk);
# a submission of its own, as it waits for the sites.
RETENTION_ESTIMATES = [Estimate(300, 0, ("rna_bam",), 10, 0.01, ("rna_bam",))]


def retention_steps(sample):
    output = sample_file(sample, "retention.tsv")
    log = sample_log(sample, "junctions_retention")
    command = (QUILLMAR_COMMAND + " junctions retention %s -o %s.part %s %s 2> %s"
               % (flags(config, "junctions_retention"), q(output), q(cohort_path("retention_sites.tsv")),
                  q(SAMPLES[sample]["rna_bam"]), q(log)))
    return [atomic_step("junctions_retention", command, [output], log)]


rule retention_batch:
    input:
        sites=cohort_path("retention_sites.tsv"),
        rna=lambda wc: batch_sources(wc, ["rna_bam"], WITH_VARIANTS_SET),
        binary=QUILLMAR,
    output:
        batch_marker("retention"),
    log:
        batch_log("retention"),
    params:
        samples=lambda wc: batch_samples(wc, WITH_VARIANTS_SET),
        options=flags(config, "junctions_retention"),
    threads: batch_threads(WITH_VARIANTS_SET)
    resources:
        **batch_resources(lambda name: RETENTION_ESTIMATES, WITH_VARIANTS_SET, steps_per_sample=1),
    run:
        run_batch(retention_steps, params.samples, threads, log[0], output[0])


rule variant_retention:
    input:
        pairs=cohort_path("retention_pairs.tsv"),
        fai=REFERENCE + ".fai",
        # The samples' retention.tsv and variants.annotated.vcf.
        counts=batches_with("retention", WITH_VARIANTS_SET),
        variants=batches_with("samples", WITH_VARIANTS_SET),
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
                   [word for name in WITH_VARIANTS for word in
                    (name, sample_file(name, "retention.tsv"), sample_file(name, "variants.annotated.vcf"))],
                   output[0] + ".inputs", input=input, output=output, log=log, params=params, threads=threads)


TARGETS += [cohort_path("variant_retention.tsv")]
