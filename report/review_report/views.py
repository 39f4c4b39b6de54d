"""The genome-browser views of the top hits: the track settings of each view
with its data slices as data: URLs, the regions that mark the hit, and the
slices all views share (reference bases and transcripts)."""
from dataclasses import dataclass, field

from . import slices

VARIANT_HEADER = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"

# The colours the page's legend explains.
HIT_COLOUR = "#d62728"          # the hit's junction arc and its variant
OTHER_JUNCTION_COLOUR = "#8c8c8c"
SOMATIC_COLOUR = "#762a83"      # the somatic variant of an ASE candidate
HIT_REGION = "rgba(214,39,40,0.22)"
SOMATIC_REGION = "rgba(118,42,131,0.22)"
SITE_REGION = "rgba(44,160,44,0.3)"      # the first intron base of a retention hit's site
# Track heights (pixels) that let the hit's arc and a carrier's and a
# non-carrier's reads share a 1280x800 window.
ALIGNMENT_HEIGHT = 90
COVERAGE_HEIGHT = 20
JUNCTION_HEIGHT = 44
SASHIMI_ARCS_HEIGHT = 70
# Colours of the samples of a view by the part they play, in the order the
# parts are shown; a view shows one sample of each part at a time.
ROLE_COLOURS = ["#1f5fa8", "#e08214", "#4d9221", "#762a83"]


@dataclass
class View:
    hit_index: int
    locus: slices.Locus
    tracks: dict = field(default_factory=dict)   # mode -> track settings every sample of the view shares
    samples: list = field(default_factory=list)  # the embedded samples, each with its own tracks per mode
    regions: list = field(default_factory=list)  # regions of interest that mark the hit
    bases: list = field(default_factory=list)    # [start, end] of the embedded bases when not the whole locus
    legend: list = field(default_factory=list)   # (colour, text) of the marks the view uses

    def page_data(self, hit):
        return {"row": self.hit_index + 1, "locus": str(self.locus),
                "title": "%s %s" % (hit.variant_text, hit.intron_text or "ASE candidate"),
                "tracks": self.tracks, "samples": self.samples, "regions": self.regions,
                "bases": self.bases, "legend": self.legend, "evidence": evidence_text(hit)}


def viewed_hits(hits, top):
    """Indices of the hits that get a view: the first `top` of the table,
    and the first `top` retention hits, which follow the others there."""
    others = [i for i, hit in enumerate(hits) if hit.kind != "retention"][:top]
    # In table order, so that the views follow the rows.
    return sorted(others + [i for i, hit in enumerate(hits) if hit.kind == "retention"][:top])


def build_views(hits, top, reference, annotation, chrom_lengths, max_reads):
    """Views of the hits viewed_hits chooses, and the shared reference and
    transcript slices around their loci."""
    views = []
    headers = {}
    windows = []
    for index in viewed_hits(hits, top):
        hit = hits[index]
        locus = hit.locus(chrom_lengths.get(hit.chrom, 0))
        view = View(index, locus)
        shared = hit_tracks(hit, locus)
        view.tracks = {"alignments": shared, "sashimi": shared}
        roles = []
        for shown in hit.shown:
            if shown.role not in roles:
                roles.append(shown.role)
            colour = ROLE_COLOURS[roles.index(shown.role) % len(ROLE_COLOURS)]
            if shown.bam not in headers:
                headers[shown.bam] = slices.header_lines(shown.bam, reference)
            kept, total, counted = slices.sample_locus(shown.bam, locus, reference, max_reads, hit_evidence(hit))
            view.samples.append(sample_view(hit, shown, colour, 40 + 2 * roles.index(shown.role),
                                            kept, total, counted, headers[shown.bam]))
        view.regions = hit_regions(hit, locus)
        view.legend = legend(hit, view.samples)
        own = slices.sequence_windows(locus, hit.positions())
        if own != [locus]:
            view.bases = [[w.start, w.end] for w in own]
        windows += own
        views.append(view)
    loci = [v.locus for v in views]
    shared = {
        "reference": slices.data_url(slices.reference_fasta(reference, windows, chrom_lengths)) if loci else "",
        "annotation": slices.data_url(slices.gtf_slice(annotation, loci)) if loci else "",
    }
    return views, shared


