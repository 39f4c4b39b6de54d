"""Hits of a sample or a cohort: rows of the report's table, and for the top
ones the data a genome-browser view of the hit needs."""
import os
from dataclasses import dataclass, field

from . import outputs, slices
from .outputs import ReportError


@dataclass
class ShownSample:
    """A sample whose alignments a view shows, with the part it plays."""
    role: str   # e.g. "carrier", "non-carrier", "tumour RNA"
    name: str
    bam: str
    reads: int = -1   # reads of the hit's junction in this sample; -1 when not counted


@dataclass
class Hit:
    kind: str                 # "splice" (a variant-junction pair) or "ase"
    sample: str               # the sample (cohort: the carrier shown)
    chrom: str
    pos: int                  # the variant, 1-based as in the VCF
    ref: str
    alt: str
    variant_id: str = "."
    genes: str = ""
    intron_start: int = -1    # 0-based, end exclusive; -1 for an ASE candidate
    intron_end: int = -1
    strand: str = ""
    anchor: str = ""
    reads: int = 0
    splice_site: str = ""
    junction: str = ""        # the junction's name in the BED12 file
    p_value: str = ""         # of a cohort row: the rank test's
    q_value: str = ""
    depth_p_value: str = ""   # of a cohort row: the depth-aware test's, which ranks the tables
    depth_q_value: str = ""
    delta: str = ""           # carriers' mean usage (or retention) less the non-carriers'
    in_normals: str = ""      # normals of the panel with the junction ("NA" without a panel)
    variant_rank: int = 0     # the variant's place in the per-variant table (0: not listed)
    variant_q_value: str = ""  # the variant's q-value over the variants
    first_of_variant: bool = False
    carriers: str = ""
    non_carriers: str = ""
    carrier_usage: str = ""
    non_carrier_usage: str = ""
    non_carriers_with_reads: str = ""
    # (role, sample, reads, denominator) of every sample of a cohort row:
    # the junction's reads out of its usage denominator, or a site's
    # unspliced reads out of unspliced + spliced
    usage: list = field(default_factory=list)
    site_type: str = ""       # a retention hit's site: donor or acceptor
    site_position: int = 0    # 1-based, the intron base that touches the exon
    ase_model: str = ""
    p_het_dna: str = ""
    p_hom_rna: str = ""
    somatic: str = ""         # the somatic variant of an ASE candidate, chrom:pos
    shown: list = field(default_factory=list)         # ShownSample, alignments to embed
    junctions: list = field(default_factory=list)  # the shown sample's reported junctions (outputs.Junction)
    variant_lines: list = field(default_factory=list)  # VCF lines (8 columns) for the variant track
    track_files: list = field(default_factory=list)  # the junction BED and VCF files of its IGV snapshot

    @property
    def variant_text(self):
        return "%s:%d %s>%s" % (self.chrom, self.pos, self.ref, self.alt)

    @property
    def intron_text(self):
        """The intron as a genome browser numbers it: first and last intron
        base, 1-based; a retention hit's site."""
        if self.kind == "retention":
            return "%s retained: %s:%d" % (self.site_type, self.chrom, self.site_position)
        if self.intron_start < 0:
            return ""
        return "%s:%d-%d" % (self.chrom, self.intron_start + 1, self.intron_end)

    def locus(self, chrom_length):
        if self.kind == "splice":
            return slices.locus_around(self.chrom, min(self.pos, self.intron_start + 1),
                                       max(self.pos, self.intron_end), chrom_length)
        if self.kind == "retention":
            # Both sides of the boundary, RETENTION_SPAN bases of them, so the
            # coverage shows what runs on into the intron.
            return slices.locus_around(self.chrom, min(self.pos, self.site_position - RETENTION_SPAN),
                                       max(self.pos, self.site_position + RETENTION_SPAN), chrom_length)
        first = last = self.pos
        somatic = self.somatic_position()
        # A somatic variant far away would zoom the view out of reach of the
        # bases; the candidate is what the row is about.
        if somatic and somatic[0] == self.chrom and abs(somatic[1] - self.pos) <= ASE_SPAN:
            first, last = min(first, somatic[1]), max(last, somatic[1])
        return slices.locus_around(self.chrom, first, last, chrom_length)

    def positions(self):
        """The 1-based positions a reader zooms in on: the variant, the two
        ends of the intron, the somatic variant of an ASE candidate."""
        found = [self.pos]
        if self.intron_start >= 0:
            found += [self.intron_start + 1, self.intron_end]
        if self.kind == "retention":
            found.append(self.site_position)
        somatic = self.somatic_position()
        if somatic and somatic[0] == self.chrom:
            found.append(somatic[1])
        return found

    def somatic_position(self):
        region = outputs.parse_region(self.somatic) if self.somatic else None
        return (region[0], region[1]) if region else None


