"""The page: names from the inputs reach it as text, never as markup; the
table and the view data it carries; the cohort's choice of samples; the
command line's failures."""
import base64
import hashlib
import html
import io
import json
import os
import re
import subprocess
import unittest
from contextlib import redirect_stderr
from html.parser import HTMLParser

from fixtures import TempDirCase, make_bam, make_fasta, write

from review_report import batch, cli, hits, outputs, page, views
from review_report.slices import Locus

HOSTILE = '<img src=x onerror="alert(1)">&amp;</script><!--'


class PageReader(HTMLParser):
    """Tags, table cells and script bodies of a page."""

    def __init__(self):
        super().__init__()
        self.tags, self.cells, self.scripts = [], [], []
        self._cell = None
        self._script = None

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        if tag == "td":
            self._cell = ""
        if tag == "script":
            self._script = ""

    def handle_endtag(self, tag):
        if tag == "td" and self._cell is not None:
            self.cells.append(self._cell)
            self._cell = None
        if tag == "script" and self._script is not None:
            self.scripts.append(self._script)
            self._script = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell += data
        if self._script is not None:
            self._script += data


def hostile_report():
    hit = hits.Hit("splice", HOSTILE, "chr1", 1201, "G", "A", variant_id=HOSTILE, genes=HOSTILE,
                   intron_start=1200, intron_end=1600, strand="+", anchor="D", reads=4)
    view = views.View(0, Locus("chr1", 1141, 1660))
    view.tracks = {"alignments": [{"type": "alignment", "name": HOSTILE, "url": "data:,"}],
                   "sashimi": []}
    return {"title": "report of " + HOSTILE, "inputs": [(HOSTILE, "/data/" + HOSTILE)],
            "settings": [("cis-splice-effects: Window size", HOSTILE)], "counts": [("samples", 1)],
            "version": HOSTILE, "hits": [hit], "loci": [Locus("chr1", 1141, 1660)], "views": [view],
            "shared": {"reference": "data:,", "annotation": "data:,"}, "cohort": True, "top": 1,
            "max_reads": 300}


class EscapingTest(unittest.TestCase):
    def test_names_stay_text(self):
        text = page.render(hostile_report(), igv_js="var igv = {}; // </script> inside the library")
        reader = PageReader()
        reader.feed(text)
        self.assertNotIn("img", reader.tags)            # no element made from a name
        self.assertEqual(reader.tags.count("script"), 3)  # data, library, page: none closed early
        self.assertIn(HOSTILE, reader.cells)             # the cell shows the name as it is
        self.assertIn("chr1:1201 G>A (%s)" % HOSTILE, reader.cells)
        data = json.loads(reader.scripts[0])
        # Track names go to the page's script as they are: it shows them as text.
        self.assertEqual(data["views"][0]["tracks"]["alignments"][0]["name"], HOSTILE)
        self.assertIn("// <\\/script> inside the library", reader.scripts[1])

    def test_reordering_characters_shown_as_code_points(self):
        """A right-to-left override (or any mark that reorders text) in a
        name or path is shown as its code point, in the table, the inputs
        and the view's data, so that nothing reads backwards."""
        report = hostile_report()
        report["hits"][0].genes = "GENE\u202e1"
        report["inputs"] = [("sample sheet", "/data/\u202etxt.exe")]
        report["views"][0].tracks["alignments"][0]["name"] = "s\u2067x\u200f"
        text = page.render(report, igv_js="var igv = {};")
        reader = PageReader()
        reader.feed(text)
        self.assertIn("GENE<U+202E>1", reader.cells)
        self.assertIn("/data/&lt;U+202E&gt;txt.exe", text)
        data = json.loads(reader.scripts[0])
        self.assertEqual(data["views"][0]["tracks"]["alignments"][0]["name"], "s<U+2067>x<U+200F>")
        self.assertIsNone(re.search("[\u202a-\u202e\u2066-\u2069\u200e\u200f]", html.unescape(text)))

    def test_content_policy(self):
        """Only the page's own two scripts may run, as they are in the page,
        and nothing but IGV desktop's port is reachable."""
        text = page.render(hostile_report(), igv_js="var igv = {};")
        policy = html.unescape(re.search(r'http-equiv="Content-Security-Policy" content="([^"]*)"', text).group(1))
        directives = dict(d.strip().split(" ", 1) for d in policy.split(";"))
        reader = PageReader()
        reader.feed(text)
        hashes = ["'sha256-%s'" % base64.b64encode(hashlib.sha256(code.encode()).digest()).decode()
                  for code in reader.scripts[1:]]
        self.assertEqual(directives["script-src"].split(), hashes)
        self.assertEqual(directives["default-src"], "'none'")
        self.assertEqual(directives["connect-src"].split(), ["data:", "blob:", "http://localhost:60151"])

    def test_script_text(self):
        rows = [("closing tag", "</script>"), ("comment", "<!--"), ("plain", "a&b")]
        for name, value in rows:
            with self.subTest(name):
                encoded = page.script_json({"v": value})
                self.assertNotIn("<", encoded)
                self.assertEqual(json.loads(encoded)["v"], value)


