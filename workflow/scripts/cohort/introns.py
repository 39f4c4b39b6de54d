"""One sample's junctions keyed by intron and sorted in reference order: the
form in which the cohort matrix merges samples in one streaming pass."""
import os

from .tables import ChromOrder, InputError, read_annotated_junctions, read_fai_order

KEY_COLUMNS = ["chrom", "intron_start", "intron_end", "strand"]


def intron_rows(annotated_path, chrom_order):
    """(annotation names, rows sorted by chromosome rank, start, end, strand)."""
    records = read_annotated_junctions(annotated_path)
    names = next(records)
    rows = list(records)
    ranks = {chrom: chrom_order.index(chrom, annotated_path) for chrom in {row[0] for row in rows}}
    rows.sort(key=lambda r: (ranks[r[0]], r[1], r[2], r[3]))
    for previous, row in zip(rows, rows[1:]):
        if previous[:4] == row[:4]:
            raise InputError("%s: intron %s:%d-%d (%s) listed twice" % ((annotated_path,) + row[:4]))
    return names, rows


def write_intron_table(annotated_path, fai_path, out_path):
    names, rows = intron_rows(annotated_path, ChromOrder(read_fai_order(fai_path)))
    tmp_path = out_path + ".part"
    try:
        with open(tmp_path, "w") as out:
            out.write("\t".join(KEY_COLUMNS + ["reads"] + names) + "\n")
            for chrom, start, end, strand, reads, annotation in rows:
                out.write("%s\t%d\t%d\t%s\t%d\t%s\n" % (chrom, start, end, strand, reads, "\t".join(annotation)))
    except BaseException:
        if os.path.exists(tmp_path):
            os.remove(tmp_path)
        raise
    os.replace(tmp_path, out_path)
    return len(rows)
