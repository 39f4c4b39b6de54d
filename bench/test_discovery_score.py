"""The discovery benchmark's scoring on tiny hand-made tables.

run: /usr/bin/python3 -m unittest discover -s bench -p 'test_*.py'
"""
import io
import os
import tempfile
import unittest

import discovery_score as ds

TRUTH = """chrom	pos	ref	alt	class	gene	strand	site_type	site_position	intron_start	intron_end	effect	n_carriers	carriers	variable_splicing
chr1	201	G	A	cryptic_donor	G1	+	donor	201	150	299	0.6	1	S1	no
chr1	1299	A	C	exon_skipping	G2	+	acceptor	1299	1200	1499	0.5	3	S1,S2,S3	no
chr1	2201	G	T	intron_retention	G3	-	acceptor	2201	2200	2399	0.2	4	S1,S2,S3,S4	no
chr2	500	C	T	neutral	G4	+	donor	501	NA	NA	0.0	1	S2	yes
chr2	900	C	G	neutral	G5	-	donor	899	NA	NA	0.0	2	S3,S4	no
"""

JUNCTION_HEADER = "chrom\tpos\tref\talt\tintron_start\tintron_end\tstrand\tp_value\tq_value"
RETENTION_HEADER = "chrom\tpos\tref\talt\tsite_type\tsite_position\tstrand\tp_value\tq_value"


def table(header, *rows):
    return "\n".join([header] + ["\t".join(str(v) for v in row) for row in rows]) + "\n"


