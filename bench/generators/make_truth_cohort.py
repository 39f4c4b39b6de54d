#!/usr/bin/env python3
"""Writes a cohort with a known answer for the workflow's discovery benchmark:
a genome, its annotation, one RNA BAM and one VCF per sample, a sample sheet,
a workflow config, and truth.tsv, which lists every planted splice-region
variant with its class, its carriers, its effect and the junction or intron
it alters.

usage: make_truth_cohort.py OUTDIR [--samples N] [--seed S] [--per-class K] [--jobs J]
                            [--null] [--batches] [--library-spread] [--hot-genes]
                            [--deep-sample] [--sample-retention] [--grid-regimes]

Classes: cryptic_donor and cryptic_acceptor (a new site 10 to 80 bases into
the exon or the intron takes over from the annotated one), exon_skipping (an
internal exon is left out), intron_retention (the intron stays in the
transcript), and neutral (no effect). K variants (90) of each of the four
planted classes, spread evenly over the nine strata of carriers (1, 2-3,
4-10) and effect (0.05-0.2, 0.2-0.5, 0.5-0.9), and as many neutral ones, each
with the carrier count of one planted variant; carriers are drawn at random.
Each variant has a gene of its own and lies where `variants annotate` puts it
in a splice region with the default distances (0 to 3 exonic bases or 1 to 2
intronic bases from an exon boundary that is a splice site), so that
`cis-splice-effects identify` looks around it.

Size with the defaults: 900 genes of 4 to 7 exons on four chromosomes of
about 1.6 Mb; a median sample holds about 110k reads (40k to 370k between
the 5th and 95th percentiles), a BAM of about 2.5 MB. 200 samples take about
500 MB and a minute on 4 cores.

The data hold what defeats a naive test: library sizes log-normal across
samples (about tenfold between the 5th and 95th percentiles), gene expression
log-normal across genes times gamma noise per sample (overdispersion),
annotated and unannotated alternative junctions whose usage is drawn per
sample from a beta distribution (some at the site of a neutral variant),
background intron retention that varies between samples, rare junctions in
every sample (one to a few reads each, some next to variant sites, some
recurrent across samples at low usage), a tumour purity per sample
(0.3-0.9) and an allelic expression fraction per carrier; a carrier's
share of altered transcripts is effect x purity x allele fraction. Reads are
single-end, 76 bases, unpaired, with the transcript strand in XS on spliced
reads; exon body reads are thinned to keep the files small.

Coordinates in truth.tsv: pos is the VCF's 1-based position; intron_start
and intron_end are those of the workflow's cohort tables (0-based first
intron base, 0-based exclusive end), the created junction for the junction
classes and the retained intron for intron_retention; site_type and
site_position name the splice site whose region holds the variant (the
1-based intron base next to the exon boundary), for every class.

Cohorts like real ones, each on its own switch (they combine):
--null plants no effect at all (every variant neutral, with the carrier
counts of the planted ones), the cohort a calibrated test calls nothing on;
--batches splits the samples into two sequencing batches, the second with
twice the noise junctions, twice the leaky sites near variants and twice
the pre-mRNA (retention) share, and draws 80 % of the carriers of
multi-carrier variants from it (the sheet gets a `batch` column);
--library-spread widens the library sizes to about 20-fold between the 5th
and 95th percentiles; --hot-genes expresses one gene in twenty 50 times
higher, with noise junction reads that grow with its depth; --deep-sample
gives the first sample 20 times the reads and makes it a carrier of one
variant in five; --sample-retention gives every sample a retention level of
its own (log-normal, sigma 0.6) that multiplies the retention of all its
introns (RNA quality, nuclear fraction); --grid-regimes gives each neutral
variant, in turn, an unannotated alternative site at its intron end in one
of the regimes where a background fitted to rare junctions fits badly: used
at 0.85 in every sample (rho 0.05), present in half the samples only (usage
0.1 where present), overdispersed (mean 0.2, rho 0.95), or rare (mean 1e-3,
rho 0.02) in a gene expressed 50 times higher.

Besides: samples_truth.tsv (each sample's library factor and purity) and
carriers.tsv (per carrier of a variant: allele fraction, share of altered
transcripts, expected reads of a constitutive junction of the gene).
Deterministic for a given seed and sample count, whatever the number of jobs.
Needs numpy and samtools.
"""
import argparse
import os
import shutil
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor
from concurrent.futures.process import BrokenProcessPool

import numpy as np

