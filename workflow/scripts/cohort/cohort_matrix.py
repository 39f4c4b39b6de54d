"""The cohort junction matrix as the association reads it, dense
(junction_counts.tsv.gz: the introns, their annotation and one column of
reads per sample) or sparse (junction_counts.mtx.gz, a Matrix Market file of
the introns' reads, with its row table junctions.tsv.gz and its columns'
samples samples.tsv beside it). Either is read in streaming passes: one over
the introns' keys and anchors, and one that keeps the reads of chosen rows
only, as (row, sample, reads) triplets of the samples with reads, so that
memory grows with the rows asked for and their samples with reads, not with
rows times samples."""
import os

import numpy as np

from .tables import InputError, header_index, open_text

KEY_AND_ANCHOR = ("chrom", "intron_start", "intron_end", "strand", "anchor")

# Matrix Market entries are parsed this many bytes at a time.
CHUNK_BYTES = 1 << 22


def open_matrix(path, sample_names):
    """The matrix at path, its columns narrowed to sample_names (in that
    order): a sparse one when path is a .mtx.gz (or .mtx) file."""
    if path.endswith((".mtx", ".mtx.gz")):
        return SparseMatrix(path, sample_names)
    return DenseMatrix(path, sample_names)


def _header(handle):
    # The header line starts with "#" so that tabix -H shows it.
    return handle.readline().rstrip("\n").lstrip("#").split("\t")


class DenseMatrix:
    def __init__(self, path, sample_names):
        self.path = path
        self.sample_names = list(sample_names)
        with open_text(path) as matrix:
            header = _header(matrix)
        index = header_index(header, KEY_AND_ANCHOR, path)
        self._anchor_at = index["anchor"]
        # Sample columns come last, so a sample named like an annotation
        # column is still found.
        last = {name: i for i, name in enumerate(header)}
        absent = [name for name in self.sample_names if name not in last or last[name] < 4]
        if absent:
            raise InputError("%s: no column for sample(s) %s" % (path, ", ".join(absent)))
        self._sample_at = [last[name] for name in self.sample_names]

    def rows(self):
        """Yields (row number from 0, chrom, start, end, strand, anchor)."""
        with open_text(self.path) as matrix:
            matrix.readline()
            for number, line in enumerate(matrix):
                fields = line.split("\t", self._anchor_at + 1)
                yield number, fields[0], int(fields[1]), int(fields[2]), fields[3], fields[self._anchor_at]

    def reads_of_rows(self, wanted):
        """(rows, samples, reads) arrays of the nonzero reads of the wanted
        rows (a set of row numbers); samples index sample_names."""
        rows, samples, reads = [], [], []
        columns = np.array(self._sample_at)
        with open_text(self.path) as matrix:
            matrix.readline()
            for number, line in enumerate(matrix):
                if number not in wanted:
                    continue
                fields = line.rstrip("\n").split("\t")
                counts = np.array([int(fields[i]) for i in columns], dtype=np.int64)
                present = np.flatnonzero(counts)
                rows.append(np.full(len(present), number, dtype=np.int64))
                samples.append(present)
                reads.append(counts[present])
        return _joined(rows, samples, reads)


