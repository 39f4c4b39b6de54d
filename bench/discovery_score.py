#!/usr/bin/env python3
"""Scores the workflow's cohort tables against the truth of a cohort made by
make_truth_cohort.py.

usage: discovery_score.py TRUTH_TSV COHORT_DIR [--alpha 0.05]

COHORT_DIR is the workflow's results/cohort. A planted variant counts as
found when a row of its class names it at q <= alpha: for the junction
classes a row of variant_junctions.tsv with its alleles and the junction it
creates; for intron_retention a row of variant_retention.tsv with its
alleles and a site at either end of its retained intron (a missing table
finds nothing). Each test of the tables is scored on its own: the
Mann-Whitney columns (p_value, q_value) and, where a table has them, the
depth-aware ones (depth_p_value, depth_q_value).

Printed for each test (the recall grids side by side: found by each test,
joined by |, over planted): recall per class x carriers (1, 2-3, 4 or more: a deep sample can add one) x
effect (>= 0.5, 0.2-0.5, < 0.2) and in the stratum effect >= 0.3 with >= 3
carriers; the false-discovery proportion among the variants with any row at
q <= alpha (a false one is neutral), in any table and per table, and among
those rows (a false row names no planted variant's own event); and the
genomic inflation lambda of the neutral variants' p-values (every row of
theirs), per table and together: the median of their chi-square(1)
quantiles over that of the distribution (0.4549). The junction table holds
a row only where some carrier's own table reported the junction, so its
neutral rows are chosen by the carriers' reads and their p-values lean low
even under a sound test; the retention table has a row for every
splice-region variant and site.

Calibration lines (one per table and test, and for variant_hits.tsv): over
the rows of neutral variants (every row of a cohort made with --null) the
number of p-values, lambda, the shares below 0.05, 0.01 and 0.001, and the
rows called at q <= alpha; for the retention table also over the rows of
variants with two carriers or more (retention2+). With variant_hits.tsv present, the per-variant
figures: variants called at q <= alpha, the neutral ones among them (the
variant-level false-discovery proportion) and the planted variants called,
per class and among the strong ones (effect >= 0.3, >= 3 carriers); where
the truth's directory holds carriers.tsv, also among the strong ones whose
carriers together have at least EVIDENCE_READS expected reads of the
altered outcome (each carrier's share of altered transcripts times the
reads of a constitutive junction of its gene): a strong variant in a gene
expressed too little to show it is in no test's reach.
"""
import argparse
import csv
import os
import statistics
import sys

CLASSES = ("cryptic_donor", "cryptic_acceptor", "exon_skipping", "intron_retention")
JUNCTION_CLASSES = CLASSES[:3]
CARRIER_STRATA = (("1", 1, 1), ("2-3", 2, 3), ("4+", 4, 10 ** 6))
EFFECT_STRATA = ((">=0.5", 0.5, 2.0), ("0.2-0.5", 0.2, 0.5), ("<0.2", 0.0, 0.2))
TESTS = (("Mann-Whitney", "p_value", "q_value"), ("depth-aware", "depth_p_value", "depth_q_value"))
TABLES = ("variant_junctions.tsv", "variant_retention.tsv")
HITS = "variant_hits.tsv"
EVIDENCE_READS = 10.0


def read_tsv(path):
    """(column names, rows as dicts)."""
    with open(path, newline="") as table:
        reader = csv.DictReader(table, delimiter="\t")
        return reader.fieldnames or [], list(reader)


def number(text):
    """A p- or q-value cell as a float; None for NA or an empty cell."""
    return None if text in (None, "", "NA") else float(text)


def variant_key(row):
    return row["chrom"], int(row["pos"]), row["ref"], row["alt"]