READ_LENGTH = 76
CHROMOSOMES = 4
PLANTED_CLASSES = ("cryptic_donor", "cryptic_acceptor", "exon_skipping", "intron_retention")
JUNCTION_CLASSES = PLANTED_CLASSES[:3]
# Reads of a constitutive junction in a gene of median expression at median
# library size.
MEDIAN_JUNCTION_READS = 12.0
LIBRARY_SIGMA = 0.7              # log-normal: 5th to 95th percentile ratio about 10
EXPRESSION_SIGMA = 0.8           # between genes
GENE_DISPERSION = 0.25           # gamma noise per sample and gene (variance mu + 0.25 mu^2)
BODY_THINNING = 0.3              # exon body and intron interior reads kept
PRIVATE_NOISE_JUNCTIONS = 100    # per sample, in genes drawn by their depth
NOISE_NEAR_SITE = 0.06           # per sample and variant, a rare junction at the variant's intron
WIDE_LIBRARY_SIGMA = 0.91        # --library-spread: 5th to 95th percentile ratio about 20
BATCH_NOISE = 2.0                # --batches: the second batch's noise and retention, relative
BATCH_CARRIER_SHARE = 0.8        # --batches: carriers of multi-carrier variants drawn from batch 2
HOT_SHARE, HOT_FOLD = 0.05, 50.0 # --hot-genes
DEEP_FOLD, DEEP_CARRIES = 20.0, 0.2   # --deep-sample
SAMPLE_RETENTION_SIGMA = 0.6     # --sample-retention
# --grid-regimes: (name, mean usage, intra-class correlation rho, share of
# samples where the junction occurs at all, expression fold of its gene).
GRID_REGIMES = (("common", 0.85, 0.05, 1.0, 1.0), ("half-on", 0.1, 0.05, 0.5, 1.0),
                ("overdispersed", 0.2, 0.95, 1.0, 1.0), ("rare-deep", 1e-3, 0.02, 1.0, 50.0))
BASES = "ACGT"


class Event:
    """A junction beside the gene's constitutive ones, with a per-sample usage
    drawn from a beta distribution; it takes its share from the introns it
    competes with."""

    def __init__(self, left_end, right_start, mean, concentration, annotated, competes, on_share=1.0):
        self.left_end = left_end          # last base of the left exon (1-based)
        self.right_start = right_start    # first base of the right exon (1-based)
        self.mean = mean
        self.concentration = concentration
        self.annotated = annotated
        self.competes = competes          # indices of constitutive introns
        self.on_share = on_share          # share of samples in which it occurs at all


class Gene:
    def __init__(self, name, chrom, strand, exons, expression):
        self.name = name
        self.chrom = chrom
        self.strand = strand
        self.exons = exons                # [(start, end)] 1-based inclusive, left to right
        self.expression = expression
        self.events = []
        self.retention = []               # per intron: (mean, concentration) of background retention
        self.variable = False             # splicing or retention that varies between samples
        self.variant = None
        self.hot = False                  # --hot-genes: noise reads grow with its depth

    def intron(self, i):
        return self.exons[i][1], self.exons[i + 1][0]

    def introns(self):
        return [self.intron(i) for i in range(len(self.exons) - 1)]

    def left_room(self, pos):
        """Transcribed bases ending at pos: back to the start of the exon at
        or left of it (an intronic pos extends that exon)."""
        starts = [s for s, _ in self.exons if s <= pos]
        return pos - starts[-1] + 1 if starts else 0

    def right_room(self, pos):
        ends = [e for _, e in self.exons if e >= pos]
        return ends[0] - pos + 1 if ends else 0


class Variant:
    def __init__(self, gene, klass, pos, site_type, site_position, effect, junction):
        self.gene = gene
        self.klass = klass
        self.pos = pos
        self.site_type = site_type
        self.site_position = site_position
        self.effect = effect
        self.junction = junction          # (left_end, right_start) created, or the retained intron
        self.intron = None                # index of the intron whose end holds the variant
        self.side = None                  # "left" or "right" end of that intron
        self.ref = self.alt = None
        self.carriers = []


def beta(rng, mean, concentration, size=None):
    return rng.beta(mean * concentration, (1.0 - mean) * concentration, size)


# --- the cohort: genome, genes, variants --------------------------------------------------------

def make_gene(rng, name, chrom, start):
    n = int(rng.integers(4, 8))
    exons = []
    pos = start
    for k in range(n):
        length = int(rng.integers(150, 400)) if k in (0, n - 1) else int(rng.integers(90, 250))
        exons.append((pos, pos + length - 1))
        pos += length + int(rng.integers(250, 1500))
    strand = "+" if rng.random() < 0.5 else "-"
    gene = Gene(name, chrom, strand, exons, float(np.exp(rng.normal(0.0, EXPRESSION_SIGMA))))
    gene.retention = [(float(rng.uniform(0.01, 0.05)), 40.0) for _ in range(n - 1)]
    return gene


def boundary_sides(gene, site_type):
    """Donor and acceptor as the left or right end of an intron in genomic
    order: on '+' the donor is the intron's left end, on '-' its right."""
    donor_left = gene.strand == "+"
    return "left" if (site_type == "donor") == donor_left else "right"