class TableTest(unittest.TestCase):
    def test_cells_and_sort_keys(self):
        report = hostile_report()
        ase = hits.Hit("ase", "s", "chr2", 2200, "G", "A", ase_model="STRONGASE", p_het_dna="0.74",
                       p_hom_rna="0.98", somatic="chr2:1600-1600")
        report["hits"][0].p_value, report["hits"][0].q_value = "0.0123", "NA"
        report["hits"].append(ase)
        report["loci"].append(Locus("chr2", 1540, 2260))
        text = page.render_table(report["hits"], report["loci"], {0: 0}, cohort=True,
                                 chrom_order={"chr1": 0, "chr2": 1})
        rows = re.findall(r"<tr (.*?)>(.*?)</tr>", text)
        self.assertEqual(len(rows), 2)
        cells = [re.findall(r"<td( data-sort=\"[^\"]*\")?[^>]*>(.*?)</td>", body) for _, body in rows]
        self.assertEqual(cells[0][5][1], "chr1:1201-1600")                  # the intron, 1-based
        self.assertEqual(cells[0][15], (' data-sort="0.0123"', "0.0123"))   # p-value sorts as a number
        self.assertEqual(cells[0][16], (' data-sort=""', "NA"))             # NA has no number: sorts last
        self.assertIn('<code>chr1:1141-1660</code>', cells[0][18][1])
        self.assertEqual(re.findall(r'<td class="locus" data-sort="(\d+)"', text), ["0", "1"])
        self.assertIn('data-view="-1"', rows[1][0])                          # no view for the ASE row
        self.assertIn('data-p=""', rows[1][0])                               # ASE rows pass the p filter
        self.assertEqual(cells[1][17][1], "STRONGASE; P_HET_DNA 0.74; P_HOM_RNA 0.98; somatic chr2:1600-1600")

    def test_genome_order(self):
        """Positions sort by the reference's order of sequences, then as
        numbers: not chr10 before chr2, nor 590201 before 65202."""
        order = {"chr1": 0, "chr2": 1, "chr10": 2}
        loci = [("chr10", 5), ("chr2", 590201), ("chr2", 65202), ("chr1", 900), ("chrUn", 1)]
        found = [hits.Hit("splice", "s", chrom, pos, "A", "G", intron_start=pos, intron_end=pos + 10)
                 for chrom, pos in loci]
        keys = page.positional_keys(found, [Locus(c, p, p + 20) for c, p in loci], order)
        expected = [3, 2, 1, 0, 4]   # a sequence the reference lacks goes last
        self.assertEqual((keys["variant"], keys["intron"], keys["locus"]), (expected, expected, expected))


