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

from fixtures import TempDirCase, make_bam, make_fasta, write, write_sparse_matrix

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
    @staticmethod
    def table_cells(text):
        """(row attributes, {column key: (cell attributes, text)}) of every
        row of a rendered table."""
        keys = re.findall(r'<th data-key="([^"]*)"', text)
        rows = re.findall(r"<tr (data-view.*?)>(.*?)</tr>", text)
        return [(attributes, dict(zip(keys, re.findall(r"<td([^>]*)>(.*?)</td>", body)))) for attributes, body in rows]

    def test_cells_and_sort_keys(self):
        report = hostile_report()
        ase = hits.Hit("ase", "s", "chr2", 2200, "G", "A", ase_model="STRONGASE", p_het_dna="0.74",
                       p_hom_rna="0.98", somatic="chr2:1600-1600")
        first = report["hits"][0]
        first.p_value, first.q_value, first.depth_p_value, first.depth_q_value = "0.0123", "NA", "4.78432e-05", "NA"
        first.delta, first.carrier_usage = "-0.0396005", "0.544444"
        report["hits"] += [ase, hits.Hit("splice", "s2", "chr2", 2300, "G", "A", depth_q_value="0.5")]
        report["loci"] += [Locus("chr2", 1540, 2260), Locus("chr2", 2240, 2360)]
        text = page.render_table(report["hits"], report["loci"], {0: 0}, cohort=True,
                                 chrom_order={"chr1": 0, "chr2": 1})
        (splice_row, splice), (ase_row, ase_cells), _ = self.table_cells(text)
        self.assertEqual(splice["intron"][1], "chr1:1201-1600")                  # the intron, 1-based
        self.assertIn('data-sort="0.0123"', splice["p_value"][0])                # the rank test's p sorts as a number
        self.assertIn('data-sort=""', splice["depth_q_value"][0])                # NA has no number: sorts last
        self.assertEqual(splice["depth_q_value"][1], "NA")
        self.assertIn('<code>chr1:1141-1660</code>', splice["locus"][1])
        self.assertEqual(re.findall(r'<td class="locus" data-sort="(\d+)"', text), ["0", "1", "2"])
        self.assertIn('data-view="-1"', ase_row)                                 # no view for the ASE row
        self.assertIn('data-p=""', ase_row)                                      # ASE rows pass the p filter
        self.assertIn('data-p="4.78432e-05"', splice_row)                        # the filters use the depth test
        self.assertEqual(ase_cells["ase"][1], "STRONGASE; P_HET_DNA 0.74; P_HOM_RNA 0.98; somatic chr2:1600-1600")
        # Numbers in three significant digits, the full value kept for the
        # export and the hover.
        for key, shown, full in [("depth_p_value", "4.78e-05", "4.78432e-05"), ("delta", "-0.0396", "-0.0396005"),
                                 ("carrier_usage", "0.544", "0.544444"), ("p_value", "0.0123", None)]:
            with self.subTest(key):
                attributes, value = splice[key]
                self.assertEqual(value, shown)
                self.assertEqual(re.search(r'data-value="([^"]*)"', attributes).group(1) if full else None, full)
        # No column whose every row is empty (the normals without a panel),
        # nor a sample's own name on its own page.
        self.assertNotIn("in_normals", splice)
        self.assertIn("Rank-test p", text)
        sample_page = page.render_table(report["hits"], report["loci"], {0: 0}, cohort=False)
        self.assertNotIn('data-key="ase"', page.render_table(report["hits"][:1], report["loci"][:1], {}, cohort=False))
        self.assertIn('data-key="sample"', sample_page)   # two samples: a column worth its place
        one = [hits.Hit("splice", "s1", "chr1", 5 + n, "A", "G", intron_start=10, intron_end=90) for n in range(2)]
        self.assertNotIn('data-key="sample"', page.render_table(one, [Locus("chr1", 1, 99)] * 2, {}, cohort=False))

    def test_short_numbers(self):
        rows = [("4.78432e-05", "4.78e-05"), ("0.000999", "9.99e-04"), ("0.001", "0.001"), ("0.0316766", "0.0317"),
                ("1", "1"), ("0", "0"), ("-0.5", "-0.5"), ("NA", "NA"), ("", ""), ("nan", "nan")]
        for text, expected in rows:
            with self.subTest(text):
                self.assertEqual(page.short_number(text), expected)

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

    def test_naming_warning_explains_an_empty_page(self):
        # The warning comes after the settings and the commentary; the empty
        # view quotes it, as text.
        warning = ("Warning: not one chromosome of the junctions j.bed is named in the annotation g.gtf "
                   "(1 there, chr1 in the annotation, for example); nothing could be matched to a transcript. "
                   "Check that both files name chromosomes alike.")
        text = ("\nProgram:\tquillmar\nVersion:\t0.2.0\nGTF: g.gtf\n\n\n" + warning +
                "\r\nAnnotated 9 lines.\n")
        log = outputs.read_command_log(write(self.path("c.log"), text))
        self.assertEqual((log.settings, log.naming_warnings), ([("GTF", "g.gtf")], [warning]))
        quiet = outputs.read_command_log(write(self.path("q.log"), "Version:\t0.2.0\nGTF: g.gtf\n"))
        warnings = outputs.naming_warnings([log, quiet, log])
        html_text = page.render_view(0, "", "", warnings)
        self.assertIn("2 of the commands&#x27; logs warn that their records lie on no chromosome the annotation "
                      "names", html_text)
        self.assertIn(html.escape(warning), html_text)
        self.assertIn("The outputs hold no variant-junction pair and no ASE candidate.</p>",
                      page.render_view(0, "", "", []))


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
        # The cohort matrix gives the reads, not the samples' junction files
        # (made with the extraction's own settings): the sparse one, which
        # every run writes, or the dense one of an older run.
        matrix_rows = [("chr1", 900, 1600, "+", "A", (1, 2, 3, 4)), ("chr1", 1100, 1700, "+", "N", (50, 50, 50, 50)),
                       ("chr1", 1200, 1600, "+", "D", (20, 0, 3, 5)), ("chr1", 1200, 1600, "-", "D", (0, 40, 0, 0)),
                       ("chr1", 1200, 1800, "+", "D", (10, 0, 0, 1))]
        sparse, dense = self.path("sparse"), self.path("dense")
        # The sparse matrix's columns in another order than the sheet's.
        write_sparse_matrix(sparse, ["s4", "s2", "s3", "s1"],
                            [row[:5] + (tuple(row[5][i] for i in (3, 1, 2, 0)),) for row in matrix_rows])
        os.makedirs(dense)
        text = write(os.path.join(dense, "junction_counts.tsv"),
                     "chrom\tintron_start\tintron_end\tstrand\tanchor\ts1\ts2\ts3\ts4\n" + "".join(
                         "%s\t%d\t%d\t%s\t%s\t%s\n" % (row[:5] + ("\t".join(map(str, row[5])),))
                         for row in matrix_rows))
        subprocess.run(["bgzip", "-f", text], check=True)
        subprocess.run(["tabix", "-s", "1", "-b", "2", "-e", "3", "-0", "-S", "1", text + ".gz"], check=True)
        row = {"chrom": "chr1", "pos": 1201, "ref": "G", "alt": "A", "intron_start": 1200,
               "intron_end": 1600, "strand": "+", "anchor": "D", "genes": "G1", "carriers": 2,
               "non_carriers": 1, "carrier_reads": 9, "carrier_mean_usage": "0.5", "non_carrier_mean_usage": "0",
               "non_carriers_with_reads": 0, "p_value": "0.33", "q_value": "0.33"}
        # (sample, reads, usage denominator): the reads of the junctions that
        # share the intron's start or end on its strand, its own once.
        cases = [("reads of the sparse matrix", sparse), ("reads of the dense matrix", dense)]
        carriers, other, usage = [("s1", 20), ("s3", 3)], 0, [("s1", 20, 31), ("s3", 3, 6), ("s2", 0, 2)]
        for name, source in cases:
            for per_group in (1, 2):
                with self.subTest(name, per_group=per_group):
                    hit, = hits.cohort_splice_hits([row], samples, self.path, source, per_group)
                    self.assertEqual([(s.role, s.name, s.reads) for s in hit.shown],
                                     [("carrier",) + c for c in carriers[:per_group]] +
                                     [("non-carrier", "s2", other)])
                    self.assertEqual((hit.sample, hit.intron_text, hit.variant_text),
                                     (carriers[0][0], "chr1:1201-1600", "chr1:1201 G>A"))
                    # Every sample's reads of the junction, whether embedded or not.
                    # The carriers' reads and the non-carriers with reads, of
                    # their denominators, whether embedded or not.
                    self.assertEqual(views.evidence_text(hit), "Reads of the junction (of its usage denominator), "
                                     "carriers: s1 20/31, s3 3/6; 1 non-carrier without")
                    self.assertEqual(hit.usage, [(role,) + u for role, u in
                                                 zip(("carrier", "carrier", "non-carrier"), usage)])
        with self.assertRaisesRegex(outputs.ReportError, "holds no junction matrix"):
            hits.cohort_splice_hits([row], samples, self.path, self.path("s1"))

    def test_evidence_names_carriers_and_non_carriers_with_reads(self):
        """A large cohort's note stays a line: a dozen carriers named, the
        non-carriers with reads named, those without counted."""
        usage = [("carrier", "c%d" % n, n, 10) for n in range(14)] + [("non-carrier", "n1", 0, 5),
                                                                         ("non-carrier", "n2", 3, 9)]
        usage += [("non-carrier", "z%d" % n, 0, 0) for n in range(100)]
        hit = hits.Hit("retention", "c0", "chr1", 5, "A", "G", usage=usage)
        self.assertEqual(views.evidence_text(hit), "Unspliced reads at the site (of unspliced + spliced), carriers: "
                         + ", ".join("c%d %d/10" % (n, n) for n in range(12)) + " and 2 more; non-carriers with "
                         "reads: n2 3/9; 101 non-carriers without")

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