def names_event(truth_row, table, row):
    """Whether a table row names the planted event of a truth row."""
    klass = truth_row["class"]
    if klass in JUNCTION_CLASSES and table == "variant_junctions.tsv":
        return (int(row["intron_start"]), int(row["intron_end"])) == \
            (int(truth_row["intron_start"]), int(truth_row["intron_end"]))
    if klass == "intron_retention" and table == "variant_retention.tsv":
        # The intron's 1-based first and last bases.
        ends = (int(truth_row["intron_start"]) + 1, int(truth_row["intron_end"]))
        return int(row["site_position"]) in ends
    return False


def inflation(p_values):
    """Genomic inflation lambda; None without p-values."""
    if not p_values:
        return None
    from scipy.stats import chi2
    return statistics.median(chi2.isf(p, 1) for p in p_values) / chi2.median(1)


def stratum(value, strata):
    """Carrier strata hold their bounds; effect strata are [low, high)."""
    inclusive = strata is CARRIER_STRATA
    for name, low, high in strata:
        if low <= value and (value <= high if inclusive else value < high):
            return name
    raise ValueError("no stratum for %r" % value)


class Score:
    """One test's figures over the tables present."""

    def __init__(self, truth, tables, p_column, q_column, alpha):
        self.truth = truth
        self.by_variant = {variant_key(row): row for row in truth}
        self.found = set()
        self.discovered = {name: set() for name in tables}
        self.significant_rows = 0
        self.false_rows = 0
        self.neutral_p = {name: [] for name in tables}
        self.columns_seen = False
        for name, (columns, rows) in tables.items():
            if p_column not in columns:
                continue
            self.columns_seen = True
            for row in rows:
                self._take(name, row, p_column, q_column, alpha)

    def _take(self, table, row, p_column, q_column, alpha):
        key = variant_key(row)
        planted = self.by_variant.get(key)
        p, q = number(row.get(p_column)), number(row.get(q_column))
        if planted is not None and planted["class"] == "neutral" and p is not None:
            self.neutral_p[table].append(p)
        if q is None or q > alpha:
            return
        self.significant_rows += 1
        self.discovered[table].add(key)
        if planted is not None and names_event(planted, table, row):
            self.found.add(key)
        else:
            self.false_rows += 1

    def recall(self, klass, select=lambda row: True):
        rows = [row for row in self.truth if row["class"] == klass and select(row)]
        return sum(1 for row in rows if variant_key(row) in self.found), len(rows)

    def false_discovery(self, table=None):
        """(false variants discovered, variants discovered), in one table or
        in any; a false one is neutral or not planted at all."""
        keys = self.discovered[table] if table else set().union(*self.discovered.values())
        false = sum(1 for key in keys if key not in self.by_variant or self.by_variant[key]["class"] == "neutral")
        return false, len(keys)


def in_stratum(carriers, effect):
    return lambda row: (stratum(int(row["n_carriers"]), CARRIER_STRATA) == carriers
                        and stratum(float(row["effect"]), EFFECT_STRATA) == effect)


def strong(row):
    return float(row["effect"]) >= 0.3 and int(row["n_carriers"]) >= 3


def fraction(hits, total):
    return "%d/%d" % (hits, total) if total else "-"


def ratio(hits, total):
    return "%.3f" % (hits / total) if total else "NA"


def format_lambda(value):
    return "NA" if value is None else "%.3f" % value


def hits(scores, klass, select=lambda row: True):
    """'hits of each test, joined by |' / variants, e.g. '7|9/10'."""
    counts = [score.recall(klass, select) for score in scores.values()]
    total = counts[0][1]
    return "|".join(str(found) for found, _ in counts) + "/%d" % total if total else "-"


def recall_grids(scores, out):
    """Per class, the strata's recall of every test side by side."""
    out.write("recall at q<=alpha, found by %s / planted\n" % " | ".join(scores))
    width = max(10, 4 + 4 * len(scores))
    for klass in CLASSES:
        out.write("%s: all %s; effect>=0.3 & carriers>=3: %s\n"
                  % (klass, hits(scores, klass), hits(scores, klass, strong)))
        out.write("  %-18s" % "carriers \\ effect" + "".join("%*s" % (width, e) for e, _, _ in EFFECT_STRATA)
                  + "%*s\n" % (width, "all"))
        for carriers, low, high in CARRIER_STRATA:
            cells = [hits(scores, klass, in_stratum(carriers, effect)) for effect, _, _ in EFFECT_STRATA]
            cells.append(hits(scores, klass, lambda row: low <= int(row["n_carriers"]) <= high))
            out.write("  %-18s" % carriers + "".join("%*s" % (width, c) for c in cells) + "\n")


