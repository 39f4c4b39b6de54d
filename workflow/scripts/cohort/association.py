"""Variant-junction association across a cohort.

A pair is a variant and a novel junction that `cis-splice-effects identify`
reported together in at least one sample. For each pair the samples with a
variants file split into carriers (their file holds the same CHROM, POS,
REF and ALT) and non-carriers; samples without a variants file take no part.
The usage of a junction in a sample is its reads over the reads of all
junctions of that sample sharing its intron start or its intron end on the
same chromosome and strand (itself included); a sample whose sum is 0 has
no usage and takes part in neither group. Carriers' usages are tested
against non-carriers' with the exact one-sided rank-sum test of `rank`
(carriers greater), and their reads out of those
denominators with the depth-aware test of `depth`, whose background is
fitted to the cohort's novel junctions that no pair tests; each test's
p-values are adjusted by Benjamini-Hochberg. An optional panel of normals
says how many normal samples show each junction."""
import os
import random
import sys

import numpy as np

from .depth import LEVEL_ON_SHARE, MIN_OUTCOMES, depth_test, fit_background, occurrence_levels
from .cohort_matrix import RowReads, open_matrix
from .normals import NormalPanel
from .parallel import map_rows
from .rank import rank_sum_greater
from .tables import ChromOrder, InputError, open_text, read_columns, read_fai_order

COLUMNS = ["chrom", "pos", "ref", "alt", "intron_start", "intron_end", "strand", "anchor", "genes",
           "carriers", "non_carriers", "carrier_reads", "carrier_mean_usage", "non_carrier_mean_usage",
           "non_carriers_with_reads", "p_value", "q_value", "delta_usage", "depth_p_value", "depth_q_value",
           "in_normals"]

CIS_COLUMNS = ("chrom", "start", "end", "strand", "anchor", "genes", "variant_info")


def parse_variant_info(text):
    """'chr1:1200-1201,chr2:5-6' -> [(chrom, 1-based position), ...]; the
    text holds each variant's 0-based start and 1-based end."""
    positions = []
    if text in ("", "NA"):
        return positions
    for item in text.split(","):
        chrom, _, span = item.rpartition(":")
        start, _, _ = span.partition("-")
        if not chrom or not start.isdigit():
            raise InputError("unreadable variant_info entry %r" % item)
        positions.append((chrom, int(start) + 1))
    return positions


def read_cis_junctions(path):
    """Yields (chrom, intron_start, intron_end, strand, anchor, genes,
    [(variant chrom, pos), ...]) from a cis-splice-effects table, whose end
    is one more than the intron's 0-based exclusive end."""
    for number, (chrom, start, end, strand, anchor, genes, info) in read_columns(path, CIS_COLUMNS):
        try:
            positions = parse_variant_info(info)
            yield chrom, int(start), int(end) - 1, strand, anchor, genes, positions
        except (InputError, ValueError) as error:
            raise InputError("%s:%d: %s" % (path, number, error))


def read_variant_alleles(path, wanted):
    """{(chrom, pos): {(ref, alt), ...}} for the records of a VCF at the
    wanted positions; each ALT allele of a record is a variant of its own."""
    alleles = {}
    with open_text(path) as vcf:
        for line in vcf:
            if line.startswith("#"):
                continue
            fields = line.split("\t", 5)
            if len(fields) < 5:
                raise InputError("%s: VCF record with fewer than five columns" % path)
            try:
                site = (fields[0], int(fields[1]))
            except ValueError:
                raise InputError("%s: VCF record with a non-numeric POS" % path)
            if site in wanted:
                for alt in fields[4].split(","):
                    alleles.setdefault(site, set()).add((fields[3], alt))
    return alleles


def collect_pairs(samples):
    """samples: [(name, cis table, variants file)]. Returns
    (pairs {(chrom, pos, ref, alt, start, end, strand): (anchor, genes)},
    carriers {(chrom, pos, ref, alt): set of sample names})."""
    reported = []
    for name, cis_path, variants_path in samples:
        for chrom, start, end, strand, anchor, genes, positions in read_cis_junctions(cis_path):
            reported.append((name, chrom, start, end, strand, anchor, genes, positions))
    wanted = {site for row in reported for site in row[7]}
    alleles_of = {name: read_variant_alleles(variants_path, wanted) for name, _, variants_path in samples}
    carriers = {}
    for name, alleles in alleles_of.items():
        for (chrom, pos), variants in alleles.items():
            for ref, alt in variants:
                carriers.setdefault((chrom, pos, ref, alt), set()).add(name)
    pairs = {}
    for name, chrom, start, end, strand, anchor, genes, positions in reported:
        for site in positions:
            for ref, alt in sorted(alleles_of[name].get(site, ())):
                pairs.setdefault(site + (ref, alt, start, end, strand), (anchor, genes))
    return pairs, carriers