def site_of(gene, side, i):
    """(exon boundary, intron base next to it) of intron i's left or right end."""
    left_end, right_start = gene.intron(i)
    return (left_end, left_end + 1) if side == "left" else (right_start, right_start - 1)


def variant_position(rng, side, boundary):
    """A position in the splice region of an exon boundary: exonic 0-3 or
    intronic 1-2 bases from it."""
    if rng.random() < 0.5:
        offset = int(rng.integers(1, 3))
        return boundary + offset if side == "left" else boundary - offset
    offset = int(rng.integers(0, 4))
    return boundary - offset if side == "left" else boundary + offset


def shifted_site(rng, gene, side, i):
    """A cryptic site 10-80 bases from intron i's left or right end, into the
    exon or into the intron; returns the new junction (left_end, right_start)."""
    left_end, right_start = gene.intron(i)
    delta = int(rng.integers(10, 81))
    into_exon = rng.random() < 0.5
    if side == "left":
        exon_length = gene.exons[i][1] - gene.exons[i][0] + 1
        if into_exon and delta <= exon_length - 25:
            return left_end - delta, right_start
        return left_end + delta, right_start
    exon_length = gene.exons[i + 1][1] - gene.exons[i + 1][0] + 1
    if into_exon and delta <= exon_length - 25:
        return left_end, right_start + delta
    return left_end, right_start - delta


def variable_event_at(rng, gene, i, side, annotated):
    """A natural alternative site at intron i's end, used at a usage that
    varies a lot between samples."""
    junction = shifted_site(rng, gene, side, i)
    gene.events.append(Event(junction[0], junction[1], float(rng.uniform(0.05, 0.3)),
                             float(rng.uniform(3.0, 20.0)), annotated, (i,)))
    gene.variable = True


def variable_splicing_elsewhere(rng, gene, avoid):
    """An annotated cassette exon or alternative site, or retention that varies
    between samples, away from the introns in `avoid`."""
    free = [i for i in range(len(gene.exons) - 1) if i not in avoid]
    if not free:
        return
    i = int(rng.choice(free))
    kind = rng.random()
    if kind < 0.4 and i + 1 < len(gene.exons) - 1 and i + 1 not in avoid:
        left_end, right_start = gene.exons[i][1], gene.exons[i + 2][0]
        gene.events.append(Event(left_end, right_start, float(rng.uniform(0.1, 0.5)),
                                 float(rng.uniform(3.0, 20.0)), True, (i, i + 1)))
    elif kind < 0.8:
        variable_event_at(rng, gene, i, "left" if rng.random() < 0.5 else "right", True)
    else:
        gene.retention[i] = (float(rng.uniform(0.08, 0.2)), 5.0)
    gene.variable = True


def plant_variant(rng, gene, klass, effect):
    n_introns = len(gene.exons) - 1
    site_type = "donor" if rng.random() < 0.5 else "acceptor"
    if klass == "exon_skipping":
        k = int(rng.integers(1, len(gene.exons) - 1))
        exon_side = "left" if rng.random() < 0.5 else "right"
        # The left end of exon k is the right end of intron k-1.
        i, side = (k - 1, "right") if exon_side == "left" else (k, "left")
        site_type = "donor" if boundary_sides(gene, "donor") == side else "acceptor"
        junction = (gene.exons[k - 1][1], gene.exons[k + 1][0])
        touched = {k - 1, k}
    else:
        i = int(rng.integers(0, n_introns))
        if klass in JUNCTION_CLASSES:
            site_type = "donor" if klass == "cryptic_donor" else "acceptor"
        side = boundary_sides(gene, site_type)
        if klass in JUNCTION_CLASSES:
            junction = shifted_site(rng, gene, side, i)
        else:
            junction = gene.intron(i)
        touched = {i}
    boundary, site_position = site_of(gene, side, i)
    variant = Variant(gene, klass, variant_position(rng, side, boundary), site_type, site_position,
                      effect, junction)
    variant.intron, variant.side = i, side
    if klass == "neutral":
        variant.junction = None
    gene.variant = variant
    return variant, touched


# The benchmark's strata: every class gets the nine combinations in turn.
EFFECT_RANGES = ((0.05, 0.2), (0.2, 0.5), (0.5, 0.9))
CARRIER_RANGES = ((1, 1), (2, 3), (4, 10))


def draw_effect(rng, cell):
    low, high = EFFECT_RANGES[cell % 3]
    return float(rng.uniform(low, high))


