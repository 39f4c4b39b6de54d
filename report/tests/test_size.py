"""The size bound: a cohort report of 100 hits over deep loci (a carrier and a
non-carrier per view, thousands of reads each, introns up to 150 kb) and of
100 retention rows at their donors, with a strip plot of 200 samples per
view, stays under 30 MB, and no view carries more reads than the setting
allows."""
import io
import json
import os
import random
import re
import subprocess
import unittest
from contextlib import redirect_stderr

from fixtures import TempDirCase, bam_reads, make_bam, make_fasta, write

from review_report import cli, outputs

HITS = 100
READS_PER_LOCUS = 2500
READ_LENGTH = 100
BOUND = 30 * 1000 * 1000
COHORT_HEADER = "\t".join(outputs.COHORT_COLUMNS) + "\n"
RETENTION_HEADER = "\t".join(outputs.RETENTION_COLUMNS) + "\n"
# Samples of the plots beside the two with reads: a variants file without
# the variants, counts of their own, and alignments without a read.
PLOTTED = 198
WITH_READS = ("carrier", "other")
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
        write(self.path("out/cohort/variant_retention.tsv"), RETENTION_HEADER + "".join(
            "chr1\t%d\tA\tG\tdonor\t%d\t+\tG%d\t1\t%d\t40\t10\t0.8\t0.1\t0.5\t0.5\n"
            % (start + 2, start + 1, number, PLOTTED + 1) for number, (start, _) in enumerate(hits)))
        sites = "chrom\tposition\tstrand\tsite_type\tunspliced_reads\tspliced_reads\ttotal_reads\n" + "".join(
            "chr1\t%d\t+\tdonor\t%d\t%d\t%d\n" % (start + 1, u, 90 - u, 90)
            for u, (start, _) in zip(range(HITS), hits))
        sheet = ["sample\trna_bam\tdna_bam\tvariants"]
        empty = write(self.path("empty.vcf"), VCF_HEADER)
        make_bam("@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:%d\n" % length, self.path("plotted.bam"))
        matrix = ["#chrom\tintron_start\tintron_end\tstrand\tanchor\tcarrier\tother"]
        for number in range(PLOTTED):
            name = "plotted%d" % number
            os.makedirs(self.path("out/samples/" + name))
            write(self.path("out/samples/%s/retention.tsv" % name), sites)
            sheet.append("%s\t%s\t\t%s" % (name, self.path("plotted.bam"), empty))
            matrix[0] += "\t" + name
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
            write(self.path("out/samples/%s/retention.tsv" % sample), sites)
            sheet.insert(1, "%s\t%s\t\t%s" % (sample, self.path(sample + ".bam"), vcf))
        # The sheet's first samples are the two with alignments: they have
        # the most reads, so the views embed them.
        sheet[1:3] = sheet[1:3][::-1]
        write(self.path("samples.tsv"), "\n".join(sheet) + "\n")
        for number, (start, end) in enumerate(hits):
            # The plotted samples have no read of the junction, so the views
            # show the two with reads, but reads of one sharing its start.
            matrix.append("chr1\t%d\t%d\t+\tD\t50\t0\t%s" % (start, end, "\t".join("0" * PLOTTED)))
            matrix.append("chr1\t%d\t%d\t+\tD\t0\t1\t%s" % (start, end + 10, "\t".join(
                str(1 + (number + k) % 7) for k in range(PLOTTED))))
        text = write(self.path("out/cohort/junction_counts.tsv"), "\n".join(matrix) + "\n")
        subprocess.run(["bgzip", "-f", text], check=True)
        subprocess.run(["tabix", "-s", "1", "-b", "2", "-e", "3", "-0", "-c", "#", text + ".gz"], check=True)

    def make_report(self, name):
        report = self.path(name)
        with redirect_stderr(io.StringIO()):
            status = cli.main(["cohort", "--samples", self.path("samples.tsv"), "--outdir", self.path("out"),
                               "--reference", self.path("ref.fa"), "--annotation", self.path("genes.gtf"),
                               "-o", report])
        self.assertEqual(status, 0)
        with open(report, encoding="utf-8") as handle:
            text = handle.read()
        data = json.loads(re.search(r'<script type="application/json" id="report-data">(.*?)</script>',
                                    text, re.S).group(1))
        plots = len(json.dumps(data["plots"], separators=(",", ":")))
        return os.path.getsize(report), text, data, plots

    def test_hundred_hits_under_bound(self):
        """The bound holds for every hundred views: of the junction rows
        alone, and with as many retention rows beside them."""
        self.make_cohort()
        retention = self.path("out/cohort/variant_retention.tsv")
        os.rename(retention, retention + ".aside")
        size, text, data, plots = self.make_report("report.html")
        print("\nreport of %d hits: %.1f MB, of it %.1f MB strip plot data of %d samples"
              % (HITS, size / 1e6, plots / 1e6, PLOTTED + 2))
        self.assertLess(size, BOUND)
        self.assertEqual(len(data["views"]), HITS)
        counted = [len(bam_reads(track["url"], self.path("slice.bam"))[1])
                   for view in data["views"][::25] for sample in view["samples"] if sample["name"] in WITH_READS
                   for track in sample["tracks"]["alignments"] if track["type"] == "alignment"]
        self.assertEqual(len(counted), 8)
        self.assertTrue(all(count == cli.DEFAULT_MAX_READS for count in counted), counted)

        os.rename(retention + ".aside", retention)
        size, text, data, plots = self.make_report("with_retention.html")
        print("report of %d hits and %d retention rows: %.1f MB, of it %.1f MB strip plot data"
              % (HITS, HITS, size / 1e6, plots / 1e6))
        self.assertEqual(len(data["views"]), 2 * HITS)
        self.assertLess(size, 2 * BOUND)
        # Every view has its plot's data, with every sample; the page draws
        # it when the view is shown, not before.
        self.assertEqual([sum(group["samples"] for group in plot["groups"]) for plot in data["plots"]],
                         [PLOTTED + 2] * (2 * HITS))
        self.assertNotIn("<circle", text.split('id="hits"')[0].split("</header>")[1])
        counted = [len(bam_reads(track["url"], self.path("slice.bam"))[1])
                   for view in data["views"][HITS::25] for sample in view["samples"] if sample["name"] in WITH_READS
                   for track in sample["tracks"]["alignments"] if track["type"] == "alignment"]
        self.assertEqual(len(counted), 8)
        self.assertTrue(all(count <= cli.DEFAULT_MAX_READS for count in counted), counted)

if __name__ == "__main__":
    unittest.main()