class SparseMatrix:
    def __init__(self, path, sample_names):
        self.path = path
        self.sample_names = list(sample_names)
        directory = os.path.dirname(path)
        self.row_table = os.path.join(directory, "junctions.tsv.gz")
        samples_path = os.path.join(directory, "samples.tsv")
        for needed in (self.row_table, samples_path):
            if not os.path.exists(needed):
                raise InputError("%s: the sparse matrix needs %s beside it" % (path, needed))
        with open(samples_path) as listing:
            header = listing.readline().rstrip("\n")
            if header != "sample":
                raise InputError("%s: not a sample list (header %r)" % (samples_path, header))
            columns = [line.rstrip("\n") for line in listing if line.strip()]
        position = {name: i for i, name in enumerate(columns)}
        absent = [name for name in sample_names if name not in position]
        if absent:
            raise InputError("%s: no column for sample(s) %s" % (samples_path, ", ".join(absent)))
        # Matrix Market column (1-based) -> index in sample_names, -1 for a
        # sample the association leaves out.
        self._sample_of_column = np.full(len(columns) + 1, -1, dtype=np.int64)
        for i, name in enumerate(sample_names):
            self._sample_of_column[position[name] + 1] = i
        with open_text(self.row_table) as table:
            header = _header(table)
        index = header_index(header, KEY_AND_ANCHOR + ("row",), self.row_table)
        self._anchor_at, self._row_at = index["anchor"], index["row"]

    def rows(self):
        """Yields (row number from 0, chrom, start, end, strand, anchor)."""
        with open_text(self.row_table) as table:
            table.readline()
            for number, line in enumerate(table):
                fields = line.split("\t")
                if int(fields[self._row_at]) != number + 1:
                    raise InputError("%s:%d: row %s out of sequence" % (self.row_table, number + 2,
                                                                        fields[self._row_at]))
                yield number, fields[0], int(fields[1]), int(fields[2]), fields[3], fields[self._anchor_at]

    def reads_of_rows(self, wanted):
        """(rows, samples, reads) arrays of the nonzero reads of the wanted
        rows (a set of row numbers from 0); samples index sample_names."""
        wanted_rows = np.array(sorted(wanted), dtype=np.int64) + 1
        rows, samples, reads = [], [], []
        for entries in self._entries():
            keep = np.isin(entries[:, 0], wanted_rows)
            kept = entries[keep]
            sample = self._sample_of_column[kept[:, 1]]
            used = (sample >= 0) & (kept[:, 2] != 0)
            rows.append((kept[used, 0] - 1).astype(np.int32))
            samples.append(sample[used].astype(np.int32))
            reads.append(kept[used, 2].astype(np.int32))
        return _joined(rows, samples, reads)

    def _entries(self):
        """The entries as (row, column, reads) arrays of shape (n, 3), a
        chunk of the file at a time."""
        with open_text(self.path) as matrix:
            banner = matrix.readline()
            if not banner.startswith("%%MatrixMarket matrix coordinate integer"):
                raise InputError("%s: not a Matrix Market coordinate integer matrix" % self.path)
            line = matrix.readline()
            while line.startswith("%"):
                line = matrix.readline()
            size = line.split()
            if len(size) != 3 or len(self._sample_of_column) - 1 != int(size[1]):
                raise InputError("%s: its size line %r does not fit samples.tsv" % (self.path, line.strip()))
            expected, seen, rest = int(size[2]), 0, ""
            while True:
                text = matrix.read(CHUNK_BYTES)
                if not text:
                    break
                text = rest + text
                cut = text.rfind("\n") + 1
                text, rest = text[:cut], text[cut:]
                entries = _parse_entries(text, self.path)
                seen += len(entries)
                yield entries
            if rest.strip():
                raise InputError("%s: its last entry has no line end: the file is cut short" % self.path)
            if seen != expected:
                raise InputError("%s: %d entries where its size line promises %d" % (self.path, seen, expected))


def _parse_entries(text, path):
    fields = text.count(" ") + text.count("\n")
    values = np.fromstring(text, dtype=np.int64, sep=" ") if text.strip() else np.zeros(0, dtype=np.int64)
    # fromstring stops quietly at the first field that is not a number.
    if len(values) != fields or len(values) % 3:
        raise InputError("%s: an entry that is not three whole numbers" % path)
    return values.reshape(-1, 3)


def _joined(rows, samples, reads):
    """The triplets' parts joined, as 32-bit numbers: a row number, a sample
    index and a read count all fit, and a cohort's reads may be many."""
    if not rows:
        empty = np.zeros(0, dtype=np.int32)
        return empty, empty, empty
    joined = []
    for part in (rows, samples, reads):
        joined.append(np.concatenate(part).astype(np.int32, copy=False))
        # Each part's pieces go as soon as they are joined: the triplets are
        # held twice over one part at most.
        part.clear()
    return tuple(joined)


class RowReads:
    """The nonzero reads of chosen rows, kept by row (compressed sparse
    rows: each row's samples and reads side by side, as 32-bit numbers):
    summed(rows) gives their reads added up over the samples. Built from
    (row, sample, reads) triplets, which the matrix passes give in row
    order; the triplets' row numbers are dropped once the rows' bounds are
    known."""

    def __init__(self, rows, samples, reads, wanted, sample_count):
        if len(rows) > 1 and np.any(rows[1:] < rows[:-1]):
            order = np.argsort(rows, kind="stable")
            rows, samples, reads = rows[order], samples[order], reads[order]
        self._numbers = np.array(sorted(wanted), dtype=np.int64)
        self._bounds = np.searchsorted(rows, np.append(self._numbers, np.iinfo(np.int64).max))
        self._samples, self._reads = samples, reads
        self._sample_count = sample_count

    def summed(self, rows):
        """The reads of these rows (row numbers, each among the wanted)
        summed per sample, an int64 array over the samples."""
        at = np.searchsorted(self._numbers, rows)
        pieces = [slice(self._bounds[i], self._bounds[i + 1]) for i in np.atleast_1d(at).tolist()]
        if not pieces:
            return np.zeros(self._sample_count, dtype=np.int64)
        samples = np.concatenate([self._samples[piece] for piece in pieces])
        reads = np.concatenate([self._reads[piece] for piece in pieces])
        return np.bincount(samples, weights=reads, minlength=self._sample_count).astype(np.int64)