def errors(score, name, out):
    """One test's false discoveries and inflation."""
    false, total = score.false_discovery()
    per_table = "; ".join("%s %s (%d of %d)" % ((table.split(".")[0], ratio(*score.false_discovery(table)))
                                                  + score.false_discovery(table)) for table in score.discovered)
    out.write("%s: variants with a row at q<=alpha: %d, neutral: %d, false-discovery proportion %s; by table: %s\n"
              % (name, total, false, ratio(false, total), per_table))
    out.write("%s: rows at q<=alpha: %d, naming no planted event: %d, proportion %s\n"
              % (name, score.significant_rows, score.false_rows, ratio(score.false_rows, score.significant_rows)))
    every = [p for values in score.neutral_p.values() for p in values]
    parts = ["%s %s (%d p-values)" % (table.split(".")[0], format_lambda(inflation(values)), len(values))
             for table, values in score.neutral_p.items()]
    out.write("%s: lambda of the neutral variants: all %s (%d p-values); %s\n"
              % (name, format_lambda(inflation(every)), len(every), "; ".join(parts)))


def summary(scores, out):
    """The headline figures of every test side by side."""
    names = list(scores)
    out.write("== summary ==\n%-36s" % "" + "".join("%16s" % name for name in names) + "\n")
    lines = []
    for klass in CLASSES:
        lines.append(("recall " + klass, [ratio(*s.recall(klass)) for s in scores.values()]))
        lines.append(("  effect>=0.3 & carriers>=3", [ratio(*s.recall(klass, strong)) for s in scores.values()]))
    lines.append(("false-discovery proportion", [ratio(*s.false_discovery()) for s in scores.values()]))
    lines.append(("lambda, neutral variants",
                  [format_lambda(inflation([p for v in s.neutral_p.values() for p in v])) for s in scores.values()]))
    for label, values in lines:
        out.write("%-36s" % label + "".join("%16s" % v for v in values) + "\n")


def tail_figures(p_values, q_values, alpha):
    """(p-values, lambda, share < 0.05, < 0.01, < 0.001, q-values <= alpha)."""
    count = len(p_values)
    shares = [sum(1 for p in p_values if p < cut) / count if count else None for cut in (0.05, 0.01, 0.001)]
    return [count, inflation(p_values)] + shares + [sum(1 for q in q_values if q is not None and q <= alpha)]


def format_figures(figures):
    count, lam, p05, p01, p001, calls = figures
    share = lambda value: "NA" if value is None else "%.4f" % value
    return "%6d %8s %8s %8s %8s %6d" % (count, format_lambda(lam), share(p05), share(p01), share(p001), calls)


CALIBRATION_HEADER = "%-10s %-12s %-13s %6s %8s %8s %8s %8s %6s\n" % (
    "calibration", "table", "test", "rows", "lambda", "p<0.05", "p<0.01", "p<0.001", "calls")


def neutral_rows(truth, rows):
    """The rows of a table whose variant is neutral (or not planted at all)."""
    by_variant = {variant_key(row): row for row in truth}
    return [row for row in rows if by_variant.get(variant_key(row), {"class": "neutral"})["class"] == "neutral"]


