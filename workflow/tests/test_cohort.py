"""Cohort steps on small hand-made per-sample files."""
import dataclasses
import gzip
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))

from cohort import association, cohort_matrix, commands, depth, introns, matrix, normals  # noqa: E402
from cohort.sheet import SheetError  # noqa: E402
from cohort.tables import InputError  # noqa: E402

ANNOTATED_HEADER = ("chrom\tstart\tend\tname\tscore\tstrand\tsplice_site\tacceptors_skipped\texons_skipped\t"
                    "donors_skipped\tanchor\tknown_donor\tknown_acceptor\tknown_junction\tgenes\ttranscripts")
# The reference lists chr2 before chr10 before chr1: the cohort tables follow
# it, not the names' byte order.
BUILD = os.environ.get("QUILLMAR_BUILD", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build"))
FAI = "chr2\t5000\t6\t60\t61\nchr10\t5000\t5100\t60\t61\nchr1\t5000\t10200\t60\t61\n"


def annotated_table(rows):
    """rows: (chrom, intron_start, intron_end, strand, reads, anchor, genes);
    written as `junctions annotate` writes them (end one past the intron)."""
    lines = [ANNOTATED_HEADER]
    for i, (chrom, start, end, strand, reads, anchor, genes) in enumerate(rows, 1):
        lines.append("\t".join([chrom, str(start), str(end + 1), "JUNC%08d" % i, str(reads), strand, "GT-AG",
                                "0", "0", "0", anchor, "0", "0", "0", genes, "NA"]))
    return "\n".join(lines) + "\n"


def cis_table(rows):
    """rows: (chrom, intron_start, intron_end, strand, anchor, genes, variant_info)."""
    lines = [ANNOTATED_HEADER + "\tvariant_info"]
    for chrom, start, end, strand, anchor, genes, info in rows:
        lines.append("\t".join([chrom, str(start), str(end + 1), "JUNC00000001", "1", strand, "GT-AG",
                                "0", "0", "0", anchor, "0", "0", "0", genes, "NA", info]))
    return "\n".join(lines) + "\n"


def vcf(records):
    lines = ["##fileformat=VCFv4.2", "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"]
    lines += ["%s\t%d\t.\t%s\t%s\t50\tPASS\t." % record for record in records]
    return "\n".join(lines) + "\n"


class CohortFiles:
    """Per-sample files in a temporary directory, run through the steps."""

    def __init__(self, directory):
        self.dir = directory
        self.fai = self.write("genome.fa.fai", FAI)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as out:
            out.write(text)
        return path

    def matrix(self, junctions_of):
        """junctions_of: {sample: annotated rows}, in sheet order."""
        tables = []
        for sample, rows in junctions_of.items():
            annotated = self.write(sample + ".annotated.tsv", annotated_table(rows))
            tables.append(os.path.join(self.dir, sample + ".introns.tsv"))
            introns.write_intron_table(annotated, self.fai, tables[-1])
        path = os.path.join(self.dir, "junction_counts.tsv.gz")
        matrix.write_matrix(list(junctions_of), tables, self.fai, path)
        return path

    def sparse_matrix(self, junctions_of):
        """The same cohort as matrix() gives, as `junctions merge` writes its
        sparse form; the path of its Matrix Market file."""
        self.matrix(junctions_of)
        out = os.path.join(self.dir, "sparse")
        inputs = [word for sample in junctions_of for word in (sample, os.path.join(self.dir, sample + ".introns.tsv"))]
        subprocess.run([os.path.join(BUILD, "quillmar"), "junctions", "merge", "-o", out, self.fai] + inputs,
                       check=True, capture_output=True)
        return os.path.join(out, "junction_counts.mtx.gz")

    def association(self, junctions_of, reported_of, variants_of, normals=(), sparse=False):
        """reported_of: {sample: cis rows}; variants_of: {sample: VCF records}
        (the samples with a variants file); normals: BED12 texts; sparse:
        the association reads the sparse matrix instead of the dense one."""
        samples = [(sample, self.write(sample + ".cis.tsv", cis_table(reported_of.get(sample, []))),
                    self.write(sample + ".vcf", vcf(records))) for sample, records in variants_of.items()]
        panel = [self.write("normal%d.bed" % i, text) for i, text in enumerate(normals)]
        source = self.sparse_matrix(junctions_of) if sparse else self.matrix(junctions_of)
        return association.association_rows(samples, source, self.fai, panel)


def read_gz_lines(path):
    with gzip.open(path, "rt") as table:
        return [line.rstrip("\n").split("\t") for line in table]


class MatrixTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.files = CohortFiles(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_rows_keys_order_and_zero_filling(self):
        path = self.files.matrix({
            "A": [("chr1", 100, 200, "+", 5, "DA", "G1"), ("chr2", 300, 400, "-", 2, "N", "NA"),
                  ("chr1", 90, 200, "+", 1, "A", "G1")],
            "B": [("chr10", 10, 80, "+", 7, "D", "G2"), ("chr1", 100, 200, "+", 3, "DA", "G1"),
                  ("chr1", 100, 200, "-", 4, "N", "NA")],
            "C": [],
        })
        rows = read_gz_lines(path)
        self.assertEqual(rows[0], ["#chrom", "intron_start", "intron_end", "strand", "splice_site",
                                   "acceptors_skipped", "exons_skipped", "donors_skipped", "anchor",
                                   "known_donor", "known_acceptor", "known_junction", "genes", "transcripts",
                                   "A", "B", "C"])
        keys_and_counts = [row[:4] + [row[8]] + row[-3:] for row in rows[1:]]
        self.assertEqual(keys_and_counts, [
            ["chr2", "300", "400", "-", "N", "2", "0", "0"],
            ["chr10", "10", "80", "+", "D", "0", "7", "0"],
            ["chr1", "90", "200", "+", "A", "1", "0", "0"],
            ["chr1", "100", "200", "+", "DA", "5", "3", "0"],
            ["chr1", "100", "200", "-", "N", "0", "4", "0"],
        ])

    def test_region_query_through_the_index(self):
        path = self.files.matrix({"A": [("chr1", 100, 200, "+", 5, "DA", "G1"),
                                        ("chr1", 1000, 1200, "+", 2, "N", "NA"),
                                        ("chr2", 100, 200, "+", 1, "N", "NA")]})
        found = subprocess.run(["tabix", path, "chr1:150-300"], check=True, capture_output=True, text=True).stdout
        self.assertEqual([line.split("\t")[:3] for line in found.splitlines()], [["chr1", "100", "200"]])
        # The header is the index's header line, not a row.
        header = subprocess.run(["tabix", "-H", path], check=True, capture_output=True, text=True).stdout
        self.assertEqual(header.split("\t")[:4], ["#chrom", "intron_start", "intron_end", "strand"])

    def test_bad_inputs(self):
        cases = [
            ("intron twice in one sample", annotated_table([("chr1", 1, 100, "+", 1, "N", "NA")] * 2), "listed twice"),
            ("missing score column", "chrom\tstart\tend\tname\tstrand\nchr1\t1\t101\tJ\t+\n", "missing column(s) score"),
            ("short line", ANNOTATED_HEADER + "\nchr1\t1\t101\n", "3 columns, the header has 16"),
            ("empty file", "", "empty file"),
            ("chromosome not in the reference", annotated_table([("chrUn", 1, 100, "+", 1, "N", "NA")]),
             "chromosome chrUn is not in the reference index"),
            ("end not past start", ANNOTATED_HEADER + "\nchr1\t100\t100\tJ\t1\t+" + "\tx" * 10 + "\n",
             "end 100 is not past start 100"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                path = self.files.write("bad.tsv", text)
                with self.assertRaises(InputError) as raised:
                    introns.write_intron_table(path, self.files.fai, path + ".out")
                self.assertIn(message, str(raised.exception))

    def test_bad_intron_tables(self):
        header = "chrom\tintron_start\tintron_end\tstrand\treads\tgenes\n"
        cases = [
            ("out of order", header + "chr1\t200\t300\t+\t1\tNA\nchr1\t100\t300\t+\t1\tNA\n", "out of order"),
            ("repeated", header + "chr1\t100\t300\t+\t1\tNA\n" * 2, "out of order or repeated"),
            ("read count", header + "chr1\t100\t300\t+\t1.5\tNA\n", "read count '1.5' is not a whole number"),
            ("not an intron table", ANNOTATED_HEADER + "\n", "not an intron table"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                table = self.files.write("bad.introns.tsv", text)
                with self.assertRaises(InputError) as raised:
                    matrix.write_matrix(["A"], [table], self.files.fai, os.path.join(self.tmp.name, "m.tsv.gz"))
                self.assertIn(message, str(raised.exception))
                self.assertEqual([n for n in os.listdir(self.tmp.name) if n.startswith("m.tsv.gz")], [])


class AssociationTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.files = CohortFiles(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_usage_counts_junctions_sharing_either_end_on_the_same_strand(self):
        # J = chr1 100-200 +: 6 reads; 2 share its start, 4 its end; the
        # minus-strand copy and the junction touching neither end do not count.
        # C has no read at either end, so no usage: A's 0.5 against B's 0
        # alone, the larger of two, p = 1/2.
        junctions = {"A": [("chr1", 100, 200, "+", 6, "A", "G1"), ("chr1", 100, 300, "+", 2, "DA", "G1"),
                           ("chr1", 50, 200, "+", 4, "DA", "G1"), ("chr1", 100, 200, "-", 10, "N", "NA"),
                           ("chr1", 150, 250, "+", 9, "N", "NA")],
                     "B": [("chr1", 50, 200, "+", 8, "DA", "G1")],
                     "C": []}
        rows = self.files.association(
            junctions, {"A": [("chr1", 100, 200, "+", "A", "G1", "chr1:149-150")]},
            {"A": [("chr1", 150, "C", "T")], "B": [], "C": [("chr1", 150, "C", "G")]})
        self.assertEqual([row[:17] for row in rows],
                         [["chr1", "150", "C", "T", "100", "200", "+", "A", "G1", "1", "2", "6", "0.5", "0",
                           "0", "0.5", "0.5"]])
        # The depth test sees A's 6 of 12 against B's 0 of 8; C, with no read
        # at either end, takes no part. Pooled usages 0.5 and 0. Too few
        # novel junctions to describe the cohort: the weak background, with
        # the outlier share of three samples.
        weak = dataclasses.replace(depth.WEAK_BACKGROUND, outlier_share=depth.OUTLIER_RATE / 3)
        expected = depth.depth_test([6], [12], [0, 0], [8, 0], weak)
        self.assertEqual(rows[0][17:], ["0.5", association.number(expected.p_value),
                                        association.number(expected.p_value), "NA"])

    def test_rows_without_a_sound_denominator_have_no_depth_p_value(self):
        # J1 (anchor N) shares no end with another junction; J2 (anchor D)
        # does in no sample either: usage 1 wherever each is seen. J3 shares
        # its start with a junction in B: a real denominator.
        junctions = {"A": [("chr1", 100, 200, "+", 5, "N", "NA"), ("chr1", 400, 500, "+", 4, "D", "G1"),
                           ("chr1", 700, 800, "+", 3, "D", "G1")],
                     "B": [("chr1", 100, 200, "+", 1, "N", "NA"), ("chr1", 400, 500, "+", 2, "D", "G1"),
                           ("chr1", 700, 900, "+", 6, "DA", "G1")]}
        reported = {"A": [("chr1", 100, 200, "+", "N", "NA", "chr1:149-150"),
                          ("chr1", 400, 500, "+", "D", "G1", "chr1:449-450"),
                          ("chr1", 700, 800, "+", "D", "G1", "chr1:749-750")]}
        variants = {"A": [("chr1", 150, "C", "T"), ("chr1", 450, "G", "A"), ("chr1", 750, "A", "C")], "B": []}
        rows = {row[1]: row for row in self.files.association(junctions, reported, variants)}
        for pos in ("150", "450"):
            self.assertEqual(rows[pos][18:20], ["NA", "NA"], pos)
            # Both at usage 1: the rank test's tie, p 1; delta 1 - 1.
            self.assertEqual(rows[pos][15], "1")
            self.assertEqual(rows[pos][17], "0")
        self.assertNotEqual(rows["750"][18], "NA")

    def test_p_values_q_values_and_order(self):
        # Usages: J1 in S1..S5 = 0.8, 0.5 (carriers) and 0.1, 0.2, 0.3: U = 6 of
        # 6, exact p = 1 / C(5, 2) = 0.1. J2 is seen by one carrier only and
        # no sample lacks the variant: p and q NA, sorted last.
        def j1(reads):
            return [("chr1", 100, 200, "+", reads, "A", "G1"), ("chr1", 100, 300, "+", 10 - reads, "DA", "G1")]
        junctions = {"S1": j1(8), "S2": j1(5), "S3": j1(1), "S4": j1(2), "S5": j1(3),
                     "S6": [("chr2", 10, 90, "-", 3, "N", "NA")]}
        variants = {name: [("chr1", 150, "C", "T")] if name in ("S1", "S2") else [("chr1", 150, "C", "A")]
                    for name in ("S1", "S2", "S3", "S4", "S5")}
        rows = self.files.association(
            junctions, {"S1": [("chr1", 100, 200, "+", "A", "G1", "chr1:149-150")]}, variants)
        self.assertEqual([row[1:4] + row[9:17] + [row[17]] for row in rows],
                         [["150", "C", "T", "2", "3", "13", "0.65", "0.2", "3", "0.1", "0.1", "0.45"]])
        only = self.files.association(
            {"S6": junctions["S6"]}, {"S6": [("chr2", 10, 90, "-", "N", "NA", "chr2:49-50")]},
            {"S6": [("chr2", 50, "G", "T,C")]})
        self.assertEqual([row[:4] + row[9:] for row in only],
                         [["chr2", "50", "G", "C", "1", "0", "3", "1", "NA", "0", "NA", "NA", "NA", "NA", "NA", "NA"],
                          ["chr2", "50", "G", "T", "1", "0", "3", "1", "NA", "0", "NA", "NA", "NA", "NA", "NA", "NA"]])

    def test_rows_ranked_by_the_depth_test_before_mann_whitney(self):
        # chr1:150 (J1): the lone carrier S1 has one read of one, usage 1,
        # above eleven non-carriers at 0 of 40: the rank test's exact p-value
        # is 1 / 12 (one of twelve samples could hold the top rank). For
        # the depth test the row exists because that read exists, and it is
        # the only outcome of one read that does: P(>= observed) = 1.
        # chr2:50 (J2): carriers S1 and S2 with 60 and 50
        # of 100 and two non-carriers at 1 of 2 above eight at 0 of 100:
        # midranks 4.5 (eight), 10 (three at 0.5) and 12; of C(12, 2) = 66
        # pairs only the top one with one of the three reach 22: p = 3 / 66.
        # The reads make J2 first.
        def row(chrom, start, reads, others):
            return [(chrom, start, start + 100, "+", reads, "A", "G1"), (chrom, start, start + 300, "+", others, "DA", "G1")]
        junctions = {"S1": row("chr1", 100, 1, 0) + row("chr2", 10, 60, 40),
                     "S2": row("chr1", 100, 0, 40) + row("chr2", 10, 50, 50)}
        junctions.update({"S%d" % i: row("chr1", 100, 0, 40) + row("chr2", 10, 1 if i < 5 else 0, 1 if i < 5 else 100)
                          for i in range(3, 13)})
        variants = {name: [("chr2", 50, "G", "A")] for name in ("S1", "S2")}
        variants["S1"].append(("chr1", 150, "C", "T"))
        variants.update({name: [] for name in junctions if name not in variants})
        reported = {"S1": [("chr1", 100, 200, "+", "A", "G1", "chr1:149-150"),
                           ("chr2", 10, 110, "+", "A", "G1", "chr2:49-50")]}
        rows = self.files.association(junctions, reported, variants)
        self.assertEqual([(row[0], row[15], row[18]) for row in rows],
                         [("chr2", "0.0454545", rows[0][18]), ("chr1", "0.0833333", "1")])
        self.assertLess(float(rows[0][18]), 0.1)

    def test_sparse_and_dense_matrices_give_the_same_rows(self):
        # Samples without reads of an intron, a sample without a variants
        # file (S4, a matrix column the association leaves out), junctions
        # sharing either end, and a background of novel junctions.
        junctions = {"S%d" % i: [("chr1", 100, 200, "+", i % 3, "A", "G1"), ("chr1", 100, 300, "+", 4, "DA", "G1"),
                                 ("chr1", 50, 200, "+", 6 - i, "DA", "G1")] +
                     [("chr2", 10 * k, 10 * k + 80, "-", (i * k) % 4, "D", "G2") for k in range(1, 30)]
                     for i in range(1, 7)}
        variants = {name: [("chr1", 150, "C", "T")] if name in ("S1", "S2") else [] for name in junctions if name != "S4"}
        reported = {"S1": [("chr1", 100, 200, "+", "A", "G1", "chr1:149-150")],
                    "S2": [("chr2", 10, 90, "-", "D", "G2", "chr1:149-150")]}
        dense = self.files.association(junctions, reported, variants)
        self.assertEqual(len(dense), 2)
        self.assertEqual(self.files.association(junctions, reported, variants, sparse=True), dense)

    def test_row_reads_sum_the_rows_asked_for(self):
        # Triplets of rows 3, 7 and 9 over four samples, given out of row
        # order (as a dense matrix's may be) and in it; row 9 has no entry.
        triplets = [(7, 0, 2), (3, 1, 5), (7, 3, 1), (3, 0, 4), (7, 1, 6)]
        cases = [("no rows", [], [0, 0, 0, 0]), ("a row without entries", [9], [0, 0, 0, 0]),
                 ("one row", [3], [4, 5, 0, 0]), ("two rows", [3, 7], [6, 11, 0, 1]),
                 ("every row", [9, 7, 3], [6, 11, 0, 1])]
        for order, given in (("row order", sorted(triplets)), ("out of order", triplets)):
            rows, samples, reads = (np.array(column, dtype=np.int32) for column in zip(*given))
            kept = cohort_matrix.RowReads(rows, samples, reads, {3, 7, 9}, 4)
            for name, wanted, expected in cases:
                with self.subTest(order=order, case=name):
                    summed = kept.summed(wanted)
                    self.assertEqual(summed.dtype, np.int64)
                    self.assertEqual(summed.tolist(), expected)

    def test_sparse_matrix_refused_when_cut_or_incomplete(self):
        junctions = {"A": [("chr1", 100, 200, "+", 6, "A", "G1")], "B": [("chr1", 100, 200, "+", 2, "A", "G1")]}
        path = self.files.sparse_matrix(junctions)
        with gzip.open(path, "rt") as matrix:
            text = matrix.read()
        cases = [("entry cut short", text[:-1], "its last entry has no line end"),
                 ("entry missing", text.rsplit("\n", 2)[0] + "\n", "1 entries where its size line promises 2"),
                 ("not Matrix Market", "a b c\n", "not a Matrix Market coordinate integer matrix")]
        for name, damaged, message in cases:
            with self.subTest(name):
                with gzip.open(path, "wt") as matrix:
                    matrix.write(damaged)
                with self.assertRaises(InputError) as raised:
                    association.JunctionUsage(cohort_matrix.open_matrix(path, ["A", "B"]), {("chr1", 100, 200, "+")})
                self.assertIn(message, str(raised.exception))
        os.remove(os.path.join(os.path.dirname(path), "samples.tsv"))
        with self.assertRaises(InputError) as raised:
            cohort_matrix.open_matrix(path, ["A"])
        self.assertIn("the sparse matrix needs", str(raised.exception))

    def test_junctions_in_the_panel_of_normals(self):
        # Normals as junctions extract writes them: the intron of chr1
        # 100-200 is chromStart + blockSizes[0] to chromStart +
        # blockStarts[1]. Normal 1 has it on +, normal 2 on an unknown
        # strand, normal 3 on - only, normal 4 not at all.
        def bed(strand, start=100, end=200):
            return "chr1\t%d\t%d\tJUNC00000001\t3\t%s\t%d\t%d\t255,0,0\t2\t10,12\t0,%d\n" % (
                start - 10, end + 12, strand, start - 10, end + 12, end - start + 10)
        panel = [bed("+"), bed("?"), bed("-"), bed("+", 100, 250)]
        junctions = {"A": [("chr1", 100, 200, "+", 6, "A", "G1")], "B": [("chr1", 100, 300, "+", 8, "DA", "G1")]}
        reported = {"A": [("chr1", 100, 200, "+", "A", "G1", "chr1:149-150")]}
        variants = {"A": [("chr1", 150, "C", "T")], "B": []}
        counted = self.files.association(junctions, reported, variants, panel)
        self.assertEqual(counted[0][20], "2")
        none = self.files.association(junctions, reported, variants, [bed("+", 100, 250)])
        self.assertEqual(none[0][20], "0")
        cases = [
            ("short line", "chr1\t1\t100\n", "bad.bed:1: not a BED12 junction line (3 columns, BED12 has 12)"),
            ("unreadable blocks", bed("+").replace("0,110", "0"), "bad.bed:1: not a BED12 junction line"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                with self.assertRaises(InputError) as raised:
                    normals.NormalPanel([self.files.write("bad.bed", text)])
                self.assertIn(message, str(raised.exception))

    def test_benjamini_hochberg(self):
        cases = [
            ("hand calculation", [0.01, 0.04, 0.03, None], [0.03, 0.04, 0.04, None]),
            ("capped at one", [0.9, 0.8], [0.9, 0.9]),
            ("no p-values", [None], [None]),
            ("empty", [], []),
        ]
        for name, p, q in cases:
            with self.subTest(name):
                got = association.benjamini_hochberg(p)
                self.assertEqual([None if v is None else round(v, 12) for v in got], q)

    def test_variant_info(self):
        cases = [
            ("two variants", "chr1:99-100,chr1:199-200", [("chr1", 100), ("chr1", 200)]),
            ("colon in the name", "HLA-A*01:01:10-11", [("HLA-A*01:01", 11)]),
            ("none", "NA", []),
        ]
        for name, text, positions in cases:
            with self.subTest(name):
                self.assertEqual(association.parse_variant_info(text), positions)
        with self.assertRaises(InputError):
            association.parse_variant_info("chr1-100")


class CommandOptionsTest(unittest.TestCase):
    def test_flags(self):
        cases = [
            ("defaults give no flag", {}, "junctions_extract", ""),
            ("numbers and region", {"junctions_extract": {"min_anchor_length": 5, "region": "chr1:1-100"}},
             "junctions_extract", "-a 5 -r chr1:1-100"),
            ("switches", {"variants_annotate": {"all_intronic": True, "single_exon_transcripts": True}},
             "variants_annotate", "-I -S"),
            ("window", {"cis_splice_effects": {"window": 20}}, "cis_splice_effects", "-w 20"),
            ("a whole number written as YAML's 20.0", {"cis_splice_effects": {"window": 20.0}},
             "cis_splice_effects", "-w 20"),
        ]
        for name, config, section, expected in cases:
            with self.subTest(name):
                self.assertEqual(commands.flags(config, section), expected)

    def test_the_cohort_extraction_keeps_every_anchor(self):
        # cis-splice-effects counts introns of 70 to 500000 bases whatever
        # their anchors; the cohort's extraction covers those and the
        # configured bounds, and reads the whole file.
        cases = [
            ("defaults", {}, "-a 0 -i 70 -I 500000"),
            ("narrower bounds", {"junctions_extract": {"min_intron_length": 100, "max_intron_length": 1000,
                                                       "min_anchor_length": 12, "region": "chr1"}},
             "-a 0 -i 70 -I 500000"),
            ("wider bounds", {"junctions_extract": {"min_intron_length": 30, "max_intron_length": 900000}},
             "-a 0 -i 30 -I 900000"),
        ]
        for name, config, expected in cases:
            with self.subTest(name):
                self.assertEqual(commands.cohort_extraction_flags(config), expected)

    def test_refused(self):
        cases = [
            ("misspelled", {"cis_ase": {"min_deph": 3}}, "cis_ase",
             "config: unknown key 'min_deph' under 'cis_ase' (did you mean 'min_depth'?)"),
            ("not a number", {"cis_ase": {"window": "wide"}}, "cis_ase", "cis_ase.window must be a whole number"),
            ("negative", {"junctions_extract": {"min_intron_length": -1}}, "junctions_extract", "whole number"),
            ("not a switch", {"junctions_annotate": {"single_exon_genes": 1}}, "junctions_annotate",
             "must be true or false"),
            ("not a mapping", {"cis_ase": [1]}, "cis_ase", "must be a mapping"),
        ]
        for name, config, section, message in cases:
            with self.subTest(name):
                with self.assertRaises(SheetError) as raised:
                    commands.flags(config, section)
                self.assertIn(message, str(raised.exception))


if __name__ == "__main__":
    unittest.main()
