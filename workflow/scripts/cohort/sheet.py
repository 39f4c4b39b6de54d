"""The sample sheet, read and checked before any job runs so that a bad
cohort fails at once with every problem named, not hours later in one job.
Its columns are those of workflow/schemas/samples.schema.yaml; others
(metadata such as a condition or a purity) are carried along and ignored."""
import codecs
import functools
import os
from dataclasses import dataclass, field

import jsonschema

from .schema import closest, load_schema


class SheetError(ValueError):
    """Problems found in a sample sheet or configuration, one per line."""


@dataclass
class SampleSheet:
    # [{sample, rna_bam, dna_bam, variants}], an absent value None.
    samples: list
    # Columns the workflow does not use, in the sheet's order.
    ignored_columns: list = field(default_factory=list)


def relative_note(path):
    """Where a relative path was looked for, for the messages about it: the
    user may not know which directory the workflow takes them from."""
    if os.path.isabs(path):
        return ""
    return " (a relative path, taken from %s)" % os.getcwd()


def not_a_file(path):
    """Why a path that should name a file does not, with where a relative
    one was looked for; None for a file."""
    if os.path.isfile(path):
        return None
    return ("is a directory, not a file" if os.path.isdir(path) else "does not exist") + relative_note(path)


def alignment_index(path):
    """The index file htslib would find for an alignment file, or None."""
    stem = os.path.splitext(path)[0]
    for candidate in (path + ".bai", path + ".csi", path + ".crai", stem + ".bai", stem + ".crai"):
        if os.path.isfile(candidate):
            return candidate
    return None


def sheet_text(path):
    """The sheet as text, or SheetError saying why it is not one: gzip, UTF-16
    and Latin-1 files are named as such rather than read as garbage. A UTF-8
    byte order mark (as spreadsheet programs write it) is dropped."""
    where = "sample sheet %s" % path
    if os.path.isdir(path):
        raise SheetError("%s: is a directory, not a file" % where)
    if not os.path.isfile(path):
        raise SheetError("%s: no such file%s" % (where, relative_note(path)))
    try:
        with open(path, "rb") as sheet:
            data = sheet.read()
    except OSError as error:
        raise SheetError("%s: cannot be read (%s)" % (where, error.strerror))
    if data[:2] == b"\x1f\x8b":
        raise SheetError("%s: is gzip-compressed; give it as plain text (zcat %s > samples.tsv)" % (where, path))
    if data[:2] in (codecs.BOM_UTF16_LE, codecs.BOM_UTF16_BE) or b"\x00" in data:
        raise SheetError("%s: is UTF-16 or binary, not text; save it as tab-separated UTF-8 text" % where)
    if data.startswith(codecs.BOM_UTF8):
        data = data[len(codecs.BOM_UTF8):]
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        line = data[:error.start].count(b"\n") + 1
        raise SheetError("%s line %d: byte 0x%02x is not UTF-8 text (a Latin-1 sheet?); save it as UTF-8"
                         % (where, line, data[error.start]))


def column_problems(header, path):
    """Missing, misspelled and repeated columns of the sheet's header; a
    column the schema does not name is ignored unless its name comes close
    to one of the schema's that the sheet lacks."""
    schema = load_schema("samples")
    known = list(schema["properties"])
    absent = [name for name in known if name not in header]
    guesses = {name: closest(name, absent) for name in header if name not in known}
    problems = []
    for name in schema["required"]:
        if name not in header:
            meant = [column for column, guess in guesses.items() if guess == name]
            hint = " (is column '%s' meant to be it?)" % meant[0] if meant else ""
            problems.append("sample sheet %s: missing column '%s'%s" % (path, name, hint))
    for column, guess in guesses.items():
        if guess and guess not in schema["required"]:
            problems.append("sample sheet %s: unknown column '%s' (did you mean '%s'? other columns are ignored, "
                            "but this name comes too close to be meant otherwise)" % (path, column, guess))
    for name in sorted({name for name in header if name in known and header.count(name) > 1}):
        problems.append("sample sheet %s: column '%s' given twice" % (path, name))
    ignored = [name for name, guess in guesses.items() if not guess]
    return problems, ignored


@functools.lru_cache(maxsize=None)
def row_validator():
    return jsonschema.Draft7Validator(load_schema("samples"))


