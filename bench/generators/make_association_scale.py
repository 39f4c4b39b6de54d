#!/usr/bin/python3
"""Inputs of the cohort association at scale, written directly in the forms
the workflow hands it: a sparse cohort matrix (junction_counts.mtx.gz with
junctions.tsv.gz and samples.tsv, as `junctions merge` writes them), and
per sample a cis-splice-effects table and a variants VCF.

usage: make_association_scale.py OUTDIR SAMPLES [--common N] [--pairs P] [--seed S]

The density of real cohorts: the introns lie in clusters of four sharing a
donor (as alternative junctions do); the first intron of each cluster is
common (seen in about 90% of the samples, its reads varying with each
sample's depth), so that each sample has reads of about 0.9 N introns, and
the other three are rare (one to five samples). Each of the P variants sits
in a cluster of its own and is carried by 1 to 50 samples; its junction,
the cluster's third intron (novel, sharing its donor with the common
intron), is a row of the matrix with reads in most carriers and in a few
non-carriers, and is reported in the first carrier's table. Prints the
sizes it wrote."""
import argparse
import gzip
import os

import numpy as np

HEADER = ("chrom\tintron_start\tintron_end\tstrand\tsplice_site\tacceptors_skipped\texons_skipped\t"
          "donors_skipped\tanchor\tknown_donor\tknown_acceptor\tknown_junction\tgenes\ttranscripts")
CIS_HEADER = ("chrom\tstart\tend\tname\tscore\tstrand\tsplice_site\tacceptors_skipped\texons_skipped\t"
              "donors_skipped\tanchor\tknown_donor\tknown_acceptor\tknown_junction\tgenes\ttranscripts\tvariant_info")


def introns(clusters, rng):
    """(starts, ends, anchors) of the introns of clusters of four sharing a
    donor, sorted by start, end: a known junction (the common one), then
    junctions novel in one way or another."""
    donors = np.sort(rng.choice(np.arange(1000, 240_000_000, 50), size=clusters, replace=False))
    starts = np.repeat(donors, 4)
    ends = starts + np.tile([400, 900, 1500, 2600], clusters)
    anchors = np.tile(np.array(["DA", "NDA", "D", "A"]), clusters)
    return starts, ends, anchors


def variants(clusters, samples, pairs, rng):
    """{cluster: carriers (sorted sample indexes)} of the pairs' variants:
    each in a cluster of its own, carried by 1 to 50 samples."""
    chosen = np.sort(rng.choice(clusters, size=pairs, replace=False))
    return {int(c): np.sort(rng.choice(samples, size=min(samples, int(rng.integers(1, 51))), replace=False))
            for c in chosen}


def row_entries(row, carriers, depth, rng):
    """(columns, reads) of one row: a common intron in about 90% of the
    samples; a tested junction (carriers given) in most of its carriers,
    the first always, and in up to three non-carriers; any other intron in
    one to five samples."""
    samples = len(depth)
    member = row % 4
    if member == 0:
        cols = np.flatnonzero(rng.random(samples) < 0.9)
        return cols, rng.poisson(8 * depth[cols]) + 1
    if carriers is not None:
        showing = carriers[(rng.random(len(carriers)) < 0.7) | (carriers == carriers[0])]
        others = rng.choice(samples, size=int(rng.integers(0, 4)), replace=False)
        others = others[~np.isin(others, carriers)]
        cols = np.union1d(showing, others)
        reads = np.where(np.isin(cols, showing), rng.poisson(2 * depth[cols]) + 1, rng.integers(1, 3, len(cols)))
        return cols, reads
    cols = np.sort(rng.choice(samples, size=int(rng.integers(1, 6)), replace=False))
    return cols, rng.integers(1, 4, len(cols))


