"""The cohort plots' numbers against hand calculations: the genomic
inflation, the QQ points, the strip plot's arrays (which the page draws) and
their bins; and names reach the SVG as text only."""
import json
import math
import unittest
import xml.etree.ElementTree as ElementTree

import fixtures  # noqa: F401  (puts the generator on the path)
from review_report import cli, hits, plots

SVG = "{http://www.w3.org/2000/svg}"


class InflationTest(unittest.TestCase):
    def test_lambda(self):
        # p = 0.3173105 and 0.0455003 are the upper tails of chi2_1 at 1 and 4
        # (|z| = 1 and 2); p = 1 gives 0 and p = 0.5 the median itself.
        median = 0.4549364231
        cases = [("odd count: the middle p's quantile", [0.05, 0.5, 0.0001], 3.8414588 / median),
                 ("even count: the two middle quantiles' mean", [1, 0.3173105, 0.0455003, 0.5],
                  (median + 1.0) / 2 / median),
                 ("uniform p-values give about 1", [(i + 0.5) / 999 for i in range(999)], 1.0)]
        for name, values, expected in cases:
            with self.subTest(name):
                self.assertAlmostEqual(plots.inflation(values), expected, places=4)
        self.assertIsNone(plots.inflation([]))
        # p = 0 (a p-value below what the table prints) is taken as tiny,
        # not as an error.
        self.assertTrue(1000 < plots.inflation([0, 0, 0.5]) < math.inf)

    def test_qq_points(self):
        # Two p-values: the larger expected at 0.75, the smaller at 0.25.
        points = plots.qq_points([0.01, 0.5])
        expected = [(-math.log10(0.75), -math.log10(0.5)), (-math.log10(0.25), 2.0)]
        for got, want in zip(points, expected):
            self.assertAlmostEqual(got[0], want[0], places=9)
            self.assertAlmostEqual(got[1], want[1], places=9)
        self.assertEqual(len(points), 2)

    def test_cohort_summary(self):
        """Each table's lambdas, of the depth-aware and the Mann-Whitney
        p-values, NA and text left out; a table without p-values gets no
        plot."""
        junctions = [{"p_value": "0.5", "depth_p_value": "0.3173105"}, {"p_value": "NA", "depth_p_value": "NA"},
                     {"p_value": "0.3173105", "depth_p_value": "0.0455003"}, {"p_value": "1", "depth_p_value": "1"}]
        qq = cli.qq_plots(junctions, [])
        self.assertEqual(len(qq["plots"]), 1)
        # depth-aware: quantiles 0, 1, 4 -> median 1 -> 2.198; Mann-Whitney:
        # 0.4549, 1, 0 -> 0.4549 -> 1.
        self.assertEqual(qq["summary"], "junction λ depth-aware 2.2, λ Mann-Whitney 1")
        svg = ElementTree.fromstring(qq["plots"][0])
        series = svg.findall(SVG + "g[@class='qq-series']")
        self.assertEqual([(g.get("data-name"), g.get("data-points")) for g in series],
                         [("depth-aware", "3"), ("Mann-Whitney", "3")])
        self.assertIsNone(cli.qq_plots([{"p_value": "NA", "depth_p_value": "NA"}], []))

    def test_title_and_legend_clear_of_the_points(self):
        values = [(i + 0.5) / 200 for i in range(200)] + [1e-9]
        svg = ElementTree.fromstring(plots.qq_plot("QQ plot of the rows",
                                                   [("depth-aware", "#000", False, values),
                                                    ("Mann-Whitney", "#111", True, values)]))
        title = svg.find(SVG + "text[@class='qq-title']")
        self.assertEqual(title.text, "QQ plot of the rows")
        lowest = max(float(c.get("cy")) for c in svg.iter(SVG + "circle"))
        highest = min(float(c.get("cy")) for c in svg.iter(SVG + "circle"))
        legends = [float(t.get("y")) for t in svg.findall(SVG + "text[@class='qq-lambda']")]
        self.assertEqual(len(legends), 2)
        self.assertTrue(all(y > lowest + 10 for y in legends) and float(title.get("y")) < highest - 2,
                        (legends, lowest, highest))
        self.assertLessEqual(max(legends), float(svg.get("height")))

    def test_many_points_stay_few(self):
        """Points on the same pixel are drawn once: 100 000 p-values make a
        plot of a few hundred dots."""
        values = [(i + 0.5) / 100000 for i in range(100000)]
        svg = plots.qq_plot("qq", [("depth-aware", "#000", False, values)])
        self.assertLess(svg.count("<circle"), 1000)
        self.assertIn('data-points="100000"', svg)


