# Splice-region annotation of each sample's variants, and the novel junctions
# near them: commands of a sample with variants, run in its batch
# (rules/samples.smk).

VARIANT_ESTIMATES = [Estimate(300, 2, ("annotation", "variants"), 10, 0.01, ("annotation", "variants")),
                     Estimate(300, 2, ("annotation", "variants"), 10, 0.01, ("annotation", "variants", "rna_bam"))]


def variant_steps(sample):
    variants = SAMPLES[sample]["variants"]
    annotated = sample_file(sample, "variants.annotated.vcf")
    log = sample_log(sample, "variants_annotate")
    annotate = (QUILLMAR_COMMAND + " variants annotate %s -o %s.part %s %s 2> %s"
                % (flags(config, "variants_annotate"), q(annotated), q(variants), q(ANNOTATION), q(log)))
    table, bed, vcf = (sample_file(sample, "cis_splice_effects." + kind) for kind in ("tsv", "bed", "vcf"))
    effects_log = sample_log(sample, "cis_splice_effects")
    effects = (QUILLMAR_COMMAND + " cis-splice-effects identify %s -o %s.part -j %s.part -v %s.part %s %s %s %s 2> %s"
               % (flags(config, "cis_splice_effects"), q(table), q(bed), q(vcf), q(variants),
                  q(SAMPLES[sample]["rna_bam"]), q(REFERENCE), q(ANNOTATION), q(effects_log)))
    return [atomic_step("variants_annotate", annotate, [annotated], log),
            atomic_step("cis_splice_effects", effects, [table, bed, vcf], effects_log)]
