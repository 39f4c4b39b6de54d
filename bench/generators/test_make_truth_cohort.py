"""The truth cohort's geometry: where its variants lie and which junctions they
create, checked on a cohort built in memory (no reads, no files).

run: /usr/bin/python3 -m unittest discover -s bench/generators -p 'test_*.py'
"""
import argparse
import unittest

import numpy as np

import make_truth_cohort as tc


def splice_distance(exons, pos):
    """('exonic' | 'intronic', distance) of pos from the nearest exon
    boundary that is a splice site, or None outside the transcript."""
    if pos < exons[0][0] or pos > exons[-1][1]:
        return None
    for k, (start, end) in enumerate(exons):
        if start <= pos <= end:
            sites = ([pos - start] if k > 0 else []) + ([end - pos] if k < len(exons) - 1 else [])
            return "exonic", min(sites) if sites else None
    for (_, left_end), (right_start, _) in zip(exons, exons[1:]):
        if left_end < pos < right_start:
            return "intronic", min(pos - left_end, right_start - pos)


def exon_window(exons, k):
    """The exons around exon k, as the cis-splice-effects window spans them."""
    return exons[max(k - 1, 0)][0], exons[min(k + 1, len(exons) - 1)][1]


def range_index(ranges, value, inclusive):
    return next(i for i, (low, high) in enumerate(ranges)
                if low <= value and (value <= high if inclusive else value < high))


class GeometryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.genes, cls.variants, cls.lengths = tc.build_cohort(np.random.default_rng(7), 30, 18)

    def test_every_variant_lies_in_a_splice_region(self):
        for v in self.variants:
            kind, distance = splice_distance(v.gene.exons, v.pos)
            limit = 3 if kind == "exonic" else 2
            self.assertTrue(distance is not None and distance <= limit and (kind == "exonic" or distance >= 1),
                            (v.klass, v.pos, kind, distance))

    def test_site_is_the_intron_base_next_to_the_variants_boundary(self):
        for v in self.variants:
            left_end, right_start = v.gene.intron(v.intron)
            self.assertIn(v.site_position, (left_end + 1, right_start - 1))
            self.assertLessEqual(abs(v.pos - v.site_position), 4)
            donor_at_left = v.gene.strand == "+"
            at_left = v.site_position == left_end + 1
            self.assertEqual(v.site_type == "donor", at_left == donor_at_left, (v.klass, v.gene.strand))

    def test_created_junctions_move_the_right_end_and_stay_in_the_window(self):
        for v in self.variants:
            exons = v.gene.exons
            if v.klass == "neutral":
                self.assertIsNone(v.junction)
                continue
            left_end, right_start = v.junction
            canonical = v.gene.intron(v.intron)
            if v.klass == "intron_retention":
                self.assertEqual(v.junction, canonical)
            elif v.klass == "exon_skipping":
                k = [i for i, (s, e) in enumerate(exons) if left_end < s and e < right_start]
                self.assertEqual(len(k), 1)
                self.assertEqual((left_end, right_start), (exons[k[0] - 1][1], exons[k[0] + 1][0]))
            else:
                moved_left = left_end != canonical[0]
                self.assertNotEqual(moved_left, right_start != canonical[1])
                donor_at_left = v.gene.strand == "+"
                self.assertEqual(moved_left == donor_at_left, v.klass == "cryptic_donor")
                self.assertTrue(10 <= abs(left_end - canonical[0]) + abs(right_start - canonical[1]) <= 80)
            # The exon whose boundary holds the variant, and its window.
            k = v.intron if v.site_position == canonical[0] + 1 else v.intron + 1
            window_start, window_end = exon_window(exons, k)
            # In the window as cis-splice-effects compares it: the 0-based
            # intron start and exclusive end against the GTF numbers.
            self.assertTrue(window_start <= left_end and right_start - 1 <= window_end, v.klass)

    def test_strata_are_filled_evenly_and_neutral_carrier_counts_mirror_planted(self):
        planted = [v for v in self.variants if v.klass != "neutral"]
        neutral = [v for v in self.variants if v.klass == "neutral"]
        self.assertEqual(sorted(len(v.carriers) for v in planted), sorted(len(v.carriers) for v in neutral))
        for klass in tc.PLANTED_CLASSES:
            mine = [v for v in planted if v.klass == klass]
            cells = {(range_index(tc.CARRIER_RANGES, len(v.carriers), inclusive=True),
                      range_index(tc.EFFECT_RANGES, v.effect, inclusive=False)) for v in mine}
            self.assertEqual(len(mine), 18)
            self.assertEqual(len(cells), 9, klass)

    def test_one_variant_per_gene_and_genes_do_not_overlap(self):
        self.assertEqual(len({id(v.gene) for v in self.variants}), len(self.variants))
        for chrom in self.lengths:
            spans = sorted((g.exons[0][0], g.exons[-1][1]) for g in self.genes if g.chrom == chrom)
            for (_, end), (start, _) in zip(spans, spans[1:]):
                self.assertLess(end, start)
            self.assertLess(spans[-1][1], self.lengths[chrom])