def sample_view(hit, shown, colour, order, kept, total, counted, header):
    """One embedded sample of a view: its alignments, and its coverage and
    arcs for the sashimi view."""
    label = "%s %s" % (shown.role, shown.name)
    note = "" if total else "%s: no reads in this locus" % label
    locus = counted.locus
    return {
        "role": shown.role, "name": shown.name, "reads": shown.reads, "total": total, "colour": colour,
        "note": note,
        "tracks": {
            "alignments": [{
                "type": "alignment", "format": "bam", "name": "%s (%s)" % (label, reads_note(total, len(kept))),
                "url": slices.data_url(slices.bam_slice(shown.bam, locus.chrom, kept, header),
                                       already_compressed=True),
                "visibilityWindow": max(30000, 3 * locus.length), "displayMode": "EXPANDED",
                # Compact, so that the arcs and both samples' reads fit on
                # the first screen; the track scrolls for more.
                "height": ALIGNMENT_HEIGHT, "coverageTrackHeight": COVERAGE_HEIGHT,
                "color": colour, "order": order}],
            "sashimi": sashimi_tracks(hit, label, counted, colour, order),
        }}


def reads_note(total, kept):
    if total == 0:
        return "no reads here"
    if total == kept:
        return "%d read%s" % (total, "" if total == 1 else "s")
    return "%d of %d reads" % (kept, total)


NAMED_PER_GROUP = 12


def named_counts(entries, limit=NAMED_PER_GROUP):
    """"S3 9/14, S6 9/12" for the first `limit` (sample, reads, denominator)
    entries, and how many more there are."""
    shown = ", ".join("%s %d/%d" % (name, reads, depth) for name, reads, depth in entries[:limit])
    return shown + (" and %d more" % (len(entries) - limit) if len(entries) > limit else "")


def evidence_text(hit):
    """The counts the association tested, in a line: every carrier's reads
    out of its denominator (the first few of a large cohort), and only the
    non-carriers with reads, the others counted; empty for a hit of one
    sample."""
    if not hit.usage:
        return ""
    what = ("Unspliced reads at the site (of unspliced + spliced)" if hit.kind == "retention"
            else "Reads of the junction (of its usage denominator)")
    carriers = [(name, reads, depth) for role, name, reads, depth in hit.usage if role == "carrier"]
    others = [(name, reads, depth) for role, name, reads, depth in hit.usage if role == "non-carrier"]
    with_reads = [entry for entry in others if entry[1] > 0]
    parts = ["carriers: %s" % (named_counts(carriers) or "none")]
    if with_reads:
        parts.append("non-carriers with reads: %s" % named_counts(with_reads))
    parts.append("%d non-carrier%s without" % (len(others) - len(with_reads),
                                               "" if len(others) - len(with_reads) == 1 else "s"))
    return "%s, %s" % (what, "; ".join(parts))


def hit_evidence(hit):
    """The reads that show the hit: spliced exactly at its junction, or
    covering its variant; these are kept first when the slice is cut down."""
    if hit.kind == "splice":
        intron = (hit.intron_start, hit.intron_end)
        return lambda read: intron in read.introns()
    if hit.kind == "retention":
        # The unspliced reads over the boundary: the exon's last base and the
        # intron's first aligned in one block.
        intron_right = hit.site_type == ("donor" if hit.strand != "-" else "acceptor")
        first = hit.site_position - 2 if intron_right else hit.site_position - 1   # 0-based
        def crosses(read):
            blocks = slices.cigar_blocks(read.pos, read.cigar)[0]
            return any(start <= first and first + 2 <= end for start, end in blocks)
        return crosses
    position = hit.pos - 1
    def covers(read):
        blocks = slices.cigar_blocks(read.pos, read.cigar)[0]
        return any(start <= position < end for start, end in blocks)
    return covers


def is_hit_junction(hit, chrom, start, end):
    return hit.kind == "splice" and (chrom, start, end) == (hit.chrom, hit.intron_start, hit.intron_end)