ASE_SPAN = 5000
RETENTION_SPAN = 150


def splice_hits(sample, junctions, variants_vcf):
    """One hit per variant-junction pair of a sample's cis-splice-effects
    junctions. variant_info names positions (0-based start, end); the -v VCF
    gives the alleles there, one pair per record at the position."""
    by_position = {}
    if variants_vcf and os.path.exists(variants_vcf):
        for record in outputs.read_vcf(variants_vcf):
            by_position.setdefault((record.chrom, record.pos), []).append(record)
    hits = []
    for junction in junctions:
        for chrom, start, _ in junction.variant_positions:
            records = by_position.get((chrom, start + 1)) or [
                outputs.VcfRecord(chrom, start + 1, ".", "N", ".", ".", "%s\t%d\t.\tN\t.\t.\t.\t." % (chrom, start + 1))]
            for record in records:
                hits.append(Hit("splice", sample.name, chrom, record.pos, record.ref, record.alt,
                                variant_id=record.id, genes=junction.genes,
                                intron_start=junction.intron_start, intron_end=junction.intron_end,
                                strand=junction.strand, anchor=junction.anchor, reads=junction.reads,
                                splice_site=junction.splice_site,
                                junction=junction.bed_fields[3] if junction.bed_fields else junction.name,
                                shown=[ShownSample("RNA", sample.name, sample.rna_bam)],
                                junctions=junctions,
                                variant_lines=[record.line]))
    # Most reads first: the strongest evidence leads the table and gets a view.
    hits.sort(key=lambda h: (-h.reads, h.chrom, h.pos, h.intron_start, h.intron_end, h.alt))
    return hits


def ase_hits(sample, ase_vcf, dna_bam, somatic_vcf="", junctions=()):
    if not ase_vcf or not os.path.exists(ase_vcf):
        return []
    somatic_lines = {}
    if somatic_vcf and os.path.exists(somatic_vcf):
        for record in outputs.read_vcf(somatic_vcf):
            somatic_lines.setdefault((record.chrom, record.pos), record.line)
    hits = []
    for candidate in outputs.read_cis_ase(ase_vcf):
        shown = [ShownSample("tumour RNA", sample.name, sample.rna_bam)]
        if dna_bam:
            shown.append(ShownSample("tumour DNA", sample.name, dna_bam))
        hit = Hit("ase", sample.name, candidate.chrom, candidate.pos, candidate.ref, candidate.alt,
                  ase_model=candidate.ase_model, p_het_dna=candidate.p_het_dna,
                  p_hom_rna=candidate.p_hom_rna, somatic=candidate.somatic_region, shown=shown,
                  junctions=list(junctions))
        hit.variant_lines.append("%s\t%d\t.\t%s\t%s\t.\tPASS\tASE_MODEL=%s"
                                 % (candidate.chrom, candidate.pos, candidate.ref, candidate.alt,
                                    candidate.ase_model or "NA"))
        somatic = hit.somatic_position()
        if somatic:
            hit.variant_lines.append(somatic_lines.get(somatic, "%s\t%d\tsomatic\tN\t.\t.\t.\t." % somatic))
        hits.append(hit)
    return hits


PER_GROUP = 2


def cohort_variants(samples, sample_dir, wanted):
    """{sample: {variant key: VCF record}} of the wanted variants in every
    sample with variants: carriers hold the same CHROM, POS, REF and ALT."""
    found = {}
    for sample in samples:
        if sample.variants:
            # The workflow's plain-VCF copy of the variants, when there is
            # one: the sheet may name BCF.
            annotated = os.path.join(sample_dir(sample.name), "variants.annotated.vcf")
            source = annotated if os.path.exists(annotated) else sample.variants
            found[sample.name] = {r.key: r for r in outputs.read_vcf(source) if r.key in wanted}
    return found


