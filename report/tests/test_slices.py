"""The report's slicing: loci, 1-based positions, downsampling bound, the
embedded slices themselves."""
import subprocess
import unittest

from fixtures import TempDirCase, bam_reads, make_bam, make_fasta, sam_record, write

from review_report import hits, outputs, slices, views
from review_report.slices import Locus


class LocusTest(unittest.TestCase):
    def test_margin_and_sequence_ends(self):
        rows = [
            # (first, last, sequence length) -> locus; margin is a tenth of the span, at least 60
            ("short span", 1201, 1600, 30000, Locus("chr1", 1141, 1660)),
            ("reversed order", 1600, 1201, 30000, Locus("chr1", 1141, 1660)),
            ("one base", 500, 500, 30000, Locus("chr1", 440, 560)),
            ("long span", 10001, 20000, 50000, Locus("chr1", 9001, 21000)),
            ("start of sequence", 20, 100, 30000, Locus("chr1", 1, 160)),
            ("end of sequence", 29950, 29990, 30000, Locus("chr1", 29890, 30000)),
            ("unknown length", 100, 200, 0, Locus("chr1", 40, 260)),
        ]
        for name, first, last, length, expected in rows:
            with self.subTest(name):
                self.assertEqual(slices.locus_around("chr1", first, last, length), expected)

    def test_bases_embedded(self):
        rows = [
            ("short locus: all of it", Locus("c", 1, 20000), [5], [Locus("c", 1, 20000)]),
            ("long locus: around each point", Locus("c", 1, 200000), [5000, 150000],
             [Locus("c", 4000, 6000), Locus("c", 149000, 151000)]),
            ("close points merge, the edge clips", Locus("c", 1001, 90000), [1500, 2500, 95000],
             [Locus("c", 1001, 3500)]),
        ]
        for name, locus, positions, expected in rows:
            with self.subTest(name):
                self.assertEqual(slices.sequence_windows(locus, positions), expected)

    def test_merge(self):
        loci = [Locus("chr2", 5, 9), Locus("chr1", 20, 30), Locus("chr1", 1, 10), Locus("chr1", 11, 12),
                Locus("chr1", 25, 40)]
        self.assertEqual(slices.merge_loci(loci),
                         [Locus("chr1", 1, 12), Locus("chr1", 20, 40), Locus("chr2", 5, 9)])


TABLE_HEADER = "\t".join(outputs.TABLE_COLUMNS) + "\n"


