"""Readers shared by the cohort steps: the reference's sequence order, the
annotated junction table of `junctions annotate`, and text files that may be
gzip- or BGZF-compressed."""
import gzip

# Columns of the annotated junction table that belong to one sample's reads
# rather than to the intron itself.
SAMPLE_COLUMNS = ("chrom", "start", "end", "name", "score", "strand")


class InputError(Exception):
    """An input file that the cohort steps cannot use; the message names it."""


def open_text(path, errors=None):
    """The file as text lines, gzip or BGZF-compressed or plain; `errors` as
    open() takes it ("replace" for a file that need not be UTF-8)."""
    with open(path, "rb") as probe:
        magic = probe.read(2)
    if magic == b"\x1f\x8b":
        return gzip.open(path, "rt", newline="\n", errors=errors)
    return open(path, "r", newline="\n", errors=errors)


def read_fai_order(fai_path):
    """Chromosome name -> rank in the reference's .fai."""
    order = {}
    with open(fai_path) as fai:
        for line in fai:
            name = line.split("\t", 1)[0].rstrip("\n")
            if name and name not in order:
                order[name] = len(order)
    return order


class ChromOrder:
    """Ranks chromosomes by the .fai. For sorting, names the reference lacks
    come after all of its own, by name; the tables keyed by intron refuse
    them (`index`), since every junction was read against the reference."""

    def __init__(self, fai_order):
        self.rank = dict(fai_order)

    def __call__(self, chrom):
        rank = self.rank.get(chrom)
        if rank is not None:
            return (rank, "")
        return (len(self.rank), chrom)

    def index(self, chrom, path):
        rank = self.rank.get(chrom)
        if rank is None:
            raise InputError("%s: chromosome %s is not in the reference index" % (path, chrom))
        return rank


def header_index(header, required, path):
    """Column name -> position. A header line may start with '#' (the
    matrix's does, for tabix): the first name is read without it."""
    index = {(name[1:] if i == 0 and name.startswith("#") else name): i for i, name in enumerate(header)}
    missing = [name for name in required if name not in index]
    if missing:
        raise InputError("%s: missing column(s) %s" % (path, ", ".join(missing)))
    return index


def read_columns(path, columns):
    """Yields (line number, [the named columns' fields]) for every line of a
    tab-separated table with a header naming at least those columns; a line
    whose field count differs from the header's is refused."""
    with open_text(path) as table:
        header = table.readline().rstrip("\n").split("\t")
        index = header_index(header, columns, path)
        at = [index[name] for name in columns]
        for number, line in enumerate(table, 2):
            fields = line.rstrip("\n").split("\t")
            if len(fields) != len(header):
                raise InputError("%s:%d: %d columns, the header has %d" % (path, number, len(fields), len(header)))
            yield number, [fields[i] for i in at]


def read_annotated_junctions(path):
    """Yields (chrom, intron_start, intron_end, strand, reads, annotation)
    from a `junctions annotate` table, plus returns the annotation column
    names through the first item. The table's start is the last base of the
    upstream exon (1-based), which is the intron's 0-based start; its end is
    the first base of the downstream exon, one more than the intron's 0-based
    exclusive end."""
    handle = open_text(path)
    with handle:
        first = handle.readline()
        if not first:
            raise InputError("%s: empty file, expected a junction table header" % path)
        header = first.rstrip("\n").split("\t")
        index = header_index(header, SAMPLE_COLUMNS, path)
        annotation_names = [name for name in header if name not in SAMPLE_COLUMNS]
        annotation_at = [index[name] for name in annotation_names]
        yield annotation_names
        c_chrom, c_start, c_end, c_score, c_strand = (index[n] for n in ("chrom", "start", "end", "score", "strand"))
        for number, line in enumerate(handle, 2):
            fields = line.rstrip("\n").split("\t")
            if len(fields) != len(header):
                raise InputError("%s:%d: %d columns, the header has %d" % (path, number, len(fields), len(header)))
            try:
                start = int(fields[c_start])
                end = int(fields[c_end]) - 1
                reads = int(fields[c_score])
            except ValueError:
                raise InputError("%s:%d: start, end and score must be integers" % (path, number))
            if end <= start:
                raise InputError("%s:%d: end %d is not past start %d + 1" % (path, number, end + 1, start))
            yield (fields[c_chrom], start, end, fields[c_strand], reads,
                   tuple(fields[i] for i in annotation_at))
