#!/usr/bin/env python3
"""Writes a junction-dense synthetic RNA-seq SAM to standard output.

usage: make_dense_junction_sam.py <reads> <distinct_introns> [seed]
Reads of 100 bases; nine in ten are spliced over one of distinct_introns
introns, the rest unspliced. Every read has
the same bases and qualities, so the BAM inflates cheaply and the cost that
remains is that of the junction table. Records come out in coordinate order.
"""
import random
import sys

READ_LENGTH = 100
CHROMS = [("chr1", 60_000_000), ("chr2", 50_000_000), ("chr10", 40_000_000), ("chrX", 30_000_000)]
SEQUENCE = "ACGT" * (READ_LENGTH // 4)
QUALITIES = "I" * READ_LENGTH


def main():
    reads = int(sys.argv[1])
    distinct = int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 7)
    total_length = sum(length for _, length in CHROMS)

    out = sys.stdout
    out.write("@HD\tVN:1.6\tSO:coordinate\n")
    for name, length in CHROMS:
        out.write("@SQ\tSN:%s\tLN:%d\n" % (name, length))
    counter = 0
    for name, length in CHROMS:
        n_introns = max(2, distinct * length // total_length)
        introns = sorted((rng.randrange(1000, length - 100_000), rng.randint(70, 20_000))
                         for _ in range(n_introns))
        records = []
        for _ in range(max(1, reads * length // total_length)):
            draw = rng.random()
            if draw < 0.1:
                records.append((rng.randrange(1, length - 1000), "%dM" % READ_LENGTH, ""))
                continue
            donor, intron = introns[rng.randrange(len(introns))]
            tag = "\tXS:A:" + "+-"[donor % 2]
            left = rng.randint(5, READ_LENGTH - 5)
            cigar = "%dM%dN%dM" % (left, intron, READ_LENGTH - left)
            records.append((donor - left + 1, cigar, tag))
        records.sort()
        for pos, cigar, tag in records:
            counter += 1
            out.write("r%d\t0\t%s\t%d\t60\t%s\t*\t0\t0\t%s\t%s\tNM:i:0%s\n"
                      % (counter, name, pos, cigar, SEQUENCE, QUALITIES, tag))


if __name__ == "__main__":
    main()