def calibration(truth, tables, alpha, out):
    """The tail figures of the neutral rows, per table and test."""
    out.write(CALIBRATION_HEADER)
    for name, (columns, rows) in tables.items():
        label = name.split(".")[0].replace("variant_", "")
        parts = [(label, neutral_rows(truth, rows))]
        if name == "variant_retention.tsv":
            # Rows of variants with several carriers: where a confounder
            # shared by the carriers (a batch) shows.
            parts.append((label + "2+", [row for row in parts[0][1] if int(row.get("carriers") or 0) >= 2]))
        tests = [(HITS.split(".")[0], "p_value", "q_value")] if name == HITS else TESTS
        for part, neutral in parts:
            for test, p_column, q_column in tests:
                if p_column not in columns:
                    continue
                p_values = [p for p in (number(row[p_column]) for row in neutral) if p is not None]
                q_values = [number(row[q_column]) for row in neutral]
                out.write("%-10s %-12s %-13s %s\n" % ("calibration", part, test,
                                                       format_figures(tail_figures(p_values, q_values, alpha))))


def expected_altered_reads(carriers_path):
    """{(chrom, pos): expected reads of the altered outcome over the
    variant's carriers} from the generator's carriers.tsv, or None without
    one."""
    if not os.path.exists(carriers_path):
        return None
    expected = {}
    for row in read_tsv(carriers_path)[1]:
        key = (row["chrom"], row["pos"])
        expected[key] = expected.get(key, 0.0) + float(row["altered_fraction"]) * float(row["junction_depth"])
    return expected


def variant_level(truth, rows, alpha, out, expected=None):
    """Per-variant discoveries of variant_hits.tsv: the false-discovery
    proportion and the recall per class (expected: see
    expected_altered_reads)."""
    by_variant = {variant_key(row): row for row in truth}
    called = {variant_key(row) for row in rows if number(row["q_value"]) is not None
              and number(row["q_value"]) <= alpha}
    false = sum(1 for key in called if by_variant.get(key, {"class": "neutral"})["class"] == "neutral")
    out.write("variant_hits: variants called %d, neutral %d, variant-level false-discovery proportion %s\n"
              % (len(called), false, ratio(false, len(called))))
    for klass in CLASSES:
        planted = [row for row in truth if row["class"] == klass]
        found = [row for row in planted if variant_key(row) in called]
        strong_rows = [row for row in planted if strong(row)]
        line = ("variant_hits: recall %s %s; effect>=0.3 & carriers>=3 %s"
                % (klass, fraction(len(found), len(planted)),
                   fraction(sum(1 for row in strong_rows if variant_key(row) in called), len(strong_rows))))
        if expected is not None:
            shown = [row for row in strong_rows
                     if expected.get((row["chrom"], row["pos"]), 0.0) >= EVIDENCE_READS]
            line += "; and >=%g expected altered reads %s" % (
                EVIDENCE_READS, fraction(sum(1 for row in shown if variant_key(row) in called), len(shown)))
        out.write(line + "\n")
    return false, len(called)


def score_cohort(truth_path, cohort_dir, alpha, out):
    _, truth = read_tsv(truth_path)
    tables = {}
    for name in TABLES:
        path = os.path.join(cohort_dir, name)
        if os.path.exists(path):
            tables[name] = read_tsv(path)
        else:
            out.write("%s: absent, finds nothing\n" % name)
    scores = {}
    for name, p_column, q_column in TESTS:
        score = Score(truth, tables, p_column, q_column, alpha)
        if not score.columns_seen:
            out.write("%s: no %s column in the tables\n" % (name, p_column))
            continue
        scores[name] = score
    if scores:
        recall_grids(scores, out)
        for name, score in scores.items():
            errors(score, name, out)
        summary(scores, out)
    hits_path = os.path.join(cohort_dir, HITS)
    if os.path.exists(hits_path):
        tables[HITS] = read_tsv(hits_path)
        expected = expected_altered_reads(os.path.join(os.path.dirname(truth_path), "carriers.tsv"))
        variant_level(truth, tables[HITS][1], alpha, out, expected)
    calibration(truth, tables, alpha, out)
    return scores


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("truth")
    parser.add_argument("cohort_dir")
    parser.add_argument("--alpha", type=float, default=0.05)
    args = parser.parse_args()
    score_cohort(args.truth, args.cohort_dir, args.alpha, sys.stdout)


if __name__ == "__main__":
    main()
