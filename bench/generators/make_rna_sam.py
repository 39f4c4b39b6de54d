#!/usr/bin/env python3
"""Writes a coordinate-sorted synthetic RNA-seq SAM over an annotation to standard output.

usage: make_rna_sam.py <genes.gtf> <genome.fa.fai> <reads> [seed]
Half of the reads span an intron of a transcript (a tenth of those with a
shifted, novel acceptor); the rest lie inside exons.
"""
import random
import sys

from bench_inputs import exon_lines, read_fai

READ_LENGTH = 100


def transcripts(gtf_path):
    by_id = {}
    for fields in exon_lines(gtf_path):
        tid = fields[8].split('transcript_id "', 1)[1].split('"', 1)[0]
        by_id.setdefault(tid, (fields[0], fields[6], []))[2].append((int(fields[3]), int(fields[4])))
    return [(chrom, strand, sorted(exons)) for chrom, strand, exons in by_id.values()]


def main():
    gtf_path, fai_path, n_reads = sys.argv[1], sys.argv[2], int(sys.argv[3])
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 11)
    chroms = read_fai(fai_path)
    models = transcripts(gtf_path)
    multi = [m for m in models if len(m[2]) > 1]
    pool = "".join(rng.choice("ACGT") for _ in range(100000))
    quals = "".join(chr(33 + rng.randint(20, 40)) for _ in range(100000))
    order = {name: i for i, (name, _) in enumerate(chroms)}
    records = []
    for _ in range(n_reads):
        chrom, strand, exons = multi[rng.randrange(len(multi))]
        if rng.random() < 0.5:
            i = rng.randrange(len(exons) - 1)
            donor, acceptor = exons[i][1], exons[i + 1][0]
            if rng.random() < 0.1:
                acceptor += rng.randint(1, 30)
            left = rng.randint(8, READ_LENGTH - 8)
            pos = donor - left + 1
            cigar = "%dM%dN%dM" % (left, acceptor - donor - 1, READ_LENGTH - left)
            tag = "\tXS:A:" + strand
        else:
            start, end = exons[rng.randrange(len(exons))]
            pos = rng.randint(start, max(start, end - READ_LENGTH))
            cigar = "%dM" % READ_LENGTH
            tag = ""
        records.append((order[chrom], max(1, pos), chrom, cigar, tag))
    records.sort()
    out = sys.stdout
    out.write("@HD\tVN:1.6\tSO:coordinate\n")
    for name, length in chroms:
        out.write("@SQ\tSN:%s\tLN:%d\n" % (name, length))
    for n, (_, pos, chrom, cigar, tag) in enumerate(records):
        offset = rng.randrange(0, 100000 - READ_LENGTH)
        out.write("r%d\t0\t%s\t%d\t60\t%s\t*\t0\t0\t%s\t%s%s\n" % (
            n, chrom, pos, cigar, pool[offset:offset + READ_LENGTH], quals[offset:offset + READ_LENGTH], tag))


if __name__ == "__main__":
    main()