def row_problems(row, number, path):
    """The schema's checks of one row, worded as the sheet's messages."""
    schema = load_schema("samples")
    given = {column: value for column, value in row.items() if value is not None}
    label = "sample %s" % row["sample"] if row["sample"] else "sample sheet %s line %d" % (path, number)
    problems = []
    for error in row_validator().iter_errors(given):
        if error.validator == "required":
            for column in error.validator_value:
                if column in given:
                    continue
                if column == "sample":
                    problems.append("sample sheet %s line %d: no sample name given" % (path, number))
                else:
                    problems.append("%s: no %s given" % (label, column))
        else:
            column = error.path[0] if error.path else "row"
            problems.append("sample sheet %s line %d: %s %r must be %s"
                            % (path, number, "sample name" if column == "sample" else column, error.instance,
                               schema["properties"].get(column, {}).get("description", "valid")))
    return problems


def file_problems(sample):
    """Missing files and alignment files without an index."""
    problems = []
    for column, value in sample.items():
        if column == "sample" or value is None:
            continue
        if not_a_file(value):
            problems.append("sample %s: %s %s %s" % (sample["sample"], column, value, not_a_file(value)))
        elif column.endswith("_bam") and alignment_index(value) is None:
            problems.append("sample %s: %s %s has no index (.bai, .csi or .crai)" % (sample["sample"], column, value))
    return problems


def load_sheet(path):
    """The sheet's samples and the columns it ignores. Raises SheetError
    naming every bad column, sample and file."""
    lines = sheet_text(path).splitlines()
    lines = [(number, line) for number, line in enumerate(lines, 1) if line.strip() and not line.startswith("#")]
    if not lines:
        raise SheetError("sample sheet %s: no header line" % path)
    header = [name.strip() for name in lines[0][1].split("\t")]
    problems, ignored = column_problems(header, path)
    if problems:
        raise SheetError("\n".join(problems))
    columns = list(load_schema("samples")["properties"])
    samples = []
    seen = {}
    for number, line in lines[1:]:
        fields = [value.strip() for value in line.split("\t")]
        if len(fields) != len(header):
            problems.append("sample sheet %s line %d: %d fields, the header has %d"
                            % (path, number, len(fields), len(header)))
            continue
        cells = dict(zip(header, fields))
        sample = {column: None if cells.get(column, "") in ("", "NA") else cells[column] for column in columns}
        found = row_problems(sample, number, path)
        if found:
            problems += found
            continue
        name = sample["sample"]
        if name in seen:
            problems.append("sample %s: named twice in the sample sheet %s (lines %d and %d)"
                            % (name, path, seen[name], number))
            continue
        seen[name] = number
        problems += file_problems(sample)
        samples.append(sample)
    if not samples and not problems:
        problems.append("sample sheet %s: no samples" % path)
    if problems:
        raise SheetError("\n".join(problems))
    return SampleSheet(samples, ignored)


def read_sheet(path):
    """[{sample, rna_bam, dna_bam, variants}], optional values None when the
    cell is empty or NA. Raises SheetError naming every bad sample and file."""
    return load_sheet(path).samples


def sheet_warnings(samples):
    """What may be a mistake but need not be: one alignment file under two
    names (a sample twice, or RNA given as DNA), an index older than its
    alignments (rewritten after indexing; the reports would break late)."""
    warnings = []
    uses = {}
    for sample in samples:
        for column in ("rna_bam", "dna_bam"):
            path = sample[column]
            if path is None:
                continue
            uses.setdefault(os.path.realpath(path), []).append((sample["sample"], column, path))
            index = alignment_index(path)
            if index and os.path.getmtime(index) < os.path.getmtime(path):
                warnings.append("sample %s: the index %s is older than %s %s; if the file was rewritten since, "
                                "index it again (samtools index)" % (sample["sample"], index, column, path))
    for found in uses.values():
        if len(found) > 1:
            warnings.append(shared_alignments_warning(found))
    return warnings


def shared_alignments_warning(uses):
    """uses: (sample, column, path) of one file, in sheet order."""
    names = list(dict.fromkeys(name for name, _, _ in uses))
    if len(names) == 1:
        return "sample %s: rna_bam and dna_bam are the same file %s" % (names[0], uses[0][2])
    return "samples %s: the same alignments %s (%s)" % (
        few_of(names), uses[0][2], few_of(["%s of %s" % (column, name) for name, column, _ in uses]))


def few_of(items, shown=4):
    """'a and b', 'a, b and c', or the first few and how many more."""
    if len(items) > shown + 1:
        return "%s and %d more" % (", ".join(items[:shown]), len(items) - shown)
    return ", ".join(items[:-1]) + " and " + items[-1]