class CommandLogTest(TempDirCase):
    """The header's version and settings come from the commands' standard
    error: the banner's version line and the settings echo after it."""

    def test_settings_echo(self):
        banner = "\nProgram:\tquillmar\nVersion:\t0.2.0\n"
        rows = [
            ("cis-splice-effects", banner + "Variant file: v.vcf\nWindow size: 10\nOutput file: t.tsv\n\n\n"
             "Variant chr1\t1200\t1201\t-1\t\t\nVariant region is chr1:1001-2300",
             [("Variant file", "v.vcf"), ("Window size", "10"), ("Output file", "t.tsv")]),
            ("cis-ase: commentary follows at once", banner + "Minimum read-depth for variants: 10\n"
             "Writing VCF output to a.vcf\nSize of vector is 2somatic region is chr1:1600-1600\n",
             [("Minimum read-depth for variants", "10")]),
            ("a switch as a sentence", banner + "GTF: g.gtf\nSkipping single exon genes.\n\n\nAnnotated 9 lines.\n",
             [("GTF", "g.gtf"), ("Skipping single exon genes", "yes")]),
            ("no banner", "Window size: 10\n", []),
        ]
        for name, text, settings in rows:
            with self.subTest(name):
                log = outputs.read_command_log(write(self.path("c.log"), text))
                self.assertEqual((log.version, log.settings), ("0.2.0" if "Version" in text else "", settings))


VCF_HEADER = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"