def draw_carrier_count(rng, cell):
    low, high = CARRIER_RANGES[cell // 3 % 3]
    return int(rng.integers(low, high + 1))


def draw_carriers(rng, n_samples, count, batch_two=None):
    """Sorted sample indices of a variant's carriers: uniform, or with two
    batches (batch_two: boolean per sample) mostly from the second when the
    variant has several carriers."""
    count = min(count, n_samples)
    if batch_two is None or count == 1:
        return sorted(int(s) for s in rng.choice(n_samples, size=count, replace=False))
    weights = np.where(batch_two, BATCH_CARRIER_SHARE / max(batch_two.sum(), 1),
                       (1 - BATCH_CARRIER_SHARE) / max((~batch_two).sum(), 1))
    return sorted(int(s) for s in rng.choice(n_samples, size=count, replace=False, p=weights / weights.sum()))


def build_cohort(rng, n_samples, per_class, null=False, batch_two=None):
    """Genes laid out on the chromosomes, one variant each, plus background
    genes without variants. null: every variant neutral."""
    plan = []
    for klass in PLANTED_CLASSES:
        for cell in range(per_class):
            plan.append(("neutral" if null else klass, draw_effect(rng, cell), draw_carrier_count(rng, cell)))
    plan += [("neutral", 0.0, carriers) for _, _, carriers in plan]
    plan = [(klass, effect if klass != "neutral" else 0.0, carriers) for klass, effect, carriers in plan]
    background = len(plan) // 4
    slots = [None] * background + plan
    order = rng.permutation(len(slots))
    per_chrom = (len(slots) + CHROMOSOMES - 1) // CHROMOSOMES
    genes, variants, lengths = [], [], {}
    for c in range(CHROMOSOMES):
        chrom = "chr%d" % (c + 1)
        pos = 2001
        for index in order[c * per_chrom:(c + 1) * per_chrom]:
            slot = slots[index]
            gene = make_gene(rng, "G%04d" % (len(genes) + 1), chrom, pos)
            genes.append(gene)
            pos = gene.exons[-1][1] + int(rng.integers(800, 3000))
            if slot is None:
                if rng.random() < 0.3:
                    variable_splicing_elsewhere(rng, gene, set())
                continue
            klass, effect, carriers = slot
            variant, touched = plant_variant(rng, gene, klass, effect)
            variant.carriers = draw_carriers(rng, n_samples, carriers, batch_two)
            variants.append(variant)
            if klass == "neutral":
                i, side = variant.intron, variant.side
                roll = rng.random()
                if roll < 0.3:
                    variable_event_at(rng, gene, i, side, annotated=False)
                elif roll < 0.45:
                    variable_event_at(rng, gene, i, side, annotated=True)
                elif roll < 0.6:
                    gene.retention[i] = (float(rng.uniform(0.08, 0.2)), 5.0)
                    gene.variable = True
            elif rng.random() < 0.3:
                variable_splicing_elsewhere(rng, gene, touched)
            # Cryptic sites are often used a little without the variant.
            if klass in JUNCTION_CLASSES and rng.random() < 0.3:
                gene.events.append(Event(variant.junction[0], variant.junction[1], 0.01, 20.0, False,
                                         touched_introns(gene, variant)))
        lengths[chrom] = pos + 2000
    for gene in genes:
        if rng.random() < 0.3:
            recurrent_noise(rng, gene)
    return genes, variants, lengths


def touched_introns(gene, variant):
    """The constitutive introns an altered junction takes its reads from."""
    left_end, right_start = variant.junction
    return tuple(i for i, (e, s) in enumerate(gene.introns()) if e == left_end or s == right_start
                 or (variant.klass == "exon_skipping" and left_end <= e and s <= right_start))


def recurrent_noise(rng, gene):
    """An unannotated junction that many samples show at a low usage."""
    junction = random_exonic_junction(rng, gene)
    if junction:
        gene.events.append(Event(junction[0], junction[1], float(rng.uniform(0.003, 0.02)),
                                 float(rng.uniform(2.0, 10.0)), False, ()))


def random_exonic_junction(rng, gene):
    """Two ends inside two different exons, with room for a read across."""
    n = len(gene.exons)
    for _ in range(10):
        j, m = sorted(int(x) for x in rng.choice(n, size=2, replace=False))
        left_end = int(rng.integers(gene.exons[j][0] + 9, gene.exons[j][1] + 1))
        right_start = int(rng.integers(gene.exons[m][0], gene.exons[m][1] - 8))
        if gene.left_room(left_end) + gene.right_room(right_start) > READ_LENGTH:
            return left_end, right_start
    return None


def make_genome(rng, lengths):
    return {chrom: bytearray(rng.choice(np.frombuffer(BASES.encode(), dtype=np.uint8), size=length).tobytes())
            for chrom, length in lengths.items()}


def plant_motif(genome, gene, left_end, right_start):
    """GT..AG on the transcribed strand."""
    bases = genome[gene.chrom]
    donor, acceptor = ("GT", "AG") if gene.strand == "+" else ("CT", "AC")
    bases[left_end:left_end + 2] = donor.encode()
    bases[right_start - 3:right_start - 1] = acceptor.encode()


def plant_motifs(genome, genes):
    for gene in genes:
        for left_end, right_start in gene.introns():
            plant_motif(genome, gene, left_end, right_start)
        for event in gene.events:
            if event.annotated:
                plant_motif(genome, gene, event.left_end, event.right_start)
        variant = gene.variant
        if variant is not None and variant.klass in JUNCTION_CLASSES:
            plant_motif(genome, gene, *variant.junction)
    # Variants last, so that their REF is the final base.
    for gene in genes:
        variant = gene.variant
        if variant is not None:
            variant.ref = chr(genome[gene.chrom][variant.pos - 1])


def choose_alts(rng, variants):
    for variant in variants:
        variant.alt = str(rng.choice([b for b in BASES if b != variant.ref]))


# --- one sample's reads --------------------------------------------------------------------------

class ReadWriter:
    """SAM records of one sample, kept with their sort keys."""

    def __init__(self, genome, chrom_rank, rng):
        self.genome = genome
        self.chrom_rank = chrom_rank
        self.rng = rng
        self.records = []

    def add(self, chrom, pos, cigar, seq, tags):
        flag = 16 if self.rng.random() < 0.5 else 0
        self.records.append((self.chrom_rank[chrom], pos, "%d\t%s\t%d\t255\t%s\t*\t0\t0\t%s\t*\tNH:i:1%s\n"
                             % (flag, chrom, pos, cigar, seq, tags)))

    def unspliced(self, chrom, starts):
        bases = self.genome[chrom]
        for pos in starts:
            self.add(chrom, int(pos), "%dM" % READ_LENGTH, bases[pos - 1:pos - 1 + READ_LENGTH], "")

    def spliced(self, gene, left_end, right_start, count):
        """count reads over the junction, the left anchor uniform over what
        the exons on both sides leave room for (down to a single base)."""
        if count <= 0:
            return
        low = max(1, READ_LENGTH - gene.right_room(right_start))
        high = min(READ_LENGTH - 1, gene.left_room(left_end))
        if low > high:
            return
        bases = self.genome[gene.chrom]
        tags = "\tXS:A:" + gene.strand
        gap = right_start - left_end - 1
        for left in self.rng.integers(low, high + 1, size=count):
            left = int(left)
            start = left_end - left + 1
            seq = bases[start - 1:left_end] + bases[right_start - 1:right_start - 1 + READ_LENGTH - left]
            self.add(gene.chrom, start, "%dM%dN%dM" % (left, gap, READ_LENGTH - left), seq, tags)

    def sam_text(self, header):
        self.records.sort(key=lambda r: (r[0], r[1]))
        lines = [header]
        for number, (_, _, rest) in enumerate(self.records, 1):
            lines.append("r%07d\t%s" % (number, rest))
        return "".join(lines)


def gene_reads(writer, gene, mu, carried, rng, retention_scale=1.0):
    """All reads of one gene in one sample. `carried` maps a variant to the
    share of altered transcripts in this sample; retention_scale multiplies
    the background retention of every intron (the sample's own level)."""
    n_introns = len(gene.exons) - 1
    spliced_share = np.ones(n_introns)
    retention = np.array([beta(rng, m, c) for m, c in gene.retention])
    if retention_scale != 1.0:
        retention = np.minimum(retention * retention_scale, 0.9)
    junctions = []
    for event in gene.events:
        usage = beta(rng, event.mean, event.concentration)
        # Only events present in some samples draw for it, so that cohorts
        # without them keep their reads.
        if event.on_share < 1.0 and rng.random() >= event.on_share:
            usage = 0.0
        junctions.append((event.left_end, event.right_start, usage))
        for i in event.competes:
            spliced_share[i] *= 1.0 - usage
    variant = gene.variant
    altered = carried.get(variant, 0.0) if variant is not None else 0.0
    if altered > 0.0:
        if variant.klass == "intron_retention":
            i = variant.intron
            retention[i] = 1.0 - (1.0 - retention[i]) * (1.0 - altered)
        else:
            junctions.append((variant.junction[0], variant.junction[1], altered))
            for i in touched_introns(gene, variant):
                spliced_share[i] *= 1.0 - altered
    for i, (left_end, right_start) in enumerate(gene.introns()):
        writer.spliced(gene, left_end, right_start, rng.poisson(mu * spliced_share[i] * (1.0 - retention[i])))
        crossing = rng.poisson(mu * retention[i], size=2)
        writer.unspliced(gene.chrom, rng.integers(left_end - READ_LENGTH + 2, left_end + 1, size=crossing[0]))
        writer.unspliced(gene.chrom, rng.integers(right_start - READ_LENGTH + 1, right_start, size=crossing[1]))
        interior = right_start - left_end - READ_LENGTH
        inside = rng.poisson(mu * retention[i] * BODY_THINNING * interior / (READ_LENGTH - 1))
        writer.unspliced(gene.chrom, rng.integers(left_end + 1, right_start - READ_LENGTH + 1, size=inside))
    for left_end, right_start, usage in junctions:
        writer.spliced(gene, left_end, right_start, rng.poisson(mu * usage))
    for start, end in gene.exons:
        body = rng.poisson(mu * BODY_THINNING * (end - start - READ_LENGTH + 2) / (READ_LENGTH - 1))
        writer.unspliced(gene.chrom, rng.integers(start, end - READ_LENGTH + 2, size=body))


def noise_reads(writer, genes, depths, variants, rng, rate=1.0):
    """Rare junctions of this sample alone: one to a few reads each, in genes
    drawn by their depth in the sample (mis-splicing goes with expression)
    and, at a given rate, at the intron of a variant (whether the sample
    carries it or not). rate scales both; a hot gene's noise junctions get
    more reads the deeper it is."""
    def reads(gene, depth):
        grows = depth / MEDIAN_JUNCTION_READS if gene.hot else 1.0
        return 1 + int(rng.poisson(0.5 * grows))
    weights = np.array(depths) / sum(depths)
    for index in rng.choice(len(genes), size=rng.poisson(PRIVATE_NOISE_JUNCTIONS * rate), p=weights):
        gene = genes[int(index)]
        junction = random_exonic_junction(rng, gene)
        if junction:
            writer.spliced(gene, junction[0], junction[1], reads(gene, depths[int(index)]))
    depth_of = {id(gene): depth for gene, depth in zip(genes, depths)}
    for variant in variants:
        if rng.random() < NOISE_NEAR_SITE * rate:
            side = "left" if rng.random() < 0.5 else "right"
            junction = shifted_site(rng, variant.gene, side, variant.intron)
            writer.spliced(variant.gene, junction[0], junction[1], reads(variant.gene, depth_of[id(variant.gene)]))


COHORT = {}


def share_cohort(cohort):
    """Workers' initialiser: the cohort goes to each worker once, not with every
    sample."""
    COHORT.update(cohort)


def sample_task(task):
    """Writes one sample's BAM and index; returns the carriers' rows of
    carriers.tsv."""
    index, path, library, purity, noise_rate, retention_scale = task
    seed, genome, lengths, genes, variants = (COHORT[key] for key in ("seed", "genome", "lengths", "genes",
                                                                      "variants"))
    rng = np.random.default_rng([seed, index + 1])
    chrom_rank = {chrom: rank for rank, chrom in enumerate(lengths)}
    writer = ReadWriter(genome, chrom_rank, rng)
    carried, rows = {}, []
    for variant in variants:
        if index in variant.carriers:
            allele = float(rng.beta(6.0, 6.0))
            carried[variant] = variant.effect * purity * allele
            rows.append((variant, allele, carried[variant]))
    depths = []
    for gene in genes:
        mu = MEDIAN_JUNCTION_READS * library * gene.expression * rng.gamma(1.0 / GENE_DISPERSION, GENE_DISPERSION)
        depths.append(mu)
        gene_reads(writer, gene, mu, carried, rng, retention_scale)
    noise_reads(writer, genes, depths, variants, rng, noise_rate)
    depth = {gene.name: mu for gene, mu in zip(genes, depths)}
    name = os.path.basename(os.path.dirname(path))
    header = "@HD\tVN:1.6\tSO:coordinate\n" + "".join("@SQ\tSN:%s\tLN:%d\n" % item for item in lengths.items())
    header += "@RG\tID:%s\tSM:%s\n" % (name, name)
    text = writer.sam_text(header)
    subprocess.run(["samtools", "view", "--no-PG", "-b", "-o", path, "-"], input=text.encode(), check=True)
    subprocess.run(["samtools", "index", path], check=True)
    return [(variant.pos, variant.gene.chrom, allele, share, depth[variant.gene.name])
            for variant, allele, share in rows]


# --- files ---------------------------------------------------------------------------------------

def write_fasta(genome, path):
    with open(path, "w") as out:
        for chrom, bases in genome.items():
            out.write(">%s\n" % chrom)
            text = bases.decode()
            out.writelines(text[i:i + 60] + "\n" for i in range(0, len(text), 60))
    subprocess.run(["samtools", "faidx", path], check=True)


def write_gtf(genes, path):
    with open(path, "w") as out:
        for gene in genes:
            transcripts = [(gene.name + "-T1", gene.exons)]
            for number, event in enumerate((e for e in gene.events if e.annotated), 2):
                transcripts.append(("%s-T%d" % (gene.name, number), alternative_exons(gene, event)))
            for transcript, exons in transcripts:
                attributes = 'gene_id "%s"; transcript_id "%s"; gene_name "%s";' % (gene.name, transcript, gene.name)
                out.write("%s\ttruth\ttranscript\t%d\t%d\t.\t%s\t.\t%s\n"
                          % (gene.chrom, exons[0][0], exons[-1][1], gene.strand, attributes))
                ordered = exons if gene.strand == "+" else list(reversed(exons))
                for number, (start, end) in enumerate(ordered, 1):
                    out.write("%s\ttruth\texon\t%d\t%d\t.\t%s\t.\t%s exon_number \"%d\";\n"
                              % (gene.chrom, start, end, gene.strand, attributes, number))


def alternative_exons(gene, event):
    """The gene's exons with the event's junction in place of the introns it
    competes with: a cassette exon left out, or an exon end moved."""
    first, last = event.competes[0], event.competes[-1]
    exons = gene.exons
    return (exons[:first] + [(exons[first][0], event.left_end), (event.right_start, exons[last + 1][1])]
            + exons[last + 2:])


def write_vcf(path, lengths, variants):
    with open(path, "w") as out:
        out.write("##fileformat=VCFv4.2\n")
        for chrom, length in lengths.items():
            out.write("##contig=<ID=%s,length=%d>\n" % (chrom, length))
        out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for variant in variants:
            out.write("%s\t%d\t.\t%s\t%s\t60\tPASS\t.\n" % (variant.gene.chrom, variant.pos, variant.ref, variant.alt))


TRUTH_COLUMNS = ["chrom", "pos", "ref", "alt", "class", "gene", "strand", "site_type", "site_position",
                 "intron_start", "intron_end", "effect", "n_carriers", "carriers", "variable_splicing"]


def write_truth(path, variants, names):
    with open(path, "w") as out:
        out.write("\t".join(TRUTH_COLUMNS) + "\n")
        for v in variants:
            start, end = ("NA", "NA") if v.junction is None else (str(v.junction[0]), str(v.junction[1] - 1))
            out.write("\t".join([v.gene.chrom, str(v.pos), v.ref, v.alt, v.klass, v.gene.name, v.gene.strand,
                                 v.site_type, str(v.site_position), start, end, "%.4f" % v.effect,
                                 str(len(v.carriers)), ",".join(names[s] for s in v.carriers),
                                 "yes" if v.gene.variable else "no"]) + "\n")


def add_confounders(rng, args, genes, variants, libraries, batch_two):
    """Applies the switches that act on genes, libraries and carriers (in
    place) and returns each sample's (noise rates, retention scales)."""
    n = len(libraries)
    noise_rates, retention_scales = np.ones(n), np.ones(n)
    if args.sample_retention:
        retention_scales *= np.exp(rng.normal(0.0, SAMPLE_RETENTION_SIGMA, size=n))
    if batch_two is not None:
        noise_rates[batch_two] *= BATCH_NOISE
        retention_scales[batch_two] *= BATCH_NOISE
    if args.hot_genes:
        for index in rng.choice(len(genes), size=max(1, int(HOT_SHARE * len(genes))), replace=False):
            genes[int(index)].expression *= HOT_FOLD
            genes[int(index)].hot = True
    if args.grid_regimes:
        add_grid_regimes(rng, [v for v in variants if v.klass == "neutral"])
    if args.deep_sample:
        libraries[0] *= DEEP_FOLD
        for variant in variants:
            if 0 not in variant.carriers and rng.random() < DEEP_CARRIES:
                variant.carriers = sorted(variant.carriers + [0])
    return noise_rates, retention_scales


def add_grid_regimes(rng, neutral_variants):
    """Gives the neutral variants, in turn, an unannotated alternative site
    at their intron end in each of GRID_REGIMES."""
    for number, variant in enumerate(neutral_variants):
        _, mean, rho, on_share, fold = GRID_REGIMES[number % len(GRID_REGIMES)]
        gene = variant.gene
        junction = shifted_site(rng, gene, variant.side, variant.intron)
        gene.events.append(Event(junction[0], junction[1], mean, 1.0 / rho - 1.0, False, (variant.intron,),
                                 on_share))
        # A hot gene is deep already; folds that multiply would make a gene
        # of one sample (the deep one) tens of gigabytes of reads.
        if not gene.hot:
            gene.expression *= fold
        gene.variable = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("outdir")
    parser.add_argument("--samples", type=int, default=60)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--per-class", type=int, default=90,
                        help="variants of each planted class, spread evenly over carrier counts and effects")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--null", action="store_true", help="no effect at all: every variant neutral")
    for switch in ("batches", "library-spread", "hot-genes", "deep-sample", "sample-retention", "grid-regimes"):
        parser.add_argument("--" + switch, action="store_true", help="a confounder of real cohorts (above)")
    args = parser.parse_args()
    if args.samples < 2 or args.per_class < 1:
        parser.error("needs at least 2 samples and 1 variant per class")
    if shutil.which("samtools") is None:
        parser.error("samtools is not on PATH; it writes and indexes the BAMs and the FASTA index")
    rng = np.random.default_rng(args.seed)
    # The confounders draw from a stream of their own, so that a cohort
    # without them is the same as before they existed.
    confounders = np.random.default_rng([args.seed, 7919])
    batch_two = confounders.random(args.samples) < 0.5 if args.batches else None
    genes, variants, lengths = build_cohort(rng, args.samples, args.per_class, args.null, batch_two)
    genome = make_genome(rng, lengths)
    plant_motifs(genome, genes)
    choose_alts(rng, variants)
    variants.sort(key=lambda v: (v.gene.chrom, v.pos))
    width = len(str(args.samples))
    names = ["S%0*d" % (width, i + 1) for i in range(args.samples)]
    libraries = np.exp(rng.normal(0.0, WIDE_LIBRARY_SIGMA if args.library_spread else LIBRARY_SIGMA,
                                  size=args.samples))
    purities = rng.uniform(0.3, 0.9, size=args.samples)
    noise_rates, retention_scales = add_confounders(confounders, args, genes, variants, libraries, batch_two)

    out = args.outdir
    data = os.path.join(out, "data")
    os.makedirs(data, exist_ok=True)
    write_fasta(genome, os.path.join(data, "genome.fa"))
    write_gtf(genes, os.path.join(data, "genes.gtf"))
    genome_text = {chrom: bases.decode() for chrom, bases in genome.items()}
    tasks = []
    for index, name in enumerate(names):
        os.makedirs(os.path.join(data, name), exist_ok=True)
        write_vcf(os.path.join(data, name, "variants.vcf"), lengths,
                  [v for v in variants if index in v.carriers])
        tasks.append((index, os.path.join(data, name, "rna.bam"), float(libraries[index]), float(purities[index]),
                      float(noise_rates[index]), float(retention_scales[index])))
    cohort = {"seed": args.seed, "genome": genome_text, "lengths": lengths, "genes": genes, "variants": variants}
    # A worker that dies (the kernel's OOM killer) ends the run with an error
    # here; a multiprocessing.Pool would wait for it forever.
    with ProcessPoolExecutor(args.jobs, initializer=share_cohort, initargs=(cohort,)) as pool:
        carrier_rows = list(pool.map(sample_task, tasks))

    with open(os.path.join(out, "samples.tsv"), "w") as sheet:
        sheet.write("sample\trna_bam\tdna_bam\tvariants" + ("\tbatch" if args.batches else "") + "\n")
        for index, name in enumerate(names):
            batch = ("\tB%d" % (2 if batch_two[index] else 1)) if args.batches else ""
            sheet.write("%s\tdata/%s/rna.bam\t\tdata/%s/variants.vcf%s\n" % (name, name, name, batch))
    with open(os.path.join(out, "config.yaml"), "w") as config:
        config.write("samples: samples.tsv\nreference: data/genome.fa\nannotation: data/genes.gtf\n"
                     "polymorphisms: \"\"\noutdir: results\n")
    write_truth(os.path.join(out, "truth.tsv"), variants, names)
    with open(os.path.join(out, "samples_truth.tsv"), "w") as table:
        table.write("sample\tlibrary_factor\tpurity\tnoise_rate\tretention_scale\n")
        for name, library, purity, rate, scale in zip(names, libraries, purities, noise_rates, retention_scales):
            table.write("%s\t%.4f\t%.4f\t%.3f\t%.3f\n" % (name, library, purity, rate, scale))
    with open(os.path.join(out, "carriers.tsv"), "w") as table:
        table.write("chrom\tpos\tsample\tallele_fraction\taltered_fraction\tjunction_depth\n")
        for name, rows in zip(names, carrier_rows):
            for pos, chrom, allele, share, depth in rows:
                table.write("%s\t%d\t%s\t%.4f\t%.4f\t%.2f\n" % (chrom, pos, name, allele, share, depth))
    print("%s: %d samples, %d genes, %d variants (truth.tsv); run the workflow there with config.yaml"
          % (out, len(names), len(genes), len(variants)), file=sys.stderr)


if __name__ == "__main__":
    try:
        main()
    except (OSError, subprocess.CalledProcessError) as error:
        sys.exit("make_truth_cohort.py: %s" % error)
    except BrokenProcessPool:
        sys.exit("make_truth_cohort.py: a worker died while writing its samples (out of memory?)")
