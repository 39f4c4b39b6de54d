#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::kBanner;
using testing_support::run_quillmar;

const std::string kTopUsage =
    "\nUsage:\t\tquillmar <command> [options]"
    "\nCommand:\tjunctions\t\tTools that operate on feature junctions."
    "\n\t\t\t\t\t(eg. exon-exon junctions from RNA-seq.)"
    "\n\t\tcis-ase\t\t\tTools related to allele specific expression in cis."
    "\n\t\tcis-splice-effects\tTools related to splicing effects of variants."
    "\n\t\tvariants\t\tTools that operate on variants.\n";

const std::string kJunctionsUsage =
    "\nUsage:\t\tquillmar junctions <command> [options]"
    "\nCommand:\textract\t\tIdentify exon-exon junctions from alignments."
    "\n\t\tannotate\tAnnotate the junctions.\n";

const std::string kExtractUsage =
    "\nUsage:\t\tquillmar junctions extract [options] indexed_alignments.bam"
    "\nOptions:\t-a INT\tMinimum anchor length. Junctions which satisfy a minimum anchor length on both "
    "sides are reported. [8]"
    "\n\t\t-i INT\tMinimum intron length. [70]"
    "\n\t\t-I INT\tMaximum intron length. [500000]"
    "\n\t\t-o FILE\tThe file to write output to. [STDOUT]"
    "\n\t\t-r STR\tThe region to identify junctions in \"chr:start-end\" format. Entire BAM by default.\n";

std::string echo(const std::string& bam, const std::string& output = "NA", int anchor = 8) {
    return "\nMinimum junction anchor length: " + std::to_string(anchor) +
           "\nMinimum intron length: 70\nMaximum intron length: 500000\nAlignment: " + bam +
           "\nOutput file: " + output + "\n";
}

std::string read(const std::string& name, const std::string& chrom, int pos1, const std::string& cigar,
                 const std::string& tags = "\tXS:A:+") {
    return name + "\t0\t" + chrom + "\t" + std::to_string(pos1) + "\t60\t" + cigar + "\t*\t0\t0\t*\t*" +
           tags + "\n";
}

const std::string kHeader =
    "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr10\tLN:5000\n@SQ\tSN:chr2\tLN:5000\n";

// Junctions on three chromosomes, one seen twice, one with a short anchor
// (recorded, not written), one without XS.
const std::string kSam = kHeader + read("a", "chr1", 1001, "50M200N50M") +
                         read("b", "chr1", 1011, "40M200N60M") + read("c", "chr1", 2001, "5M300N50M") +
                         read("d", "chr10", 101, "30M100N30M", "") + read("e", "chr2", 501, "20M100N20M", "\tXS:A:-") +
                         read("f", "chr2", 601, "100M");

const std::string kAllLines =
    "chr1\t1000\t1310\tJUNC00000001\t2\t+\t1000\t1310\t255,0,0\t2\t50,60\t0,250\n"
    "chr10\t100\t260\tJUNC00000003\t1\t?\t100\t260\t255,0,0\t2\t30,30\t0,130\n"
    "chr2\t500\t640\tJUNC00000004\t1\t-\t500\t640\t255,0,0\t2\t20,20\t0,120\n";

class ExtractCommand : public testing::Test {
  protected:
    void SetUp() override {
        bam_ = dir_.file("reads.bam");
        testing_support::make_indexed_bam(kSam, bam_);
    }
    testing_support::TempDir dir_;
    std::string bam_;
};

TEST(Dispatch, UsageTextsAndStatuses) {
    struct Row {
        std::vector<std::string> args;
        std::string out, err;
    };
    const std::vector<Row> rows = {
        {{}, "", kBanner + kTopUsage},
        {{"Junctions"}, "", kBanner + kTopUsage},
        {{"junctions"}, kJunctionsUsage, kBanner},
        {{"junctions", "Extract"}, kJunctionsUsage, kBanner},
        {{"junctions", "extract", "-h"}, "", kBanner + kExtractUsage},
    };
    for (const auto& row : rows) {
        const auto result = run_quillmar(row.args);
        const std::string label = row.args.empty() ? "(none)" : row.args.back();
        EXPECT_EQ(result.status, 0) << label;
        EXPECT_EQ(result.out, row.out) << label;
        EXPECT_EQ(result.err, row.err) << label;
    }
}

TEST_F(ExtractCommand, WritesAnchoredJunctionsSortedByChromosomeBytes) {
    const auto result = run_quillmar({"junctions", "extract", bam_});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, kBanner + echo(bam_));
    EXPECT_EQ(result.out, kAllLines);
}