# Novel junctions of the matrix kept, at most, to describe how junctions turn
# up without the variants tested (the depth test's background): those that
# share a splice site with the annotation (one known end, or both ends known
# but not joined there), like the junctions next to splice-region variants;
# a junction with two novel ends shares its ends with nothing and has no
# usage to compare.
MAX_BACKGROUND = 2000
BACKGROUND_ANCHORS = ("D", "A", "NDA")


def background_junctions(matrix, tested):
    """A fixed-seed uniform sample (reservoir) of at most MAX_BACKGROUND
    novel junctions of the matrix with an anchor of BACKGROUND_ANCHORS that
    no row tests, as a set of (chrom, start, end, strand): junctions that
    appear without the variants under test."""
    chooser = random.Random(16)
    kept = []
    seen = 0
    for _, chrom, start, end, strand, anchor in matrix.rows():
        if anchor not in BACKGROUND_ANCHORS:
            continue
        key = (chrom, start, end, strand)
        if key in tested:
            continue
        seen += 1
        if len(kept) < MAX_BACKGROUND:
            kept.append(key)
        else:
            slot = chooser.randrange(seen)
            if slot < MAX_BACKGROUND:
                kept[slot] = key
    return set(kept)


class JunctionUsage:
    """The reads and usage denominators of chosen junctions in every sample,
    from one pass over the matrix's keys and one over the reads of the rows
    they need. A junction's denominator in a sample is the reads of the
    junctions that share its intron start or its intron end on the same
    chromosome and strand, itself included. The needed rows' reads are kept
    as they are read, sparse and by row (RowReads), and a junction's sums
    are made when counts() asks for them: memory is the needed rows'
    entries once, with no array over them per end or per group."""

    def __init__(self, matrix, junctions):
        # Junction ends, each numbered once: (chrom, strand, position).
        starts = self._starts = {}
        ends = self._ends = {}
        for chrom, start, end, strand in sorted(junctions):
            starts.setdefault((chrom, strand, start), len(starts))
            ends.setdefault((chrom, strand, end), len(ends))
        self._row_of = {}
        # The rows sharing each numbered start, and each numbered end.
        self._at_start = [[] for _ in starts]
        self._at_end = [[] for _ in ends]
        for number, chrom, start, end, strand, _ in matrix.rows():
            at_start = starts.get((chrom, strand, start), -1)
            at_end = ends.get((chrom, strand, end), -1)
            if at_start >= 0:
                self._at_start[at_start].append(number)
            if at_end >= 0:
                self._at_end[at_end].append(number)
            key = (chrom, start, end, strand)
            if key in junctions:
                self._row_of[key] = number
        needed = {row for rows in self._at_start + self._at_end for row in rows}
        self._reads = RowReads(*matrix.reads_of_rows(needed), needed, len(matrix.sample_names))

    def counts(self, junction):
        """(reads, denominators) of the junction, numpy arrays over the
        samples."""
        chrom, start, end, strand = junction
        row = self._row_of.get(junction)
        reads = self._reads.summed([] if row is None else [row])
        depths = (self._reads.summed(self._at_start[self._starts[(chrom, strand, start)]])
                  + self._reads.summed(self._at_end[self._ends[(chrom, strand, end)]]))
        return reads, depths - reads


def usage_of(reads, depths):
    """Per-sample usage: reads over denominator, 0 where the denominator is 0."""
    return np.divide(reads, depths, out=np.zeros(len(reads)), where=depths > 0)


def benjamini_hochberg(p_values):
    """q-values for a list of p-values (None stays None); the adjustment is
    taken over the p-values present."""
    present = sorted((p, i) for i, p in enumerate(p_values) if p is not None)
    q = [None] * len(p_values)
    m = len(present)
    running = 1.0
    for rank in range(m, 0, -1):
        p, i = present[rank - 1]
        running = min(running, p * m / rank)
        q[i] = running
    return q


def number(value):
    return "NA" if value is None else "%.6g" % value


def _missing_last(value):
    return (value is None, value if value is not None else 0.0)


def has_evidence(anchor, reads, depths):
    """Whether the depth test can weigh a row: a junction whose ends are
    both novel (anchor N) shares them with no other junction, and one whose
    reads are its whole denominator in every sample has a usage of 1 by
    construction wherever it is seen."""
    return anchor != "N" and bool(np.any(depths > reads))


