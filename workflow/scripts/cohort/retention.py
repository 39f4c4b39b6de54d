"""Intron retention at the splice sites of the cohort's splice-region variants.

Sites. A variant that `variants annotate` places in the splice region of a
transcript (class splicing_exonic or splicing_intronic in its INFO) affects
the exon boundaries of that transcript whose splice region holds it: for an
exonic variant the ends of its exon that are splice sites and lie within the
exonic distance, for an intronic one the ends of its intron within the
intronic distance (the distances `variants annotate` ran with). Each such
boundary is a site: a donor or an acceptor by the transcript's strand, at
`site_position`, the 1-based position of the intron base that touches the
exon.

Counts. `junctions retention` counts, per sample and site, the reads that
cross the boundary unspliced and those spliced there; a sample's retention
ratio is unspliced / (unspliced + spliced), NA where both are 0.

Test. For each (variant, site) the samples with a variants file split into
carriers and non-carriers as in the variant-junction table; the carriers'
ratios are tested against the non-carriers' by the same exact one-sided
rank-sum test, leaving out samples whose ratio is NA, and by the
depth-aware test on each sample's unspliced reads out of its
unspliced + spliced reads, its background fitted to every counted site in
the samples that carry no variant tested there, and not conditioned on a
carrier's reads (every splice-region variant is tested)."""
import os
import re
from dataclasses import dataclass, field

import numpy as np

from .association import benjamini_hochberg, number, read_variant_alleles
from .depth import depth_test, fit_background, sample_levels
from .parallel import map_rows
from .rank import rank_sum_greater
from .tables import ChromOrder, InputError, open_text, read_columns, read_fai_order

COLUMNS = ["chrom", "pos", "ref", "alt", "site_type", "site_position", "strand", "genes", "carriers",
           "non_carriers", "carrier_unspliced_reads", "carrier_spliced_reads", "carrier_mean_retention",
           "non_carrier_mean_retention", "delta_retention", "p_value", "q_value", "depth_p_value", "depth_q_value"]

PAIR_COLUMNS = ["chrom", "pos", "ref", "alt", "site_type", "site_position", "strand", "genes"]
SITES_HEADER = "#chrom\tposition\tstrand\tsite_type"
COUNT_COLUMNS = ("chrom", "position", "strand", "site_type", "unspliced_reads", "spliced_reads")

SPLICING_CLASSES = ("splicing_exonic", "splicing_intronic")


# --- The sites of the splice-region variants ---------------------------------

def read_info(text):
    """INFO column -> {key: value} (flags map to "")."""
    info = {}
    for item in text.split(";"):
        key, _, value = item.partition("=")
        info[key] = value
    return info


def read_splice_region_variants(vcf_paths):
    """{(chrom, pos, ref, alt): {transcript id: class}} over the annotated
    VCFs, for the transcripts in whose splice region a variant lies; each
    ALT allele of a record is a variant of its own."""
    variants = {}
    for path in vcf_paths:
        with open_text(path) as vcf:
            for number_, line in enumerate(vcf, 1):
                if line.startswith("#"):
                    continue
                fields = line.rstrip("\n").split("\t", 8)
                if len(fields) < 8:
                    raise InputError("%s:%d: VCF record with fewer than eight columns" % (path, number_))
                if not fields[1].isdigit():
                    raise InputError("%s:%d: VCF record with a non-numeric POS" % (path, number_))
                info = read_info(fields[7])
                transcripts = info.get("transcripts", "NA").split(",")
                classes = info.get("annotations", "NA").split(",")
                if len(transcripts) != len(classes):
                    raise InputError("%s:%d: INFO transcripts and annotations differ in length" % (path, number_))
                splicing = {t: c for t, c in zip(transcripts, classes) if c in SPLICING_CLASSES}
                if not splicing:
                    continue
                for alt in fields[4].split(","):
                    key = (fields[0], int(fields[1]), fields[3], alt)
                    variants.setdefault(key, {}).update(splicing)
    return variants


@dataclass
class Transcript:
    chrom: str
    strand: str
    gene: str
    exons: list = field(default_factory=list)   # (start, end), 1-based inclusive


GTF_TRANSCRIPT = re.compile(r'(?:^|;)\s*transcript_id "([^"]*)"')
GTF_GENE = re.compile(r'(?:^|;)\s*gene_name "([^"]*)"')


def _gff3_attributes(text):
    """GFF3 column 9 -> {key: value as written}."""
    attributes = {}
    for item in text.split(";"):
        key, equals, value = item.strip().partition("=")
        if equals:
            attributes.setdefault(key, value)
    return attributes


