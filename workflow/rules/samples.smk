# Each sample's commands up to the cohort steps, a batch of samples a job
# (rules/common.smk: BATCHES): for every sample of the batch, one after
# another, `junctions extract` and `junctions annotate` (junctions.bed), the
# extraction for the cohort tables with its intron table, and for a sample
# with variants `variants annotate`, `cis-splice-effects identify` and, with
# a DNA BAM and polymorphisms, `cis-ase identify`. The job's inputs are the
# sheet's files of its samples and the shared ones, its params every
# command's options, so that a change of either reruns the batch; its output
# is the batch's marker.


def sample_steps(sample):
    steps = junction_steps(sample) + cohort_junction_steps(sample) + [intron_step(sample)]
    if sample in WITH_VARIANTS_SET:
        steps += variant_steps(sample)
    if sample in WITH_ASE_SET:
        steps += ase_steps(sample)
    return steps


def sample_estimates(sample):
    estimates = JUNCTION_ESTIMATES * 2 + [INTRON_ESTIMATE]
    if sample in WITH_VARIANTS_SET:
        estimates += VARIANT_ESTIMATES
    if sample in WITH_ASE_SET:
        estimates += ASE_ESTIMATES
    return estimates


# The most commands of a sample in the submission of its batch (its report
# included): each command asks for its share of max_job_hours.
COMMANDS_PER_SAMPLE = 9


rule sample_batch:
    input:
        rna=lambda wc: batch_sources(wc, ["rna_bam"]),
        variants=lambda wc: batch_sources(wc, ["variants"], WITH_VARIANTS_SET),
        dna=lambda wc: batch_sources(wc, ["dna_bam"], WITH_ASE_SET),
        polymorphisms=lambda wc: [POLYMORPHISMS] if batch_samples(wc, WITH_ASE_SET) else [],
        # The reference's .fai (which the intron tables read) follows the
        # FASTA: a new reference reruns the batch, a new index of the same
        # FASTA the cohort steps only.
        reference=REFERENCE,
        annotation=ANNOTATION,
        binary=QUILLMAR,
    output:
        batch_marker("samples"),
    log:
        batch_log("samples"),
    params:
        samples=batch_samples,
        options={step: flags(config, step) for step in
                 ("junctions_extract", "junctions_annotate", "variants_annotate", "cis_splice_effects", "cis_ase")},
        cohort_extraction=cohort_extraction_flags(config),
    group:
        SAMPLE_GROUP
    threads: batch_threads()
    resources:
        **batch_resources(sample_estimates, steps_per_sample=COMMANDS_PER_SAMPLE),
    run:
        run_batch(sample_steps, params.samples, threads, log[0], output[0])
