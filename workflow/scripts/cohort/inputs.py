"""Everything the workflow checks while it is read, before any job runs: the
configuration against its schema, the files it names, the sample sheet, and
what the two say together (the reference a CRAM needs). Every problem of
the configuration and the sheet is gathered into one SheetError."""
import os
import shutil
import subprocess
from dataclasses import dataclass, field

from .covariates import covariate_problems
from .naming import naming_problems
from .schema import load_schema, problems as schema_problems, typed, with_defaults
from .sheet import SampleSheet, SheetError, load_sheet, not_a_file, relative_note, sheet_warnings

PATH_KEYS = ("reference", "annotation", "polymorphisms")


@dataclass
class CheckedInputs:
    # The configuration with every default filled in and the binary as an
    # absolute path.
    config: dict
    sheet: SampleSheet
    # Things that may be mistakes, and what was left aside, for the log.
    warnings: list = field(default_factory=list)
    notes: list = field(default_factory=list)


def usable_text(config, key):
    value = config.get(key)
    return value if isinstance(value, str) and value else None


def resolve_binary(value, repository):
    """(absolute path of the quillmar binary, problem or None). A name
    without a slash is looked up on PATH, as the shell would."""
    if not value:
        value = os.path.join(repository, "build", "quillmar")
    if "/" not in value:
        found = shutil.which(value)
        if found:
            return os.path.abspath(found), None
        if not os.path.isfile(value):
            return value, "config: quillmar %s is not a program on PATH (%s)" % (value, os.environ.get("PATH", ""))
    if os.path.isfile(value) and os.access(value, os.X_OK):
        return os.path.abspath(value), None
    return value, ("config: quillmar %s is not an executable file%s (bash scripts/build.sh builds it)"
                   % (value, relative_note(value)))


def config_file_problems(config):
    problems = []
    for key in PATH_KEYS:
        value = usable_text(config, key)
        if value and not_a_file(value):
            problems.append("config: %s %s %s" % (key, value, not_a_file(value)))
    reference = usable_text(config, "reference")
    if reference and os.path.isfile(reference) and not os.path.isfile(reference + ".fai"):
        problems.append("config: reference %s has no index %s.fai (samtools faidx makes one)"
                        % (reference, reference))
    junctions = config.get("normal_junctions")
    for number, value in enumerate(junctions if isinstance(junctions, list) else []):
        if isinstance(value, str) and value and not_a_file(value):
            problems.append("config: normal_junctions[%d] %s %s" % (number, value, not_a_file(value)))
    outdir = usable_text(config, "outdir")
    if outdir and os.path.exists(outdir) and not os.path.isdir(outdir):
        problems.append("config: outdir %s is a file, not a directory%s" % (outdir, relative_note(outdir)))
    return problems


# Characters that the shell splits a word at or reads specially when it is
# not quoted.
SHELL_SPECIAL = set(" \t\n\r\v\f'\"\\$`;&|<>()*?[]{}#~!")


def working_directory_problem(directory):
    """Snakemake 7 hands the directory it runs in to the shell without quotes
    (the `cd` in front of a job it starts as a process of its own, sbatch's
    -D): in a path with a blank, such a job would fail or run elsewhere.
    Other characters, such as letters beyond ASCII, are harmless."""
    found = sorted({character for character in directory if character in SHELL_SPECIAL or character.isspace()})
    if not found:
        return None
    return ("the directory the workflow runs in, %s, holds %s: Snakemake passes that directory to the shell and to "
            "sbatch unquoted, so jobs would fail there; run it from a directory whose path has no blank and none "
            "of the characters the shell reads specially (%s)"
            % (directory, " and ".join(repr(c) for c in found), " ".join(sorted(SHELL_SPECIAL - set(" \t\n\r\v\f")))))


def is_cram(path):
    with open(path, "rb") as alignments:
        return alignments.read(4) == b"CRAM"


def fai_lengths(reference):
    lengths = {}
    with open(reference + ".fai") as fai:
        for line in fai:
            fields = line.rstrip("\n").split("\t")
            if len(fields) > 1 and fields[1].isdigit():
                lengths[fields[0]] = int(fields[1])
    return lengths


