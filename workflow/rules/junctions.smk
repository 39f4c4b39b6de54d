# Junctions of each sample's RNA alignments, annotated: junctions.bed with the
# configured options, and a second extraction that the cohort tables read,
# which keeps every anchor as cis-splice-effects does, so that both count a
# junction's reads by the same rule. Each function here is one command of a
# sample, as a Step that rules/samples.smk runs in the sample's batch.

EXTRACTION = Estimate(300, 0.1, ("rna_bam",), 10, 0.01, ("rna_bam",))
ANNOTATION_ESTIMATE = Estimate(300, 2, ("annotation",), 10, 0.01, ("annotation", "rna_bam"))


def extraction_step(sample, step, options, output):
    # `junctions extract` needs the reference for a CRAM (the other commands
    # take it anyway).
    reference = "-f " + q(REFERENCE) if sample in RNA_CRAM else ""
    log = sample_log(sample, step)
    command = (QUILLMAR_COMMAND + " junctions extract %s %s -o %s.part %s 2> %s"
               % (options, reference, q(output), q(SAMPLES[sample]["rna_bam"]), q(log)))
    return atomic_step(step, command, [output], log)


def annotation_step(sample, step, bed, output):
    log = sample_log(sample, step)
    command = (QUILLMAR_COMMAND + " junctions annotate %s -o %s.part %s %s %s 2> %s"
               % (flags(config, "junctions_annotate"), q(output), q(bed), q(REFERENCE), q(ANNOTATION), q(log)))
    return atomic_step(step, command, [output], log)


def junction_steps(sample):
    bed = sample_file(sample, "junctions.bed")
    return [extraction_step(sample, "junctions_extract", flags(config, "junctions_extract"), bed),
            annotation_step(sample, "junctions_annotate", bed, sample_file(sample, "junctions.annotated.tsv"))]


def cohort_junction_steps(sample):
    bed = sample_file(sample, "junctions.all_anchors.bed")
    return [extraction_step(sample, "cohort_junctions_extract", cohort_extraction_flags(config), bed),
            annotation_step(sample, "cohort_junctions_annotate", bed,
                            sample_file(sample, "junctions.all_anchors.annotated.tsv"))]


JUNCTION_ESTIMATES = [EXTRACTION, ANNOTATION_ESTIMATE]
