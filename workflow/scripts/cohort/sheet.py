"""Sample sheet and configuration checks, made before any job runs so that a
bad cohort fails at once with every problem named, not hours later in one job."""
import os
import re

REQUIRED_COLUMNS = ("sample", "rna_bam")
OPTIONAL_COLUMNS = ("dna_bam", "variants")
SAMPLE_NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._-]*$")


class SheetError(ValueError):
    """Problems found in a sample sheet or configuration, one per line."""


def alignment_index(path):
    """The index file htslib would find for an alignment file, or None."""
    stem = os.path.splitext(path)[0]
    for candidate in (path + ".bai", path + ".csi", path + ".crai", stem + ".bai", stem + ".crai"):
        if os.path.isfile(candidate):
            return candidate
    return None


def read_sheet(path):
    """[{sample, rna_bam, dna_bam, variants}], optional values None when the
    cell is empty or NA. Raises SheetError naming every bad sample and file."""
    if not os.path.isfile(path):
        raise SheetError("sample sheet %s: no such file" % path)
    with open(path, newline="") as sheet:
        lines = [line.rstrip("\r\n") for line in sheet]
    lines = [(number, line) for number, line in enumerate(lines, 1) if line.strip() and not line.startswith("#")]
    if not lines:
        raise SheetError("sample sheet %s: no header line" % path)
    header = lines[0][1].split("\t")
    problems = []
    for name in REQUIRED_COLUMNS:
        if name not in header:
            problems.append("sample sheet %s: missing column '%s'" % (path, name))
    for name in header:
        if name not in REQUIRED_COLUMNS + OPTIONAL_COLUMNS:
            problems.append("sample sheet %s: unknown column '%s' (columns: %s)"
                            % (path, name, ", ".join(REQUIRED_COLUMNS + OPTIONAL_COLUMNS)))
    duplicated = sorted({name for name in header if header.count(name) > 1})
    for name in duplicated:
        problems.append("sample sheet %s: column '%s' given twice" % (path, name))
    if problems:
        raise SheetError("\n".join(problems))
    samples = []
    seen = {}
    for number, line in lines[1:]:
        fields = line.split("\t")
        if len(fields) != len(header):
            problems.append("sample sheet %s line %d: %d fields, the header has %d"
                            % (path, number, len(fields), len(header)))
            continue
        row = dict(zip(header, (field.strip() for field in fields)))
        name = row["sample"]
        if not SAMPLE_NAME.match(name):
            problems.append("sample sheet %s line %d: sample name '%s' must start with a letter or digit "
                            "and hold only letters, digits, '.', '_' and '-'" % (path, number, name))
            continue
        if name in seen:
            problems.append("sample %s: named twice in the sample sheet %s (lines %d and %d)"
                            % (name, path, seen[name], number))
            continue
        seen[name] = number
        sample = {"sample": name}
        for column in REQUIRED_COLUMNS[1:] + OPTIONAL_COLUMNS:
            value = row.get(column, "")
            if value in ("", "NA"):
                if column in REQUIRED_COLUMNS:
                    problems.append("sample %s: no %s given" % (name, column))
                value = None
            elif not os.path.isfile(value):
                problems.append("sample %s: %s %s does not exist" % (name, column, value))
            elif column.endswith("_bam") and alignment_index(value) is None:
                problems.append("sample %s: %s %s has no index (.bai, .csi or .crai)" % (name, column, value))
            sample[column] = value
        samples.append(sample)
    if not samples and not problems:
        problems.append("sample sheet %s: no samples" % path)
    if problems:
        raise SheetError("\n".join(problems))
    return samples


def check_inputs(config):
    """The shared inputs the configuration names; raises SheetError."""
    problems = []
    for key in ("samples", "reference", "annotation"):
        if not config.get(key):
            problems.append("config: '%s' is not set" % key)
    for key in ("reference", "annotation", "polymorphisms"):
        value = config.get(key)
        if value and not os.path.isfile(value):
            problems.append("config: %s %s does not exist" % (key, value))
    reference = config.get("reference")
    if reference and os.path.isfile(reference) and not os.path.isfile(reference + ".fai"):
        problems.append("config: reference %s has no index %s.fai (samtools faidx makes one)"
                        % (reference, reference))
    binary = config.get("quillmar")
    if binary and not (os.path.isfile(binary) and os.access(binary, os.X_OK)):
        problems.append("config: quillmar %s is not an executable file (bash scripts/build.sh builds it)" % binary)
    if problems:
        raise SheetError("\n".join(problems))