def split_samples(samples, variant_keys, key, reads_of):
    """Carriers and non-carriers of a variant, each most reads first (a
    stable sort keeps sheet order among ties)."""
    carriers = [s for s in samples if s.name in variant_keys and key in variant_keys[s.name]]
    others = [s for s in samples if s.name in variant_keys and key not in variant_keys[s.name]]
    carriers.sort(key=reads_of, reverse=True)
    others.sort(key=reads_of, reverse=True)
    return carriers, others


def shown_samples(carriers, others, per_group, reads_of):
    return [ShownSample("carrier", s.name, s.rna_bam, reads_of(s)) for s in carriers[:per_group]] + \
           [ShownSample("non-carrier", s.name, s.rna_bam, reads_of(s)) for s in others[:per_group]]


def reported_junctions(samples, sample_dir):
    reported = {}
    for sample in samples:
        directory = sample_dir(sample.name)
        table = os.path.join(directory, "cis_splice_effects.tsv")
        reported[sample.name] = (outputs.read_cis_splice_effects(
            table, os.path.join(directory, "cis_splice_effects.bed")) if os.path.exists(table) else [])
    return reported


def cohort_splice_hits(rows, samples, sample_dir, cohort_dir, per_group=PER_GROUP):
    """One hit per row of the cohort association table, in its order (by
    p-value). The view embeds the per_group carriers with the most reads of
    the junction and the per_group non-carriers with the most (those most
    likely to contradict the row), each found again from the per-sample files
    as the association defines them: carriers hold the same CHROM, POS, REF
    and ALT. The reads are those of the cohort's junction matrix, which the
    association tested, whatever the cohort's size."""
    # Only the variants and introns of the rows are kept.
    variant_keys = cohort_variants(samples, sample_dir, {(r["chrom"], r["pos"], r["ref"], r["alt"]) for r in rows})
    wanted_introns = {(r["chrom"], r["intron_start"], r["intron_end"], r["strand"]) for r in rows}
    junction_usage = outputs.cohort_junction_usage(cohort_dir, wanted_introns, [s.name for s in samples])
    reported = reported_junctions(samples, sample_dir)

    hits = []
    for row in rows:
        key = (row["chrom"], row["pos"], row["ref"], row["alt"])
        intron = (row["chrom"], row["intron_start"], row["intron_end"], row["strand"])
        usage_in = lambda sample: junction_usage[sample.name].get(intron, (0, 0))
        reads_of = lambda sample: usage_in(sample)[0]
        carriers, others = split_samples(samples, variant_keys, key, reads_of)
        shown = shown_samples(carriers, others, per_group, reads_of)
        usage = [(role, s.name) + usage_in(s)
                 for role, group in (("carrier", carriers), ("non-carrier", others)) for s in group]
        record = variant_keys[carriers[0].name][key] if carriers else None
        junctions = reported[shown[0].name] if carriers else []
        own = [j for j in junctions if (j.chrom, j.intron_start, j.intron_end) == intron[:3] and j.bed_fields]
        hits.append(Hit("splice", shown[0].name if carriers else "", row["chrom"], row["pos"],
                        row["ref"], row["alt"], variant_id=record.id if record else ".",
                        genes=row["genes"], intron_start=row["intron_start"],
                        intron_end=row["intron_end"], strand=row["strand"], anchor=row["anchor"],
                        reads=row["carrier_reads"], p_value=row["p_value"], q_value=row["q_value"],
                        depth_p_value=row.get("depth_p_value", ""), depth_q_value=row.get("depth_q_value", ""),
                        delta=row.get("delta_usage", ""), in_normals=row.get("in_normals", ""),
                        carriers=str(row["carriers"]), non_carriers=str(row["non_carriers"]),
                        carrier_usage=row["carrier_mean_usage"], non_carrier_usage=row["non_carrier_mean_usage"],
                        non_carriers_with_reads=str(row["non_carriers_with_reads"]),
                        usage=usage, junction=own[0].bed_fields[3] if own else "",
                        splice_site=own[0].splice_site if own else "",
                        shown=shown, junctions=junctions,
                        variant_lines=[record.line if record else
                                       "%s\t%d\t.\t%s\t%s\t.\t.\t." % key]))
    return hits


