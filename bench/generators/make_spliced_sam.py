#!/usr/bin/env python3
"""Writes a large synthetic spliced RNA-seq SAM to standard output.

usage: make_spliced_sam.py <reads> <distinct_junctions> [seed]
Half of the reads are spliced, each over one of distinct_junctions introns
spread over four chromosomes; the rest are unspliced. Records come out in
coordinate order, ready for indexing after conversion.
"""
import random
import sys

READ_LENGTH = 100
CHROMS = [("chr1", 60_000_000), ("chr2", 50_000_000), ("chr10", 40_000_000), ("chrX", 30_000_000)]


def main():
    reads = int(sys.argv[1])
    distinct = int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    pool = "".join(rng.choice("ACGT") for _ in range(100_000))
    quals = "".join(chr(33 + rng.randint(20, 40)) for _ in range(100_000))
    total_length = sum(length for _, length in CHROMS)
    per_chrom = []
    for name, length in CHROMS:
        n_junctions = max(1, distinct * length // total_length)
        junctions = sorted((rng.randrange(1000, length - 600_000), rng.randint(70, 20_000))
                           for _ in range(n_junctions))
        per_chrom.append((name, length, junctions, max(1, reads * length // total_length)))

    out = sys.stdout
    out.write("@HD\tVN:1.6\tSO:coordinate\n")
    for name, length in CHROMS:
        out.write("@SQ\tSN:%s\tLN:%d\n" % (name, length))
    counter = 0
    for name, length, junctions, n_reads in per_chrom:
        records = []
        for _ in range(n_reads):
            if rng.random() < 0.5:
                donor, intron = junctions[rng.randrange(len(junctions))]
                left = rng.randint(5, READ_LENGTH - 5)
                pos = donor - left + 1
                cigar = "%dM%dN%dM" % (left, intron, READ_LENGTH - left)
                tag = "\tXS:A:" + ("+" if donor % 2 else "-")
            else:
                pos = rng.randrange(1, length - 1000)
                cigar = "%dM" % READ_LENGTH
                tag = ""
            records.append((pos, cigar, tag))
        records.sort()
        for pos, cigar, tag in records:
            counter += 1
            offset = rng.randrange(0, 100_000 - READ_LENGTH)
            out.write("r%d\t0\t%s\t%d\t60\t%s\t*\t0\t0\t%s\t%s\tNM:i:0%s\n"
                      % (counter, name, pos, cigar, pool[offset:offset + READ_LENGTH],
                         quals[offset:offset + READ_LENGTH], tag))


if __name__ == "__main__":
    main()
