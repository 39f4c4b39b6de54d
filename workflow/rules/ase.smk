# Allele-specific expression near each sample's somatic variants, for the
# samples with a DNA alignment, when the configuration names polymorphisms:
# a command of the sample, run in its batch (rules/samples.smk).

ASE_ESTIMATES = [Estimate(300, 2, ("annotation", "polymorphisms"),
                          10, 0.01, ("variants", "polymorphisms", "dna_bam", "rna_bam"))]


def ase_steps(sample):
    row = SAMPLES[sample]
    output = sample_file(sample, "cis_ase.vcf")
    log = sample_log(sample, "cis_ase")
    command = (QUILLMAR_COMMAND + " cis-ase identify %s -o %s.part %s %s %s %s %s %s 2> %s"
               % (flags(config, "cis_ase"), q(output), q(row["variants"]), q(POLYMORPHISMS), q(row["dna_bam"]),
                  q(row["rna_bam"]), q(REFERENCE), q(ANNOTATION), q(log)))
    return [atomic_step("cis_ase", command, [output], log)]