class CohortTest(TempDirCase):
    def test_carrier_and_non_carrier_shown(self):
        # s1 and s3 carry chr1:1201 G>A; s2 has another allele there; s4 no variants file.
        alleles = {"s1": "A", "s2": "C", "s3": "A"}
        bed_reads = {"s1": 2, "s2": 1, "s3": 7, "s4": 9}
        samples = []
        for name in ("s1", "s2", "s3", "s4"):
            directory = self.path(name)
            os.makedirs(directory)
            # Beside the junction, one sharing its start and one its end
            # (both in its usage denominator) and its intron on the other
            # strand (not in it).
            write(os.path.join(directory, "junctions.bed"),
                  "chr1\t865\t1655\tJUNC00000000\t3\t+\t865\t1655\t255,0,0\t2\t35,55\t0,735\n"
                  "chr1\t1165\t1655\tJUNC00000001\t%d\t+\t1165\t1655\t255,0,0\t2\t35,55\t0,435\n"
                  "chr1\t1165\t1655\tJUNC00000002\t30\t-\t1165\t1655\t255,0,0\t2\t35,55\t0,435\n"
                  "chr1\t1165\t1855\tJUNC00000003\t4\t+\t1165\t1855\t255,0,0\t2\t35,55\t0,635\n"
                  % bed_reads[name])
            variants = ""
            if name in alleles:
                variants = write(self.path(name + ".vcf"),
                                 VCF_HEADER + "chr1\t1201\t.\tG\t%s\t50\tPASS\t.\n" % alleles[name])
            samples.append(outputs.Sample(name, name + ".bam", "", variants))
        # The cohort matrix, when there is one, gives the reads instead.
        matrix = self.path("junction_counts.tsv.gz")
        text = write(self.path("junction_counts.tsv"),
                     "chrom\tintron_start\tintron_end\tstrand\tanchor\ts1\ts2\ts3\ts4\n"
                     "chr1\t900\t1600\t+\tA\t1\t2\t3\t4\n"
                     "chr1\t1100\t1700\t+\tN\t50\t50\t50\t50\n"
                     "chr1\t1200\t1600\t+\tD\t20\t0\t3\t5\n"
                     "chr1\t1200\t1600\t-\tD\t0\t40\t0\t0\n"
                     "chr1\t1200\t1800\t+\tD\t10\t0\t0\t1\n")
        subprocess.run(["bgzip", "-f", text], check=True)
        subprocess.run(["tabix", "-s", "1", "-b", "2", "-e", "3", "-0", "-S", "1", matrix], check=True)
        row = {"chrom": "chr1", "pos": 1201, "ref": "G", "alt": "A", "intron_start": 1200,
               "intron_end": 1600, "strand": "+", "anchor": "D", "genes": "G1", "carriers": 2,
               "non_carriers": 1, "carrier_reads": 9, "carrier_mean_usage": "0.5", "non_carrier_mean_usage": "0",
               "non_carriers_with_reads": 0, "p_value": "0.33", "q_value": "0.33"}
        # (sample, reads, usage denominator): the reads of the junctions that
        # share the intron's start or end on its strand, its own once.
        cases = [("reads of the junction BED12 files", "", [("s3", 7), ("s1", 2)], 1,
                  [("s3", 7, 14), ("s1", 2, 9), ("s2", 1, 8)]),
                 ("reads of the cohort matrix", matrix, [("s1", 20), ("s3", 3)], 0,
                  [("s1", 20, 31), ("s3", 3, 6), ("s2", 0, 2)])]
        for name, source, carriers, other, usage in cases:
            for per_group in (1, 2):
                with self.subTest(name, per_group=per_group):
                    hit, = hits.cohort_splice_hits([row], samples, self.path, source, per_group)
                    self.assertEqual([(s.role, s.name, s.reads) for s in hit.shown],
                                     [("carrier",) + c for c in carriers[:per_group]] +
                                     [("non-carrier", "s2", other)])
                    self.assertEqual((hit.sample, hit.intron_text, hit.variant_text),
                                     (carriers[0][0], "chr1:1201-1600", "chr1:1201 G>A"))
                    # Every sample's reads of the junction, whether embedded or not.
                    self.assertEqual(views.evidence_text(hit), "Reads of the junction, carriers: %s; "
                                     "non-carriers: s2 %d" % (", ".join("%s %d" % c for c in carriers), other))
                    self.assertEqual(hit.usage, [(role,) + u for role, u in
                                                 zip(("carrier", "carrier", "non-carrier"), usage)])

    def test_retention_rows(self):
        """A retention row's samples, each with its unspliced reads out of
        unspliced + spliced at the site, carriers most unspliced reads first;
        its view spans both sides of the boundary, and the reads kept first
        are those aligned across it."""
        counts = {"s1": (5, 5), "s2": (0, 12), "s3": (9, 1)}
        samples = []
        for name in ("s1", "s2", "s3"):
            os.makedirs(self.path(name))
            write(os.path.join(self.path(name), "retention.tsv"),
                  "chrom\tposition\tstrand\tsite_type\tunspliced_reads\tspliced_reads\ttotal_reads\n"
                  "chr1\t1201\t+\tdonor\t%d\t%d\t%d\n"
                  "chr1\t1201\t+\tacceptor\t50\t50\t100\n" % (counts[name] + (sum(counts[name]),)))
            variants = write(self.path(name + ".vcf"), VCF_HEADER + (
                "chr1\t1199\t.\tG\tA\t50\tPASS\t.\n" if name != "s2" else ""))
            samples.append(outputs.Sample(name, name + ".bam", "", variants))
        row = {"chrom": "chr1", "pos": 1199, "ref": "G", "alt": "A", "site_type": "donor", "site_position": 1201,
               "strand": "+", "genes": "G1", "carriers": 2, "non_carriers": 1, "carrier_unspliced_reads": 14,
               "carrier_spliced_reads": 6, "carrier_mean_retention": "0.7", "non_carrier_mean_retention": "0",
               "p_value": "0.33", "q_value": "0.33"}
        hit, = hits.cohort_retention_hits([row], samples, self.path, per_group=1)
        self.assertEqual(hit.usage, [("carrier", "s3", 9, 10), ("carrier", "s1", 5, 10), ("non-carrier", "s2", 0, 12)])
        self.assertEqual([(s.role, s.name, s.reads) for s in hit.shown], [("carrier", "s3", 9), ("non-carrier", "s2", 0)])
        self.assertEqual(hit.intron_text, "donor retained: chr1:1201")
        locus = hit.locus(0)
        self.assertTrue(locus.start <= 1201 - hits.RETENTION_SPAN and 1201 + hits.RETENTION_SPAN <= locus.end, locus)
        # The exon's last base is 1200, the intron's first 1201 (1-based).
        crosses = views.hit_evidence(hit)
        read = lambda pos, cigar: type("Read", (), {"pos": pos, "cigar": cigar})()
        for pos, cigar, expected in [(1152, "50M", True), (1151, "50M", False), (1101, "101M50N10M", True),
                                     (1101, "100M50N10M", False), (1201, "50M", False)]:
            with self.subTest(pos=pos, cigar=cigar):
                self.assertEqual(crosses(read(pos, cigar)), expected)
        # An acceptor on the forward strand: the intron lies before the site's
        # exon, so a crossing read holds 1201 and 1202.
        hit.site_type = "acceptor"
        crosses = views.hit_evidence(hit)
        self.assertEqual([crosses(read(p, "50M")) for p in (1153, 1152, 1202)], [True, False, False])


