#!/usr/bin/env python3
"""Writes a sorted VCF of synthetic variants over an annotation to standard output.

usage: make_variants.py <genes.gtf> <genome.fa.fai> <variants> <splice_fraction> [seed]
splice_fraction of the variants sit within two bases of an exon boundary;
the rest are spread uniformly over the chromosomes.
"""
import random
import sys

from bench_inputs import exon_lines, read_fai


def exon_boundaries(gtf_path):
    boundaries = []
    for fields in exon_lines(gtf_path):
        boundaries.append((fields[0], int(fields[3])))
        boundaries.append((fields[0], int(fields[4])))
    return boundaries


def main():
    gtf_path, fai_path = sys.argv[1], sys.argv[2]
    n_variants = int(sys.argv[3])
    splice_fraction = float(sys.argv[4])
    rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 7)
    chroms = read_fai(fai_path)
    boundaries = exon_boundaries(gtf_path)
    total = sum(length for _, length in chroms)
    order = {name: i for i, (name, _) in enumerate(chroms)}
    variants = []
    for _ in range(n_variants):
        if rng.random() < splice_fraction:
            chrom, pos = boundaries[rng.randrange(len(boundaries))]
            pos += rng.randint(-2, 2)
        else:
            pick = rng.randrange(total)
            for chrom, length in chroms:
                if pick < length:
                    break
                pick -= length
            pos = pick + 1
        variants.append((order[chrom], max(1, pos), chrom))
    variants.sort()
    out = sys.stdout
    out.write("##fileformat=VCFv4.2\n")
    for name, length in chroms:
        out.write("##contig=<ID=%s,length=%d>\n" % (name, length))
    out.write('##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">\n')
    out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    for n, (_, pos, chrom) in enumerate(variants):
        ref = "ACGT"[n % 4]
        alt = "ACGT"[(n + 1 + n % 3) % 4]
        out.write("%s\t%d\tv%d\t%s\t%s\t50\tPASS\tDP=%d\n" % (chrom, pos, n, ref, alt, 10 + n % 90))


if __name__ == "__main__":
    main()
