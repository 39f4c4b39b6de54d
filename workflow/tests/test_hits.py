"""The per-variant table: rows of both cohort tables combined by Simes and
adjusted over the variants, checked by hand."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))

from cohort import hits  # noqa: E402
from cohort.__main__ import main  # noqa: E402

JUNCTIONS = ["chrom", "pos", "ref", "alt", "intron_start", "intron_end", "strand", "anchor", "genes", "carriers",
             "non_carriers", "delta_usage", "depth_p_value", "depth_q_value"]
RETENTION = ["chrom", "pos", "ref", "alt", "site_type", "site_position", "strand", "genes", "carriers",
             "non_carriers", "delta_retention", "depth_p_value", "depth_q_value"]


def write(path, header, rows):
    with open(path, "w") as out:
        out.write("\t".join(header) + "\n")
        for row in rows:
            out.write("\t".join(str(v) for v in row) + "\n")


class VariantHitsTest(unittest.TestCase):
    def table(self, junction_rows, retention_rows):
        with tempfile.TemporaryDirectory() as folder:
            paths = [os.path.join(folder, name) for name in ("j.tsv", "r.tsv", "ref.fa.fai", "hits.tsv")]
            write(paths[0], JUNCTIONS, junction_rows)
            write(paths[1], RETENTION, retention_rows)
            with open(paths[2], "w") as out:
                out.write("chr2\t1000\t6\t60\t61\nchr10\t1000\t1030\t60\t61\n")
            self.assertEqual(main(["cohort", "hits"] + paths), 0)
            with open(paths[3]) as table:
                return [line.rstrip("\n").split("\t") for line in table]

    def test_simes_over_both_tables_bh_over_variants_and_order(self):
        rows = self.table(
            [("chr10", 50, "A", "G", 40, 90, "+", "D", "G1", 3, 7, 0.2, 0.01, 0.02),
             ("chr10", 50, "A", "G", 41, 90, "+", "D", "G1", 3, 7, 0.05, 0.04, 0.05),
             ("chr2", 500, "C", "T", 400, 700, "-", "A", "G2", 1, 9, 0.1, 0.3, 0.4),
             ("chr2", 800, "G", "A", 750, 900, "+", "N", "G3", 2, 8, "NA", "NA", "NA")],
            [("chr10", 50, "A", "G", "donor", 41, "+", "G1,G4", 3, 7, 0.3, 0.002, 0.01),
             ("chr2", 500, "C", "T", "acceptor", 501, "-", "NA", 1, 9, -0.01, 0.6, 0.7),
             ("chr2", 900, "T", "C", "donor", 901, "+", "G5", 1, 9, 0.02, 0.2, 0.5)])
        self.assertEqual(rows[0], hits.COLUMNS)
        # chr10:50: p 0.002, 0.01, 0.04 over three rows: 3 x 0.002 / 1 =
        # 0.006, 3 x 0.01 / 2 = 0.015, 0.04: Simes 0.006 from the retention
        # row. chr2:500: 2 x 0.3 = 0.6, 0.6: 0.6. chr2:900: 0.2 alone.
        # chr2:800 has no p-value. BH over three: 0.006 x 3 = 0.018,
        # 0.2 x 3 / 2 = 0.3, 0.6.
        self.assertEqual(rows[1], ["chr10", "50", "A", "G", "G1,G4", "3", "7", "3", "retention", "donor:chr10:41:+",
                                   "0.3", "0.006", "0.018"])
        self.assertEqual(rows[2], ["chr2", "900", "T", "C", "G5", "1", "9", "1", "retention", "donor:chr2:901:+",
                                   "0.02", "0.2", "0.3"])
        self.assertEqual(rows[3], ["chr2", "500", "C", "T", "G2", "1", "9", "2", "junctions", "chr2:400-700:-",
                                   "0.1", "0.6", "0.6"])
        self.assertEqual(rows[4], ["chr2", "800", "G", "A", "G3", "2", "8", "1", "NA", "NA", "NA", "NA", "NA"])
        self.assertEqual(len(rows), 5)

    def test_simes_edges(self):
        outcome = lambda p: hits.Outcome("junctions", "x", None, p)
        cases = [("one row", [0.03], 0.03), ("the second rank decides", [0.02, 0.021], 0.021),
                 ("capped at one", [0.9, 0.95, 0.99], 0.99), ("NA rows left out", [None, 0.04], 0.04),
                 ("none", [None], None)]
        for name, p_values, expected in cases:
            p, _ = hits.simes([outcome(p) for p in p_values])
            if expected is None:
                self.assertIsNone(p, name)
            else:
                self.assertAlmostEqual(p, expected, msg=name)


if __name__ == "__main__":
    unittest.main()