def _unescape(value):
    return re.sub(r"%([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), value)


def _annotation_lines(path):
    """The nine fields of every feature line, up to a GFF3's sequences."""
    with open_text(path) as annotation:
        for line in annotation:
            if line.startswith("#"):
                if line.startswith("##FASTA"):
                    return
                continue
            fields = line.rstrip("\r\n").split("\t")
            if len(fields) == 9:
                yield fields


def _is_gff3(path):
    """Whether the first feature line's attributes are key=value pairs, as
    `variants annotate` tells a GFF3 from a GTF."""
    for fields in _annotation_lines(path):
        attributes = fields[8].lstrip(" ")
        key = re.match(r"[^ =;]+", attributes)
        return bool(key) and attributes[key.end():key.end() + 1] == "="
    return False


def _gff3_parents(path):
    """{ID: (transcript_id, gene_name, Parent, Name)} of a GFF3's features
    other than exons, decoded."""
    parents = {}
    for fields in _annotation_lines(path):
        if fields[2] == "exon":
            continue
        attributes = _gff3_attributes(fields[8])
        if "ID" in attributes:
            parents.setdefault(_unescape(attributes["ID"]), tuple(
                _unescape(attributes[key].split(",")[0]) if key in attributes else None
                for key in ("transcript_id", "gene_name", "Parent", "Name")))
    return parents


def _gff3_exon_transcripts(attributes, parents):
    """(transcript id, gene name or None) for each transcript an exon line
    names: its Parent's transcript_id where that line gives one (Ensembl
    writes "transcript:" before the ID), the gene's name from the exon, the
    transcript or the transcript's gene, as `variants annotate` takes them."""
    named = attributes.get("Parent") or attributes.get("transcript_id") or ""
    exon_gene = _unescape(attributes["gene_name"]) if "gene_name" in attributes else None
    for parent in filter(None, (_unescape(p) for p in named.split(","))):
        transcript_id, gene_name, grandparent, _ = parents.get(parent, (None, None, None, None))
        gene = exon_gene or gene_name
        if gene is None and grandparent in parents:
            _, grand_gene, _, grand_name = parents[grandparent]
            gene = grand_gene or grand_name
        yield transcript_id or parent, gene


def read_transcripts(annotation_path, wanted):
    """{transcript id: Transcript} for the wanted ids, from the exon lines of
    a GTF (transcript_id, gene_name) or a GFF3 (exons under their
    transcripts); the gene is the first exon line's, "NA" when none is
    named."""
    parents = _gff3_parents(annotation_path) if _is_gff3(annotation_path) else None
    transcripts = {}
    for fields in _annotation_lines(annotation_path):
        if fields[2] != "exon":
            continue
        if parents is None:
            match = GTF_TRANSCRIPT.search(fields[8])
            gene = GTF_GENE.search(fields[8])
            named = [(match.group(1), gene.group(1) if gene else None)] if match else []
        else:
            named = _gff3_exon_transcripts(_gff3_attributes(fields[8]), parents)
        for tid, gene in named:
            if tid not in wanted:
                continue
            try:
                exon = (int(fields[3]), int(fields[4]))
            except ValueError:
                raise InputError("%s: exon of %s with non-numeric coordinates" % (annotation_path, tid))
            transcripts.setdefault(tid, Transcript(fields[0], fields[6], gene or "NA")).exons.append(exon)
    for record in transcripts.values():
        record.exons.sort()
    return transcripts


def _site(strand, intron_on_right, intron_base):
    """(site_type, site_position) of a boundary: a donor starts its intron
    in the direction of transcription, so on "+" it has the intron right of
    the exon and on "-" left of it."""
    donor = intron_on_right == (strand == "+")
    return ("donor" if donor else "acceptor", intron_base)


def affected_sites(transcript, position, exonic_distance, intronic_distance):
    """The sites of a transcript whose splice region holds a variant at the
    1-based position: [(site_type, site_position)], nearer boundary first."""
    exons = transcript.exons
    strand = transcript.strand
    found = []
    for k, (start, end) in enumerate(exons):
        if start <= position <= end:
            # The transcript's own first start and last end are no splice sites.
            if k > 0 and position - start <= exonic_distance:
                found.append((position - start, _site(strand, False, start - 1)))
            if k < len(exons) - 1 and end - position <= exonic_distance:
                found.append((end - position, _site(strand, True, end + 1)))
            break
        if k + 1 < len(exons) and end < position < exons[k + 1][0]:
            right_start = exons[k + 1][0]
            if position - end <= intronic_distance:
                found.append((position - end, _site(strand, True, end + 1)))
            if right_start - position <= intronic_distance:
                found.append((right_start - position, _site(strand, False, right_start - 1)))
            break
    return [site for _, site in sorted(found)]


def splice_region_pairs(vcf_paths, annotation_path, exonic_distance, intronic_distance):
    """{(chrom, pos, ref, alt, site_type, site_position, strand): genes} for
    every splice-region variant of the VCFs and every site it affects."""
    variants = read_splice_region_variants(vcf_paths)
    wanted = {tid for classes in variants.values() for tid in classes}
    transcripts = read_transcripts(annotation_path, wanted)
    pairs = {}
    for (chrom, pos, ref, alt), classes in variants.items():
        for tid in classes:
            transcript = transcripts.get(tid)
            if transcript is None or transcript.chrom != chrom:
                continue
            for site_type, site_position in affected_sites(transcript, pos, exonic_distance, intronic_distance):
                key = (chrom, pos, ref, alt, site_type, site_position, transcript.strand)
                pairs.setdefault(key, set())
                if transcript.gene != "NA":
                    pairs[key].add(transcript.gene)
    return pairs


def write_sites(vcf_paths, annotation_path, fai_path, exonic_distance, intronic_distance, sites_path, pairs_path):
    """Writes the pairs (one line per variant and site) and the sites to
    count (each once, in the reference's order: what `junctions retention`
    reads). Returns (pairs, sites) written."""
    pairs = splice_region_pairs(vcf_paths, annotation_path, exonic_distance, intronic_distance)
    order = ChromOrder(read_fai_order(fai_path))
    pair_keys = sorted(pairs, key=lambda k: (order(k[0]), k[1], k[2], k[3], k[5], k[4], k[6]))
    sites = sorted({(k[0], k[5], k[6], k[4]) for k in pairs}, key=lambda s: (order(s[0]), s[1], s[2], s[3]))
    with _replacing(pairs_path) as out:
        out.write("\t".join(PAIR_COLUMNS) + "\n")
        for key in pair_keys:
            chrom, pos, ref, alt, site_type, site_position, strand = key
            genes = ",".join(sorted(pairs[key])) or "NA"
            out.write("\t".join([chrom, str(pos), ref, alt, site_type, str(site_position), strand, genes]) + "\n")
    with _replacing(sites_path) as out:
        out.write(SITES_HEADER + "\n")
        for chrom, position, strand, site_type in sites:
            out.write("%s\t%d\t%s\t%s\n" % (chrom, position, strand, site_type))
    return len(pair_keys), len(sites)


class _replacing:
    """A file written under name + ".part" and moved into place only when
    the block ends without an error."""

    def __init__(self, path):
        self.path = path
        self.handle = None

    def __enter__(self):
        self.handle = open(self.path + ".part", "w")
        return self.handle

    def __exit__(self, kind, value, traceback):
        self.handle.close()
        if kind is None:
            os.replace(self.path + ".part", self.path)
        else:
            os.remove(self.path + ".part")
        return False


# --- The retention table -------------------------------------------------------

def read_pairs(path):
    """[(chrom, pos, ref, alt, site_type, site_position, strand, genes)]."""
    pairs = []
    for number_, (chrom, pos, ref, alt, site_type, site_position, strand, genes) in read_columns(path, PAIR_COLUMNS):
        if not pos.isdigit() or not site_position.isdigit():
            raise InputError("%s:%d: pos and site_position must be whole numbers" % (path, number_))
        pairs.append((chrom, int(pos), ref, alt, site_type, int(site_position), strand, genes))
    return pairs


def read_site_counts(path, site_index, unspliced, spliced, column):
    """Fills column `column` of the unspliced and spliced count arrays from a
    `junctions retention` table; every site of site_index must have a line."""
    seen = np.zeros(len(site_index), dtype=bool)
    for number_, (chrom, position, strand, site_type, u, s) in read_columns(path, COUNT_COLUMNS):
        if not (position.isdigit() and u.isdigit() and s.isdigit()):
            raise InputError("%s:%d: position and read counts must be whole numbers" % (path, number_))
        i = site_index.get((chrom, int(position), strand, site_type))
        if i is not None:
            unspliced[i, column] = int(u)
            spliced[i, column] = int(s)
            seen[i] = True
    if not seen.all():
        chrom, position, strand, site_type = next(k for k, i in site_index.items() if not seen[i])
        raise InputError("%s: no counts for the %s site %s:%d (%s)" % (path, site_type, chrom, position, strand))


def retention_background(unspliced_at_site, totals_at_site, site_of_rows, carrier_mask, strata=None):
    """The depth test's background for retention and the samples' levels:
    every counted site, read only in the samples that carry none of the
    variants tested there. A sample's level is its retention over all those
    sites against the cohort's (RNA quality, nuclear fraction, a batch)."""
    carries = np.zeros(unspliced_at_site.shape, dtype=bool)
    np.logical_or.at(carries, site_of_rows, carrier_mask)
    unspliced, totals = np.where(carries, 0, unspliced_at_site), np.where(carries, 0, totals_at_site)
    levels = sample_levels(unspliced, totals, strata)
    return fit_background(unspliced, totals, seen_only=False, levels=levels), levels


def _mean(values):
    return float(values.mean()) if len(values) else None


def retention_rows(pairs_path, fai_path, samples, strata=None, threads=1):
    """samples: [(name, retention counts table, variants VCF)], the samples
    with a variants file; strata: one label per sample (its covariates'
    values), or None; threads: the processes that test the rows. Returns
    the table's rows as lists of field texts, sorted."""
    pairs = read_pairs(pairs_path)
    site_index = {}
    for chrom, _, _, _, site_type, site_position, strand, _ in pairs:
        site_index.setdefault((chrom, site_position, strand, site_type), len(site_index))
    unspliced_at_site = np.zeros((len(site_index), len(samples)), dtype=np.int64)
    spliced_at_site = np.zeros_like(unspliced_at_site)
    for column, (_, counts_path, _) in enumerate(samples):
        read_site_counts(counts_path, site_index, unspliced_at_site, spliced_at_site, column)
    wanted = {(p[0], p[1]) for p in pairs}
    carrier_mask = np.zeros((len(pairs), len(samples)), dtype=bool)
    for column, (_, _, vcf_path) in enumerate(samples):
        alleles = read_variant_alleles(vcf_path, wanted)
        for row, pair in enumerate(pairs):
            carrier_mask[row, column] = (pair[2], pair[3]) in alleles.get((pair[0], pair[1]), ())
    site_of_rows = np.array([site_index[(p[0], p[5], p[6], p[4])] for p in pairs], dtype=np.int64)
    totals_at_site = unspliced_at_site + spliced_at_site
    background, levels = retention_background(unspliced_at_site, totals_at_site, site_of_rows, carrier_mask, strata)

    def tested(row):
        pair = pairs[row]
        carriers = carrier_mask[row]
        unspliced = unspliced_at_site[site_of_rows[row]]
        spliced = spliced_at_site[site_of_rows[row]]
        totals = totals_at_site[site_of_rows[row]]
        ratios = np.divide(unspliced, totals, out=np.full(len(totals), np.nan), where=totals > 0)
        carrier_ratios = ratios[carriers][totals[carriers] > 0]
        other_ratios = ratios[~carriers][totals[~carriers] > 0]
        # Every splice-region variant has its rows whatever its reads: the
        # test is not conditioned on a carrier showing retention.
        depth = depth_test(unspliced[carriers], totals[carriers], unspliced[~carriers], totals[~carriers],
                           background, selected=False, carrier_levels=levels[carriers],
                           other_levels=levels[~carriers])
        return {
            "pair": pair, "carriers": int(carriers.sum()), "non_carriers": int((~carriers).sum()),
            "unspliced": int(unspliced[carriers].sum()), "spliced": int(spliced[carriers].sum()),
            "carrier_mean": _mean(carrier_ratios), "other_mean": _mean(other_ratios), "delta": depth.delta_usage,
            "p": rank_sum_greater(carrier_ratios, other_ratios), "depth_p": depth.p_value}

    rows = map_rows(tested, range(len(pairs)), threads)
    for key, adjusted in (("p", "q"), ("depth_p", "depth_q")):
        for row, q in zip(rows, benjamini_hochberg([r[key] for r in rows])):
            row[adjusted] = q
    chrom_order = ChromOrder(read_fai_order(fai_path))
    missing_last = lambda value: (value is None, value if value is not None else 0.0)
    rows.sort(key=lambda r: (missing_last(r["depth_p"]), missing_last(r["p"]), chrom_order(r["pair"][0]),
                             r["pair"][1], r["pair"][5], r["pair"][2], r["pair"][3], r["pair"][4], r["pair"][6]))
    table = []
    for r in rows:
        chrom, pos, ref, alt, site_type, site_position, strand, genes = r["pair"]
        table.append([chrom, str(pos), ref, alt, site_type, str(site_position), strand, genes, str(r["carriers"]),
                      str(r["non_carriers"]), str(r["unspliced"]), str(r["spliced"]), number(r["carrier_mean"]),
                      number(r["other_mean"]), number(r["delta"]), number(r["p"]), number(r["q"]),
                      number(r["depth_p"]), number(r["depth_q"])])
    return table


def write_variant_retention(pairs_path, fai_path, samples, out_path, strata=None, threads=1):
    table = retention_rows(pairs_path, fai_path, samples, strata, threads)
    with _replacing(out_path) as out:
        out.write("\t".join(COLUMNS) + "\n")
        for fields in table:
            out.write("\t".join(fields) + "\n")
    return len(table)
