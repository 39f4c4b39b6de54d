"""The variant-retention steps on small hand-made files: which sites a
splice-region variant affects, and the table built from per-sample counts."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))

from cohort import depth, retention  # noqa: E402
from cohort.tables import InputError  # noqa: E402

# chr2 comes before chr1 in the reference: the tables follow it.
FAI = "chr2\t5000\t6\t60\t61\nchr1\t5000\t5100\t60\t61\n"

# Exons 100-200, 300-400 and 500-600 of T1 on "+" and T2 on "-"; T3 on "+"
# has a 3-base intron (201-203) and a 6-base exon (300-305).
GTF = "".join(
    "chr1\tt\texon\t%d\t%d\t.\t%s\t.\tgene_id \"%s\"; transcript_id \"%s\";%s\n"
    % (start, end, strand, gene, tid, ' gene_name "%s";' % gene if gene != "NA" else "")
    for tid, gene, strand, exons in [("T1", "G1", "+", [(100, 200), (300, 400), (500, 600)]),
                                     ("T2", "NA", "-", [(500, 600), (300, 400), (100, 200)]),
                                     ("T3", "G3", "+", [(100, 200), (204, 250), (300, 305), (400, 500)])]
    for start, end in exons)

RETENTION_HEADER = "chrom\tposition\tstrand\tsite_type\tunspliced_reads\tspliced_reads\ttotal_reads\n"


def transcripts():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "genes.gtf")
        with open(path, "w") as out:
            out.write(GTF)
        return retention.read_transcripts(path, {"T1", "T2", "T3"})


def annotated_vcf(records):
    """records: (chrom, pos, ref, alt, [(transcript, class)])."""
    lines = ["##fileformat=VCFv4.2", "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"]
    for chrom, pos, ref, alt, matches in records:
        if matches:
            info = "genes=G;transcripts=%s;distances=%s;annotations=%s" % (
                ",".join(t for t, _ in matches), ",".join("0" for _ in matches), ",".join(c for _, c in matches))
        else:
            info = "genes=NA;transcripts=NA;distances=NA;annotations=NA"
        lines.append("%s\t%d\t.\t%s\t%s\t50\tPASS\t%s" % (chrom, pos, ref, alt, info))
    return "\n".join(lines) + "\n"


class Files:
    def __init__(self, directory):
        self.dir = directory

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as out:
            out.write(text)
        return path

    def read(self, name):
        with open(os.path.join(self.dir, name)) as table:
            return table.read()


class AffectedSitesTest(unittest.TestCase):
    def test_boundaries_whose_splice_region_holds_the_variant(self):
        model = transcripts()
        # (transcript, 1-based position, expected [(site_type, site_position)]),
        # with the exonic distance 3 and the intronic distance 2.
        cases = [
            ("T1", 200, [("donor", 201)]),       # last exon base
            ("T1", 197, [("donor", 201)]),       # 3 bases into the exon
            ("T1", 196, []),                     # 4 bases: outside
            ("T1", 201, [("donor", 201)]),       # first intron base
            ("T1", 202, [("donor", 201)]),
            ("T1", 203, []),
            ("T1", 298, [("acceptor", 299)]),
            ("T1", 300, [("acceptor", 299)]),
            ("T1", 100, []),                     # the transcript's own start
            ("T1", 102, []),
            ("T1", 600, []),                     # and its end
            ("T1", 99, []),
            ("T2", 200, [("acceptor", 201)]),    # "-": the intron after 200 ends there
            ("T2", 202, [("acceptor", 201)]),
            ("T2", 300, [("donor", 299)]),
            ("T2", 397, [("acceptor", 401)]),
            # Both ends of a short intron or exon, nearer one first.
            ("T3", 201, [("donor", 201)]),
            ("T3", 202, [("acceptor", 203), ("donor", 201)]),
            ("T3", 302, [("acceptor", 299), ("donor", 306)]),
            ("T3", 303, [("donor", 306), ("acceptor", 299)]),
        ]
        for tid, position, expected in cases:
            with self.subTest(transcript=tid, position=position):
                self.assertEqual(retention.affected_sites(model[tid], position, 3, 2), expected)

    def test_gene_names_and_strands_from_the_annotation(self):
        model = transcripts()
        self.assertEqual([(model[t].chrom, model[t].strand, model[t].gene) for t in ("T1", "T2", "T3")],
                         [("chr1", "+", "G1"), ("chr1", "-", "NA"), ("chr1", "+", "G3")])
        self.assertEqual(model["T2"].exons, [(100, 200), (300, 400), (500, 600)])

    def test_gff3_transcripts_as_variants_annotate_names_them(self):
        # Ensembl: exons under "transcript:T1", known by its transcript_id,
        # the gene's Name for want of a gene_name; GENCODE: exons naming two
        # transcripts and carrying the gene_name, %XX decoded.
        gff3 = ("##gff-version 3\n"
                "chr1\te\tgene\t100\t600\t.\t+\t.\tID=gene:G1;Name=GENE1\n"
                "chr1\te\tmRNA\t100\t600\t.\t+\t.\tID=transcript:T1;Parent=gene:G1;transcript_id=T1\n"
                "chr1\te\texon\t300\t400\t.\t+\t.\tParent=transcript:T1\n"
                "chr1\te\texon\t100\t200\t.\t+\t.\tParent=transcript:T1\n"
                "chr2\tg\ttranscript\t10\t90\t.\t-\t.\tID=T%3B2;Parent=G2\n"
                "chr2\tg\texon\t10\t20\t.\t-\t.\tParent=T%3B2,T3;gene_name=GENE%2C2\n"
                "chr2\tg\texon\t80\t90\t.\t-\t.\tParent=T%3B2;gene_name=GENE%2C2\n"
                "##FASTA\n>chr1\nACGT\n")
        with tempfile.TemporaryDirectory() as tmp:
            path = Files(tmp).write("genes.gff3", gff3)
            model = retention.read_transcripts(path, {"T1", "T;2", "T3", "transcript:T1"})
        self.assertEqual({t: (r.chrom, r.strand, r.gene, r.exons) for t, r in model.items()},
                         {"T1": ("chr1", "+", "GENE1", [(100, 200), (300, 400)]),
                          "T;2": ("chr2", "-", "GENE,2", [(10, 20), (80, 90)]),
                          "T3": ("chr2", "-", "GENE,2", [(10, 20)])})


class SitesStepTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.files = Files(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_pairs_and_sites_from_the_annotated_variants(self):
        first = self.files.write("a.vcf", annotated_vcf([
            ("chr1", 201, "G", "A,T", [("T1", "splicing_intronic"), ("T2", "splicing_intronic")]),
            ("chr1", 250, "C", "G", [("T1", "intronic")]),     # not a splice-region class
            ("chr1", 300, "C", "G", []),
        ]))
        second = self.files.write("b.vcf", annotated_vcf([
            ("chr1", 201, "G", "A", [("T1", "splicing_intronic"), ("T2", "splicing_intronic")]),
            ("chr1", 300, "C", "G", [("T1", "splicing_exonic"), ("T3", "splicing_exonic")]),
            ("chr2", 10, "A", "C", [("T9", "splicing_exonic")]),   # a transcript the annotation lacks
        ]))
        gtf = self.files.write("genes.gtf", GTF)
        fai = self.files.write("genome.fa.fai", FAI)
        sites, pairs = os.path.join(self.tmp.name, "sites.tsv"), os.path.join(self.tmp.name, "pairs.tsv")
        self.assertEqual(retention.write_sites([first, second], gtf, fai, 3, 2, sites, pairs), (5, 3))
        self.assertEqual(self.files.read("pairs.tsv"),
                         "chrom\tpos\tref\talt\tsite_type\tsite_position\tstrand\tgenes\n"
                         "chr1\t201\tG\tA\tacceptor\t201\t-\tNA\n"
                         "chr1\t201\tG\tA\tdonor\t201\t+\tG1\n"
                         "chr1\t201\tG\tT\tacceptor\t201\t-\tNA\n"
                         "chr1\t201\tG\tT\tdonor\t201\t+\tG1\n"
                         "chr1\t300\tC\tG\tacceptor\t299\t+\tG1,G3\n")
        self.assertEqual(self.files.read("sites.tsv"),
                         "#chrom\tposition\tstrand\tsite_type\n"
                         "chr1\t201\t+\tdonor\nchr1\t201\t-\tacceptor\nchr1\t299\t+\tacceptor\n")
        self.assertFalse(os.path.exists(pairs + ".part") or os.path.exists(sites + ".part"))


class BadInputsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.files = Files(self.tmp.name)
        self.fai = self.files.write("genome.fa.fai", FAI)
        self.gtf = self.files.write("genes.gtf", GTF)

    def tearDown(self):
        self.tmp.cleanup()

    def test_malformed_inputs_are_named_with_their_line(self):
        header = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
        pairs_header = "\t".join(retention.PAIR_COLUMNS) + "\n"
        pair = "chr1\t201\tC\tT\tdonor\t201\t+\tG1\n"
        cases = [
            ("VCF record cut short", "sites", header + "chr1\t201\t.\tC\tT\t50\tPASS\n",
             "v.vcf:3: VCF record with fewer than eight columns"),
            ("VCF position not a number", "sites", header + "chr1\t2x1\t.\tC\tT\t50\tPASS\t.\n",
             "v.vcf:3: VCF record with a non-numeric POS"),
            ("INFO lists that do not line up", "sites",
             header + "chr1\t201\t.\tC\tT\t50\tPASS\ttranscripts=T1,T2;annotations=splicing_intronic\n",
             "v.vcf:3: INFO transcripts and annotations differ in length"),
            ("pair position not a number", "pairs", pairs_header + pair.replace("\t201\t+", "\tx\t+"),
             "pairs.tsv:2: pos and site_position must be whole numbers"),
            ("pair line with a column too few", "pairs", pairs_header + "chr1\t201\tC\tT\tdonor\t201\t+\n",
             "pairs.tsv:2: 7 columns, the header has 8"),
            ("counts not numbers", "counts", RETENTION_HEADER + "chr1\t201\t+\tdonor\tmany\t1\t1\n",
             "c.tsv:2: position and read counts must be whole numbers"),
            ("counts without their header", "counts", "chr1\t201\t+\tdonor\t1\t1\t2\n",
             "c.tsv: missing column(s) chrom, position"),
        ]
        for name, step, text, message in cases:
            with self.subTest(name):
                with self.assertRaises(InputError) as raised:
                    if step == "sites":
                        retention.write_sites([self.files.write("v.vcf", text)], self.gtf, self.fai, 3, 2,
                                              os.path.join(self.tmp.name, "s.tsv"),
                                              os.path.join(self.tmp.name, "p.tsv"))
                    else:
                        pairs = self.files.write("pairs.tsv", text if step == "pairs" else pairs_header + pair)
                        counts = self.files.write("c.tsv", text if step == "counts" else RETENTION_HEADER)
                        vcf = self.files.write("v.vcf", annotated_vcf([("chr1", 201, "C", "T", [])]))
                        retention.retention_rows(pairs, self.fai, [("S1", counts, vcf)])
                self.assertIn(message, str(raised.exception))
                self.assertFalse([f for f in os.listdir(self.tmp.name) if f.endswith(".part")])

    def test_command_line_reports_the_step_and_fails(self):
        from cohort.__main__ import main
        missing = os.path.join(self.tmp.name, "absent.tsv")
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            status = main(["cohort", "retention", missing, self.fai, os.path.join(self.tmp.name, "o.tsv")])
        self.assertEqual(status, 1)
        self.assertIn("cohort retention: ", err.getvalue())
        self.assertIn(missing, err.getvalue())
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "o.tsv")))


class RetentionTableTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.files = Files(self.tmp.name)
        self.fai = self.files.write("genome.fa.fai", FAI)

    def tearDown(self):
        self.tmp.cleanup()

    def rows(self, pairs, counts_of, variants_of):
        """pairs: pair-table lines; counts_of: {sample: [(chrom, position,
        strand, type, unspliced, spliced)]}; variants_of: {sample: [(chrom,
        pos, ref, alt)]}."""
        pairs_path = self.files.write("pairs.tsv", "\t".join(retention.PAIR_COLUMNS) + "\n" +
                                      "".join("\t".join(map(str, p)) + "\n" for p in pairs))
        samples = []
        for name, counts in counts_of.items():
            table = RETENTION_HEADER + "".join("%s\t%d\t%s\t%s\t%d\t%d\t%d\n" % (c + (c[4] + c[5],)) for c in counts)
            records = [(c, p, r, a, []) for c, p, r, a in variants_of.get(name, [])]
            samples.append((name, self.files.write(name + ".retention.tsv", table),
                            self.files.write(name + ".vcf", annotated_vcf(records))))
        return retention.retention_rows(pairs_path, self.fai, samples)

    def test_ratios_means_pooled_delta_and_mann_whitney(self):
        # At the donor of chr1:201 C>T: carriers S1 8/16 = 0.5 and S2 3/5 = 0.6
        # (S3 has no reads there: NA, left out); non-carriers S4 0/10, S5 1/10,
        # S6 2/10. Means 0.55 and 0.1; pooled 11/21 - 3/30 = 0.42381; U = 6 of
        # 6, exact p = 1 / C(5, 2) = 0.1. The acceptor of chr1:300 is seen by
        # no one: every ratio NA, no p-value, sorted last.
        site = ("chr1", 201, "+", "donor")
        other = ("chr1", 299, "+", "acceptor")
        counts = {"S1": [site + (8, 8), other + (0, 0)], "S2": [site + (3, 2), other + (0, 0)],
                  "S3": [site + (0, 0), other + (0, 0)], "S4": [site + (0, 10), other + (0, 0)],
                  "S5": [site + (1, 9), other + (0, 0)], "S6": [site + (2, 8), other + (0, 0)]}
        variants = {name: [("chr1", 201, "C", "T")] for name in ("S1", "S2", "S3")}
        variants["S4"] = [("chr1", 201, "C", "A"), ("chr1", 300, "C", "G")]
        rows = self.rows([("chr1", 300, "C", "G", "acceptor", 299, "+", "G1"),
                          ("chr1", 201, "C", "T", "donor", 201, "+", "G1")], counts, variants)
        self.assertEqual([row[:17] for row in rows], [
            ["chr1", "201", "C", "T", "donor", "201", "+", "G1", "3", "3", "11", "10", "0.55", "0.1", "0.42381",
             "0.1", "0.1"],
            ["chr1", "300", "C", "G", "acceptor", "299", "+", "G1", "1", "5", "0", "0", "NA", "NA", "NA",
             "NA", "NA"],
        ])
        self.assertEqual(rows[1][17:], ["NA", "NA"])
        self.assertTrue(0 < float(rows[0][17]) <= 1 and rows[0][17] == rows[0][18], rows[0])

    def test_depth_aware_test_weighs_reads_where_ranks_cannot(self):
        # 25 samples; 25 sites where 3 to 7 reads in 50 cross unspliced,
        # each with a variant of its own (carried by S0, who is left out of
        # the background there). At site A the lone carrier S0 has 30 of 60
        # reads unspliced, at site B 1 of 2: the same top rank, so the same
        # Mann-Whitney p-value (0.052 with the ties), but only A is evidence:
        # one read in two is what a retention of about 10% gives every fifth
        # sample, and B's depth p-value cannot fall below the chance of two
        # unspliced reads in two (about 1%), whatever its tie point. A lone
        # carrier is no stronger than an outlier could be: OUTLIER_RATE of
        # one expected among 25 samples, uniform over 0..60, gives A at
        # least OUTLIER_RATE / 25 x 31 / 61.
        names = ["S%d" % j for j in range(25)]
        sites = [("chr1", 1001 + 100 * k, "+", "donor") for k in range(27)]
        def background_reads(k, j):
            unspliced = 3 + (j + k) % 5
            return unspliced, 50 - unspliced
        counts = {}
        for j, name in enumerate(names):
            counts[name] = [sites[k] + background_reads(k, j) for k in range(25)]
            counts[name].append(sites[25] + ((30, 30) if j == 0 else background_reads(25, j)))
            counts[name].append(sites[26] + ((1, 1) if j == 0 else background_reads(26, j)))
        pairs = [("chr1", site[1] + 1, "C", "T", "donor", site[1], "+", "G%d" % k) for k, site in enumerate(sites)]
        variants = {name: [] for name in names}
        variants["S0"] = [(p[0], p[1], p[2], p[3]) for p in pairs]
        rows = {row[1]: row for row in self.rows(pairs, counts, variants)}
        a, b = rows[str(sites[25][1] + 1)], rows[str(sites[26][1] + 1)]
        self.assertEqual(a[15], b[15])
        self.assertLess(float(a[15]), 0.1)
        self.assertTrue(depth.OUTLIER_RATE / 25 * 31 / 61 <= float(a[17]) < 0.005, a)
        self.assertGreater(float(b[17]), 0.05)
        self.assertEqual(self.rows(pairs, counts, variants)[0][1], a[1])

    def test_sorted_by_p_value_with_q_values_over_the_rows(self):
        # Two sites, both with carriers higher: p 0.1 (as above) and the
        # second with S1 alone at 1.0 against 0, 0.25, 0.5: U = 3 of 3, exact
        # p = 1/4 = 0.25. q: 0.1 * 2/1 = 0.2 and 0.25.
        a = ("chr2", 50, "+", "donor")
        b = ("chr1", 201, "+", "donor")
        counts = {"S1": [a + (8, 8), b + (4, 0)], "S2": [a + (3, 2), b + (0, 0)],
                  "S4": [a + (0, 10), b + (0, 4)], "S5": [a + (1, 9), b + (1, 3)], "S6": [a + (2, 8), b + (2, 2)]}
        variants = {"S1": [("chr2", 51, "G", "A"), ("chr1", 201, "C", "T")], "S2": [("chr2", 51, "G", "A")]}
        rows = self.rows([("chr1", 201, "C", "T", "donor", 201, "+", "G1"),
                          ("chr2", 51, "G", "A", "donor", 50, "+", "G2")], counts, variants)
        self.assertEqual([(r[0], r[15], r[16]) for r in rows], [("chr2", "0.1", "0.2"), ("chr1", "0.25", "0.25")])

    def test_counts_missing_a_site(self):
        with self.assertRaises(InputError) as raised:
            self.rows([("chr1", 201, "C", "T", "donor", 201, "+", "G1")],
                      {"S1": [("chr1", 201, "-", "donor", 1, 1)]}, {"S1": [("chr1", 201, "C", "T")]})
        self.assertIn("S1.retention.tsv: no counts for the donor site chr1:201 (+)", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
