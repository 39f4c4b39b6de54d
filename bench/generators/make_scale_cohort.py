#!/usr/bin/env python3
"""Writes per-sample intron tables (as the workflow's intron_table step does)
for a simulated cohort of tumour RNA-seq samples, and the reference index.

usage: make_scale_cohort.py <output_dir> <samples> [workers]
       make_scale_cohort.py --stubs <output_dir> <samples>

With --stubs it writes what the workflow's dry run reads instead: a sample
sheet of that many samples, each with empty placeholder RNA alignments (and
their index) and variants, beside an empty reference, its index and an empty
annotation (a dry run opens none of them; the checks before it find nothing
to say about empty files).

Sharing as in real cohorts, about 20,000 introns per sample:
  - common introns (the annotated ones every tissue splices): 14,000, each
    seen in a sample with chance 0.95;
  - tissue-specific introns: 12 tissues of 6,000 each, seen with chance 0.6
    in the samples of that tissue (samples are dealt to the tissues in turn,
    so the first n samples of a cohort are a cohort of their own);
  - rare introns: 3,000 per sample drawn from a pool of 3 million by a
    Zipf-like popularity, so that most are private and some recur in a few
    samples, and the cohort's distinct introns grow with its size.
Every sample draws from its own seed, so the tables are the same whatever
the number of samples or workers.
"""
import multiprocessing
import os
import sys

import numpy as np

CHROMS = ["chr%d" % i for i in range(1, 23)]
HEADER = ("chrom\tintron_start\tintron_end\tstrand\treads\tsplice_site\tacceptors_skipped\texons_skipped\t"
          "donors_skipped\tanchor\tknown_donor\tknown_acceptor\tknown_junction\tgenes\ttranscripts\n")
COMMON, COMMON_PRESENCE = 14000, 0.95
TISSUES, PER_TISSUE, TISSUE_PRESENCE = 12, 6000, 0.6
RARE_POOL, RARE_PER_SAMPLE, RARE_EXPONENT = 3_000_000, 3000, 0.8
SEED = 20261225

universe = {}


def build_universe():
    """Every intron of the simulation in reference order, its class (0
    common, 1 + t tissue t, -1 rare) and its rendered key and annotation."""
    rng = np.random.default_rng(SEED)
    size = COMMON + TISSUES * PER_TISSUE + RARE_POOL
    chrom = rng.integers(0, len(CHROMS), size)
    start = rng.integers(10000, 240_000_000, size)
    end = start + rng.integers(70, 50000, size)
    strand = rng.integers(0, 2, size)
    kind = np.concatenate([np.zeros(COMMON, dtype=np.int64),
                           1 + np.repeat(np.arange(TISSUES), PER_TISSUE), np.full(RARE_POOL, -1)])
    order = np.lexsort((strand, end, start, chrom))
    chrom, start, end, strand, kind = chrom[order], start[order], end[order], strand[order], kind[order]
    keep = np.ones(size, dtype=bool)
    keep[1:] = (np.diff(chrom) != 0) | (np.diff(start) != 0) | (np.diff(end) != 0) | (np.diff(strand) != 0)
    chrom, start, end, strand, kind = chrom[keep], start[keep], end[keep], strand[keep], kind[keep]
    signs = "+-"
    keys = ["%s\t%d\t%d\t%s\t" % (CHROMS[c], s, e, signs[t]) for c, s, e, t in zip(chrom, start, end, strand)]
    notes = [("\tGT-AG\t0\t0\t0\tDA\t1\t1\t1\tG%05d\tG%05d-T1\n" if k >= 0 else "\tGT-AG\t0\t0\t0\tN\t0\t0\t0\tNA\tNA\n")
             % ((i // 40, i // 40) if k >= 0 else ()) for i, k in enumerate(kind)]
    rare = np.flatnonzero(kind < 0)
    # Zipf-like popularity over the rare pool, in a fixed random order.
    weight = 1.0 / np.arange(1, len(rare) + 1) ** RARE_EXPONENT
    rare = rare[rng.permutation(len(rare))]
    universe.update(kind=kind, keys=keys, notes=notes, rare=rare, cdf=np.cumsum(weight) / weight.sum())


def write_sample(job):
    out_dir, number = job
    rng = np.random.default_rng([SEED, number])
    kind = universe["kind"]
    tissue = 1 + (number - 1) % TISSUES
    chance = np.where(kind == 0, COMMON_PRESENCE, np.where(kind == tissue, TISSUE_PRESENCE, 0.0))
    chosen = np.flatnonzero(rng.random(len(kind)) < chance)
    drawn = universe["rare"][np.searchsorted(universe["cdf"], rng.random(RARE_PER_SAMPLE))]
    chosen = np.union1d(chosen, drawn)
    reads = rng.geometric(0.05, len(chosen))
    keys, notes = universe["keys"], universe["notes"]
    with open(os.path.join(out_dir, "S%05d.introns.tsv" % number), "w") as table:
        table.write(HEADER)
        table.write("".join(keys[i] + str(r) + notes[i] for i, r in zip(chosen, reads)))
    return len(chosen)


def write_stubs(out_dir, samples):
    """The inputs of a dry run of `samples` samples, every one with variants."""
    os.makedirs(os.path.join(out_dir, "data"), exist_ok=True)
    for name in ("genome.fa", "genes.gtf"):
        open(os.path.join(out_dir, name), "w").close()
    write_fai(os.path.join(out_dir, "genome.fa.fai"))
    with open(os.path.join(out_dir, "samples.tsv"), "w") as sheet:
        sheet.write("sample\trna_bam\tvariants\n")
        for number in range(1, samples + 1):
            stem = os.path.join("data", "S%d" % number)
            for suffix in (".bam", ".bam.bai", ".vcf"):
                open(os.path.join(out_dir, stem + suffix), "w").close()
            sheet.write("S%d\t%s.bam\t%s.vcf\n" % (number, stem, stem))


def write_fai(path):
    with open(path, "w") as fai:
        for i, name in enumerate(CHROMS):
            fai.write("%s\t250000000\t%d\t60\t61\n" % (name, i * 254166668))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--stubs":
        write_stubs(sys.argv[2], int(sys.argv[3]))
        return
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    out_dir, samples = sys.argv[1], int(sys.argv[2])
    workers = int(sys.argv[3]) if len(sys.argv) == 4 else 4
    os.makedirs(out_dir, exist_ok=True)
    write_fai(os.path.join(out_dir, "genome.fa.fai"))
    build_universe()
    # The workers inherit the universe by fork.
    with multiprocessing.get_context("fork").Pool(workers) as pool:
        counts = pool.map(write_sample, [(out_dir, n) for n in range(1, samples + 1)], chunksize=16)
    print("%d samples, %d to %d introns each (mean %.0f)" % (samples, min(counts), max(counts),
                                                             sum(counts) / len(counts)))


if __name__ == "__main__":
    main()
