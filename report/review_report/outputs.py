"""Readers of the toolkit's outputs and of the inputs a report names.

Every reader fails with ReportError naming the file and line when a file does
not have the shape the toolkit writes, so a report is never built on a
half-read table.
"""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field


WORKFLOW_SCRIPTS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "workflow", "scripts")


class ReportError(Exception):
    """A problem with an input of the report; the message is shown as is."""


def open_text(path):
    """Opens plain or gzip-compressed (also BGZF) text."""
    try:
        with open(path, "rb") as probe:
            magic = probe.read(2)
        if magic == b"\x1f\x8b":
            return gzip.open(path, "rt", encoding="utf-8", errors="replace")
        return open(path, "r", encoding="utf-8", errors="replace")
    except OSError as error:
        raise ReportError("Unable to open %s: %s" % (path, error.strerror)) from None


def data_lines(path, comment="#"):
    """(line number, fields) of every non-comment, non-empty line."""
    with open_text(path) as handle:
        for number, line in enumerate(handle, 1):
            line = line.rstrip("\r\n")
            if not line or line.startswith(comment):
                continue
            yield number, line.split("\t")


@dataclass
class VcfRecord:
    chrom: str
    pos: int
    id: str
    ref: str
    alt: str
    info: str
    line: str  # the first eight columns, as written

    @property
    def key(self):
        return (self.chrom, self.pos, self.ref, self.alt)


def read_vcf(path):
    records = []
    for number, fields in data_lines(path):
        if len(fields) < 8:
            raise ReportError("%s:%d: a VCF line needs eight columns" % (path, number))
        try:
            pos = int(fields[1])
        except ValueError:
            raise ReportError("%s:%d: POS is not a number: %s" % (path, number, fields[1])) from None
        records.append(VcfRecord(fields[0], pos, fields[2], fields[3], fields[4], fields[7],
                                 "\t".join(fields[:8])))
    return records


def count_vcf_records(path):
    return sum(1 for _ in data_lines(path))


def info_value(info, key):
    for item in info.split(";"):
        name, _, value = item.partition("=")
        if name == key:
            return value
    return ""


@dataclass
class Junction:
    """A junction of the cis-splice-effects table with its BED12 line.

    intron_start/intron_end are the 0-based, end-exclusive intron: the table's
    start column is the last base of the upstream exon in 1-based numbers,
    which is the same number as the first intron base in 0-based ones, and its
    end column is the first base of the downstream exon, one past the 0-based
    exclusive intron end."""
    chrom: str
    intron_start: int
    intron_end: int
    name: str
    reads: int
    strand: str
    splice_site: str
    anchor: str
    genes: str
    transcripts: str
    variant_positions: list  # (chrom, 0-based start, end) of variant_info
    bed_fields: list = field(default_factory=list)


TABLE_COLUMNS = ["chrom", "start", "end", "name", "score", "strand", "splice_site",
                 "acceptors_skipped", "exons_skipped", "donors_skipped", "anchor",
                 "known_donor", "known_acceptor", "known_junction", "genes", "transcripts",
                 "variant_info"]

REGION = re.compile(r"^(.+):(\d+)-(\d+)$")


def parse_region(text):
    match = REGION.match(text)
    if not match:
        return None
    return match.group(1), int(match.group(2)), int(match.group(3))


