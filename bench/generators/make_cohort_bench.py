#!/usr/bin/env python3
"""Writes the inputs of the cohort-steps benchmark: per-sample annotated
junction tables already in intron order (the workflow's intron tables), one
annotated table in the order `junctions annotate` writes it, per-sample
cis-splice-effects tables and variant VCFs, and the reference index.

usage: make_cohort_bench.py <output_dir> <samples> <junctions_per_sample>

Overlap as in real cohorts: most of a sample's junctions come from a shared
pool that nearly every sample expresses (the annotated introns), the rest
from a much larger pool of rare ones, so the cohort has several times more
distinct introns than one sample. Deterministic (fixed seed).
"""
import os
import sys

import numpy as np

CHROMS = ["chr%d" % i for i in range(1, 23)]
ANNOTATION_COLUMNS = ("splice_site\tacceptors_skipped\texons_skipped\tdonors_skipped\tanchor\tknown_donor\t"
                      "known_acceptor\tknown_junction\tgenes\ttranscripts")
COMMON_FRACTION = 0.75      # of a sample's junctions, from the shared pool
COMMON_PRESENCE = 0.97      # chance that a sample shows a shared intron
RARE_POOL_FACTOR = 5        # rare pool size, in junctions per sample
VARIANTS_PER_SAMPLE = 5000
PAIR_POOL = 2000
PAIRS_PER_SAMPLE = 20


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    out_dir, samples, per_sample = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    os.makedirs(out_dir, exist_ok=True)
    rng = np.random.default_rng(20261222)
    n_common = int(per_sample * COMMON_FRACTION / COMMON_PRESENCE)
    n_rare = per_sample * RARE_POOL_FACTOR
    rare_presence = per_sample * (1 - COMMON_FRACTION) / n_rare
    pool = n_common + n_rare
    chrom = rng.integers(0, len(CHROMS), pool)
    start = rng.integers(10000, 200_000_000, pool)
    end = start + rng.integers(70, 50000, pool)
    strand = rng.integers(0, 2, pool)
    order = np.lexsort((strand, end, start, chrom))
    chrom, start, end, strand = chrom[order], start[order], end[order], strand[order]
    # Introns share donors as real ones do: every fourth one takes its
    # neighbour's start, which lies before its own on the same chromosome.
    reuse = (np.arange(pool) % 4 == 1) & (chrom == np.roll(chrom, 1))
    start[reuse] = start[np.maximum(np.arange(pool) - 1, 0)][reuse]
    order = np.lexsort((strand, end, start, chrom))
    chrom, start, end, strand = chrom[order], start[order], end[order], strand[order]
    keep = np.ones(pool, dtype=bool)
    keep[1:] = (np.diff(chrom) != 0) | (np.diff(start) != 0) | (np.diff(end) != 0) | (np.diff(strand) != 0)
    chrom, start, end, strand = chrom[keep], start[keep], end[keep], strand[keep]
    pool = len(chrom)
    common = rng.random(pool) < n_common / (n_common + n_rare)
    presence = np.where(common, COMMON_PRESENCE, rare_presence)
    signs = ["+", "-"]
    keys = ["%s\t%d\t%d\t%s\t" % (CHROMS[c], s, e, signs[t]) for c, s, e, t in zip(chrom, start, end, strand)]
    notes = ["\tGT-AG\t0\t0\t0\tDA\t1\t1\t1\tGENE%05d\tGENE%05d-T1,GENE%05d-T2\n" % (i // 40, i // 40, i // 40)
             if c else "\tGT-AG\t0\t0\t0\tN\t0\t0\t0\tGENE%05d\tGENE%05d-T1\n" % (i // 40, i // 40)
             for i, c in enumerate(common)]
    with open(os.path.join(out_dir, "genome.fa.fai"), "w") as fai:
        for i, name in enumerate(CHROMS):
            fai.write("%s\t250000000\t%d\t60\t61\n" % (name, i * 254166668))
    rare_index = np.flatnonzero(~common)
    pair_junctions = rng.choice(rare_index, PAIR_POOL, replace=False)
    header = "chrom\tintron_start\tintron_end\tstrand\treads\t" + ANNOTATION_COLUMNS + "\n"
    for number in range(1, samples + 1):
        name = "S%03d" % number
        chosen = np.flatnonzero(rng.random(pool) < presence)
        carried = rng.choice(pair_junctions, PAIRS_PER_SAMPLE, replace=False)
        chosen = np.union1d(chosen, carried)
        reads = rng.geometric(0.05, len(chosen))
        with open(os.path.join(out_dir, name + ".introns.tsv"), "w") as table:
            table.write(header)
            table.write("".join(keys[i] + str(r) + notes[i] for i, r in zip(chosen, reads)))
        if number == 1:
            # The same junctions as `junctions annotate` writes them: end one
            # past the intron, ordered by the anchors' start, not the intron's.
            anchor = rng.integers(8, 100, len(chosen))
            rows = sorted(zip(chosen, reads, anchor), key=lambda row: (chrom[row[0]], start[row[0]] - row[2]))
            with open(os.path.join(out_dir, name + ".annotated.tsv"), "w") as table:
                table.write("chrom\tstart\tend\tname\tscore\tstrand\t" + ANNOTATION_COLUMNS + "\n")
                for j, (i, r, _) in enumerate(rows, 1):
                    c, s, e, t = keys[i].split("\t")[:4]
                    table.write("%s\t%s\t%d\tJUNC%08d\t%d\t%s%s" % (c, s, int(e) + 1, j, r, t, notes[i]))
        # Variants: the donor base after each carried junction, and the rest
        # scattered.
        sites = [(chrom[i], start[i] + 1) for i in carried]
        sites += list(zip(rng.integers(0, len(CHROMS), VARIANTS_PER_SAMPLE),
                          rng.integers(10000, 200_000_000, VARIANTS_PER_SAMPLE)))
        sites.sort()
        with open(os.path.join(out_dir, name + ".vcf"), "w") as vcf:
            vcf.write("##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
            vcf.write("".join("%s\t%d\t.\tG\tA\t50\tPASS\t.\n" % (CHROMS[c], p) for c, p in sites))
        with open(os.path.join(out_dir, name + ".cis.tsv"), "w") as cis:
            cis.write("chrom\tstart\tend\tname\tscore\tstrand\t" + ANNOTATION_COLUMNS + "\tvariant_info\n")
            for i in sorted(carried):
                c, s, e, t = keys[i].split("\t")[:4]
                cis.write("%s\t%s\t%d\tJUNC00000001\t1\t%s%s\t%s:%d-%d\n"
                          % (c, s, int(e) + 1, t, notes[i].rstrip("\n"), c, start[i], start[i] + 1))


if __name__ == "__main__":
    main()