class PositionsTest(TempDirCase):
    """Table start/end (last and first exon bases), BED12 anchors and
    variant_info (0-based start, 1-based end) all meet in one 1-based
    intron and one 1-based variant position."""

    def test_pairs_of_a_sample(self):
        table = write(self.path("t.tsv"), TABLE_HEADER +
                      "chr1\t1200\t1601\tJUNC00000003\t4\t+\tGT-AG\t1\t0\t1\tD\t1\t0\t0\tG1\tT1,T2\tchr1:1200-1201\n"
                      "chr2\t2300\t4001\tJUNC00000002\t9\t+\tGT-AG\t2\t1\t2\tNDA\t1\t1\t0\tG3\tT3\t"
                      "chr2:2999-3000,chr2:3000-3001\n")
        bed = write(self.path("t.bed"),
                    "chr1\t1165\t1655\tJUNC00000001\t4\t+\t1165\t1655\t255,0,0\t2\t35,55\t0,435\n"
                    "chr2\t2255\t4045\tJUNC00000002\t9\t+\t2255\t4045\t255,0,0\t2\t45,45\t0,1745\n")
        vcf = write(self.path("v.vcf"), "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                    "chr1\t1201\trs1\tG\tA\t50\tPASS\t.\n"
                    "chr2\t3000\trs2\tT\tC\t50\tPASS\t.\n"
                    "chr2\t3001\trs3\tC\tA\t50\tPASS\t.\n"
                    "chr2\t3001\trs4\tC\tG\t50\tPASS\t.\n")
        junctions = outputs.read_cis_splice_effects(table, bed)
        found = hits.splice_hits(outputs.Sample("s", "s.bam"), junctions, vcf)
        got = [(h.variant_text, h.variant_id, h.intron_text, h.junction, h.reads) for h in found]
        self.assertEqual(got, [
            ("chr2:3000 T>C", "rs2", "chr2:2301-4000", "JUNC00000002", 9),
            ("chr2:3001 C>A", "rs3", "chr2:2301-4000", "JUNC00000002", 9),
            ("chr2:3001 C>G", "rs4", "chr2:2301-4000", "JUNC00000002", 9),
            ("chr1:1201 G>A", "rs1", "chr1:1201-1600", "JUNC00000001", 4),
        ])
        self.assertEqual(str(found[-1].locus(30000)), "chr1:1141-1660")
        # The junction track draws the intron: the BED12 anchors lie outside it.
        self.assertEqual((junctions[0].intron_start, junctions[0].intron_end), (1200, 1600))

    def test_ase_candidate(self):
        ase = write(self.path("ase.vcf"), "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                    "chr1\t2200\t.\tG\tA\t.\tPASS\tSOMATIC_VARIANT=chr1:1600-1600;P_HET_DNA=0.743237;"
                    "P_HOM_RNA=0.978521;ASE_MODEL=STRONGASE\n"
                    "chr1\t90000\t.\tG\tA\t.\tPASS\tSOMATIC_VARIANT=chr1:1600-1600;P_HET_DNA=0.9;"
                    "P_HOM_RNA=0.9;ASE_MODEL=MODASE\n")
        near, far = hits.ase_hits(outputs.Sample("s", "rna.bam"), ase, "dna.bam")
        self.assertEqual((near.variant_text, near.ase_model, near.somatic), ("chr1:2200 G>A", "STRONGASE",
                                                                           "chr1:1600-1600"))
        self.assertEqual([s.role for s in near.shown], ["tumour RNA", "tumour DNA"])
        self.assertEqual(str(near.locus(100000)), "chr1:1540-2260")   # candidate and somatic variant
        self.assertEqual(str(far.locus(100000)), "chr1:89940-90060")  # the somatic variant is too far

    def test_bad_tables(self):
        rows = [
            ("not a table", "chrom\tstart\n", "not a cis-splice-effects table"),
            ("short line", TABLE_HEADER + "chr1\t1\t2\n", "3 columns, expected 17"),
            ("bad number", TABLE_HEADER + "chr1\tx\t2" + "\tA" * 13 + "\tchr1:1-2\n", "must be numbers"),
            ("bad variant_info", TABLE_HEADER + "chr1\t1\t2\tN\t1" + "\tA" * 11 + "\tchr1\n",
             "variant_info entry is not chrom:start-end: chr1"),
        ]
        for name, text, message in rows:
            with self.subTest(name):
                with self.assertRaisesRegex(outputs.ReportError, message):
                    outputs.read_cis_splice_effects(write(self.path("bad.tsv"), text))


