"""The genome-browser views of the top hits: the track settings of each view
with its data slices as data: URLs, and the slices all views share (reference
bases and transcripts)."""
from dataclasses import dataclass, field

from . import slices

VARIANT_HEADER = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"

# Colours of the samples of a view, in the order they are shown.
SAMPLE_COLOURS = ["#1f5fa8", "#b35806", "#4d9221", "#762a83"]


@dataclass
class View:
    hit_index: int
    locus: slices.Locus
    tracks: dict = field(default_factory=dict)   # mode -> list of track settings


def build_views(hits, top, reference, annotation, chrom_lengths, max_reads):
    """Views of the first `top` hits, and the shared reference and
    transcript slices around their loci."""
    views = []
    headers = {}
    for index, hit in enumerate(hits[:top]):
        locus = hit.locus(chrom_lengths.get(hit.chrom, 0))
        view = View(index, locus)
        view.tracks["alignments"] = hit_tracks(hit, locus)
        view.tracks["sashimi"] = []
        for number, shown in enumerate(hit.shown):
            colour = SAMPLE_COLOURS[number % len(SAMPLE_COLOURS)]
            if shown.bam not in headers:
                headers[shown.bam] = slices.header_lines(shown.bam, reference)
            kept, total, counted = slices.sample_locus(shown.bam, locus, reference, max_reads, hit_evidence(hit))
            label = "%s %s" % (shown.role, shown.name)
            view.tracks["alignments"].append({
                "type": "alignment", "format": "bam", "name": (
                    "%s (%s)" % (label, reads_note(total, len(kept)))),
                "url": slices.data_url(slices.bam_slice(shown.bam, locus.chrom, kept, headers[shown.bam]),
                                       already_compressed=True),
                "visibilityWindow": max(30000, 3 * locus.length), "displayMode": "EXPANDED",
                "color": colour, "order": 40 + number})
            view.tracks["sashimi"].extend(sashimi_tracks(label, counted, colour, 40 + 2 * number))
        views.append(view)
    loci = [v.locus for v in views]
    bases = [w for v in views for w in slices.sequence_windows(v.locus, hits[v.hit_index].positions())]
    shared = {
        "reference": slices.data_url(slices.reference_fasta(reference, bases, chrom_lengths)) if loci else "",
        "annotation": slices.data_url(slices.gtf_slice(annotation, loci)) if loci else "",
    }
    return views, shared


def reads_note(total, kept):
    if total == kept:
        return "%d reads" % total
    return "%d of %d reads" % (kept, total)


def hit_evidence(hit):
    """The reads that show the hit: spliced exactly at its junction, or
    covering its variant; these are kept first when the slice is cut down."""
    if hit.kind == "splice":
        intron = (hit.intron_start, hit.intron_end)
        return lambda read: intron in read.introns()
    position = hit.pos - 1
    def covers(read):
        blocks = slices.cigar_blocks(read.pos, read.cigar)[0]
        return any(start <= position < end for start, end in blocks)
    return covers


def hit_tracks(hit, locus):
    """The junction and variant tracks of a hit's view."""
    features = []
    for junction in hit.junctions:
        if junction.chrom != locus.chrom or junction.intron_end < locus.start or junction.intron_start >= locus.end:
            continue
        bed = junction.bed_fields
        attributes = [("name", bed[3] if bed else junction.name), ("sample", hit.sample),
                      ("anchor", junction.anchor), ("motif", junction.splice_site),
                      ("annotated_junction", "false"), ("genes", junction.genes),
                      ("transcripts", junction.transcripts)]
        if bed:
            attributes.append(("bed12_extent", "%s:%d-%s" % (bed[0], int(bed[1]) + 1, bed[2])))
        features.append(slices.junction_feature(junction.chrom, junction.intron_start, junction.intron_end,
                                                junction.strand, junction.reads, attributes))
    tracks = [{
        "type": "junction", "format": "bed", "delimiter": "\t", "name": "Junctions (cis-splice-effects BED12)",
        "url": slices.data_url("".join(features)), "height": 90, "colorBy": "isAnnotatedJunction",
        "order": 20}]
    tracks.append({
        "type": "variant", "format": "vcf", "name": ("Variant" if hit.kind == "splice"
                                                                   else "ASE candidate and somatic variant"),
        "url": slices.data_url(VARIANT_HEADER + "".join(line + "\n" for line in hit.variant_lines)),
        "displayMode": "EXPANDED", "order": 30})
    return tracks


def sashimi_tracks(label, counted, colour, order):
    """Coverage and junction arcs counted from every read of the locus (not
    only the embedded ones): the sashimi view of one sample."""
    chrom = counted.locus.chrom
    features = "".join(
        slices.junction_feature(chrom, start, end, strand, count, [("sample", label), ("color", colour)])
        for (start, end), (count, strand) in sorted(counted.introns().items()))
    return [
        {"type": "wig", "format": "bedgraph", "name": "%s coverage" % label,
         "url": slices.data_url(counted.bedgraph()), "color": colour,
         "height": 70, "autoscale": True, "order": order},
        {"type": "junction", "format": "bed", "delimiter": "\t", "name": "%s junctions" % label,
         "url": slices.data_url(features), "color": colour, "height": 100,
         "order": order + 1},
    ]