class ViewWordsTest(unittest.TestCase):
    def test_read_counts_and_legend(self):
        for total, kept, expected in [(0, 0, "no reads here"), (1, 1, "1 read"), (2, 2, "2 reads"),
                                      (900, 300, "300 of 900 reads")]:
            with self.subTest(total=total):
                self.assertEqual(views.reads_note(total, kept), expected)
        retention = hits.Hit("retention", "s1", "chr1", 5, "A", "G", site_type="donor", site_position=7)
        texts = [text for _, text in views.legend(retention, [{"role": "carrier", "colour": "#000"}])]
        # The green band of a retained site is named, as is the red one.
        self.assertTrue(any("green band" in text for text in texts) and any("red band" in text for text in texts),
                        texts)


class VariantOrderTest(unittest.TestCase):
    def test_each_variant_once_its_rows_beneath(self):
        """The per-variant table's order, each variant's rows (of both
        tables) beneath it by the depth-aware p-value, NA last; rows of a
        variant it does not list after them in their own order."""
        make = lambda kind, pos, depth_p, name: hits.Hit(kind, name, "chr1", pos, "A", "G", depth_p_value=depth_p)
        rows = [make("splice", 10, "0.5", "a"), make("splice", 20, "0.01", "b"), make("retention", 10, "0.001", "c"),
                make("splice", 10, "NA", "d"), make("splice", 30, "0.2", "e"), make("retention", 20, "0.3", "f")]
        listed = [{"chrom": "chr1", "pos": 20, "ref": "A", "alt": "G", "q_value": "0.02"},
                  {"chrom": "chr1", "pos": 10, "ref": "A", "alt": "G", "q_value": "0.04"}]
        ordered = hits.by_variant(rows, listed)
        self.assertEqual([(h.sample, h.variant_rank, h.variant_q_value, h.first_of_variant) for h in ordered],
                         [("b", 1, "0.02", True), ("f", 1, "0.02", False), ("c", 2, "0.04", True),
                          ("a", 2, "0.04", False), ("d", 2, "0.04", False), ("e", 0, "", False)])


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