class ConfounderTest(unittest.TestCase):
    """The switches of cohorts like real ones, on cohorts built in memory."""

    def build(self, null=False, batch_two=None):
        return tc.build_cohort(np.random.default_rng(7), 200, 18, null, batch_two)

    def test_null_plants_nothing_and_keeps_the_layout(self):
        genes, variants, _ = self.build()
        null_genes, null_variants, _ = self.build(null=True)
        self.assertEqual({v.klass for v in null_variants}, {"neutral"})
        self.assertEqual({v.effect for v in null_variants}, {0.0})
        self.assertEqual(sorted(len(v.carriers) for v in variants), sorted(len(v.carriers) for v in null_variants))
        self.assertEqual(len(genes), len(null_genes))

    def test_batches_put_most_carriers_of_shared_variants_in_the_second(self):
        batch_two = np.arange(200) % 2 == 1
        _, variants, _ = self.build(batch_two=batch_two)
        shared = [s for v in variants if len(v.carriers) > 1 for s in v.carriers]
        share = np.mean(batch_two[shared])
        self.assertTrue(0.72 < share < 0.88, share)

    def test_switches_act_on_genes_libraries_and_carriers(self):
        genes, variants, _ = self.build()
        expression = [g.expression for g in genes]
        libraries = np.ones(200)
        switches = argparse.Namespace(sample_retention=True, hot_genes=True, deep_sample=True, grid_regimes=False)
        batch_two = np.arange(200) < 100
        noise, retention = tc.add_confounders(np.random.default_rng(3), switches, genes, variants, libraries,
                                              batch_two)
        hot = [g for g in genes if g.hot]
        self.assertEqual(len(hot), int(tc.HOT_SHARE * len(genes)))
        self.assertTrue(all(g.expression == tc.HOT_FOLD * e for g, e in zip(genes, expression) if g.hot))
        self.assertEqual((libraries[0], libraries[1]), (tc.DEEP_FOLD, 1.0))
        carried = np.mean([0 in v.carriers for v in variants])
        self.assertTrue(0.12 < carried < 0.3, carried)
        self.assertTrue(all(v.carriers == sorted(v.carriers) for v in variants))
        self.assertEqual(set(noise[:100]), {tc.BATCH_NOISE})
        self.assertEqual(set(noise[100:]), {1.0})
        # The batch doubles the sample's own retention level.
        self.assertGreater(np.median(retention[:100]) / np.median(retention[100:]), 1.4)

    def test_grid_regimes_give_each_neutral_variant_a_site_of_one_regime_in_turn(self):
        genes, variants, _ = self.build()
        neutral = [v for v in variants if v.klass == "neutral"]
        # A hot gene keeps its expression: the folds do not compound.
        neutral[3].gene.hot = True
        before = {id(v): (len(v.gene.events), v.gene.expression) for v in neutral}
        switches = argparse.Namespace(sample_retention=False, hot_genes=False, deep_sample=False,
                                      grid_regimes=True)
        tc.add_confounders(np.random.default_rng(3), switches, genes, variants, np.ones(200), None)
        for number, v in enumerate(neutral):
            _, mean, rho, on_share, fold = tc.GRID_REGIMES[number % len(tc.GRID_REGIMES)]
            events, expression = before[id(v)]
            event = v.gene.events[-1]
            self.assertEqual(len(v.gene.events), events + 1)
            self.assertEqual((event.mean, event.on_share, event.competes), (mean, on_share, (v.intron,)))
            self.assertAlmostEqual(1.0 / (1.0 + event.concentration), rho)
            self.assertEqual(v.gene.expression, expression * (1.0 if v.gene.hot else fold))
            # The site moves the variant's own end of its intron.
            left_end, right_start = v.gene.intron(v.intron)
            self.assertEqual(event.left_end == left_end, v.side == "right")

    def test_an_event_present_in_half_the_samples_has_reads_in_about_half(self):
        gene = tc.make_gene(np.random.default_rng(5), "G", "chr1", 1001)
        left_end, right_start = gene.intron(0)
        gene.events.append(tc.Event(left_end, right_start - 30, 0.5, 19.0, False, (0,), on_share=0.5))

        class Spliced:
            def __init__(self):
                self.reads = 0
            def spliced(self, gene, left, right, count):
                if (left, right) == (left_end, right_start - 30):
                    self.reads += count
            def unspliced(self, chrom, starts):
                pass

        with_reads = 0
        for sample in range(400):
            writer = Spliced()
            tc.gene_reads(writer, gene, 50.0, {}, np.random.default_rng(sample))
            with_reads += writer.reads > 0
        self.assertTrue(0.42 < with_reads / 400 < 0.58, with_reads)


if __name__ == "__main__":
    unittest.main()
