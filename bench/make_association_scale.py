#!/usr/bin/python3
"""Inputs of the cohort association at scale, written directly in the forms
the workflow hands it: a sparse cohort matrix (junction_counts.mtx.gz with
junctions.tsv.gz and samples.tsv, as `junctions merge` writes them), and
per sample a cis-splice-effects table and a variants VCF.

usage: make_association_scale.py OUTDIR SAMPLES [--introns N] [--pairs P] [--seed S]

The introns are spread over one chromosome in clusters that share splice
sites (as alternative junctions do); a share of them is common (seen in
most samples, with depth varying by sample), the rest rare (a few samples).
Each of the P variants is carried by 1 to 10 samples, and its junction, a
novel junction sharing one end with a common intron, is reported in the
first carrier's table. Prints the sizes it wrote."""
import argparse
import gzip
import os

import numpy as np

HEADER = ("chrom\tintron_start\tintron_end\tstrand\tsplice_site\tacceptors_skipped\texons_skipped\t"
          "donors_skipped\tanchor\tknown_donor\tknown_acceptor\tknown_junction\tgenes\ttranscripts")
CIS_HEADER = ("chrom\tstart\tend\tname\tscore\tstrand\tsplice_site\tacceptors_skipped\texons_skipped\t"
              "donors_skipped\tanchor\tknown_donor\tknown_acceptor\tknown_junction\tgenes\ttranscripts\tvariant_info")


def introns(count, rng):
    """(starts, ends, anchors) of count introns sorted by start, end: groups
    of four sharing a donor or an acceptor."""
    donors = np.sort(rng.choice(np.arange(1000, 200_000_000, 50), size=count // 4, replace=False))
    starts = np.repeat(donors, 4)
    ends = starts + np.tile([400, 900, 1500, 2600], len(donors))
    anchors = np.tile(np.array(["DA", "NDA", "D", "A"]), len(donors))
    return starts, ends, anchors


def entries(rows, samples, rng):
    """(row, column, reads) of the nonzero cells, sorted by row then column:
    a tenth of the rows common (in about 90% of the samples), the others in
    one to five samples."""
    common = rng.random(rows) < 0.1
    depth = rng.lognormal(0, 0.8, samples)
    out_rows, out_cols, out_reads = [], [], []
    for row in range(rows):
        if common[row]:
            cols = np.flatnonzero(rng.random(samples) < 0.9)
            reads = rng.poisson(8 * depth[cols]) + 1
        else:
            cols = np.sort(rng.choice(samples, size=rng.integers(1, 6), replace=False))
            reads = rng.integers(1, 4, len(cols))
        out_rows.append(np.full(len(cols), row))
        out_cols.append(cols)
        out_reads.append(reads)
    return np.concatenate(out_rows), np.concatenate(out_cols), np.concatenate(out_reads)


def write_matrix(out, samples, starts, ends, anchors, cells):
    rows, cols, reads = cells
    names = ["S%05d" % i for i in range(1, samples + 1)]
    with open(os.path.join(out, "samples.tsv"), "w") as listing:
        listing.write("sample\n" + "".join(name + "\n" for name in names))
    with gzip.open(os.path.join(out, "junction_counts.mtx.gz"), "wt", compresslevel=1) as matrix:
        matrix.write("%%%%MatrixMarket matrix coordinate integer general\n%d %d %d\n"
                     % (len(starts), samples, len(rows)))
        block = 1 << 20
        for first in range(0, len(rows), block):
            part = np.column_stack([rows[first:first + block] + 1, cols[first:first + block] + 1,
                                    reads[first:first + block]])
            np.savetxt(matrix, part, fmt="%d")
    with_reads = np.bincount(rows, minlength=len(starts))
    totals = np.bincount(rows, weights=reads, minlength=len(starts)).astype(np.int64)
    with gzip.open(os.path.join(out, "junctions.tsv.gz"), "wt", compresslevel=1) as table:
        table.write("#" + HEADER + "\trow\tsamples_with_reads\ttotal_reads\n")
        for i in range(len(starts)):
            table.write("chr1\t%d\t%d\t+\tGT-AG\t0\t0\t0\t%s\t0\t0\t0\tG\tT\t%d\t%d\t%d\n"
                        % (starts[i], ends[i], anchors[i], i + 1, with_reads[i], totals[i]))
    return names


def write_samples(out, names, starts, ends, pairs, rng):
    """Each variant sits 5 bases into the intron of a common cluster and is
    reported with a novel junction from its donor; the carriers' tables and
    every sample's VCF."""
    reported = {name: [] for name in names}
    carried = {name: [] for name in names}
    clusters = rng.choice(len(starts) // 4, size=pairs, replace=False)
    for cluster in sorted(clusters):
        start = int(starts[cluster * 4])
        pos = start + 5
        carriers = rng.choice(len(names), size=rng.integers(1, 11), replace=False)
        reported[names[carriers[0]]].append((start, start + 700, pos))
        for c in carriers:
            carried[names[c]].append(pos)
    os.makedirs(os.path.join(out, "samples"), exist_ok=True)
    arguments = []
    for name in names:
        cis = os.path.join(out, "samples", name + ".cis.tsv")
        with open(cis, "w") as table:
            table.write(CIS_HEADER + "\n")
            for start, end, pos in reported[name]:
                table.write("chr1\t%d\t%d\tJ\t1\t+\tGT-AG\t0\t0\t0\tD\t1\t0\t0\tG\tT\tchr1:%d-%d\n"
                            % (start, end + 1, pos - 1, pos))
        vcf = os.path.join(out, "samples", name + ".vcf")
        with open(vcf, "w") as variants:
            variants.write("##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
            for pos in sorted(carried[name]):
                variants.write("chr1\t%d\t.\tG\tA\t50\tPASS\t.\n" % pos)
        arguments += [name, cis, vcf]
    with open(os.path.join(out, "association_arguments.txt"), "w") as listing:
        listing.write("\n".join(arguments) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("outdir")
    parser.add_argument("samples", type=int)
    parser.add_argument("--introns", type=int, default=40000)
    parser.add_argument("--pairs", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    os.makedirs(args.outdir, exist_ok=True)
    with open(os.path.join(args.outdir, "genome.fa.fai"), "w") as fai:
        fai.write("chr1\t250000000\t6\t60\t61\n")
    starts, ends, anchors = introns(args.introns, rng)
    cells = entries(len(starts), args.samples, rng)
    names = write_matrix(args.outdir, args.samples, starts, ends, anchors, cells)
    write_samples(args.outdir, names, starts, ends, args.pairs, rng)
    print("%s: %d samples, %d introns, %d nonzero cells, %d variants"
          % (args.outdir, args.samples, len(starts), len(cells[0]), args.pairs))


if __name__ == "__main__":
    main()
