"""A panel of normals: the junctions of normal samples, as BED12 files that
`junctions extract` writes, to tell which junctions of the cohort healthy
tissue makes too."""
from .tables import InputError, open_text

UNKNOWN_STRANDS = ("?", ".")


def read_bed12_introns(path):
    """{(chrom, intron_start, intron_end): set of strands} of a BED12 file:
    the intron runs from chromStart + blockSizes[0] to chromStart +
    blockStarts[1] (0-based, end exclusive)."""
    introns = {}
    with open_text(path) as bed:
        for number, line in enumerate(bed, 1):
            if not line.strip() or line.startswith(("#", "track", "browser")):
                continue
            fields = line.rstrip("\n").split("\t")
            try:
                if len(fields) < 12:
                    raise ValueError("%d columns, BED12 has 12" % len(fields))
                start = int(fields[1])
                first_size = int(fields[10].split(",")[0])
                second_start = int(fields[11].split(",")[1])
            except (ValueError, IndexError) as error:
                cause = str(error) if "columns" in str(error) else "chromStart, blockSizes or blockStarts unreadable"
                raise InputError("%s:%d: not a BED12 junction line (%s)" % (path, number, cause))
            key = (fields[0], start + first_size, start + second_start)
            introns.setdefault(key, set()).add(fields[5])
    return introns


class NormalPanel:
    """How many normals show a junction. A normal shows it when it has the
    same intron on the same strand, or where either strand is unknown
    (no XS tag: "?"), on any strand."""

    def __init__(self, paths):
        self.normals = [read_bed12_introns(path) for path in paths]

    def count(self, chrom, start, end, strand):
        shown = 0
        for introns in self.normals:
            strands = introns.get((chrom, start, end))
            if strands and (strand in strands or strand in UNKNOWN_STRANDS
                            or any(s in UNKNOWN_STRANDS for s in strands)):
                shown += 1
        return shown
