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

Printed per test: recall per class x carriers (1, 2-3, 4-10) x effect
(>= 0.5, 0.2-0.5, < 0.2) and in the stratum effect >= 0.3 with >= 3
carriers; the false-discovery proportion among the variants with any row at
q <= alpha (a false one is neutral), and among those rows (a false row names
no planted variant's own event); and the genomic inflation lambda of the
neutral variants' p-values (every row of theirs), per table and together:
the median of their chi-square(1) quantiles over that of the distribution
(0.4549).
"""
import argparse
import csv
import os
import statistics
import sys

CLASSES = ("cryptic_donor", "cryptic_acceptor", "exon_skipping", "intron_retention")
JUNCTION_CLASSES = CLASSES[:3]
CARRIER_STRATA = (("1", 1, 1), ("2-3", 2, 3), ("4-10", 4, 10))
EFFECT_STRATA = ((">=0.5", 0.5, 2.0), ("0.2-0.5", 0.2, 0.5), ("<0.2", 0.0, 0.2))
TESTS = (("Mann-Whitney", "p_value", "q_value"), ("depth-aware", "depth_p_value", "depth_q_value"))
TABLES = ("variant_junctions.tsv", "variant_retention.tsv")


def read_tsv(path):
    with open(path, newline="") as table:
        return list(csv.DictReader(table, delimiter="\t"))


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
        self.discovered = set()
        self.significant_rows = 0
        self.false_rows = 0
        self.neutral_p = {name: [] for name in tables}
        self.columns_seen = False
        for name, rows in tables.items():
            if rows and p_column not in rows[0]:
                continue
            self.columns_seen = self.columns_seen or bool(rows)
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
        self.discovered.add(key)
        if planted is not None and names_event(planted, table, row):
            self.found.add(key)
        else:
            self.false_rows += 1

    def recall(self, klass, select=lambda row: True):
        rows = [row for row in self.truth if row["class"] == klass and select(row)]
        return sum(1 for row in rows if variant_key(row) in self.found), len(rows)

    def false_discovery(self):
        """(neutral variants discovered, variants discovered)."""
        neutral = sum(1 for key in self.discovered
                      if key in self.by_variant and self.by_variant[key]["class"] == "neutral")
        unknown = sum(1 for key in self.discovered if key not in self.by_variant)
        return neutral + unknown, len(self.discovered)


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


def report(score, name, out):
    out.write("== %s ==\n" % name)
    header = "  %-18s" % "carriers \\ effect" + "".join("%10s" % e for e, _, _ in EFFECT_STRATA) + "%10s\n" % "all"
    for klass in CLASSES:
        out.write("%s: recall %s, effect>=0.3 & carriers>=3: %s (%s)\n"
                  % (klass, fraction(*score.recall(klass)), fraction(*score.recall(klass, strong)),
                     ratio(*score.recall(klass, strong))))
        out.write(header)
        for carriers, low, high in CARRIER_STRATA:
            cells = [fraction(*score.recall(klass, in_stratum(carriers, effect))) for effect, _, _ in EFFECT_STRATA]
            every = fraction(*score.recall(klass, lambda row: low <= int(row["n_carriers"]) <= high))
            out.write("  %-18s" % carriers + "".join("%10s" % c for c in cells) + "%10s\n" % every)
    false, total = score.false_discovery()
    out.write("variants with a row at q<=alpha: %d, neutral: %d, false-discovery proportion %s\n"
              % (total, false, ratio(false, total)))
    out.write("rows at q<=alpha: %d, naming no planted event: %d, proportion %s\n"
              % (score.significant_rows, score.false_rows, ratio(score.false_rows, score.significant_rows)))
    every = [p for values in score.neutral_p.values() for p in values]
    parts = ["%s %s (%d p-values)" % (table.split(".")[0], format_lambda(inflation(values)), len(values))
             for table, values in score.neutral_p.items()]
    out.write("lambda of the neutral variants: all %s (%d p-values); %s\n"
              % (format_lambda(inflation(every)), len(every), "; ".join(parts)))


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


def score_cohort(truth_path, cohort_dir, alpha, out):
    truth = read_tsv(truth_path)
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
        report(score, name, out)
    if scores:
        summary(scores, out)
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
