#!/usr/bin/env python3
"""Writes the demo cohort for the workflow: eight RNA-seq samples on the demo
genome and annotation, their variants, two tumour DNA alignments, the
germline polymorphisms, a sample sheet and a workflow configuration.
Deterministic: the same files on every run.

usage: make_demo_cohort.py <output_dir>

One splice-site variant (chr2:3202, two bases into the intron after exon 2
of GENE3) is carried by S3 and S6 only, and only their reads use a cryptic
donor inside that exon (a junction from chr2:3150 to exon 3), so the pair
ranks first in the cohort's variant-junction table. A variant next to the
first donor of GENE1, carried by four samples, comes with a novel junction
that every sample shows, and so ranks lower. The carriers of the planted
variant also keep some of GENE3's second intron: their reads run on from
exon 2 over its donor unspliced, so the variant tops the variant-retention
table too. S8 has no variants file.
The caller turns every SAM into a sorted, indexed BAM (data/<sample>/*.sam)
and indexes the FASTA; paths in samples.tsv and config.yaml are relative to
output_dir, where the workflow is to run.
"""
import os
import sys

import make_demo_data as demo

SAMPLES = ["S%d" % i for i in range(1, 9)]

PLANTED_VARIANT = ("chr2", 3202)
PLANTED_CARRIERS = {"S3": 10, "S6": 8}          # reads of the cryptic junction
CRYPTIC_JUNCTION = ("chr2", "+", 3150, 4001)     # donor end, acceptor start (1-based)
COMMON_VARIANT = ("chr1", 1201)
# Reads that run from exon 2 of GENE3 into the intron after it, unspliced.
RETAINED_READS = {"S3": 6, "S6": 5}
RETAINED_EXON_END = ("chr2", 3200)

VARIANTS = {
    "S1": [COMMON_VARIANT, ("chr2", 12000)],
    "S2": [COMMON_VARIANT, ("chr1", 1650)],
    "S3": [PLANTED_VARIANT],
    "S4": [COMMON_VARIANT, ("chr1", 5151)],
    "S5": [COMMON_VARIANT],
    "S6": [("chr2", 3001), PLANTED_VARIANT],
    "S7": [("chr1", 5151), ("chr2", 12000)],
}
WITH_DNA = ["S1", "S2"]

# Reads of the demo's novel junctions in each sample: the cryptic acceptor of
# GENE1 and the skip of GENE3's exon 2, in every sample.
NOVEL_READS = {
    "S1": (3, 4), "S2": (6, 3), "S3": (5, 5), "S4": (2, 4),
    "S5": (4, 3), "S6": (6, 4), "S7": (3, 5), "S8": (4, 4),
}


def write_rna(genome, sample, path):
    rng = demo.Lcg(1000 + SAMPLES.index(sample))
    sam = demo.SamWriter(genome, rng)
    for _, _, chrom, strand, exons in demo.TRANSCRIPTS:
        for donor_end, acceptor_start in demo.introns(exons):
            count = 8 + rng.next(8)
            if sample in PLANTED_CARRIERS and (chrom, donor_end) == (CRYPTIC_JUNCTION[0], 3200):
                count = 3
            for _ in range(count):
                sam.spliced(chrom, strand, donor_end, acceptor_start, 10 + rng.next(demo.READ_LENGTH - 20))
        for start, end in exons:
            sam.unspliced(chrom, start + rng.next(end - start - demo.READ_LENGTH - 40))
    for (chrom, strand, donor_end, acceptor_start), count in zip(demo.NOVEL_JUNCTIONS, NOVEL_READS[sample]):
        for _ in range(count):
            sam.spliced(chrom, strand, donor_end, acceptor_start, 20 + rng.next(30))
    chrom, strand, donor_end, acceptor_start = CRYPTIC_JUNCTION
    for _ in range(PLANTED_CARRIERS.get(sample, 0)):
        sam.spliced(chrom, strand, donor_end, acceptor_start, 20 + rng.next(30))
    # Last, so that every read drawn before keeps its place and bases.
    chrom, exon_end = RETAINED_EXON_END
    for _ in range(RETAINED_READS.get(sample, 0)):
        sam.unspliced(chrom, exon_end - 20 - rng.next(30))
    demo.write_sam_file(path, sample, sample, sam.lines)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    data = os.path.join(out_dir, "data")
    os.makedirs(data, exist_ok=True)
    _, genome = demo.demo_genome()
    chrom, strand, donor_end, acceptor_start = CRYPTIC_JUNCTION
    demo.plant_splice_motif(genome, chrom, strand, donor_end, acceptor_start)
    demo.write_fasta(genome, os.path.join(data, "genome.fa"))
    demo.write_gtf(os.path.join(data, "genes.gtf"))
    demo.write_site_vcf(genome, demo.POLYMORPHISMS, os.path.join(data, "polymorphisms.vcf"))
    rows = []
    for sample in SAMPLES:
        directory = os.path.join(data, sample)
        os.makedirs(directory, exist_ok=True)
        write_rna(genome, sample, os.path.join(directory, "rna.sam"))
        row = [sample, "data/%s/rna.bam" % sample, "", ""]
        if sample in VARIANTS:
            sites = [(c, p, None, None) for c, p in VARIANTS[sample]]
            demo.write_site_vcf(genome, sites, os.path.join(directory, "variants.vcf"))
            row[3] = "data/%s/variants.vcf" % sample
        if sample in WITH_DNA:
            dna_sites = [(c, p, 0.5) for c, p in VARIANTS[sample]]
            dna_sites += [(c, p, f) for c, p, f, _ in demo.POLYMORPHISMS]
            demo.write_tumour_sam(genome, demo.Lcg(2000 + SAMPLES.index(sample)),
                                  os.path.join(directory, "dna.sam"), sample + "-dna", dna_sites)
            row[2] = "data/%s/dna.bam" % sample
        rows.append(row)
    with open(os.path.join(out_dir, "samples.tsv"), "w") as sheet:
        sheet.write("sample\trna_bam\tdna_bam\tvariants\n")
        for row in rows:
            sheet.write("\t".join(row) + "\n")
    with open(os.path.join(out_dir, "config.yaml"), "w") as config:
        config.write("samples: samples.tsv\n"
                     "reference: data/genome.fa\n"
                     "annotation: data/genes.gtf\n"
                     "polymorphisms: data/polymorphisms.vcf\n"
                     "outdir: results\n")


if __name__ == "__main__":
    main()
