"""Data slices of one locus: reference bases, transcripts, alignments
(downsampled), coverage and junction counts for the sashimi view.

Loci are 1-based and inclusive, as a genome browser writes them. Alignments
and reference bases are read through samtools, which knows every format and
index the toolkit reads (BAM/SAM/CRAM, plain or bgzip-compressed FASTA).
"""
import base64
import gzip
import re
import shutil
import subprocess
import tempfile
import zlib
from bisect import bisect_right
from dataclasses import dataclass

from .outputs import ReportError, open_text


@dataclass(frozen=True)
class Locus:
    chrom: str
    start: int  # 1-based, inclusive
    end: int    # 1-based, inclusive

    def __str__(self):
        return "%s:%d-%d" % (self.chrom, self.start, self.end)

    @property
    def length(self):
        return self.end - self.start + 1


MIN_PAD = 60


def locus_around(chrom, first, last, chrom_length):
    """The locus showing 1-based positions first..last with a margin of a
    tenth of their span (at least MIN_PAD bases), kept on the sequence."""
    first, last = min(first, last), max(first, last)
    pad = max(MIN_PAD, (last - first + 1) // 10)
    end = last + pad
    if chrom_length:
        end = min(end, chrom_length)
    return Locus(chrom, max(1, first - pad), max(end, first))


def merge_loci(loci):
    """Overlapping or touching loci of one sequence joined, sorted."""
    merged = []
    for locus in sorted(loci, key=lambda l: (l.chrom, l.start, l.end)):
        if merged and merged[-1].chrom == locus.chrom and locus.start <= merged[-1].end + 1:
            last = merged[-1]
            merged[-1] = Locus(last.chrom, last.start, max(last.end, locus.end))
        else:
            merged.append(locus)
    return merged


FULL_SEQUENCE_LIMIT = 20000
SEQUENCE_FLANK = 1000


def sequence_windows(locus, positions):
    """The parts of a locus whose bases are embedded. A long locus (a long
    intron) is shown zoomed out, where the browser draws no bases anyway, so
    only the bases around its points of interest go in: a reader zooms in
    there."""
    if locus.length <= FULL_SEQUENCE_LIMIT:
        return [locus]
    windows = [Locus(locus.chrom, max(locus.start, p - SEQUENCE_FLANK), min(locus.end, p + SEQUENCE_FLANK))
               for p in positions if locus.start <= p <= locus.end]
    return merge_loci(windows)


def data_url(payload, already_compressed=False):
    """A gzip+base64 data: URL of text or bytes. BAM is BGZF, which is gzip
    already, so it goes in as it is."""
    if isinstance(payload, str):
        payload = payload.encode("utf-8")
    if not already_compressed:
        payload = gzip.compress(payload, compresslevel=9, mtime=0)
    return "data:application/gzip;base64," + base64.b64encode(payload).decode("ascii")


def samtools():
    tool = shutil.which("samtools")
    if not tool:
        raise ReportError("samtools is needed to cut the data slices (apt-get install samtools)")
    return tool


def run(arguments, stdin=None):
    try:
        result = subprocess.run(arguments, input=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, check=False)
    except OSError as error:
        raise ReportError("%s: %s" % (arguments[0], error.strerror)) from None
    if result.returncode != 0:
        raise ReportError("%s failed: %s" % (" ".join(arguments[:4]),
                                              result.stderr.decode("utf-8", "replace").strip()))
    return result.stdout


def reference_fasta(reference, loci, chrom_lengths):
    """FASTA text of the bases of each locus, headed chrom:start-end with the
    sequence's full length, so the browser places each slice at its own
    coordinates on a sequence of the right length."""
    merged = merge_loci(loci)
    if not merged:
        return ""
    text = run([samtools(), "faidx", reference] + [str(l) for l in merged]).decode("ascii", "replace")
    out = []
    for line in text.splitlines():
        if line.startswith(">"):
            region = line[1:].split()[0]
            chrom = region.rsplit(":", 1)[0]
            out.append(">%s @len=%d" % (region, chrom_lengths.get(chrom, 0)))
        else:
            out.append(line)
    return "\n".join(out) + "\n"


class IntervalSet:
    """Loci of many sequences, asked whether a 1-based range touches one."""

    def __init__(self, loci):
        self.by_chrom = {}
        for locus in merge_loci(loci):
            self.by_chrom.setdefault(locus.chrom, ([], []))
            starts, ends = self.by_chrom[locus.chrom]
            starts.append(locus.start)
            ends.append(locus.end)

    def touches(self, chrom, start, end):
        if chrom not in self.by_chrom:
            return False
        starts, ends = self.by_chrom[chrom]
        i = bisect_right(starts, end) - 1
        return i >= 0 and ends[i] >= start


TRANSCRIPT_ID = re.compile(r'transcript_id "([^"]*)"')


def gtf_slice(gtf, loci):
    """Every GTF line of the transcripts that touch a locus, whole (a
    transcript cut at the locus edge would draw as a different one), in file
    order. Two passes so that memory holds the chosen ids, not the file."""
    wanted = IntervalSet(loci)
    chosen = set()
    for fields in _gtf_records(gtf):
        if wanted.touches(fields[0], int(fields[3]), int(fields[4])):
            match = TRANSCRIPT_ID.search(fields[8])
            if match:
                chosen.add(match.group(1))
    lines = []
    for fields in _gtf_records(gtf):
        match = TRANSCRIPT_ID.search(fields[8])
        if match and match.group(1) in chosen:
            lines.append("\t".join(fields))
    return "".join(line + "\n" for line in lines)


def _gtf_records(gtf):
    with open_text(gtf) as handle:
        for line in handle:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\r\n").split("\t")
            if len(fields) < 9 or not fields[3].isdigit() or not fields[4].isdigit():
                continue
            yield fields


CIGAR = re.compile(r"(\d+)([MIDNSHP=X])")


def cigar_blocks(pos, cigar):
    """Aligned blocks and introns of a record: ([(start, end)], [(start, end)])
    as 0-based end-exclusive reference ranges."""
    blocks, introns = [], []
    ref = pos - 1
    for length, op in CIGAR.findall(cigar):
        length = int(length)
        if op in "M=X":
            blocks.append((ref, ref + length))
            ref += length
        elif op == "D":
            ref += length
        elif op == "N":
            introns.append((ref, ref + length))
            ref += length
    return blocks, introns


@dataclass
class Read:
    qname: str
    flag: int
    chrom: str
    pos: int
    cigar: str
    rnext: str
    line: str
    strand_tag: str  # XS:A value or ""

    def introns(self):
        return cigar_blocks(self.pos, self.cigar)[1]


def stream_reads(bam, locus, reference):
    """Mapped records overlapping the locus, in file order, read one at a
    time from samtools so that a deep locus never sits in memory whole. The
    reference decodes CRAM; BAM and SAM do not need it."""
    command = [samtools(), "view", "-T", reference, "-F", "4", bam, str(locus)]
    # Messages go to a file: a pipe nobody drains while the records are read
    # could fill and stall samtools.
    with tempfile.TemporaryFile() as errors:
        try:
            process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=errors)
        except OSError as error:
            raise ReportError("%s: %s" % (command[0], error.strerror)) from None
        with process:
            for raw in process.stdout:
                line = raw.decode("utf-8", "replace").rstrip("\n")
                fields = line.split("\t")
                if len(fields) < 11 or fields[5] == "*":
                    continue
                tag = ""
                for extra in fields[11:]:
                    if extra.startswith("XS:A:"):
                        tag = extra[5:]
                        break
                yield Read(fields[0], int(fields[1]), fields[2], int(fields[3]), fields[5], fields[6], line, tag)
        if process.returncode != 0:
            errors.seek(0)
            message = errors.read().decode("utf-8", "replace").strip()
            raise ReportError("samtools view of %s at %s failed: %s" % (bam, locus, message))


