#!/usr/bin/env python3
"""Writes a DNA-like data set for the pileup benchmark.

usage: pileup_bench_gen.py <out_dir> <reads> <sites> [seed]
Writes <out_dir>/ref.fa (four 2.5 Mb sequences), <out_dir>/sites.tsv (sorted,
1-based positions covered by reads) and the reads as unsorted SAM on standard
output. Reads are 100 bases, single-end or proper pairs whose mates do not
overlap, from two haplotypes: heterozygous SNPs about every 800 bases and
small indels about every 6,000, plus sequencing errors and a spread of base
and mapping qualities.
"""
import bisect
import os
import random
import sys

READ_LENGTH = 100
CHROM_LENGTH = 2_500_000
CHROMS = ["chr1", "chr2", "chr3", "chr4"]
BASES = "ACGT"


def main():
    out_dir, n_reads, n_sites = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 5)

    genomes = {}
    with open(os.path.join(out_dir, "ref.fa"), "w") as fasta:
        for chrom in CHROMS:
            ref = "".join(rng.choices(BASES, k=CHROM_LENGTH))
            alt = list(ref)
            for pos in range(rng.randrange(800), CHROM_LENGTH, 800):
                alt[pos] = BASES[(BASES.index(ref[pos]) + rng.randrange(1, 4)) % 4]
            # Indel sites: (position, deleted length or 0, inserted bases).
            indels = []
            for pos in range(rng.randrange(6000), CHROM_LENGTH - 10, 6000):
                if rng.random() < 0.5:
                    indels.append((pos, rng.randrange(1, 4), ""))
                else:
                    indels.append((pos, 0, "".join(rng.choice(BASES) for _ in range(rng.randrange(1, 4)))))
            genomes[chrom] = (ref, "".join(alt), indels, [site[0] for site in indels])
            fasta.write(">%s\n" % chrom)
            for i in range(0, CHROM_LENGTH, 60):
                fasta.write(ref[i:i + 60] + "\n")

    quals = []
    for _ in range(2000):
        quals.append("".join(chr(33 + (rng.randrange(2, 15) if rng.random() < 0.08 else rng.randrange(25, 41)))
                             for _ in range(READ_LENGTH + 8)))

    out = sys.stdout
    out.write("@HD\tVN:1.6\tSO:unsorted\n")
    for chrom in CHROMS:
        out.write("@SQ\tSN:%s\tLN:%d\n" % (chrom, CHROM_LENGTH))

    def read_at(chrom, pos):
        ref, alt, indels, starts = genomes[chrom]
        carrier = rng.random() < 0.5
        hap = alt if carrier else ref
        seq = hap[pos:pos + READ_LENGTH]
        cigar = "%dM" % READ_LENGTH
        if carrier:
            i = bisect.bisect_left(starts, pos + 10)
            if i < len(starts) and starts[i] < pos + READ_LENGTH - 10:
                site, deleted, inserted = indels[i]
                left = site - pos
                if deleted:
                    right = READ_LENGTH - left
                    seq = hap[pos:site] + hap[site + deleted:site + deleted + right]
                    cigar = "%dM%dD%dM" % (left, deleted, right)
                else:
                    right = READ_LENGTH - left - len(inserted)
                    seq = hap[pos:site] + inserted + hap[site:site + right]
                    cigar = "%dM%dI%dM" % (left, len(inserted), right)
        if rng.random() < 0.4:
            k = rng.randrange(READ_LENGTH)
            seq = seq[:k] + rng.choice(BASES) + seq[k + 1:]
        return seq, cigar

    def mapq():
        r = rng.random()
        return 0 if r < 0.02 else 255 if r < 0.03 else 60

    lines = []
    written = 0
    serial = 0
    site_candidates = []
    while written < n_reads:
        chrom = CHROMS[rng.randrange(len(CHROMS))]
        pos = rng.randrange(CHROM_LENGTH - 700)
        name = "r%d" % serial
        serial += 1
        seq, cigar = read_at(chrom, pos)
        qual = quals[rng.randrange(len(quals))][:len(seq)]
        if rng.random() < 0.5 or written + 1 == n_reads:
            flag = 16 if rng.random() < 0.5 else 0
            lines.append("%s\t%d\t%s\t%d\t%d\t%s\t*\t0\t0\t%s\t%s\n" % (name, flag, chrom, pos + 1, mapq(), cigar, seq, qual))
            written += 1
        else:
            mate = pos + READ_LENGTH + rng.randrange(20, 300)
            mate_seq, mate_cigar = read_at(chrom, mate)
            mate_qual = quals[rng.randrange(len(quals))][:len(mate_seq)]
            tlen = mate + READ_LENGTH - pos
            lines.append("%s\t99\t%s\t%d\t%d\t%s\t=\t%d\t%d\t%s\t%s\n"
                         % (name, chrom, pos + 1, mapq(), cigar, mate + 1, tlen, seq, qual))
            lines.append("%s\t147\t%s\t%d\t%d\t%s\t=\t%d\t%d\t%s\t%s\n"
                         % (name, chrom, mate + 1, mapq(), mate_cigar, pos + 1, -tlen, mate_seq, mate_qual))
            written += 2
        if len(site_candidates) < n_sites * 3 and rng.random() < 0.05:
            site_candidates.append((CHROMS.index(chrom), pos + 1 + rng.randrange(READ_LENGTH)))
        if len(lines) >= 100000:
            out.write("".join(lines))
            lines = []
    out.write("".join(lines))

    sites = sorted(set(site_candidates))
    rng.shuffle(sites)
    sites = sorted(sites[:n_sites])
    with open(os.path.join(out_dir, "sites.tsv"), "w") as handle:
        for chrom_index, pos in sites:
            handle.write("%s\t%d\n" % (CHROMS[chrom_index], pos))


if __name__ == "__main__":
    main()