def reads(count, prefix="r", paired=False, cigar="20M", pos=100):
    out = []
    for i in range(count):
        name = "%s%03d" % (prefix, i // 2 if paired else i)
        out.append(slices.Read(name, 0, "chr1", pos + i, cigar, "*", "", ""))
    return out


class DownsampleTest(unittest.TestCase):
    def test_bound_mates_and_evidence(self):
        spliced = [slices.Read("s%d" % i, 0, "chr1", 100, "10M100N10M", "*", "", "") for i in range(4)]
        rows = [
            # (name, reads, max) ; every row: at most max kept, file order kept, mates together
            ("under the bound", reads(10), 50),
            ("at the bound", reads(50), 50),
            ("over the bound", reads(1000), 300),
            ("pairs", reads(1000, paired=True), 301),
            ("evidence among many", reads(500) + spliced, 10),
            ("nothing kept", reads(5), 0),
        ]
        wanted = lambda read: (109, 209) in read.introns()
        for name, given, bound in rows:
            with self.subTest(name):
                kept = slices.downsample(given, bound, wanted)
                self.assertLessEqual(len(kept), bound)
                self.assertEqual(len(kept), min(bound, len(given)) - (1 if name == "pairs" else 0))
                order = [given.index(r) for r in kept]
                self.assertEqual(order, sorted(order))
                names = [r.qname for r in kept]
                for qname in set(names):
                    self.assertEqual(names.count(qname), sum(1 for r in given if r.qname == qname))
                if spliced[0] in given:
                    self.assertTrue(all(r in kept for r in spliced))
                self.assertEqual(kept, slices.downsample(given, bound, wanted))  # same slice every time


SAM_HEADER = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:4000\n" \
             "@SQ\tSN:chrUn\tLN:100\n@RG\tID:g1\tSM:s1\n@PG\tID:aligner\tPN:x\n"


class EmbeddedSliceTest(TempDirCase):
    def setUp(self):
        super().setUp()
        records = [sam_record("deep%04d" % i, 1051, "50M") for i in range(700)]
        records += [sam_record("before%d" % i, 990, "50M") for i in range(20)]
        records += [sam_record("split%d" % i, 1040, "30M200N30M", tags="\tXS:A:+") for i in range(3)]
        records.append(sam_record("far", 3000, "50M"))
        records.append(sam_record("other", 100, "50M", chrom="chr2"))
        self.bam = make_bam(SAM_HEADER + "".join(records), self.path("deep.bam"))
        self.fasta = make_fasta([("chr1", "ACGT" * 1250), ("chr2", "T" * 4000)], self.path("ref.fa"))

    def test_alignments_downsampled_within_the_locus(self):
        hit = hits.Hit("splice", "s1", "chr1", 1060, "A", "G", intron_start=1069, intron_end=1269,
                       shown=[hits.ShownSample("carrier", "s1", self.bam)])
        self.assertEqual(hit.locus(5000), Locus("chr1", 1000, 1329))
        self.assertEqual(len(slices.reads_in(self.bam, Locus("chr1", 1040, 1329), self.fasta)), 703)
        everything = slices.reads_in(self.bam, hit.locus(5000), self.fasta)
        self.assertEqual(len(everything), 723)   # not the read far away nor the other sequence's
        for bound in (0, 1, 40, 300, 2000):
            with self.subTest(bound=bound):
                built, _ = views.build_views([hit], 1, self.fasta, write(self.path("g.gtf"), ""),
                                             {"chr1": 5000}, bound)
                track, = [t for sample in built[0].samples for t in sample["tracks"]["alignments"]
                          if t["type"] == "alignment"]
                header, lines = bam_reads(track["url"], self.path("slice.bam"))
                self.assertEqual(len(lines), min(bound, len(everything)))
                self.assertTrue(all(line.split("\t")[2] == "chr1" for line in lines))
                if bound >= 3:   # the reads spliced at the hit's junction come first
                    self.assertEqual(sum(1 for line in lines if line.startswith("split")), 3)
                # Only the sequence the reads name, and the read groups, stay in the header.
                self.assertEqual([" ".join(l.split("\t")[:2]) for l in header.splitlines()
                                  if not l.startswith("@PG")],
                                 ["@HD VN:1.6", "@SQ SN:chr1", "@RG ID:g1"])

    def test_unreadable_alignments(self):
        unindexed = self.path("unindexed.bam")
        with open(self.bam, "rb") as source, open(unindexed, "wb") as copy:
            copy.write(source.read())
        with self.assertRaisesRegex(outputs.ReportError,
                                    "^samtools view of %s at chr1:1-10 failed: .*index" % unindexed):
            slices.reads_in(unindexed, Locus("chr1", 1, 10), self.fasta)

    def test_cram_reads_as_bam(self):
        cram = self.path("deep.cram")
        subprocess.run(["samtools", "view", "-C", "-T", self.fasta, "-o", cram, self.bam], check=True)
        subprocess.run(["samtools", "index", cram], check=True)
        locus = Locus("chr1", 1000, 1329)
        fields = lambda reads: [(r.qname, r.pos, r.cigar, r.strand_tag) for r in reads]
        self.assertEqual(fields(slices.reads_in(cram, locus, self.fasta)),
                         fields(slices.reads_in(self.bam, locus, self.fasta)))

    def test_reference_slices_at_their_coordinates(self):
        text = slices.reference_fasta(self.fasta, [Locus("chr1", 3, 10), Locus("chr1", 8, 12),
                                                   Locus("chr2", 1, 4)], {"chr1": 5000, "chr2": 4000})
        self.assertEqual(text, ">chr1:3-12 @len=5000\nGTACGTACGT\n>chr2:1-4 @len=4000\nTTTT\n")

    def test_sashimi_counts_every_read(self):
        locus = Locus("chr1", 1000, 1300)
        everything = slices.reads_in(self.bam, locus, self.fasta)
        self.assertEqual(slices.tally(everything, locus).introns(), {(1069, 1269): (3, "+")})
        bedgraph = slices.tally(everything, Locus("chr1", 1000, 1002)).bedgraph().splitlines()
        self.assertEqual(bedgraph, ["chr1\t999\t1002\t20"])


class CoverageTest(unittest.TestCase):
    def test_runs(self):
        rows = [
            ("deletion and intron are not covered", [slices.Read("a", 0, "c", 11, "2M1D2M2N1M", "*", "", "")],
             Locus("c", 10, 20), ["c\t10\t12\t1", "c\t13\t15\t1", "c\t17\t18\t1"]),
            ("soft clip and insertion add nothing", [slices.Read("a", 0, "c", 11, "3S2M4I2M", "*", "", "")],
             Locus("c", 10, 20), ["c\t10\t14\t1"]),
            ("cut at the locus", [slices.Read("a", 0, "c", 5, "10M", "*", "", ""),
                                  slices.Read("b", 0, "c", 8, "10M", "*", "", "")],
             Locus("c", 10, 12), ["c\t9\t12\t2"]),
            ("long locus in bins of their mean", [slices.Read("a", 0, "c", 1, "3M", "*", "", "")],
             Locus("c", 1, 2 * slices.COVERAGE_POINTS), ["c\t0\t2\t1.0", "c\t2\t4\t0.5"]),
        ]
        for name, given, locus, expected in rows:
            with self.subTest(name):
                self.assertEqual(slices.tally(given, locus).bedgraph().splitlines(), expected)


class GtfSliceTest(TempDirCase):
    def test_whole_transcripts_that_touch_a_locus(self):
        lines = [
            'chr1\tt\ttranscript\t100\t900\t.\t+\t.\tgene_id "A"; transcript_id "A1";',
            'chr1\tt\texon\t100\t200\t.\t+\t.\tgene_id "A"; transcript_id "A1";',
            'chr1\tt\texon\t800\t900\t.\t+\t.\tgene_id "A"; transcript_id "A1";',
            'chr1\tt\texon\t2000\t2100\t.\t+\t.\tgene_id "B"; transcript_id "B1";',
            'chr2\tt\texon\t150\t160\t.\t+\t.\tgene_id "C"; transcript_id "C1";',
        ]
        gtf = write(self.path("a.gtf"), "#comment\n" + "\n".join(lines) + "\n")
        self.assertEqual(slices.gtf_slice(gtf, [Locus("chr1", 850, 860)]), "\n".join(lines[:3]) + "\n")
        self.assertEqual(slices.gtf_slice(gtf, [Locus("chr1", 300, 700)]), "\n".join(lines[:3]) + "\n")
        self.assertEqual(slices.gtf_slice(gtf, [Locus("chr2", 1, 149), Locus("chr1", 2101, 2200)]), "")


class JunctionFeatureTest(unittest.TestCase):
    def test_attributes_the_track_reads(self):
        line = slices.junction_feature("chr1", 1200, 1600, "+", 4, [("genes", "A;B=C,D"), ("sample", "x y")])
        self.assertEqual(line, "chr1\t1200\t1600\tuniquely_mapped=4;multi_mapped=0;genes=A%3BB%3DC%2CD;"
                               "sample=x y\t4\t+\n")
        self.assertTrue(slices.junction_feature("c", 1, 2, "?", 1, []).endswith("\t1\t.\n"))


if __name__ == "__main__":
    unittest.main()