def header_sequences(path, samtools):
    """{name: length} of the @SQ lines, or the reason they cannot be read."""
    read = subprocess.run([samtools, "view", "-H", "--no-PG", path], capture_output=True, text=True)
    if read.returncode != 0:
        return None, read.stderr.strip().splitlines()[-1:] or ["status %d" % read.returncode]
    sequences = {}
    for line in read.stdout.splitlines():
        if line.startswith("@SQ\t"):
            tags = dict(tag.split(":", 1) for tag in line.split("\t")[1:] if ":" in tag)
            if "SN" in tags and tags.get("LN", "").isdigit():
                sequences[tags["SN"]] = int(tags["LN"])
    return sequences, None


def cram_problems(samples, reference):
    """(problems, warnings) of the CRAM files of the sheet: every command
    decodes them with the configuration's reference, so it must hold each
    sequence of their headers at its length."""
    crams = [(sample["sample"], column, sample[column]) for sample in samples for column in ("rna_bam", "dna_bam")
             if sample[column] and is_cram(sample[column])]
    if not crams:
        return [], []
    samtools = shutil.which("samtools")
    if not samtools:
        return [], ["samtools is not on PATH: the reference of the CRAM files is not checked"]
    lengths = fai_lengths(reference)
    problems = []
    for name, column, path in crams:
        sequences, failure = header_sequences(path, samtools)
        if failure:
            problems.append("sample %s: %s %s: samtools cannot read its header (%s)" % (name, column, path, failure[0]))
            continue
        wrong = ["%s (%d bases%s)" % (sequence, length, "" if sequence not in lengths else
                                      ", the reference has %d" % lengths[sequence])
                 for sequence, length in sequences.items() if lengths.get(sequence) != length]
        if wrong:
            more = " and %d more" % (len(wrong) - 3) if len(wrong) > 3 else ""
            problems.append("sample %s: %s %s is a CRAM written against another reference than %s: its sequences "
                            "%s%s are not in that reference as they are in the CRAM; give the FASTA the CRAM was "
                            "written against as reference" % (name, column, path, reference, ", ".join(wrong[:3]),
                                                              more))
    return problems, []


def check_inputs(config, repository, thorough=True, directory=None):
    """The checked inputs; raises SheetError listing every problem of the
    configuration, the sheet and the directory the workflow runs in (the
    current one unless given). `thorough` adds what only the first reading
    of the workflow needs (warnings, CRAM headers, sequence names), not
    every cluster job's."""
    schema = load_schema("config")
    config = typed(config, schema)
    problems = schema_problems(config, schema, "config")
    blank = working_directory_problem(directory or os.getcwd())
    if blank:
        problems.append(blank)
    problems += config_file_problems(config)
    binary, problem = resolve_binary(config.get("quillmar") if isinstance(config.get("quillmar"), str) else "",
                                     repository)
    if problem:
        problems.append(problem)
    sheet = SampleSheet([])
    sheet_path = usable_text(config, "samples")
    if sheet_path:
        try:
            sheet = load_sheet(sheet_path)
            problems += covariate_problems(config.get("covariates") or [], sheet_path)
        except SheetError as error:
            problems += str(error).splitlines()
    warnings = []
    reference = usable_text(config, "reference")
    if thorough and sheet.samples and reference and os.path.isfile(reference + ".fai"):
        found, warnings = cram_problems(sheet.samples, reference)
        problems += found
        annotation = usable_text(config, "annotation")
        polymorphisms = usable_text(config, "polymorphisms")
        if annotation and os.path.isfile(annotation) and not (polymorphisms and not_a_file(polymorphisms)):
            problems += naming_problems(annotation, polymorphisms, sheet.samples, reference, fai_lengths(reference))
    if problems:
        raise SheetError("\n".join(problems))
    notes = []
    if thorough:
        warnings += sheet_warnings(sheet.samples)
        ignored = [c for c in sheet.ignored_columns if c not in (config.get("covariates") or [])]
        if ignored:
            notes.append("sample sheet %s: column(s) %s not used by the workflow, ignored"
                         % (sheet_path, ", ".join(ignored)))
    checked = with_defaults(config, schema)
    checked["quillmar"] = binary
    return CheckedInputs(checked, sheet, warnings, notes)
