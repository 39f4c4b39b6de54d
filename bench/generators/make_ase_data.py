#!/usr/bin/env python3
"""Writes the allele-specific-expression benchmark inputs over an annotation.

usage: make_ase_data.py <genes.gtf> <genome.fa> <out_dir> <somatic> <polymorphisms> <reads_per_bam>
Writes somatic.vcf, polymorphisms.vcf, sites.tsv (the polymorphism positions,
for bcftools -R), dna.sam and rna.sam (unspliced reads over exons, carrying
the alternative alleles: every polymorphism heterozygous in the DNA, a third
of them mono-allelic in the RNA).
"""
import bisect
import os
import random
import sys

from bench_inputs import exon_lines

READ_LENGTH = 100


def read_exons(gtf_path):
    return sorted({(fields[0], int(fields[3]), int(fields[4])) for fields in exon_lines(gtf_path)})


def read_genome(path):
    genome, name, parts = {}, None, []
    with open(path) as fasta:
        for line in fasta:
            if line.startswith(">"):
                if name:
                    genome[name] = "".join(parts).upper()
                name, parts = line[1:].split()[0], []
            else:
                parts.append(line.strip())
    if name:
        genome[name] = "".join(parts).upper()
    return genome


def write_vcf(path, genome, sites):
    with open(path, "w") as out:
        out.write("##fileformat=VCFv4.2\n")
        for name, seq in genome.items():
            out.write("##contig=<ID=%s,length=%d>\n" % (name, len(seq)))
        out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for chrom, pos, alt in sites:
            out.write("%s\t%d\t.\t%s\t%s\t60\tPASS\t.\n" % (chrom, pos, genome[chrom][pos - 1], alt))


def write_reads(path, genome, exons, sites, n_reads, rna, rng):
    order = {name: i for i, name in enumerate(genome)}
    by_chrom = {}
    for chrom, pos, alt, mono in sites:
        by_chrom.setdefault(chrom, []).append((pos, alt, mono))
    for values in by_chrom.values():
        values.sort()
    keys = {chrom: [v[0] for v in values] for chrom, values in by_chrom.items()}
    starts = []
    for _ in range(n_reads):
        chrom, start, end = exons[rng.randrange(len(exons))]
        pos = rng.randint(max(1, start - 50), max(start, end - 50))
        starts.append((order[chrom], pos, chrom))
    starts.sort()
    quality = "I" * READ_LENGTH
    with open(path, "w") as out:
        out.write("@HD\tVN:1.6\tSO:coordinate\n")
        for name, seq in genome.items():
            out.write("@SQ\tSN:%s\tLN:%d\n" % (name, len(seq)))
        for n, (_, pos, chrom) in enumerate(starts):
            seq = list(genome[chrom][pos - 1:pos - 1 + READ_LENGTH])
            if len(seq) < READ_LENGTH:
                continue
            positions = keys.get(chrom, [])
            i = bisect.bisect_left(positions, pos)
            while i < len(positions) and positions[i] < pos + READ_LENGTH:
                site_pos, alt, mono = by_chrom[chrom][i]
                carries_alt = rng.random() < 0.5 and not (rna and mono)
                if carries_alt:
                    seq[site_pos - pos] = alt
                i += 1
            out.write("r%d\t0\t%s\t%d\t60\t%dM\t*\t0\t0\t%s\t%s\n"
                      % (n, chrom, pos, READ_LENGTH, "".join(seq), quality))


def main():
    gtf_path, genome_path, out_dir = sys.argv[1:4]
    n_somatic, n_poly, n_reads = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
    rng = random.Random(31)
    exons = read_exons(gtf_path)
    genome = read_genome(genome_path)
    order = {name: i for i, name in enumerate(genome)}

    def exonic_site():
        chrom, start, end = exons[rng.randrange(len(exons))]
        pos = rng.randint(start, end)
        ref = genome[chrom][pos - 1]
        alt = "A" if ref != "A" else "G"
        return chrom, pos, alt

    polys = {}
    while len(polys) < n_poly:
        chrom, pos, alt = exonic_site()
        polys[(chrom, pos)] = (alt, rng.random() < 1 / 3)
    somatic = {}
    while len(somatic) < n_somatic:
        chrom, pos, alt = exonic_site()
        if (chrom, pos) not in polys:
            somatic[(chrom, pos)] = alt
    poly_sites = sorted(((c, p, a, m) for (c, p), (a, m) in polys.items()), key=lambda s: (order[s[0]], s[1]))
    somatic_sites = sorted(((c, p, a) for (c, p), a in somatic.items()), key=lambda s: (order[s[0]], s[1]))
    write_vcf(os.path.join(out_dir, "somatic.vcf"), genome, somatic_sites)
    write_vcf(os.path.join(out_dir, "polymorphisms.vcf"), genome, [(c, p, a) for c, p, a, _ in poly_sites])
    with open(os.path.join(out_dir, "sites.tsv"), "w") as out:
        for chrom, pos, _, _ in poly_sites:
            out.write("%s\t%d\n" % (chrom, pos))
    # Somatic variants are heterozygous in the DNA like the polymorphisms.
    dna_sites = poly_sites + [(c, p, a, False) for c, p, a in somatic_sites]
    write_reads(os.path.join(out_dir, "dna.sam"), genome, exons, dna_sites, n_reads, False, rng)
    write_reads(os.path.join(out_dir, "rna.sam"), genome, exons, poly_sites, n_reads, True, rng)


if __name__ == "__main__":
    main()