class BatchFileTest(TempDirCase):
    def test_each_hit_loads_its_own_tracks(self):
        """Per hit: a new session, the transcripts, the first carrier and the
        first non-carrier, the hit's junctions and variants (missing files
        left out), a view and a snapshot whose name holds no character a
        file name should not; every path absolute and quoted, blanks and
        all."""
        folder = self.path("run with blank")
        os.makedirs(folder)
        bam, other, bed = (write(os.path.join(folder, name), "") for name in ("a.bam", "b.bam", "j.bed"))
        shown = [hits.ShownSample("carrier", "s1", bam), hits.ShownSample("carrier", "s3", other),
                 hits.ShownSample("non-carrier", "s2", other)]
        found = [hits.Hit("splice", "s1", "chr1", 5, "A", "G", shown=shown, track_files=[bed, self.path("no.vcf")]),
                 hits.Hit("splice", "s1", "chrUn|x", 9, "A", "G", shown=shown[:1])]
        text = batch.igv_batch("report of\nx", self.path("ref.fa"), os.path.join(folder, "g.gtf"), found,
                               [Locus("chr1", 1, 60), Locus("chrUn|x", 2, 70)], "snaps")
        quoted = lambda path: '"%s"' % os.path.abspath(path)
        self.assertEqual(text.splitlines()[1:], [
            "genome " + quoted(self.path("ref.fa")), "snapshotDirectory " + quoted("snaps"),
            "new", "load " + quoted(os.path.join(folder, "g.gtf")), "load " + quoted(bam), "load " + quoted(other),
            "load " + quoted(bed), "goto chr1:1-60", "snapshot hit_0001_chr1_1-60.png",
            "new", "load " + quoted(os.path.join(folder, "g.gtf")), "load " + quoted(bam),
            "goto chrUn|x:2-70", "snapshot hit_0002_chrUn_x_2-70.png"])
        self.assertTrue(text.startswith("# IGV batch file of report of x: "))