def read_cis_splice_effects(table_path, bed_path=None):
    """The table rows in file order; each gets the BED12 line of the same rank
    (the -j file lists the same junctions in the same order) when it agrees
    on the junction."""
    with open_text(table_path) as handle:
        header = handle.readline().rstrip("\r\n").split("\t")
        if header[:len(TABLE_COLUMNS)] != TABLE_COLUMNS:
            raise ReportError("%s: not a cis-splice-effects table (header %s)"
                              % (table_path, " ".join(header)))
        column = {name: i for i, name in enumerate(header)}
        junctions = []
        for number, line in enumerate(handle, 2):
            line = line.rstrip("\r\n")
            if not line:
                continue
            fields = line.split("\t")
            if len(fields) < len(TABLE_COLUMNS):
                raise ReportError("%s:%d: %d columns, expected %d"
                                  % (table_path, number, len(fields), len(TABLE_COLUMNS)))
            try:
                start, end, reads = (int(fields[column[c]]) for c in ("start", "end", "score"))
            except ValueError:
                raise ReportError("%s:%d: start, end and score must be numbers" % (table_path, number)) from None
            positions = []
            for text in fields[column["variant_info"]].split(","):
                region = parse_region(text)
                if region is None:
                    raise ReportError("%s:%d: variant_info entry is not chrom:start-end: %s"
                                      % (table_path, number, text))
                positions.append(region)
            junctions.append(Junction(fields[0], start, end - 1, fields[column["name"]], reads,
                                      fields[column["strand"]], fields[column["splice_site"]],
                                      fields[column["anchor"]], fields[column["genes"]],
                                      fields[column["transcripts"]], positions))
    if bed_path and os.path.exists(bed_path):
        beds = [fields for _, fields in data_lines(bed_path)]
        for junction, bed in zip(junctions, beds):
            if bed_intron(bed) == (junction.chrom, junction.intron_start, junction.intron_end):
                junction.bed_fields = bed
    return junctions


def bed_intron(fields):
    """(chrom, intron start, intron end), 0-based end-exclusive, of a
    two-block junction BED12 line; None when the line is not one."""
    try:
        start = int(fields[1])
        sizes = [int(x) for x in fields[10].rstrip(",").split(",")]
        starts = [int(x) for x in fields[11].rstrip(",").split(",")]
    except (IndexError, ValueError):
        return None
    if len(sizes) != 2 or len(starts) != 2:
        return None
    return fields[0], start + sizes[0], start + starts[1]


class WantedEnds:
    """The wanted introns by their start and by their end (with chromosome
    and strand): the junctions that share either are those of their usage
    denominators."""

    def __init__(self, wanted):
        self.by_start, self.by_end = {}, {}
        for intron in wanted:
            chrom, start, end, strand = intron
            self.by_start.setdefault((chrom, strand, start), []).append(intron)
            self.by_end.setdefault((chrom, strand, end), []).append(intron)

    def shares_an_end(self, chrom, start, end, strand):
        return (chrom, strand, start) in self.by_start or (chrom, strand, end) in self.by_end

    def touched_by(self, counts):
        """The wanted introns that share an end with a junction of counts."""
        found = set()
        for chrom, start, end, strand in counts:
            found.update(self.by_start.get((chrom, strand, start), ()))
            found.update(self.by_end.get((chrom, strand, end), ()))
        return found


def junction_usage(counts, wanted):
    """{intron: (reads, denominator)} of the wanted introns that share an end
    with a junction of {intron: reads} of one sample (the others have
    neither), the denominator as the association defines it: the reads of
    the junctions sharing the intron's start or its end on the same
    chromosome and strand, the junction itself once."""
    ends = wanted if isinstance(wanted, WantedEnds) else WantedEnds(wanted)
    at_start, at_end = {}, {}
    for (chrom, start, end, strand), reads in counts.items():
        at_start[(chrom, strand, start)] = at_start.get((chrom, strand, start), 0) + reads
        at_end[(chrom, strand, end)] = at_end.get((chrom, strand, end), 0) + reads
    usage = {}
    for intron in ends.touched_by(counts):
        chrom, start, end, strand = intron
        reads = counts.get(intron, 0)
        usage[intron] = (reads, at_start.get((chrom, strand, start), 0) + at_end.get((chrom, strand, end), 0)
                         - reads)
    return usage


SPARSE_MATRIX = "junction_counts.mtx.gz"


