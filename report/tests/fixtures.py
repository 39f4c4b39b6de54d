"""Fixtures of the report's tests, written as text at test time and turned
into indexed files with samtools."""
import base64
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def write(path, text):
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)
    return path


def make_bam(sam_text, path):
    """A coordinate-sorted, indexed BAM of SAM text."""
    subprocess.run(["samtools", "sort", "-o", path, "-"], input=sam_text.encode(), check=True,
                   stderr=subprocess.DEVNULL)
    subprocess.run(["samtools", "index", path], check=True)
    return path


def make_fasta(sequences, path):
    write(path, "".join(">%s\n%s\n" % (name, bases) for name, bases in sequences))
    subprocess.run(["samtools", "faidx", path], check=True)
    return path


def url_bytes(url):
    """The bytes a base64 data: URL carries."""
    return base64.b64decode(url.split(",", 1)[1])


def bam_reads(url, scratch):
    """(header, record lines) of a BAM given as a data: URL, through
    samtools."""
    with open(scratch, "wb") as handle:
        handle.write(url_bytes(url))
    header = subprocess.run(["samtools", "view", "-H", scratch], capture_output=True, text=True, check=True)
    body = subprocess.run(["samtools", "view", scratch], capture_output=True, text=True, check=True)
    return header.stdout, body.stdout.splitlines()


def sam_record(name, pos, cigar, chrom="chr1", flag=0, seq_length=None, tags=""):
    length = seq_length if seq_length is not None else sum(
        int(n) for n, _ in re.findall(r"(\d+)([MIS=X])", cigar))
    return "%s\t%d\t%s\t%d\t60\t%s\t*\t0\t0\t%s\t%s%s\n" % (
        name, flag, chrom, pos, cigar, "A" * length, "I" * length, tags)


def write_sparse_matrix(folder, samples, rows):
    """The cohort's sparse junction matrix in folder: rows are (chrom,
    intron start, intron end, strand, anchor, reads of each sample)."""
    subprocess.run(["mkdir", "-p", folder], check=True)
    write(os.path.join(folder, "samples.tsv"), "sample\n" + "".join(name + "\n" for name in samples))
    table = ["#chrom\tintron_start\tintron_end\tstrand\tanchor\trow"]
    entries = []
    for number, (chrom, start, end, strand, anchor, reads) in enumerate(rows, 1):
        table.append("%s\t%d\t%d\t%s\t%s\t%d" % (chrom, start, end, strand, anchor, number))
        entries += ["%d %d %d" % (number, column, count) for column, count in enumerate(reads, 1) if count]
    write(os.path.join(folder, "junctions.tsv"), "\n".join(table) + "\n")
    subprocess.run(["bgzip", "-f", os.path.join(folder, "junctions.tsv")], check=True)
    text = "%%%%MatrixMarket matrix coordinate integer general\n%d %d %d\n%s" % (
        len(rows), len(samples), len(entries), "".join(entry + "\n" for entry in entries))
    write(os.path.join(folder, "junction_counts.mtx"), text)
    subprocess.run(["gzip", "-f", os.path.join(folder, "junction_counts.mtx")], check=True)


class TempDirCase(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="report-test-")
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)