class ScoringTest(unittest.TestCase):
    def score(self, junctions, retention=None):
        """Runs the scorer on the tables and returns (scores, printed text)."""
        with tempfile.TemporaryDirectory() as folder:
            truth = os.path.join(folder, "truth.tsv")
            with open(truth, "w") as out:
                out.write(TRUTH)
            with open(os.path.join(folder, "variant_junctions.tsv"), "w") as out:
                out.write(junctions)
            if retention is not None:
                with open(os.path.join(folder, "variant_retention.tsv"), "w") as out:
                    out.write(retention)
            printed = io.StringIO()
            return ds.score_cohort(truth, folder, 0.05, printed), printed.getvalue()

    def test_found_needs_its_own_event_of_its_class_at_q(self):
        junctions = table(JUNCTION_HEADER,
                          ("chr1", 201, "G", "A", 150, 299, "+", 0.001, 0.01),    # its junction: found
                          ("chr1", 201, "G", "A", 160, 299, "+", 0.001, 0.01),    # another: a false row
                          ("chr1", 1299, "A", "C", 1200, 1499, "+", 0.01, 0.2),   # its junction, q too high
                          ("chr1", 2201, "G", "T", 2200, 2399, "-", 0.001, 0.01),  # retention has no junction
                          ("chr2", 500, "C", "T", 400, 700, "+", 0.002, 0.02),    # neutral: false
                          ("chr3", 5, "A", "G", 1, 300, "+", 0.001, 0.01))        # not planted: false
        scores, printed = self.score(junctions)
        mw = scores["Mann-Whitney"]
        self.assertEqual(mw.recall("cryptic_donor"), (1, 1))
        self.assertEqual(mw.recall("exon_skipping"), (0, 1))
        self.assertEqual(mw.recall("intron_retention"), (0, 1))
        # Discovered: the donor, the retention variant (a wrong row), the
        # neutral one and the unplanted one; the last two are false.
        self.assertEqual(mw.false_discovery(), (2, 4))
        self.assertEqual((mw.significant_rows, mw.false_rows), (5, 4))
        self.assertIn("variant_retention.tsv: absent, finds nothing", printed)
        self.assertIn("depth-aware: no depth_p_value column", printed)
        self.assertNotIn("depth-aware", scores)

    def test_retention_matches_either_end_of_its_intron(self):
        junctions = table(JUNCTION_HEADER)
        for site, found in ((2201, 1), (2399, 1), (2200, 0), (2400, 0)):
            retention = table(RETENTION_HEADER, ("chr1", 2201, "G", "T", "acceptor", site, "-", 0.001, 0.01))
            scores, _ = self.score(junctions, retention)
            self.assertEqual(scores["Mann-Whitney"].recall("intron_retention"), (found, 1), site)

    def test_false_discoveries_by_table_and_in_any(self):
        junctions = table(JUNCTION_HEADER,
                          ("chr1", 201, "G", "A", 150, 299, "+", 0.001, 0.01),
                          ("chr2", 500, "C", "T", 400, 700, "+", 0.002, 0.02))
        retention = table(RETENTION_HEADER,
                          ("chr2", 500, "C", "T", "donor", 501, "+", 0.001, 0.01),
                          ("chr2", 900, "C", "G", "donor", 899, "-", 0.001, 0.01),
                          ("chr1", 2201, "G", "T", "acceptor", 2201, "-", 0.3, 0.3))
        mw = self.score(junctions, retention)[0]["Mann-Whitney"]
        self.assertEqual(mw.false_discovery("variant_junctions.tsv"), (1, 2))
        self.assertEqual(mw.false_discovery("variant_retention.tsv"), (2, 2))
        # One neutral variant in both tables counts once.
        self.assertEqual(mw.false_discovery(), (2, 3))
        self.assertEqual(sorted(mw.neutral_p["variant_retention.tsv"]), [0.001, 0.001])

    def test_tests_are_scored_side_by_side(self):
        header = JUNCTION_HEADER + "\tdepth_p_value\tdepth_q_value"
        junctions = table(header,
                          ("chr1", 201, "G", "A", 150, 299, "+", 0.001, 0.01, 0.3, 0.4),
                          ("chr1", 1299, "A", "C", 1200, 1499, "+", 0.01, 0.2, 0.001, 0.004),
                          ("chr2", 900, "C", "G", 800, 1000, "-", 0.001, 0.01, "NA", "NA"))
        scores, printed = self.score(junctions)
        mw, depth = scores["Mann-Whitney"], scores["depth-aware"]
        self.assertEqual((mw.recall("cryptic_donor"), mw.recall("exon_skipping")), ((1, 1), (0, 1)))
        self.assertEqual((depth.recall("cryptic_donor"), depth.recall("exon_skipping")), ((0, 1), (1, 1)))
        self.assertEqual(mw.false_discovery(), (1, 2))
        self.assertEqual(depth.false_discovery(), (0, 1))
        # An NA p-value is no p-value.
        self.assertEqual(depth.neutral_p["variant_junctions.tsv"], [])
        self.assertIn("== summary ==", printed)

    def test_a_header_alone_names_the_test(self):
        retention = table(RETENTION_HEADER + "\tdepth_p_value\tdepth_q_value")
        junctions = table(JUNCTION_HEADER, ("chr1", 201, "G", "A", 150, 299, "+", 0.001, 0.01))
        scores, printed = self.score(junctions, retention)
        self.assertEqual(scores["depth-aware"].recall("cryptic_donor"), (0, 1))
        self.assertEqual(scores["depth-aware"].false_discovery(), (0, 0))
        self.assertIn("false-discovery proportion NA", printed)

    def test_inflation_of_hand_picked_p_values(self):
        # chi-square(1) quantiles of these upper tails: 0, 1 and 4; the
        # median 1 over 0.45494.
        self.assertAlmostEqual(ds.inflation([1.0, 0.31731050786291415, 0.04550026389635842]),
                               1 / 0.454936423119572, places=6)
        self.assertAlmostEqual(ds.inflation([0.5, 0.5]), 1.0, places=6)
        self.assertIsNone(ds.inflation([]))
        self.assertGreater(ds.inflation([1e-300, 1e-300, 0.5]), 1.0)

    def test_calibration_and_variant_level_figures(self):
        # Neutral rows only: the retention variant's row is left out.
        junctions = table(JUNCTION_HEADER,
                          ("chr2", 500, "C", "T", 400, 700, "+", 0.0005, 0.01),
                          ("chr2", 900, "C", "G", 800, 1000, "-", 0.02, 0.2),
                          ("chr2", 900, "C", "G", 810, 1000, "-", 0.5, 0.6),
                          ("chr2", 900, "C", "G", 820, 1000, "-", "NA", "NA"),
                          ("chr1", 2201, "G", "T", 2200, 2399, "-", 0.001, 0.01))
        hits_header = "chrom\tpos\tref\talt\tp_value\tq_value"
        hits = table(hits_header, ("chr1", 201, "G", "A", 0.001, 0.01), ("chr2", 500, "C", "T", 0.002, 0.02),
                     ("chr1", 1299, "A", "C", 0.3, 0.4))
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "variant_hits.tsv"), "w") as out:
                out.write(hits)
            truth = os.path.join(folder, "truth.tsv")
            with open(truth, "w") as out:
                out.write(TRUTH)
            with open(os.path.join(folder, "variant_junctions.tsv"), "w") as out:
                out.write(junctions)
            # The skipping variant's carriers: 4 + 2 + 0 expected reads of
            # the skipping junction, under the evidence threshold.
            with open(os.path.join(folder, "carriers.tsv"), "w") as out:
                out.write("chrom\tpos\tsample\tallele_fraction\taltered_fraction\tjunction_depth\n"
                          "chr1\t1299\tS1\t0.5\t0.2\t20\nchr1\t1299\tS2\t0.5\t0.2\t10\n"
                          "chr1\t1299\tS3\t0.5\t0.0\t50\n")
            printed = io.StringIO()
            ds.score_cohort(truth, folder, 0.05, printed)
        lines = {tuple(line.split()[1:3]): line.split()[3:] for line in printed.getvalue().splitlines()
                 if line.startswith("calibration ") and "rows" not in line}
        # Three p-values (0.0005, 0.02, 0.5): chi-square(1) quantiles 12.1,
        # 5.412 and 0.455; the median 5.412 over 0.4549 is 11.896; two of
        # three below 0.05, one below 0.01 and 0.001; one q-value <= 0.05.
        self.assertEqual(lines[("junctions", "Mann-Whitney")], ["3", "11.896", "0.6667", "0.3333", "0.3333", "1"])
        self.assertEqual(lines[("hits", "variant_hits")], ["1", "20.991", "1.0000", "1.0000", "0.0000", "1"])
        self.assertIn("variants called 2, neutral 1, variant-level false-discovery proportion 0.500",
                      printed.getvalue())
        self.assertIn("recall cryptic_donor 1/1", printed.getvalue())
        self.assertIn("recall exon_skipping 0/1; effect>=0.3 & carriers>=3 0/1; and >=10 expected altered reads -",
                      printed.getvalue())

    def test_strata_edges(self):
        cases = [(ds.EFFECT_STRATA, 0.5, ">=0.5"), (ds.EFFECT_STRATA, 0.2, "0.2-0.5"),
                 (ds.EFFECT_STRATA, 0.1999, "<0.2"), (ds.CARRIER_STRATA, 1, "1"),
                 (ds.CARRIER_STRATA, 3, "2-3"), (ds.CARRIER_STRATA, 4, "4+"), (ds.CARRIER_STRATA, 11, "4+")]
        for strata, value, name in cases:
            self.assertEqual(ds.stratum(value, strata), name, value)


if __name__ == "__main__":
    unittest.main()
