"""The size bound: a cohort report of 100 hits over deep loci (a carrier and a
non-carrier per view, thousands of reads each, introns up to 150 kb) stays
under 30 MB, and no view carries more reads than the setting allows."""
import io
import json
import os
import random
import re
import unittest
from contextlib import redirect_stderr

from fixtures import TempDirCase, bam_reads, make_bam, make_fasta, write

from review_report import cli, outputs

HITS = 100
READS_PER_LOCUS = 2500
READ_LENGTH = 100
BOUND = 30 * 1000 * 1000
COHORT_HEADER = "\t".join(outputs.COHORT_COLUMNS) + "\n"
VCF_HEADER = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
BASES = bytes(b"ACGT"[i % 4] for i in range(256))
QUALITIES = bytes(35 + i % 38 for i in range(256))   # qualities 2..39: as incompressible as real ones


def random_text(rng, length, table):
    return rng.randbytes(length).translate(table).decode("ascii")


class SizeTest(TempDirCase):
    def make_cohort(self):
        rng = random.Random(13)
        hits = []
        donor = 20_000
        for _ in range(HITS):
            intron = rng.choice([300, 2_000, 10_000, 40_000, 150_000])
            hits.append((donor, donor + intron))   # 0-based intron start, end
            donor += intron + 15_000
        length = donor
        make_fasta([("chr1", random_text(rng, length, BASES))], self.path("ref.fa"))
        gtf, rows, variants = [], [], []
        for number, (start, end) in enumerate(hits):
            gtf.append('chr1\tt\texon\t%d\t%d\t.\t+\t.\tgene_id "G%d"; transcript_id "T%d";'
                       % (start - 199, start, number, number))
            gtf.append('chr1\tt\texon\t%d\t%d\t.\t+\t.\tgene_id "G%d"; transcript_id "T%d";'
                       % (end + 1, end + 200, number, number))
            variants.append("chr1\t%d\t.\tA\tG\t50\tPASS\t." % (start + 2))
            rows.append("chr1\t%d\tA\tG\t%d\t%d\t+\tD\tG%d\t1\t1\t40\t0.5\t0\t0\t0.5\t0.5"
                        % (start + 2, start, end, number))
        write(self.path("genes.gtf"), "\n".join(gtf) + "\n")
        os.makedirs(self.path("out/cohort"))
        write(self.path("out/cohort/variant_junctions.tsv"), COHORT_HEADER + "\n".join(rows) + "\n")
        sheet = ["sample\trna_bam\tdna_bam\tvariants"]
        for sample, carrier in (("carrier", True), ("other", False)):
            os.makedirs(self.path("out/samples/" + sample))
            records = []
            for number, (start, end) in enumerate(hits):
                for r in range(READS_PER_LOCUS):
                    quality = random_text(rng, READ_LENGTH, QUALITIES)
                    if carrier and r % 50 == 0:
                        left = 20 + rng.randrange(60)
                        pos, cigar = start - left + 1, "%dM%dN%dM" % (left, end - start, READ_LENGTH - left)
                    else:
                        pos, cigar = start - 400 + rng.randrange(end - start + 800), "%dM" % READ_LENGTH
                    seq = random_text(rng, READ_LENGTH, BASES)
                    records.append("%s_%d_%d\t0\tchr1\t%d\t60\t%s\t*\t0\t0\t%s\t%s\n"
                                   % (sample, number, r, pos, cigar, seq, quality))
            make_bam("@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:%d\n" % length + "".join(records),
                     self.path(sample + ".bam"))
            vcf = write(self.path(sample + ".vcf"), VCF_HEADER + ("\n".join(variants) + "\n" if carrier else ""))
            sheet.append("%s\t%s\t\t%s" % (sample, self.path(sample + ".bam"), vcf))
        write(self.path("samples.tsv"), "\n".join(sheet) + "\n")

    def test_hundred_hits_under_bound(self):
        self.make_cohort()
        report = self.path("report.html")
        with redirect_stderr(io.StringIO()):
            status = cli.main(["cohort", "--samples", self.path("samples.tsv"), "--outdir", self.path("out"),
                               "--reference", self.path("ref.fa"), "--annotation", self.path("genes.gtf"),
                               "-o", report])
        self.assertEqual(status, 0)
        size = os.path.getsize(report)
        print("\nreport of %d hits: %.1f MB" % (HITS, size / 1e6))
        self.assertLess(size, BOUND)
        with open(report, encoding="utf-8") as handle:
            data = json.loads(re.search(r'<script type="application/json" id="report-data">(.*?)</script>',
                                        handle.read(), re.S).group(1))
        self.assertEqual(len(data["views"]), HITS)
        counted = [len(bam_reads(track["url"], self.path("slice.bam"))[1])
                   for view in data["views"][::25] for sample in view["samples"]
                   for track in sample["tracks"]["alignments"] if track["type"] == "alignment"]
        self.assertEqual(len(counted), 8)
        self.assertTrue(all(count == cli.DEFAULT_MAX_READS for count in counted), counted)


if __name__ == "__main__":
    unittest.main()