TEST_F(ExtractCommand, OptionsMayFollowTheFileAndZeroAnchorWritesAll) {
    const auto result = run_quillmar({"junctions", "extract", bam_, "-a", "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, kBanner + echo(bam_, "NA", 0));
    EXPECT_NE(result.out.find("chr1\t2000\t2355\tJUNC00000002\t1\t+"), std::string::npos);
    const auto non_numeric = run_quillmar({"junctions", "extract", "-a", "abc", bam_});
    EXPECT_EQ(non_numeric.status, 1);
    EXPECT_EQ(non_numeric.out, "");
    EXPECT_EQ(non_numeric.err, kBanner +
                                   std::string("\nextract: option -a needs a whole number from 0 to 2147483647, "
                                               "not 'abc'\nError parsing inputs!") +
                                   kExtractUsage);
}

TEST_F(ExtractCommand, RegionSelectsOverlappingRecords) {
    const auto result = run_quillmar({"junctions", "extract", "-r", "chr2:1-600", bam_});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "chr2\t500\t640\tJUNC00000001\t1\t-\t500\t640\t255,0,0\t2\t20,20\t0,120\n");
    const auto none = run_quillmar({"junctions", "extract", "-r", "chr2:700-800", bam_});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
}

TEST_F(ExtractCommand, OutputFileHoldsTheLinesAndEmptyRegionLeavesItEmpty) {
    const std::string out = dir_.file("out.bed");
    testing_support::write_file(out, "old contents\n");
    auto result = run_quillmar({"junctions", "extract", "-o", out, bam_});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kBanner + echo(bam_, out));
    EXPECT_EQ(testing_support::read_file(out), kAllLines);
    result = run_quillmar({"junctions", "extract", "-o", out, "-r", "chr2:700-800", bam_});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(testing_support::read_file(out), "");
}

TEST_F(ExtractCommand, FailuresPrintMessageThenUsage) {
    testing_support::write_file(dir_.file("noindex.bam"), testing_support::read_file(bam_));
    struct Row {
        std::vector<std::string> args;
        std::string err_after_echo;
    };
    const std::string missing_out = dir_.file("no/such/dir/out.bed");
    const std::vector<Row> rows = {
        {{"-z", bam_}, "extract: invalid option -- 'z'\nError parsing inputs!"},
        {{bam_, "-a"}, "extract: option requires an argument -- 'a'\nError parsing inputs!"},
        {{}, "\nError parsing inputs!"},
        {{bam_, bam_}, "\nError parsing inputs!"},
        {{"NA"}, "\nError parsing inputs!"},
        {{dir_.file("absent.bam")}, echo(dir_.file("absent.bam")) + "Unable to open BAM/SAM file."},
        {{dir_.file("noindex.bam")},
         echo(dir_.file("noindex.bam")) + "Unable to open BAM/SAM index. Make sure alignments are indexed"},
        {{"-r", "chrX:1-100", bam_}, echo(bam_) + "Unable to iterate to region within BAM."},
        {{"-o", missing_out, bam_}, echo(bam_, missing_out) + "Unable to open " + missing_out},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"junctions", "extract"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const auto result = run_quillmar(args);
        EXPECT_EQ(result.status, 1) << row.err_after_echo;
        EXPECT_EQ(result.out, "") << row.err_after_echo;
        EXPECT_EQ(testing_support::without_htslib_log(result.err), kBanner + row.err_after_echo + kExtractUsage);
    }
}

TEST(ExtractDamage, TruncatedBamIsAnErrorNotAShortTable) {
    testing_support::TempDir dir;
    std::string sam = kHeader;
    for (int i = 0; i < 20000; ++i) {
        sam += read("r" + std::to_string(i), "chr1", 1 + i % 4000, "20M100N20M");
    }
    const std::string bam = dir.file("big.bam");
    testing_support::make_indexed_bam(sam, bam);
    const std::string whole = testing_support::read_file(bam);
    testing_support::truncate_file(bam, whole.size() / 2);
    const auto result = run_quillmar({"junctions", "extract", bam});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Error reading alignments from " + bam +
                              ". The file may be truncated or corrupt."),
              std::string::npos)
        << result.err;
}

TEST(ExtractCram, ReadsCramWithEmbeddedReference) {
    testing_support::TempDir dir;
    const std::string fasta = dir.file("ref.fa");
    std::string bases;
    for (int i = 0; i < 5000; ++i) {
        bases += "ACGT"[(i * 7 + i / 3) % 4];
    }
    testing_support::make_indexed_fasta({{"chr1", bases}, {"chr10", bases}, {"chr2", bases}}, fasta);
    const std::string cram = dir.file("reads.cram");
    testing_support::make_indexed_cram(kSam, fasta, cram, true);
    // The reference beside the CRAM is gone; the embedded copy must do.
    unlink(fasta.c_str());
    const auto result = run_quillmar({"junctions", "extract", cram});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kAllLines);
}

}  // namespace
