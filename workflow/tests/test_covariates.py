"""Sample-sheet covariates: strata of categorical and numeric columns, and
the configuration check of the columns named."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))

from cohort import covariates  # noqa: E402
from cohort.__main__ import _leading_options  # noqa: E402
from cohort.inputs import check_inputs  # noqa: E402
from cohort.sheet import SheetError  # noqa: E402
from cohort.tables import InputError  # noqa: E402

SHEET = """sample\trna_bam\tvariants\tbatch\tpurity\tcentre
S1\ta.bam\ta.vcf\tB1\t0.9\tX
S2\tb.bam\tb.vcf\tB1\t0.2\tY
S3\tc.bam\tc.vcf\tB2\t0.5\t
S4\td.bam\td.vcf\tB2\tNA\tX
S5\te.bam\te.vcf\tB2\t0.7\tX
"""


class CovariateTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.sheet = os.path.join(self.tmp.name, "samples.tsv")
        with open(self.sheet, "w") as out:
            out.write(SHEET)

    def tearDown(self):
        self.tmp.cleanup()

    def test_strata(self):
        # purity's quartiles over 0.2, 0.5, 0.7, 0.9: 0.425, 0.6, 0.75; a
        # value at a cut goes above it.
        cases = [
            ("categorical", ["batch"], ["B1", "B1", "B2", "B2", "B2"]),
            ("numeric, quartiles", ["purity"], ["q4", "q1", "q2", "NA", "q3"]),
            ("empty cell a stratum", ["centre"], ["X", "Y", "NA", "X", "X"]),
            ("combined", ["batch", "centre"], ["B1|X", "B1|Y", "B2|NA", "B2|X", "B2|X"]),
            ("none", [], None),
        ]
        for name, columns, expected in cases:
            with self.subTest(name):
                got = covariates.sample_strata(self.sheet, columns, ["S1", "S2", "S3", "S4", "S5"])
                self.assertEqual(got, expected)
        self.assertEqual(covariates.sample_strata(self.sheet, ["batch"], ["S5", "S1"]), ["B2", "B1"])

    def test_configuration_check(self):
        cases = [
            ("columns of the sheet", ["batch", "purity"], []),
            ("no such column", ["tissue"],
             ["config covariates: the sample sheet %s has no column tissue (it has sample, rna_bam, variants, "
              "batch, purity, centre)" % self.sheet]),
            ("a file column", ["rna_bam"],
             ["config covariates: rna_bam names the sample's files, not a property to adjust for"]),
            ("named twice", ["batch", "batch"], ["config covariates: a column is named twice"]),
            ("none", [], []),
        ]
        for name, columns, expected in cases:
            with self.subTest(name):
                self.assertEqual(covariates.covariate_problems(columns, self.sheet), expected)

    def test_the_workflow_check_names_a_missing_column(self):
        # Files that exist are all the quick check needs of them.
        folder = self.tmp.name
        for name in ("a.bam", "a.bam.bai", "a.vcf", "ref.fa", "ref.fa.fai", "genes.gtf"):
            open(os.path.join(folder, name), "w").close()
        with open(self.sheet, "w") as out:
            out.write("sample\trna_bam\tvariants\tbatch\nS1\t%s\t%s\tB1\n"
                      % (os.path.join(folder, "a.bam"), os.path.join(folder, "a.vcf")))
        config = {"samples": self.sheet, "reference": os.path.join(folder, "ref.fa"),
                  "annotation": os.path.join(folder, "genes.gtf"), "quillmar": sys.executable}
        checked = check_inputs(dict(config, covariates=["batch"]), folder, thorough=False, directory=folder)
        self.assertEqual(checked.config["covariates"], ["batch"])
        with self.assertRaises(SheetError) as raised:
            check_inputs(dict(config, covariates=["batch", "tissue"]), folder, thorough=False, directory=folder)
        self.assertEqual(str(raised.exception), "config covariates: the sample sheet %s has no column tissue "
                         "(it has sample, rna_bam, variants, batch)" % self.sheet)

    def test_command_options(self):
        options, rest = _leading_options(["--threads", "3", "--sheet", self.sheet, "--covariate", "batch", "m", "f"])
        self.assertEqual((options["--threads"], options["--covariate"], rest), (["3"], ["batch"], ["m", "f"]))
        for bad in (["--threads", "0", "x"], ["--covariate", "batch", "x"]):
            with self.assertRaises(InputError):
                _leading_options(bad)


if __name__ == "__main__":
    unittest.main()
