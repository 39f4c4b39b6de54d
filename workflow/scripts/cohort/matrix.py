"""The cohort junction matrix: one row per distinct intron of any sample,
its sample-independent annotation, and one read count per sample.

The per-sample intron tables are already sorted in reference order, so one
k-way merge visits every intron once, in output order; the merge holds one
line per sample, and nothing else grows with the cohort."""
import heapq
import os
import subprocess

from .introns import KEY_COLUMNS
from .tables import ChromOrder, InputError, read_fai_order


def _table_rows(path, sample_index, chrom_order, expected_names):
    """Yields ((rank, start, end, strand), sample index, reads, chrom,
    annotation text) from one intron table, checking its order. Reads stay
    text: the matrix writes them back as they are."""
    with open(path) as table:
        header = table.readline().rstrip("\n").split("\t")
        if header[:5] != KEY_COLUMNS + ["reads"]:
            raise InputError("%s: not an intron table (header %s)" % (path, " ".join(header[:5])))
        if expected_names is not None and header[5:] != expected_names:
            raise InputError("%s: annotation columns differ from the other samples'" % path)
        previous = None
        ranks = {}
        for number, line in enumerate(table, 2):
            chrom, start, end, strand, reads, annotation = line.rstrip("\n").split("\t", 5)
            rank = ranks.get(chrom)
            if rank is None:
                rank = ranks[chrom] = chrom_order(chrom)
            key = (rank, int(start), int(end), strand)
            if previous is not None and key <= previous:
                raise InputError("%s:%d: introns out of order or repeated" % (path, number))
            if not reads.isdigit():
                raise InputError("%s:%d: read count %r is not a whole number" % (path, number, reads))
            previous = key
            yield key, sample_index, reads, chrom, annotation


def _annotation_names(path):
    with open(path) as table:
        return table.readline().rstrip("\n").split("\t")[5:]


def merge_rows(tables, chrom_order):
    """Yields (chrom, start, end, strand, annotation text, counts) in
    reference order, counts in the order of `tables`."""
    names = _annotation_names(tables[0]) if tables else []
    streams = [_table_rows(path, i, chrom_order, names) for i, path in enumerate(tables)]
    current = None
    counts = None
    for key, sample_index, reads, chrom, annotation in heapq.merge(*streams):
        if key != current:
            if current is not None:
                yield row_chrom, current[1], current[2], current[3], row_annotation, counts
            current = key
            row_chrom, row_annotation = chrom, annotation
            counts = ["0"] * len(tables)
        counts[sample_index] = reads
    if current is not None:
        yield row_chrom, current[1], current[2], current[3], row_annotation, counts


def write_matrix(samples, tables, fai_path, out_path):
    """Writes out_path (BGZF) and its tabix index out_path.tbi, under
    temporary names until both are complete."""
    if len(samples) != len(tables):
        raise ValueError("one intron table per sample")
    tmp_path = out_path + ".part"
    try:
        rows = _write_bgzf(samples, tables, ChromOrder(read_fai_order(fai_path)), tmp_path)
        indexed = subprocess.run(["tabix", "-f", "-s", "1", "-b", "2", "-e", "3", "-0", "-c", "#", tmp_path],
                                 stderr=subprocess.PIPE, text=True)
        if indexed.returncode != 0:
            raise InputError("tabix could not index %s: %s" % (out_path, indexed.stderr.strip()))
    except BaseException:
        for path in (tmp_path, tmp_path + ".tbi"):
            if os.path.exists(path):
                os.remove(path)
        raise
    os.replace(tmp_path + ".tbi", out_path + ".tbi")
    os.replace(tmp_path, out_path)
    return rows


def _write_bgzf(samples, tables, chrom_order, path):
    names = _annotation_names(tables[0]) if tables else []
    rows = 0
    with open(path, "wb") as raw:
        bgzip = subprocess.Popen(["bgzip", "-c"], stdin=subprocess.PIPE, stdout=raw)
        try:
            write = bgzip.stdin.write
            # A header that starts with the index's comment character is one
            # that `tabix -H` shows and region queries leave out.
            write(("#" + "\t".join(KEY_COLUMNS + names + list(samples)) + "\n").encode())
            batch = []
            for chrom, start, end, strand, annotation, counts in merge_rows(tables, chrom_order):
                batch.append("%s\t%d\t%d\t%s\t%s\t%s\n" % (chrom, start, end, strand, annotation,
                                                          "\t".join(counts)))
                rows += 1
                if len(batch) == 4096:
                    write("".join(batch).encode())
                    batch = []
            write("".join(batch).encode())
        finally:
            bgzip.stdin.close()
            status = bgzip.wait()
    if status != 0:
        raise InputError("bgzip failed with status %d writing %s" % (status, path))
    return rows