def arc_attributes(hit, chrom, start, end, colour):
    """The hit's own junction is drawn in the hit's colour and thicker, with
    a word in its popup; the others in the colour given."""
    if is_hit_junction(hit, chrom, start, end):
        return [("hit_junction", "yes"), ("color", HIT_COLOUR), ("line_width", "4")]
    return [("color", colour)]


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
        attributes += arc_attributes(hit, junction.chrom, junction.intron_start, junction.intron_end,
                                     OTHER_JUNCTION_COLOUR)
        features.append(slices.junction_feature(junction.chrom, junction.intron_start, junction.intron_end,
                                                junction.strand, junction.reads, attributes))
    tracks = [{
        "type": "junction", "format": "bed", "delimiter": "\t", "name": "Junctions (cis-splice-effects BED12)",
        "url": slices.data_url("".join(features)), "height": JUNCTION_HEIGHT, "order": 20}]
    lines = [line + "\n" for line in hit.variant_lines]
    names = ["ASE candidate", "Somatic variant"] if hit.kind == "ase" else ["Variant"]
    for number, (line, name) in enumerate(zip(lines, names)):
        tracks.append({
            "type": "variant", "format": "vcf", "name": name, "url": slices.data_url(VARIANT_HEADER + line),
            # The whole slice is in the page: there is no index to look for.
            "indexed": False, "displayMode": "EXPANDED", "variantHeight": 12, "height": 22,
            "color": HIT_COLOUR if number == 0 else SOMATIC_COLOUR, "order": 30 + number})
    return tracks


def hit_regions(hit, locus):
    """Regions of interest over every track: the variant, and the somatic
    variant of an ASE candidate. The page loads the regions of every view
    at once, so their names are the same for all views."""
    regions = [{"name": "Variants of the hits", "color": HIT_REGION,
                "features": [{"chr": hit.chrom, "start": hit.pos - 1, "end": hit.pos}]}]
    if hit.kind == "retention":
        regions.append({"name": "Retained splice sites", "color": SITE_REGION,
                        "features": [{"chr": hit.chrom, "start": hit.site_position - 1, "end": hit.site_position}]})
    somatic = hit.somatic_position()
    if somatic and somatic[0] == locus.chrom and locus.start <= somatic[1] <= locus.end:
        regions.append({"name": "Somatic variants of the ASE candidates", "color": SOMATIC_REGION,
                        "features": [{"chr": somatic[0], "start": somatic[1] - 1, "end": somatic[1]}]})
    return regions


def legend(hit, samples):
    """(colour, text) of every mark the view draws, in the order a reader
    meets them, in few words so that the legend keeps to a line."""
    entries = []
    if hit.kind == "splice":
        entries += [(HIT_COLOUR, "the hit's junction (thick arc) and variant"),
                    (OTHER_JUNCTION_COLOUR, "other junctions")]
    elif hit.kind == "retention":
        entries += [(HIT_COLOUR, "the variant"), (OTHER_JUNCTION_COLOUR, "reported junctions"),
                    (SITE_REGION, "site's first intron base (green band)")]
    else:
        entries += [(HIT_COLOUR, "the ASE candidate"), (SOMATIC_COLOUR, "its somatic variant"),
                    (SOMATIC_REGION, "the somatic variant's position")]
    entries.append((HIT_REGION, "variant's position (red band)"))
    seen = set()
    for sample in samples:
        if sample["role"] not in seen:
            seen.add(sample["role"])
            entries.append((sample["colour"], sample["role"]))
    return [list(entry) for entry in entries]


def sashimi_tracks(hit, label, counted, colour, order):
    """Coverage and junction arcs counted from every read of the locus (not
    only the embedded ones): the sashimi view of one sample."""
    chrom = counted.locus.chrom
    features = "".join(
        slices.junction_feature(chrom, start, end, strand, count,
                                [("sample", label)] + arc_attributes(hit, chrom, start, end, colour))
        for (start, end), (count, strand) in sorted(counted.introns().items()))
    return [
        {"type": "wig", "format": "bedgraph", "name": "%s coverage" % label,
         "url": slices.data_url(counted.bedgraph()), "color": colour,
         "height": COVERAGE_HEIGHT + 10, "autoscale": True, "order": order},
        {"type": "junction", "format": "bed", "delimiter": "\t", "name": "%s junctions" % label,
         "url": slices.data_url(features), "color": colour, "height": SASHIMI_ARCS_HEIGHT,
         "order": order + 1},
    ]