def read_sparse_matrix_reads(matrix, wanted, samples):
    """{sample: {(chrom, intron start, intron end, strand): (reads, usage
    denominator)}} of the wanted introns from the cohort's sparse junction
    matrix (junctions.tsv.gz and samples.tsv beside it), the counts the
    association tests, read by the association's own reader: one pass over
    the row table finds the junctions that share an end with a wanted
    intron, one over the entries keeps their reads. A sample without reads
    there has no entry. None when there is no sparse matrix."""
    if not os.path.exists(matrix):
        return None
    if WORKFLOW_SCRIPTS not in sys.path:
        sys.path.insert(0, WORKFLOW_SCRIPTS)
    from cohort.cohort_matrix import SparseMatrix
    from cohort.tables import InputError
    ends = WantedEnds(wanted)
    try:
        sparse = SparseMatrix(matrix, samples)
        keys = {number: (chrom, start, end, strand) for number, chrom, start, end, strand, _ in sparse.rows()
                if ends.shares_an_end(chrom, start, end, strand)}
        rows, columns, reads = sparse.reads_of_rows(set(keys)) if keys else ([], [], [])
    except (InputError, ValueError, IndexError) as error:
        raise ReportError("%s: %s" % (matrix, error) if matrix not in str(error) else str(error)) from None
    counts = {}
    for row, column, count in zip(list(rows), list(columns), list(reads)):
        counts.setdefault(samples[int(column)], {})[keys[int(row)]] = int(count)
    return {sample: junction_usage(counts.get(sample, {}), ends) for sample in samples}


def read_matrix_reads(matrix, wanted, samples):
    """{sample: {(chrom, intron start, intron end, strand): (reads, usage
    denominator)}} of the wanted introns, from the cohort junction matrix
    through its tabix index: a query of the bases at each intron's start and
    end brings every junction that shares either, instead of a pass over
    every sample's junctions. None when there is no usable matrix."""
    tabix = shutil.which("tabix")
    indexed = any(os.path.exists(matrix + suffix) for suffix in (".tbi", ".csi"))
    if not tabix or not os.path.exists(matrix) or not indexed:
        return None
    with gzip.open(matrix, "rt") as handle:
        # The header line starts with "#" so that tabix -H shows it.
        header = handle.readline().rstrip("\n").lstrip("#").split("\t")
    if header[:4] != ["chrom", "intron_start", "intron_end", "strand"] or not all(s in header for s in samples):
        return None
    starts = {(chrom, strand, start) for chrom, start, _, strand in wanted}
    ends = {(chrom, strand, end) for chrom, _, end, strand in wanted}
    with tempfile.NamedTemporaryFile("w", suffix=".bed") as regions:
        for chrom, start, end, _ in sorted(wanted):
            regions.write("%s\t%d\t%d\n%s\t%d\t%d\n" % (chrom, start, start + 1, chrom, end - 1, end))
        regions.flush()
        found = subprocess.run([tabix, "-R", regions.name, matrix], capture_output=True, text=True)
    if found.returncode != 0:
        return None
    # Sample columns come last, so a sample named like an annotation column
    # is still found.
    columns = {s: max(i for i, name in enumerate(header) if name == s) for s in samples}
    counts = {s: {} for s in samples}
    for line in found.stdout.splitlines():
        fields = line.split("\t")
        try:
            key = (fields[0], int(fields[1]), int(fields[2]), fields[3])
        except (IndexError, ValueError):
            continue
        if (key[0], key[3], key[1]) in starts or (key[0], key[3], key[2]) in ends:
            for sample, column in columns.items():
                counts[sample][key] = int(fields[column])
    return {sample: junction_usage(counts[sample], wanted) for sample in samples}


DENSE_MATRIX = "junction_counts.tsv.gz"


def cohort_junction_usage(cohort_dir, wanted, samples):
    """{sample: {intron: (reads, usage denominator)}} of the wanted introns
    from the cohort's junction matrix, the sparse one every run writes (or
    the dense one of an older run): the counts the association tested."""
    if not wanted:
        return {sample: {} for sample in samples}
    for read, name in ((read_sparse_matrix_reads, SPARSE_MATRIX), (read_matrix_reads, DENSE_MATRIX)):
        found = read(os.path.join(cohort_dir, name), wanted, samples)
        if found is not None:
            return found
    raise ReportError("%s holds no junction matrix (%s, or %s with its index): the page shows the counts the "
                      "association tested" % (cohort_dir, SPARSE_MATRIX, DENSE_MATRIX))


@dataclass
class AseCandidate:
    chrom: str
    pos: int
    ref: str
    alt: str
    somatic_region: str
    p_het_dna: str
    p_hom_rna: str
    ase_model: str