class CommandLineTest(TempDirCase):
    def test_failures(self):
        fasta = make_fasta([("chr1", "ACGT" * 100)], self.path("ref.fa"))
        write(self.path("noindex.fa"), ">chr1\nACGT\n")
        empty = self.path("empty")
        os.makedirs(empty)
        outputs_dir = self.path("out")
        os.makedirs(outputs_dir)
        write(os.path.join(outputs_dir, "cis_splice_effects.tsv"), "\t".join(outputs.TABLE_COLUMNS) + "\n"
              "chr1\t100\t301\tJ\t4\t+\tGT-AG\t0\t0\t0\tD\t1\t0\t0\tG\tT\tchr1:99-100\n")
        base = ["--reference", fasta, "--annotation", write(self.path("a.gtf"), "")]
        rows = [
            ("no outputs", ["sample", "--dir", empty, "--rna-bam", "x.bam"] + base,
             "%s holds neither cis_splice_effects.tsv nor cis_ase.vcf" % empty),
            ("missing alignments", ["sample", "--dir", outputs_dir, "--rna-bam", self.path("none.bam")] + base,
             "Alignments of out not found: %s" % self.path("none.bam")),
            ("unindexed reference", ["sample", "--dir", outputs_dir, "--rna-bam", "x.bam", "--reference",
                                     self.path("noindex.fa"), "--annotation", "a.gtf"],
             "%s: the reference has no index (%s.fai); run samtools faidx on it"
             % (self.path("noindex.fa"), self.path("noindex.fa"))),
            ("no sheet", ["cohort", "--samples", self.path("none.tsv"), "--outdir", empty] + base,
             "sample sheet %s: no such file" % self.path("none.tsv")),
        ]
        # A cohort run whose retention outputs are broken.
        cohort = self.path("cohort_run")
        os.makedirs(os.path.join(cohort, "cohort"))
        os.makedirs(os.path.join(cohort, "samples", "s1"))
        write(os.path.join(cohort, "cohort", "variant_junctions.tsv"), "\t".join(outputs.COHORT_COLUMNS) + "\n")
        sheet = write(self.path("sheet.tsv"), "sample\trna_bam\tdna_bam\tvariants\ns1\t%s\t\t%s\n" % (
            make_bam("@SQ\tSN:chr1\tLN:400\n", self.path("s1.bam")), write(self.path("s1.vcf"), VCF_HEADER + "chr1\t5\t.\tA\tG\t50\tPASS\t.\n")))
        retention = os.path.join(cohort, "cohort", "variant_retention.tsv")
        counts = os.path.join(cohort, "samples", "s1", "retention.tsv")
        header = "\t".join(outputs.RETENTION_COLUMNS) + "\n"
        good_row = "chr1\t5\tA\tG\tdonor\t6\t+\tG\t1\t0\t1\t1\t0.5\tNA\tNA\tNA\n"
        count_header = "chrom\tposition\tstrand\tsite_type\tunspliced_reads\tspliced_reads\ttotal_reads\n"
        broken = [
            ("retention table without its columns", "chrom\tpos\n", None,
             "%s: not a variant-retention table (missing ref, alt, site_type, site_position, strand, genes, "
             "carriers, non_carriers, carrier_unspliced_reads, carrier_spliced_reads, carrier_mean_retention, "
             "non_carrier_mean_retention, p_value, q_value)" % retention),
            ("retention row cut short", header + "chr1\t5\tA\n", None,
             "%s:2: 3 columns, expected %d" % (retention, len(outputs.RETENTION_COLUMNS))),
            ("retention site not a number", header + good_row.replace("\t6\t", "\tsix\t"), None,
             "%s:2: site_position is not a number" % retention),
            ("sample counts cut short", header + good_row, count_header + "chr1\t6\t+\n",
             "%s:2: 3 columns, expected 7" % counts),
            ("sample counts not numbers", header + good_row, count_header + "chr1\t6\t+\tdonor\tx\t1\t1\n",
             "%s:2: position and read counts must be whole numbers" % counts),
        ]
        for name, table, sample_counts, message in broken:
            rows.append((name, ["cohort", "--samples", sheet, "--outdir", cohort] + base, message,
                         [(retention, table), (counts, sample_counts)]))
        for name, argv, message, *files in rows:
            for path, text in (files[0] if files else []):
                if text is not None:
                    write(path, text)
                elif os.path.exists(path):
                    os.remove(path)
            with self.subTest(name):
                stderr = io.StringIO()
                with redirect_stderr(stderr):
                    status = cli.main(argv)
                self.assertEqual(status, 1)
                self.assertEqual(stderr.getvalue(), "make_report.py: %s\n" % message)
                self.assertFalse(os.path.exists(os.path.join(outputs_dir, "report.html")))
                self.assertFalse(os.path.exists(os.path.join(cohort, "cohort", "report.html")))


if __name__ == "__main__":
    unittest.main()