class StripPlotTest(unittest.TestCase):
    def test_compact_arrays(self):
        """Per group the samples with reads as [name index, reads,
        denominator], one list of names for the page, the samples without
        reads counted only."""
        hit = hits.Hit("splice", "s1", "chr1", 5, "A", "G", usage=[
            ("carrier", "s1", 9, 36), ("carrier", "<b>s2</b>", 1, 9), ("non-carrier", "s3", 0, 4),
            ("non-carrier", "s4", 0, 0)])
        names = {"s3": 0}
        self.assertEqual(plots.strip_data(hit, names), {"ratio": "usage", "deepest": 36, "groups": [
            {"role": "carrier", "samples": 2, "without": 0, "dots": [[1, 9, 36], [2, 1, 9]]},
            {"role": "non-carrier", "samples": 2, "without": 1, "dots": [[0, 0, 4]]}]})
        self.assertEqual(list(names), ["s3", "s1", "<b>s2</b>"])
        retention = hits.Hit("retention", "s1", "chr1", 5, "A", "G", usage=hit.usage)
        self.assertEqual(plots.strip_data(retention, names)["ratio"], "retention")
        self.assertIsNone(plots.strip_data(hits.Hit("splice", "s1", "chr1", 5, "A", "G"), names))

    def test_data_of_a_plot_stay_small_at_ten_thousand_samples(self):
        """50 carriers and 9,950 non-carriers, every one with reads: the
        plot's data stay a few kilobytes (the page grew with the samples
        when it drew every sample of every plot)."""
        usage = [("carrier", "sample%05d" % n, 3 + n % 11, 20 + n % 17) for n in range(50)]
        usage += [("non-carrier", "sample%05d" % n, n % 4, 10 + n % 31) for n in range(50, 10000)]
        names = {}
        size = len(json.dumps(plots.strip_data(hits.Hit("splice", "s", "chr1", 5, "A", "G", usage=usage), names),
                              separators=(",", ":")))
        self.assertLess(size, 20000, size)
        self.assertEqual(len(names), 50)

    def test_many_samples_binned(self):
        """Past MAX_DOTS samples with reads a group's dots are bins of ratio
        and depth whose counts and sums add up to the samples'."""
        usage = [("carrier", "c%d" % n, n % 3, 4) for n in range(20)]
        usage += [("non-carrier", "n%d" % n, n % 7, 6 + n % 40) for n in range(plots.MAX_DOTS + 1)]
        names = {}
        carriers, others = plots.strip_data(hits.Hit("splice", "c0", "chr1", 5, "A", "G", usage=usage), names)["groups"]
        self.assertEqual(len(carriers["dots"]), 20)
        self.assertNotIn("dots", others)
        bins = others["bins"]
        self.assertEqual(sum(b[2] for b in bins), plots.MAX_DOTS + 1)
        self.assertEqual(sum(b[3] for b in bins), sum(u[2] for u in usage[20:]))
        self.assertEqual(sum(b[4] for b in bins), sum(u[3] for u in usage[20:]))
        self.assertTrue(all(0 <= b[0] <= plots.RATIO_BINS and 0 <= b[1] < plots.DEPTH_CLASSES for b in bins))
        self.assertEqual(len(names), 20)   # binned samples need no name


if __name__ == "__main__":
    unittest.main()
