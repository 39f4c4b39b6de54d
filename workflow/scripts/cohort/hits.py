"""Discoveries per variant: the list a user reviews.

A variant may have many rows, junctions in `variant_junctions.tsv` and
sites in `variant_retention.tsv`, and a user asks of the variant, not of a
row, whether it alters splicing. Each tested variant (one with a row in
either table) gets one line whose p-value combines the depth-aware p-values
of its rows by Simes' method, min over i of m p_(i) / i for its m rows with
a p-value: valid where the rows' tests are independent or positively
dependent, as the rows of one variant are (the same carriers, reads shared
between a junction and the site it leaves). Its q-value is Benjamini-Hochberg
over the variants. The best row is the one whose term gives the minimum."""
import os
from dataclasses import dataclass, field

from .association import benjamini_hochberg, number
from .tables import ChromOrder, InputError, read_columns, read_fai_order

COLUMNS = ["chrom", "pos", "ref", "alt", "genes", "carriers", "non_carriers", "rows", "best_table",
           "best_outcome", "best_delta", "p_value", "q_value"]

# Per table: its name in best_table, the columns read, and how a row names
# its outcome in best_outcome.
JUNCTION_COLUMNS = ("chrom", "pos", "ref", "alt", "intron_start", "intron_end", "strand", "genes", "carriers",
                    "non_carriers", "delta_usage", "depth_p_value")
RETENTION_COLUMNS = ("chrom", "pos", "ref", "alt", "site_type", "site_position", "strand", "genes", "carriers",
                     "non_carriers", "delta_retention", "depth_p_value")


def _value(text):
    return None if text == "NA" else float(text)


@dataclass
class Outcome:
    table: str          # "junctions" or "retention"
    name: str           # chr1:1200-1500:+ (intron_start-intron_end) or donor:chr1:1201:+ (site)
    delta: object
    p_value: object


@dataclass
class Variant:
    genes: set = field(default_factory=set)
    carriers: int = 0
    non_carriers: int = 0
    outcomes: list = field(default_factory=list)


def read_outcomes(path, columns, table):
    """Yields ((chrom, pos, ref, alt), genes, carriers, non_carriers, Outcome)
    for every row of a cohort table."""
    for line, fields in read_columns(path, columns):
        chrom, pos, ref, alt, first, second, strand, genes, carriers, non_carriers, delta, p = fields
        try:
            name = ("%s:%s-%s:%s" % (chrom, first, second, strand) if table == "junctions"
                    else "%s:%s:%s:%s" % (first, chrom, second, strand))
            yield ((chrom, int(pos), ref, alt), genes, int(carriers), int(non_carriers),
                   Outcome(table, name, _value(delta), _value(p)))
        except ValueError as error:
            raise InputError("%s:%d: %s" % (path, line, error))


def simes(outcomes):
    """(combined p-value, the outcome that gives it) over the outcomes with a
    p-value; (None, None) without any."""
    tested = sorted((o for o in outcomes if o.p_value is not None), key=lambda o: o.p_value)
    if not tested:
        return None, None
    m = len(tested)
    p, best = min(((m * o.p_value / rank, o) for rank, o in enumerate(tested, 1)), key=lambda pair: pair[0])
    return min(1.0, p), best


def collect_variants(junctions_path, retention_path):
    variants = {}
    for path, columns, table in ((junctions_path, JUNCTION_COLUMNS, "junctions"),
                                 (retention_path, RETENTION_COLUMNS, "retention")):
        for key, genes, carriers, non_carriers, outcome in read_outcomes(path, columns, table):
            variant = variants.setdefault(key, Variant())
            variant.genes.update(g for g in genes.split(",") if g and g != "NA")
            variant.carriers = max(variant.carriers, carriers)
            variant.non_carriers = max(variant.non_carriers, non_carriers)
            variant.outcomes.append(outcome)
    return variants


def hit_rows(junctions_path, retention_path, fai_path):
    """The table's rows as lists of field texts, sorted by p-value (NA
    last), then variant in reference order."""
    variants = collect_variants(junctions_path, retention_path)
    keys = list(variants)
    combined = [simes(variants[key].outcomes) for key in keys]
    q_values = benjamini_hochberg([p for p, _ in combined])
    order = ChromOrder(read_fai_order(fai_path))
    rows = sorted(zip(keys, combined, q_values),
                  key=lambda r: (r[1][0] is None, r[1][0] or 0.0, order(r[0][0]), r[0][1], r[0][2], r[0][3]))
    table = []
    for (chrom, pos, ref, alt), (p, best), q in rows:
        variant = variants[(chrom, pos, ref, alt)]
        table.append([chrom, str(pos), ref, alt, ",".join(sorted(variant.genes)) or "NA", str(variant.carriers),
                      str(variant.non_carriers), str(len(variant.outcomes)), best.table if best else "NA",
                      best.name if best else "NA", number(best.delta) if best else "NA", number(p), number(q)])
    return table


def write_hits(junctions_path, retention_path, fai_path, out_path):
    table = hit_rows(junctions_path, retention_path, fai_path)
    with open(out_path + ".part", "w") as out:
        out.write("\t".join(COLUMNS) + "\n")
        for fields in table:
            out.write("\t".join(fields) + "\n")
    os.replace(out_path + ".part", out_path)
    return len(table)