def write_matrix(out, samples, starts, ends, anchors, carried, rng):
    """The sparse matrix, written a block of rows at a time (memory bounded
    by a block, whatever the cohort); returns the sample names and the
    number of entries."""
    names = ["S%05d" % i for i in range(1, samples + 1)]
    with open(os.path.join(out, "samples.tsv"), "w") as listing:
        listing.write("sample\n" + "".join(name + "\n" for name in names))
    depth = rng.lognormal(0, 0.8, samples)
    rows = len(starts)
    with_reads = np.zeros(rows, dtype=np.int64)
    totals = np.zeros(rows, dtype=np.int64)
    body_path = os.path.join(out, "entries.gz")
    with gzip.open(body_path, "wt", compresslevel=1) as body:
        block = 256
        for first in range(0, rows, block):
            parts = []
            for row in range(first, min(rows, first + block)):
                cols, reads = row_entries(row, carried.get(row // 4) if row % 4 == 2 else None, depth, rng)
                with_reads[row], totals[row] = len(cols), reads.sum()
                parts.append(np.column_stack([np.full(len(cols), row + 1), cols + 1, reads]))
            np.savetxt(body, np.concatenate(parts), fmt="%d")
    # The size line needs the count of entries: a gzip member of its own
    # before the entries' (gzip readers join the members).
    with open(os.path.join(out, "junction_counts.mtx.gz"), "wb") as matrix:
        matrix.write(gzip.compress(b"%%%%MatrixMarket matrix coordinate integer general\n%d %d %d\n"
                                   % (rows, samples, with_reads.sum()), compresslevel=1))
        with open(body_path, "rb") as entries:
            while True:
                piece = entries.read(1 << 22)
                if not piece:
                    break
                matrix.write(piece)
    os.remove(body_path)
    with gzip.open(os.path.join(out, "junctions.tsv.gz"), "wt", compresslevel=1) as table:
        table.write("#" + HEADER + "\trow\tsamples_with_reads\ttotal_reads\n")
        for i in range(rows):
            table.write("chr1\t%d\t%d\t+\tGT-AG\t0\t0\t0\t%s\t0\t0\t0\tG\tT\t%d\t%d\t%d\n"
                        % (starts[i], ends[i], anchors[i], i + 1, with_reads[i], totals[i]))
    return names, int(with_reads.sum())


def write_samples(out, names, starts, ends, carried):
    """Each variant sits 5 bases into its cluster's common intron and is
    reported with the cluster's third junction by its first carrier; the
    carriers' tables and every sample's VCF."""
    reported = {name: [] for name in names}
    holding = {name: [] for name in names}
    for cluster, carriers in carried.items():
        row = cluster * 4 + 2
        pos = int(starts[row]) + 5
        reported[names[carriers[0]]].append((int(starts[row]), int(ends[row]), pos))
        for c in carriers:
            holding[names[c]].append(pos)
    os.makedirs(os.path.join(out, "samples"), exist_ok=True)
    arguments = []
    for name in names:
        cis = os.path.join(out, "samples", name + ".cis.tsv")
        with open(cis, "w") as table:
            table.write(CIS_HEADER + "\n")
            for start, end, pos in sorted(reported[name]):
                table.write("chr1\t%d\t%d\tJ\t1\t+\tGT-AG\t0\t0\t0\tD\t1\t0\t0\tG\tT\tchr1:%d-%d\n"
                            % (start, end + 1, pos - 1, pos))
        vcf = os.path.join(out, "samples", name + ".vcf")
        with open(vcf, "w") as records:
            records.write("##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
            for pos in sorted(holding[name]):
                records.write("chr1\t%d\t.\tG\tA\t50\tPASS\t.\n" % pos)
        arguments += [name, cis, vcf]
    with open(os.path.join(out, "association_arguments.txt"), "w") as listing:
        listing.write("\n".join(arguments) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("outdir")
    parser.add_argument("samples", type=int)
    # About 20,000 introns with reads per sample.
    parser.add_argument("--common", type=int, default=22000, help="clusters, each with one common intron")
    parser.add_argument("--pairs", type=int, default=5000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    os.makedirs(args.outdir, exist_ok=True)
    with open(os.path.join(args.outdir, "genome.fa.fai"), "w") as fai:
        fai.write("chr1\t250000000\t6\t60\t61\n")
    starts, ends, anchors = introns(args.common, rng)
    carried = variants(args.common, args.samples, args.pairs, rng)
    names, cells = write_matrix(args.outdir, args.samples, starts, ends, anchors, carried, rng)
    write_samples(args.outdir, names, starts, ends, carried)
    print("%s: %d samples, %d introns, %d nonzero cells, %d variants"
          % (args.outdir, args.samples, len(starts), cells, args.pairs))


if __name__ == "__main__":
    main()