def read_cis_ase(path):
    candidates = []
    for record in read_vcf(path):
        candidates.append(AseCandidate(record.chrom, record.pos, record.ref, record.alt,
                                       info_value(record.info, "SOMATIC_VARIANT"),
                                       info_value(record.info, "P_HET_DNA"),
                                       info_value(record.info, "P_HOM_RNA"),
                                       info_value(record.info, "ASE_MODEL")))
    return candidates


COHORT_COLUMNS = ["chrom", "pos", "ref", "alt", "intron_start", "intron_end", "strand", "anchor",
                  "genes", "carriers", "non_carriers", "carrier_reads", "carrier_mean_usage",
                  "non_carrier_mean_usage", "non_carriers_with_reads", "p_value", "q_value"]


def read_variant_junctions(path):
    """Rows of the cohort association table as dictionaries, in file order
    (the file is ranked by p-value)."""
    return read_table(path, COHORT_COLUMNS, "variant-junction",
                      ("pos", "intron_start", "intron_end", "carriers", "non_carriers",
                       "carrier_reads", "non_carriers_with_reads"))


RETENTION_COLUMNS = ["chrom", "pos", "ref", "alt", "site_type", "site_position", "strand", "genes",
                     "carriers", "non_carriers", "carrier_unspliced_reads", "carrier_spliced_reads",
                     "carrier_mean_retention", "non_carrier_mean_retention", "p_value", "q_value"]


def read_table(path, columns, what, numbers):
    """Rows of a cohort table as dictionaries, in file order; the named
    numeric columns as ints."""
    with open_text(path) as handle:
        header = handle.readline().rstrip("\r\n").split("\t")
        missing = [c for c in columns if c not in header]
        if missing:
            raise ReportError("%s: not a %s table (missing %s)" % (path, what, ", ".join(missing)))
        rows = []
        for number, line in enumerate(handle, 2):
            line = line.rstrip("\r\n")
            if not line:
                continue
            fields = line.split("\t")
            if len(fields) < len(header):
                raise ReportError("%s:%d: %d columns, expected %d" % (path, number, len(fields), len(header)))
            row = dict(zip(header, fields))
            try:
                for name in numbers:
                    row[name] = int(row[name])
            except ValueError:
                raise ReportError("%s:%d: %s is not a number" % (path, number, name)) from None
            rows.append(row)
    return rows


def read_variant_retention(path):
    """Rows of the cohort's variant-retention table, in file order (ranked
    as the workflow ranks them)."""
    return read_table(path, RETENTION_COLUMNS, "variant-retention",
                      ("pos", "site_position", "carriers", "non_carriers", "carrier_unspliced_reads",
                       "carrier_spliced_reads"))


VARIANT_HIT_COLUMNS = ["chrom", "pos", "ref", "alt", "genes", "carriers", "non_carriers", "rows", "best_table",
                       "best_outcome", "best_delta", "p_value", "q_value"]


def read_variant_hits(path):
    """Rows of the cohort's per-variant table, in file order (by p-value),
    each tested variant once."""
    return read_table(path, VARIANT_HIT_COLUMNS, "variant-hits", ("pos", "carriers", "non_carriers", "rows"))


def read_retention_counts(path, wanted):
    """{(chrom, site position, strand, site type): (unspliced, spliced)} of
    the wanted sites in a sample's `junctions retention` table."""
    counts = {}
    with open_text(path) as handle:
        header = handle.readline().rstrip("\r\n").lstrip("#").split("\t")
        names = ("chrom", "position", "strand", "site_type", "unspliced_reads", "spliced_reads")
        if not all(name in header for name in names):
            raise ReportError("%s: not a retention table (its header lacks %s)" % (path, ", ".join(
                name for name in names if name not in header)))
        at = [header.index(name) for name in names]
        for number, line in enumerate(handle, 2):
            fields = line.rstrip("\r\n").split("\t")
            if len(fields) < len(header):
                raise ReportError("%s:%d: %d columns, expected %d" % (path, number, len(fields), len(header)))
            chrom, position, strand, site_type, unspliced, spliced = (fields[i] for i in at)
            try:
                key = (chrom, int(position), strand, site_type)
                if key in wanted:
                    counts[key] = (int(unspliced), int(spliced))
            except ValueError:
                raise ReportError("%s:%d: position and read counts must be whole numbers" % (path, number)) from None
    return counts


