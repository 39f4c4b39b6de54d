"""Sample-sheet columns the cohort tests adjust for (the configuration's
`covariates`): each sample's stratum is the combination of its values in
those columns. A column whose values all read as numbers (a purity, an
age) is numeric and cut at its quartiles into four strata; any other (a
batch, a tissue, a centre) is categorical, one stratum per value. An empty
cell or NA is a stratum of its own."""
import numpy as np

from .sheet import SheetError, sheet_text

# Columns that name a sample's files, not a property of it.
FILE_COLUMNS = ("sample", "rna_bam", "dna_bam", "variants")
NUMERIC_STRATA = 4


def _sheet_columns(path):
    """(header, [{column: value}]) of a sample sheet."""
    lines = [line for line in sheet_text(path).splitlines() if line.strip() and not line.startswith("#")]
    if not lines:
        raise SheetError("sample sheet %s: no header line" % path)
    header = [name.strip() for name in lines[0].split("\t")]
    return header, [dict(zip(header, (value.strip() for value in line.split("\t")))) for line in lines[1:]]


def covariate_problems(covariates, sheet_path):
    """Why the configuration's covariates cannot be used with the sheet, one
    problem a line (none: an empty list)."""
    if not covariates:
        return []
    try:
        header, _ = _sheet_columns(sheet_path)
    except SheetError:
        return []    # the sheet's own check names what is wrong with it
    problems = []
    for name in covariates:
        if name in FILE_COLUMNS:
            problems.append("config covariates: %s names the sample's files, not a property to adjust for" % name)
        elif name not in header:
            problems.append("config covariates: the sample sheet %s has no column %s (it has %s)"
                            % (sheet_path, name, ", ".join(header)))
    if len(set(covariates)) != len(covariates):
        problems.append("config covariates: a column is named twice")
    return problems


def _number(text):
    try:
        return float(text)
    except ValueError:
        return None


def _column_strata(values):
    """Each sample's stratum in one column, as text."""
    present = [v for v in values if v not in ("", "NA")]
    numbers = [_number(v) for v in present]
    if present and all(n is not None for n in numbers):
        cuts = np.quantile(numbers, np.linspace(0, 1, NUMERIC_STRATA + 1)[1:-1])
        return ["NA" if v in ("", "NA") else "q%d" % (1 + int(np.searchsorted(cuts, float(v), side="right")))
                for v in values]
    return ["NA" if v in ("", "NA") else v for v in values]


def sample_strata(sheet_path, covariates, samples):
    """One stratum label per sample of `samples` (names), joined over the
    covariates; None without covariates."""
    if not covariates:
        return None
    header, rows = _sheet_columns(sheet_path)
    by_name = {row.get("sample"): row for row in rows}
    missing = [name for name in covariates if name not in header]
    if missing:
        raise SheetError("sample sheet %s: no column %s" % (sheet_path, ", ".join(missing)))
    absent = [name for name in samples if name not in by_name]
    if absent:
        raise SheetError("sample sheet %s: no row for %s" % (sheet_path, ", ".join(absent[:3])))
    per_column = [_column_strata([by_name[name].get(column, "") for name in samples]) for column in covariates]
    return ["|".join(labels) for labels in zip(*per_column)]