def reads_in(bam, locus, reference):
    return list(stream_reads(bam, locus, reference))


def choose_names(groups, max_reads):
    """The read names to keep: groups is {name: (reads of that name, whether
    one of them shows the hit)}. Reads sharing a name (mates, split
    alignments) are kept or dropped together; names with a read that shows
    the hit go first, the rest in an order fixed by a hash of the name, so
    the same inputs always give the same slice and the choice does not
    follow the file's order."""
    if sum(count for count, _ in groups.values()) <= max_reads:
        return set(groups)
    def rank(name):
        return (0 if groups[name][1] else 1, zlib.crc32(name.encode("utf-8")), name)
    chosen, kept = set(), 0
    for name in sorted(groups, key=rank):
        count = groups[name][0]
        if kept + count <= max_reads:
            chosen.add(name)
            kept += count
        if kept == max_reads:
            break
    return chosen


def downsample(reads, max_reads, wanted=lambda read: False):
    """At most max_reads of the reads, chosen as choose_names does, in file
    order."""
    groups = {}
    for read in reads:
        count, shows = groups.get(read.qname, (0, False))
        groups[read.qname] = (count + 1, shows or wanted(read))
    chosen = choose_names(groups, max_reads)
    return [read for read in reads if read.qname in chosen]


def sample_locus(bam, locus, reference, max_reads, wanted):
    """(embedded reads, reads in the locus, LocusTally of all of them) for
    one sample: a first pass counts and tallies every read and notes the
    names, a second keeps the records of the chosen names."""
    groups = {}
    tally = LocusTally(locus)
    total = 0
    for read in stream_reads(bam, locus, reference):
        total += 1
        tally.add(read)
        count, shows = groups.get(read.qname, (0, False))
        groups[read.qname] = (count + 1, shows or wanted(read))
    chosen = choose_names(groups, max_reads)
    kept = [read for read in stream_reads(bam, locus, reference) if read.qname in chosen]
    return kept, total, tally