def cohort_retention_hits(rows, samples, sample_dir, per_group=PER_GROUP):
    """One hit per row of the cohort variant-retention table, in its order.
    The view embeds the per_group carriers and non-carriers with the most
    unspliced reads at the site, from each sample's retention counts."""
    variant_keys = cohort_variants(samples, sample_dir, {(r["chrom"], r["pos"], r["ref"], r["alt"]) for r in rows})
    wanted = {(r["chrom"], r["site_position"], r["strand"], r["site_type"]) for r in rows}
    counts = {}
    for sample in samples:
        path = os.path.join(sample_dir(sample.name), "retention.tsv")
        counts[sample.name] = outputs.read_retention_counts(path, wanted) if os.path.exists(path) else {}
    reported = reported_junctions(samples, sample_dir)
    hits = []
    for row in rows:
        key = (row["chrom"], row["pos"], row["ref"], row["alt"])
        site = (row["chrom"], row["site_position"], row["strand"], row["site_type"])
        counts_in = lambda name: counts[name].get(site, (0, 0))
        reads_of = lambda sample: counts_in(sample.name)[0]
        carriers, others = split_samples(samples, variant_keys, key, reads_of)
        shown = shown_samples(carriers, others, per_group, reads_of)
        usage = [(role, s.name, counts_in(s.name)[0], sum(counts_in(s.name)))
                 for role, group in (("carrier", carriers), ("non-carrier", others)) for s in group]
        record = variant_keys[carriers[0].name][key] if carriers else None
        hits.append(Hit("retention", shown[0].name if carriers else "", row["chrom"], row["pos"],
                        row["ref"], row["alt"], variant_id=record.id if record else ".",
                        genes=row["genes"], strand=row["strand"], reads=row["carrier_unspliced_reads"],
                        p_value=row["p_value"], q_value=row["q_value"],
                        depth_p_value=row.get("depth_p_value", ""), depth_q_value=row.get("depth_q_value", ""),
                        delta=row.get("delta_retention", ""),
                        carriers=str(row["carriers"]), non_carriers=str(row["non_carriers"]),
                        carrier_usage=row["carrier_mean_retention"],
                        non_carrier_usage=row["non_carrier_mean_retention"],
                        usage=usage, site_type=row["site_type"], site_position=row["site_position"],
                        shown=shown, junctions=reported[shown[0].name] if carriers else [],
                        variant_lines=[record.line if record else "%s\t%d\t.\t%s\t%s\t.\t.\t." % key]))
    return hits


def number_or_last(text):
    """A sort key that puts text which is no number ("NA") last."""
    try:
        value = float(text)
    except (TypeError, ValueError):
        return (1, 0.0)
    return (0, value) if value == value else (1, 0.0)


def by_variant(hits, variant_rows):
    """The association's hits in the per-variant table's order: each listed
    variant once, its rows (junction and retention) beneath it by their
    depth-aware p-value; the rows of a variant it does not list follow in
    their own order."""
    rank = {(r["chrom"], r["pos"], r["ref"], r["alt"]): (number, r) for number, r in enumerate(variant_rows, 1)}
    grouped = {}
    for hit in hits:
        grouped.setdefault((hit.chrom, hit.pos, hit.ref, hit.alt), []).append(hit)
    ordered = []
    for key in sorted(grouped, key=lambda k: rank[k][0] if k in rank else len(rank) + 1):
        rows = grouped[key]
        if key in rank:
            rows = sorted(rows, key=lambda h: number_or_last(h.depth_p_value))
            for hit in rows:
                hit.variant_rank, hit.variant_q_value = rank[key][0], rank[key][1]["q_value"]
            rows[0].first_of_variant = True
        ordered += rows
    return ordered


def check_files(hits):
    """Every alignment file a view needs exists, before any slicing starts."""
    for hit in hits:
        for shown in hit.shown:
            if not shown.bam or not os.path.exists(shown.bam):
                raise ReportError("Alignments of %s not found: %s" % (shown.name, shown.bam or "(none given)"))
