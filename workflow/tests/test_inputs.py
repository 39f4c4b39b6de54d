"""The checks the workflow makes before any job: the configuration against
its schema, the files it names and the sample sheet, on small files made in
a temporary directory."""
import gzip
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))

from cohort.inputs import check_inputs  # noqa: E402
from cohort.sheet import SheetError, load_sheet, sheet_warnings  # noqa: E402

HEADER = "sample\trna_bam\tdna_bam\tvariants\n"


class Inputs:
    """A reference with its index, an annotation, alignments with indexes and
    a variants file; everything but the sheet is only looked at, not read."""

    def __init__(self, directory):
        self.dir = directory
        self.reference = self.write("genome.fa", ">chr1\nACGT\n")
        self.write("genome.fa.fai", "chr1\t4\t6\t4\t5\n")
        self.annotation = self.write("genes.gtf", "")
        for name in ("a", "b"):
            self.write(name + ".bam", "BAM\1")
            self.write(name + ".bam.bai", "")
        self.write("unindexed.bam", "BAM\1")
        self.variants = self.write("a.vcf", "")
        self.binary = self.write("quillmar", "#!/bin/sh\n")
        os.chmod(self.binary, 0o755)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text, mode="w"):
        with open(self.path(name), mode) as out:
            out.write(text)
        return self.path(name)

    def sheet(self, text, name="samples.tsv"):
        """Writes the sheet, DIR in a text standing for the directory; bytes
        are written as they are."""
        if isinstance(text, bytes):
            return self.write(name, text, "wb")
        return self.write(name, text.replace("DIR", self.dir))

    def config(self, **changes):
        config = {"samples": self.path("samples.tsv"), "reference": self.reference, "annotation": self.annotation,
                  "quillmar": self.binary}
        config.update(changes)
        return {key: value for key, value in config.items() if value is not Ellipsis}


def problems_of(config, repository="/nonexistent"):
    return problems_of_in(config, os.getcwd(), repository)


def problems_of_in(config, directory, repository="/nonexistent"):
    """The problems found when the workflow runs in `directory`."""
    try:
        check_inputs(config, repository, directory=directory)
    except SheetError as error:
        return str(error).splitlines()
    return []


class ConfigTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.inputs = Inputs(self.tmp.name)
        self.inputs.sheet(HEADER + "S1\tDIR/a.bam\t\tDIR/a.vcf\n")

    def tearDown(self):
        self.tmp.cleanup()

    def test_each_mistake_is_named(self):
        cases = [
            ("misspelled section", {"cis_splice_effect": {"window": 50}},
             ["config: unknown key 'cis_splice_effect' (did you mean 'cis_splice_effects'?)"]),
            ("misspelled path key", {"polymorphism": "x.vcf"},
             ["config: unknown key 'polymorphism' (did you mean 'polymorphisms'?)"]),
            ("misspelled output key", {"out_dir": "x"}, ["config: unknown key 'out_dir' (did you mean 'outdir'?)"]),
            ("option at the top level", {"window": 50},
             ["config: unknown key 'window' (did you mean 'window' under 'cis_splice_effects' or 'cis_ase'?)"]),
            ("no close key", {"colour": "red"}, ["config: unknown key 'colour' (known: samples, reference, "
                                                 "annotation, polymorphisms, normal_junctions, outdir, quillmar, "
                                                 "junctions_extract, junctions_retention, junctions_annotate, variants_annotate, "
                                                 "cis_splice_effects, cis_ase, merge_fan_in, covariates, "
                                                 "dense_matrix_max_samples, samples_per_job, max_job_hours, report)"]),
            ("misspelled option", {"report": {"tpo": 5}},
             ["config: unknown key 'tpo' under 'report' (did you mean 'top'?)"]),
            ("misspelled required key", {"annotation": ..., "annotaion": "genes.gtf"},
             ["config: unknown key 'annotaion' (did you mean 'annotation'?)", "config: 'annotation' is not set"]),
            ("no sample a job", {"samples_per_job": 0},
             ["config: samples_per_job must be a whole number from 1 to 2147483647, not 0 (the number of samples "
              "of a batch, whose per-sample commands one job runs (under a cluster one submission, one sample after "
              "another))"]),
            ("number out of range", {"cis_splice_effects": {"window": 3000000000}},
             ["config: cis_splice_effects.window must be a whole number from 0 to 2147483647, not 3000000000"]),
            ("negative number", {"cis_ase": {"min_depth": -1}},
             ["config: cis_ase.min_depth must be a whole number from 0 to 2147483647, not -1"]),
            ("text for a number", {"report": {"top": "abc"}},
             ["config: report.top must be a whole number from 0 to 2147483647, not 'abc' "
              "(hits that get a genome view)"]),
            ("number for a region", {"junctions_extract": {"region": 5}},
             ["config: junctions_extract.region must be a text, not 5 (the region to scan, \"chr:start-end\" or "
              "\"chr\" in quotes; \".\" for the whole file)"]),
            ("number for a switch", {"junctions_annotate": {"single_exon_genes": 1}},
             ["config: junctions_annotate.single_exon_genes must be true or false, not 1"]),
            ("empty output directory", {"outdir": None},
             ["config: outdir must be a path, not empty (the directory the outputs go to)"]),
            ("list for a path", {"reference": ["genome.fa"]},
             ["config: reference must be a path, not a list (the reference FASTA, with its .fai index beside it)"]),
            ("list for a mapping", {"cis_ase": [1]},
             ["config: cis_ase must be a mapping of names to values, not a list"]),
            ("path of a list", {"normal_junctions": ["DIR/absent.bed", 3]},
             ["config: normal_junctions[1] must be a path, not 3 (a BED12 file of junctions)",
              "config: normal_junctions[0] DIR/absent.bed does not exist"]),
            ("missing file", {"polymorphisms": "DIR/absent.vcf"},
             ["config: polymorphisms DIR/absent.vcf does not exist"]),
            ("directory for a file", {"annotation": "DIR"}, ["config: annotation DIR is a directory, not a file"]),
            ("binary not on PATH", {"quillmar": "no-such-quillmar"},
             ["config: quillmar no-such-quillmar is not a program on PATH (%s)" % os.environ.get("PATH", "")]),
            ("output directory is a file", {"outdir": "DIR/genome.fa"},
             ["config: outdir DIR/genome.fa is a file, not a directory"]),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                changes = {key: [v.replace("DIR", self.tmp.name) if isinstance(v, str) else v for v in value]
                           if isinstance(value, list) else
                           value.replace("DIR", self.tmp.name) if isinstance(value, str) else value
                           for key, value in changes.items()}
                self.assertEqual(problems_of(self.inputs.config(**changes)),
                                 [line.replace("DIR", self.tmp.name) for line in expected])

    def test_config_and_sheet_problems_come_together(self):
        self.inputs.sheet(HEADER + "S1\tDIR/absent.bam\t\t\n")
        found = problems_of(self.inputs.config(cis_ase={"min_deph": 3}, reference="absent.fa"))
        self.assertEqual(found, [
            "config: unknown key 'min_deph' under 'cis_ase' (did you mean 'min_depth'?)",
            "config: reference absent.fa does not exist (a relative path, taken from %s)" % os.getcwd(),
            "sample S1: rna_bam %s/absent.bam does not exist" % self.tmp.name,
        ])

    def test_defaults_fill_what_is_not_given(self):
        checked = check_inputs(self.inputs.config(report={"top": 5}, polymorphisms=None, cis_ase=None),
                               "/nonexistent").config
        self.assertEqual(checked["report"], {"top": 5, "max_reads": 300})
        self.assertEqual(checked["cis_ase"], {"min_depth": 10, "window": 1000, "binomial": False,
                                              "all_polymorphisms": False})
        self.assertEqual([checked[key] for key in ("outdir", "polymorphisms", "normal_junctions")],
                         ["results", "", []])
        # Values of a mapping given with --config arrive as texts.
        from_command_line = check_inputs(self.inputs.config(cis_ase={"window": "50", "binomial": "true"}),
                                         "/nonexistent").config["cis_ase"]
        self.assertEqual(from_command_line, {"min_depth": 10, "window": 50, "binomial": True,
                                             "all_polymorphisms": False})

    def test_binary_by_name_on_path_or_by_default(self):
        path = os.environ.get("PATH", "")
        os.environ["PATH"] = self.tmp.name + os.pathsep + path
        try:
            by_name = check_inputs(self.inputs.config(quillmar="quillmar"), "/nonexistent").config["quillmar"]
        finally:
            os.environ["PATH"] = path
        self.assertEqual(by_name, self.inputs.binary)
        os.makedirs(self.inputs.path("repo/build"))
        os.symlink(self.inputs.binary, self.inputs.path("repo/build/quillmar"))
        by_default = check_inputs(self.inputs.config(quillmar=""), self.inputs.path("repo")).config["quillmar"]
        self.assertEqual(by_default, self.inputs.path("repo/build/quillmar"))
        self.assertEqual(problems_of(self.inputs.config(quillmar=""), self.inputs.path("elsewhere")), [
            "config: quillmar %s/elsewhere/build/quillmar is not an executable file (bash scripts/build.sh "
            "builds it)" % self.tmp.name])

    def test_run_directory_the_shell_would_split(self):
        cases = [
            ("blank", "dir with space \u2603 \u00e9", "holds ' '"),
            ("tab", "dir\twith tab", "holds '\\t' and ' '"),
            ("dollar", "dir$HOME", "holds '$'"),
            ("quote and semicolon", "it's;here", "holds \"'\" and ';'"),
            ("letters beyond ASCII", "dir\u2603\u00e9", None),
            ("dots, dashes, plus and equals", "run-1.2_x+y=z@a,b:c%", None),
        ]
        for name, directory, holds in cases:
            with self.subTest(name):
                found = problems_of_in(self.inputs.config(), os.path.join(self.tmp.name, directory))
                if holds is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertTrue(found[0].startswith("the directory the workflow runs in, %s, %s: Snakemake "
                                                        "passes that directory to the shell and to sbatch unquoted"
                                                        % (os.path.join(self.tmp.name, directory), holds)), found)


class SheetTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.inputs = Inputs(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def problems(self, text):
        try:
            load_sheet(self.inputs.sheet(text))
        except SheetError as error:
            return str(error).replace(self.tmp.name, "DIR").splitlines()
        return []

    def test_files_that_are_not_utf8_text(self):
        text = HEADER + "S1\t%s/a.bam\t\t\n" % self.tmp.name
        cases = [
            ("gzip", gzip.compress(text.encode()), "is gzip-compressed; give it as plain text"),
            ("UTF-16", text.encode("utf-16"), "is UTF-16 or binary, not text; save it as tab-separated UTF-8 text"),
            ("UTF-16 without a byte order mark", text.encode("utf-16-le"), "is UTF-16 or binary"),
            ("Latin-1", (text + "S\xe9\tb.bam\t\t\n").encode("latin-1"),
             "line 3: byte 0xe9 is not UTF-8 text (a Latin-1 sheet?); save it as UTF-8"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                found = self.problems(data)
                self.assertEqual(len(found), 1, found)
                self.assertIn(message, found[0])

    def test_byte_order_mark_and_windows_line_ends(self):
        path = self.inputs.sheet(("\ufeff" + HEADER + "S1\t%s/a.bam\t\t\n" % self.tmp.name)
                                 .replace("\n", "\r\n").encode("utf-8"))
        self.assertEqual([s["sample"] for s in load_sheet(path).samples], ["S1"])

    def test_columns(self):
        cases = [
            ("metadata columns are ignored", "sample\tcondition\trna_bam\tpurity\ttissue\n"
             "S1\ttumour\tDIR/a.bam\t0.6\tlung\n", [], ["condition", "purity", "tissue"]),
            ("missing required", "sample\tvariants\nS1\tDIR/a.vcf\n",
             ["sample sheet DIR/samples.tsv: missing column 'rna_bam'"], None),
            ("misspelled required", "Sample\trna_bma\nS1\tDIR/a.bam\n",
             ["sample sheet DIR/samples.tsv: missing column 'sample' (is column 'Sample' meant to be it?)",
              "sample sheet DIR/samples.tsv: missing column 'rna_bam' (is column 'rna_bma' meant to be it?)"], None),
            ("misspelled optional", "sample\trna_bam\tvaraints\tcondition\nS1\tDIR/a.bam\tDIR/a.vcf\tx\n",
             ["sample sheet DIR/samples.tsv: unknown column 'varaints' (did you mean 'variants'? other columns "
              "are ignored, but this name comes too close to be meant otherwise)"], None),
            ("known column twice", "sample\trna_bam\trna_bam\nS1\tDIR/a.bam\tDIR/b.bam\n",
             ["sample sheet DIR/samples.tsv: column 'rna_bam' given twice"], None),
        ]
        for name, text, problems, ignored in cases:
            with self.subTest(name):
                self.assertEqual(self.problems(text), problems)
                if ignored is not None:
                    sheet = load_sheet(self.inputs.path("samples.tsv"))
                    self.assertEqual(sheet.ignored_columns, ignored)
                    self.assertEqual(sheet.samples, [{"sample": "S1", "rna_bam": self.inputs.path("a.bam"),
                                                      "dna_bam": None, "variants": None}])

    def test_rows(self):
        cases = [
            ("bad name", "S 1\tDIR/a.bam\t\t\n", ["sample sheet DIR/samples.tsv line 2: sample name 'S 1' must be "
                                                  "a name that starts with a letter or digit and holds only "
                                                  "letters, digits, '.', '_' and '-'"]),
            ("no RNA", "S1\tNA\t\tDIR/a.vcf\n", ["sample S1: no rna_bam given"]),
            ("no name", "\tDIR/a.bam\t\t\n", ["sample sheet DIR/samples.tsv line 2: no sample name given"]),
            ("short line", "S1\tDIR/a.bam\n", ["sample sheet DIR/samples.tsv line 2: 2 fields, the header has 4"]),
            ("twice", "S1\tDIR/a.bam\t\t\nS1\tDIR/b.bam\t\t\n",
             ["sample S1: named twice in the sample sheet DIR/samples.tsv (lines 2 and 3)"]),
            ("no index", "S1\tDIR/unindexed.bam\t\t\n",
             ["sample S1: rna_bam DIR/unindexed.bam has no index (.bai, .csi or .crai)"]),
            ("relative path", "S1\tabsent.bam\t\t\n",
             ["sample S1: rna_bam absent.bam does not exist (a relative path, taken from %s)" % os.getcwd()]),
        ]
        for name, rows, problems in cases:
            with self.subTest(name):
                self.assertEqual(self.problems(HEADER + rows), problems)

    def test_warnings(self):
        stale = self.inputs.path("b.bam.bai")
        os.utime(stale, (1, 1))
        cases = [
            ("one BAM for two samples", "S1\tDIR/a.bam\t\t\nS2\tDIR/a.bam\t\t\n",
             ["samples S1 and S2: the same alignments DIR/a.bam (rna_bam of S1 and rna_bam of S2)"]),
            ("one BAM for many samples, named once", "".join("S%d\tDIR/a.bam\t\t\n" % i for i in range(1, 8)),
             ["samples S1, S2, S3, S4 and 3 more: the same alignments DIR/a.bam (rna_bam of S1, rna_bam of S2, "
              "rna_bam of S3, rna_bam of S4 and 3 more)"]),
            ("RNA given as DNA", "S1\tDIR/a.bam\tDIR/a.bam\t\n",
             ["sample S1: rna_bam and dna_bam are the same file DIR/a.bam"]),
            ("index older than its BAM", "S1\tDIR/a.bam\tDIR/b.bam\t\n",
             ["sample S1: the index DIR/b.bam.bai is older than dna_bam DIR/b.bam; if the file was rewritten "
              "since, index it again (samtools index)"]),
        ]
        for name, rows, warnings in cases:
            with self.subTest(name):
                samples = load_sheet(self.inputs.sheet(HEADER + rows)).samples
                self.assertEqual([w.replace(self.tmp.name, "DIR") for w in sheet_warnings(samples)], warnings)


def bam_bytes(*names):
    """A BAM header naming `names` (compressed as gzip, as BGZF is)."""
    text = b"@HD\tVN:1.6\n"
    refs = b"".join(struct.pack("<i", len(n) + 1) + n.encode() + b"\x00" + struct.pack("<i", 1000) for n in names)
    return gzip.compress(b"BAM\x01" + struct.pack("<i", len(text)) + text + struct.pack("<i", len(names)) + refs)


def bcf_bytes(*contigs):
    text = ("##fileformat=VCFv4.2\n" + "".join("##contig=<ID=%s,length=1000>\n" % c for c in contigs)
            + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n").encode() + b"\x00"
    return gzip.compress(b"BCF\x02\x02" + struct.pack("<I", len(text)) + text)


VCF = "##fileformat=VCFv4.2\n%s#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n%s"


class SequenceNamingTest(unittest.TestCase):
    """Inputs that name none of the reference's sequences (chr1 here) are
    refused with an example of each naming; one shared name is enough."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.inputs = Inputs(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_each_input_is_checked_against_the_reference(self):
        gtf = 'NAME\tt\texon\t1\t4\t.\t+\t.\tgene_id "G";\n'
        cases = [
            ("annotation of another naming", "genes.gtf", gtf.replace("NAME", "1") + gtf.replace("NAME", "2"), {},
             "config: annotation DIR/genes.gtf names none of the sequences of the reference DIR/genome.fa: it names "
             "1, 2, the reference chr1; name the sequences the same way in both (chr21 or 21)"),
            ("annotation sharing one sequence", "genes.gtf", "#!comment\n" + gtf.replace("NAME", "1")
             + gtf.replace("NAME", "chr1"), {}, None),
            ("gzipped annotation", "genes.gtf", gzip.compress(gtf.replace("NAME", "1").encode()), {},
             "config: annotation DIR/genes.gtf names none of the sequences of the reference DIR/genome.fa: it names "
             "1, the reference chr1"),
            ("empty annotation", "genes.gtf", "", {}, None),
            ("variants of another naming", "a.vcf", VCF % ("##contig=<ID=1,length=4>\n", "1\t2\t.\tC\tA\t.\t.\t.\n"),
             {}, "sample S1: variants DIR/a.vcf names none of the sequences of the reference DIR/genome.fa: it "
             "names 1, the reference chr1"),
            ("variants without contig lines", "a.vcf", VCF % ("", "chr1\t2\t.\tC\tA\t.\t.\t.\n"), {}, None),
            ("gzipped variants", "a.vcf", gzip.compress((VCF % ("", "1\t2\t.\tC\tA\t.\t.\t.\n")).encode()), {},
             "sample S1: variants DIR/a.vcf names none of the sequences of the reference DIR/genome.fa: it names 1"),
            ("BCF of another naming", "a.vcf", bcf_bytes("1", "2", "3", "4"), {},
             "sample S1: variants DIR/a.vcf names none of the sequences of the reference DIR/genome.fa: it names "
             "1, 2, 3, the reference chr1"),
            ("BCF of the reference's naming", "a.vcf", bcf_bytes("chr1"), {}, None),
            ("no variants", "a.vcf", VCF % ("", ""), {}, None),
            ("alignments of another naming", "a.bam", bam_bytes("1", "MT"), {},
             "sample S1: rna_bam DIR/a.bam names none of the sequences of the reference DIR/genome.fa: it names "
             "1, MT, the reference chr1"),
            ("alignments of the reference's naming", "a.bam", bam_bytes("chrM", "chr1"), {}, None),
            ("polymorphisms of another naming", "pol.vcf", VCF % ("", "1\t2\t.\tC\tA\t.\t.\t.\n"),
             {"polymorphisms": "DIR/pol.vcf"},
             "config: polymorphisms DIR/pol.vcf names none of the sequences of the reference DIR/genome.fa: it "
             "names 1"),
        ]
        for name, file_name, content, changes, expected in cases:
            with self.subTest(name):
                inputs = Inputs(tempfile.mkdtemp(dir=self.tmp.name))
                inputs.write(file_name, content, "wb" if isinstance(content, bytes) else "w")
                inputs.sheet(HEADER + "S1\tDIR/a.bam\t\tDIR/a.vcf\n")
                changes = {key: value.replace("DIR", inputs.dir) for key, value in changes.items()}
                found = [line.replace(inputs.dir, "DIR") for line in problems_of(inputs.config(**changes))]
                if expected is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertTrue(found[0].startswith(expected), found)


if __name__ == "__main__":
    unittest.main()