def header_lines(bam, reference):
    return run([samtools(), "view", "-T", reference, "-H", bam]).decode("utf-8", "replace").splitlines()


def bam_slice(bam, chrom, reads, header):
    """A BAM of the reads with a header cut down to the locus's sequence, the
    sequences the reads name and the read groups: a full header of a large
    assembly would outweigh a few hundred reads."""
    names = {chrom} | {read.chrom for read in reads} | {read.rnext for read in reads if read.rnext not in ("=", "*")}
    kept = []
    for line in header:
        if line.startswith("@HD"):
            kept.append("@HD\tVN:1.6\tSO:coordinate")
        elif line.startswith("@SQ"):
            name = next((f[3:] for f in line.split("\t") if f.startswith("SN:")), "")
            if name in names:
                kept.append(line)
        elif line.startswith("@RG"):
            kept.append(line)
    sam = "\n".join(kept + [read.line for read in reads]) + "\n"
    return run([samtools(), "view", "-b", "-o", "-", "-"], stdin=sam.encode("utf-8"))


COVERAGE_POINTS = 4000


class LocusTally:
    """Coverage and intron counts of the reads of a locus, added one read at
    a time."""

    def __init__(self, locus):
        self.locus = locus
        self.delta = [0] * (locus.length + 1)
        self.counts = {}

    def add(self, read):
        offset, locus = self.locus.start - 1, self.locus
        blocks, introns = cigar_blocks(read.pos, read.cigar)
        for start, end in blocks:
            start, end = max(start, offset), min(end, locus.end)
            if start < end:
                self.delta[start - offset] += 1
                self.delta[end - offset] -= 1
        strand = read.strand_tag or "."
        for start, end in introns:
            if end < offset or start > locus.end:
                continue
            total, strands = self.counts.get((start, end), (0, {}))
            strands[strand] = strands.get(strand, 0) + 1
            self.counts[(start, end)] = (total + 1, strands)

    def bedgraph(self):
        """Depth of aligned bases (M, =, X) at every base of the locus, as
        bedGraph runs of equal depth. A long locus is cut into at most
        COVERAGE_POINTS bins of their mean depth: more points than the screen
        has pixels would only weigh down the page."""
        locus, offset = self.locus, self.locus.start - 1
        depths, depth = [], 0
        for change in self.delta[:-1]:
            depth += change
            depths.append(depth)
        width = -(-locus.length // COVERAGE_POINTS)
        if width > 1:
            depths = [round(sum(depths[i:i + width]) / len(depths[i:i + width]), 2)
                      for i in range(0, len(depths), width)]
        lines = []
        run_start = 0
        for i in range(1, len(depths) + 1):
            if i == len(depths) or depths[i] != depths[run_start]:
                if depths[run_start] > 0:
                    lines.append("%s\t%d\t%d\t%s" % (locus.chrom, offset + run_start * width,
                                                      min(offset + i * width, locus.end), depths[run_start]))
                run_start = i
        return "".join(line + "\n" for line in lines)

    def introns(self):
        """{(start, end): (reads, strand)} of the introns of the reads that
        touch the locus, 0-based end-exclusive; the strand is the XS tag most
        reads give ("." without one)."""
        return {key: (total, max(sorted(strands), key=lambda s: strands[s]))
                for key, (total, strands) in self.counts.items()}


def tally(reads, locus):
    counted = LocusTally(locus)
    for read in reads:
        counted.add(read)
    return counted


def junction_feature(chrom, start, end, strand, reads, attributes):
    """One line of a junction track: the intron as the feature's extent, and
    in the name field the key=value pairs the browser's junction track reads
    (uniquely_mapped is the count it labels the arc with and filters on)."""
    pairs = [("uniquely_mapped", str(reads)), ("multi_mapped", "0")] + list(attributes)
    name = ";".join("%s=%s" % (k, _attribute_text(v)) for k, v in pairs)
    return "%s\t%d\t%d\t%s\t%d\t%s\n" % (chrom, start, end, name, reads, strand if strand in "+-" else ".")


ATTRIBUTE_ESCAPES = {"%": "%25", ";": "%3B", "=": "%3D", "&": "%26", ",": "%2C",
                     "\t": "%09", "\n": "%0A", "\r": "%0D"}


def _attribute_text(value):
    # The name field is split at ';' and '=' (and the line at tabs); the
    # browser decodes these escapes, the GFF3 ones.
    return "".join(ATTRIBUTE_ESCAPES.get(c, c) for c in str(value))