def association_rows(samples, matrix_path, fai_path, normal_paths=(), strata=None, threads=1):
    """The table's rows as lists of field texts, sorted. strata: one label
    per sample of `samples` (its covariates' values), or None; threads: the
    processes that test the rows."""
    pairs, carriers_of = collect_pairs(samples)
    with_variants = [name for name, _, _ in samples]
    junctions = {(chrom, start, end, strand) for chrom, _, _, _, start, end, strand in pairs}
    matrix = open_matrix(matrix_path, with_variants)
    background = background_junctions(matrix, junctions)
    usage = JunctionUsage(matrix, junctions | background)
    ordered = sorted(background)
    # 32-bit counts: the fit reads them as floats, and at 10,000 samples
    # these two arrays are a good part of the step's peak.
    background_reads = np.zeros((len(ordered), len(with_variants)), dtype=np.int32)
    background_depths = np.zeros_like(background_reads)
    for row, junction in enumerate(ordered):
        background_reads[row], background_depths[row] = usage.counts(junction)
    # A stratum's level (with covariates): its rate of novel junctions
    # against the cohort's, which sets how often a junction turns up in its
    # samples at all. A sample's own departure from it is left out: on the
    # benches it read a deep sample, or one in a hot gene, wrongly and
    # inflated the test.
    levels = occurrence_levels(background_reads, background_depths, strata, own=False)
    prior = fit_background(background_reads, background_depths, levels=levels, level_acts_on=LEVEL_ON_SHARE)
    del background_reads, background_depths
    if prior.outcomes == 0:
        print("depth test: fewer than %d novel junctions at annotated splice sites outside the tested pairs "
              "with reads to compare; their background is taken as flat" % MIN_OUTCOMES, file=sys.stderr)
    else:
        print("depth test: background fitted to %d novel junctions" % prior.outcomes, file=sys.stderr)
    panel = NormalPanel(normal_paths) if normal_paths else None
    # Each variant's carrier mask over the samples with variants, from their
    # columns rather than a look-up of every sample name on every row.
    columns_of = {}
    for column, name in enumerate(with_variants):
        columns_of.setdefault(name, []).append(column)

    def carrier_mask(variant):
        carrier = np.zeros(len(with_variants), dtype=bool)
        carrier[[column for name in carriers_of.get(variant, ()) for column in columns_of.get(name, ())]] = True
        return carrier

    def tested(item):
        key, (anchor, genes) = item
        chrom, pos, ref, alt, start, end, strand = key
        carrier = carrier_mask((chrom, pos, ref, alt))
        reads, depths = usage.counts((chrom, start, end, strand))
        shares = usage_of(reads, depths)
        # A sample without a denominator has no usage, not a usage of 0.
        carrier_shares, other_shares = shares[carrier & (depths > 0)], shares[~carrier & (depths > 0)]
        p = rank_sum_greater(carrier_shares, other_shares)
        depth = depth_test(reads[carrier], depths[carrier], reads[~carrier], depths[~carrier], prior,
                           carrier_levels=levels[carrier], other_levels=levels[~carrier])
        depth_p = depth.p_value if has_evidence(anchor, reads, depths) else None
        return {
            "key": key, "anchor": anchor, "genes": genes, "carriers": int(carrier.sum()),
            "non_carriers": int((~carrier).sum()), "carrier_reads": int(reads[carrier].sum()),
            "carrier_mean": float(carrier_shares.mean()) if len(carrier_shares) else None,
            "other_mean": float(other_shares.mean()) if len(other_shares) else None,
            "others_with_reads": int((reads[~carrier] > 0).sum()), "p": p,
            "delta": depth.delta_usage, "depth_p": depth_p,
            "in_normals": None if panel is None else panel.count(chrom, start, end, strand)}

    rows = map_rows(tested, pairs.items(), threads)
    for row, q in zip(rows, benjamini_hochberg([row["p"] for row in rows])):
        row["q"] = q
    for row, q in zip(rows, benjamini_hochberg([row["depth_p"] for row in rows])):
        row["depth_q"] = q
    chrom_order = ChromOrder(read_fai_order(fai_path))
    rows.sort(key=lambda r: (_missing_last(r["depth_p"]), _missing_last(r["p"]), _missing_last(r["q"]),
                             chrom_order(r["key"][0]), r["key"][1], r["key"][4], r["key"][5], r["key"][6],
                             r["key"][2], r["key"][3]))
    table = []
    for r in rows:
        chrom, pos, ref, alt, start, end, strand = r["key"]
        table.append([chrom, str(pos), ref, alt, str(start), str(end), strand, r["anchor"], r["genes"],
                      str(r["carriers"]), str(r["non_carriers"]), str(r["carrier_reads"]),
                      number(r["carrier_mean"]), number(r["other_mean"]), str(r["others_with_reads"]),
                      number(r["p"]), number(r["q"]), number(r["delta"]), number(r["depth_p"]),
                      number(r["depth_q"]), "NA" if r["in_normals"] is None else str(r["in_normals"])])
    return table


def write_association(samples, matrix_path, fai_path, out_path, normal_paths=(), strata=None, threads=1):
    table = association_rows(samples, matrix_path, fai_path, normal_paths, strata, threads)
    tmp_path = out_path + ".part"
    with open(tmp_path, "w") as out:
        out.write("\t".join(COLUMNS) + "\n")
        for fields in table:
            out.write("\t".join(fields) + "\n")
    os.replace(tmp_path, out_path)
    return len(table)