@dataclass
class Sample:
    name: str
    rna_bam: str
    dna_bam: str = ""
    variants: str = ""


def read_sample_sheet(path):
    """The workflow's sample sheet, read and checked by the workflow's own
    reader, so that the report sees the samples the workflow ran. Relative
    paths stay relative to the directory the caller runs in, as there."""
    if WORKFLOW_SCRIPTS not in sys.path:
        sys.path.insert(0, WORKFLOW_SCRIPTS)
    from cohort.sheet import SheetError, read_sheet
    try:
        rows = read_sheet(path)
    except SheetError as error:
        raise ReportError(str(error)) from None
    return [Sample(row["sample"], row["rna_bam"], row.get("dna_bam") or "", row.get("variants") or "")
            for row in rows]


def read_fai(reference):
    lengths = {}
    fai = reference + ".fai"
    if not os.path.exists(fai):
        raise ReportError("%s: the reference has no index (%s); run samtools faidx on it" % (reference, fai))
    for _, fields in data_lines(fai):
        lengths[fields[0]] = int(fields[1])
    return lengths


@dataclass
class CommandLog:
    """What a command's standard error says about the run: the version of its
    banner and the settings it echoed."""
    version: str = ""
    settings: list = field(default_factory=list)  # (name, value) in echo order
    naming_warnings: list = field(default_factory=list)  # "not one chromosome ... is named" lines


SETTING = re.compile(r"^([A-Z][^:]*): (.*)$")
FLAG = re.compile(r"^[A-Z][^:]*\.$")   # a switch echoed as a sentence, e.g. "Skipping single exon genes."


def read_command_log(path):
    """The version line of the banner, then the settings echo that follows it,
    up to the first line that is neither "Name: value" nor a switch sentence,
    or the first blank line after it began; and every chromosome-naming
    warning of the whole log."""
    log = CommandLog()
    if not path or not os.path.exists(path):
        return log
    in_settings = settings_done = False
    with open_text(path) as handle:
        for line in handle:
            line = line.rstrip("\r\n")
            if line.startswith(NAMING_WARNING):
                log.naming_warnings.append(line)
                continue
            if settings_done:
                continue
            if line.startswith("Version:"):
                log.version = line.split(":", 1)[1].strip()
                in_settings = True
                continue
            if not in_settings:
                continue
            if not line:
                settings_done = bool(log.settings)
                continue
            match = SETTING.match(line)
            if match:
                log.settings.append((match.group(1), match.group(2)))
            elif FLAG.match(line):
                log.settings.append((line.rstrip("."), "yes"))
            else:
                settings_done = True
    return log


# The warning a command gives when not one of its records lies on a
# chromosome the annotation names ("1" against "chr1"): its outputs are then
# empty for that reason, which the page must say.
NAMING_WARNING = "Warning: not one chromosome of "


def naming_warnings(logs):
    """Every chromosome-naming warning of the given CommandLogs, in order."""
    return [line for log in logs for line in log.naming_warnings]


# The commands in the order they run, with the stem of their log's name.
COMMAND_LOGS = [("junctions extract", "junctions_extract"), ("junctions annotate", "junctions_annotate"),
                ("variants annotate", "variants_annotate"), ("cis-splice-effects", "cis_splice_effects"),
                ("cis-ase", "cis_ase")]


def command_logs(directory):
    """{log stem: CommandLog} of the commands whose logs lie in or below the
    folder (missing logs read as empty)."""
    return {stem: read_command_log(find_log(directory, stem)) for _, stem in COMMAND_LOGS}


def find_log(directory, stem):
    """The log of a command beside its outputs or in a logs/ folder there."""
    for candidate in (os.path.join(directory, stem + ".log"),
                      os.path.join(directory, "logs", stem + ".log")):
        if os.path.exists(candidate):
            return candidate
    return ""
