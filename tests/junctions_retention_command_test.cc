// `junctions retention` on alignments built at test time: which records
// count as unspliced or spliced at a site, base by base around the boundary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::kBanner;
using testing_support::read_file;
using testing_support::run_quillmar;
using testing_support::write_file;

const std::string kUsage =
    "\nUsage:\t\tquillmar junctions retention [options] splice_sites.tsv indexed_alignments.bam"
    "\nOptions:\t-a INT\tMinimum aligned bases on each side of the boundary for an unspliced read. [8]"
    "\n\t\t-i INT\tMinimum intron length of a spliced read. [70]"
    "\n\t\t-I INT\tMaximum intron length of a spliced read. [500000]"
    "\n\t\t-o FILE\tThe file to write output to. [STDOUT]"
    "\nSites:\t\tTab-separated chrom, position (1-based, the intron base at the exon boundary),"
    "\n\t\tstrand (+ or -) and donor or acceptor; each chromosome's sites together, by position.\n";

const std::string kHeaderLine = "chrom\tposition\tstrand\tsite_type\tunspliced_reads\tspliced_reads\ttotal_reads\n";

std::string echo(const std::string& sites, const std::string& bam, const std::string& output = "NA",
                 int anchor = 8) {
    return "\nMinimum anchor length: " + std::to_string(anchor) +
           "\nMinimum intron length: 70\nMaximum intron length: 500000\nSplice sites: " + sites +
           "\nAlignment: " + bam + "\nOutput file: " + output + "\n";
}

// A record at 0-based position pos0 (SAM holds it 1-based).
std::string record(const std::string& name, const std::string& chrom, long pos0, const std::string& cigar,
                   int flag = 0) {
    return name + "\t" + std::to_string(flag) + "\t" + chrom + "\t" + std::to_string(pos0 + 1) + "\t60\t" + cigar +
           "\t*\t0\t0\t*\t*\n";
}

// A contig whose name holds a colon, as alt contigs' names do.
const std::string kSamHeader =
    "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:2000000\n@SQ\tSN:chr2\tLN:2000000\n@SQ\tSN:HLA:1\tLN:5000\n";

// One record against one site. `offset` places the record's first aligned
// base relative to the boundary: the record starts at boundary + offset,
// where the boundary is the 0-based position of the first base right of it.
struct Case {
    std::string name;
    std::string strand;
    std::string type;
    std::string cigar;
    long offset;
    int unspliced;
    int spliced;
};

// Sites of the + donor kind: the intron lies right of the boundary, so the
// boundary is the intron base, 0-based (position - 1).
const std::vector<Case> kCases = {
    // + donor: exon left, intron right.
    {"ends exactly at the boundary", "+", "donor", "50M", -50, 0, 0},
    {"starts exactly at the boundary", "+", "donor", "50M", 0, 0, 0},
    {"crosses into the intron by a-1", "+", "donor", "50M", -43, 0, 0},
    {"crosses into the intron by a", "+", "donor", "50M", -42, 1, 0},
    {"a-1 exon bases before the boundary", "+", "donor", "50M", -7, 0, 0},
    {"a exon bases before the boundary", "+", "donor", "50M", -8, 1, 0},
    {"deletion over the boundary inside the stretch", "+", "donor", "30M5D20M", -30, 1, 0},
    {"deletion leaves a-1 aligned intron bases", "+", "donor", "40M5D7M", -40, 0, 0},
    {"insertion at the boundary", "+", "donor", "30M3I30M", -30, 1, 0},
    {"soft-clipped bases over the intron do not count", "+", "donor", "30M20S", -30, 0, 0},
    {"soft clip, then a aligned exon bases", "+", "donor", "10S48M", -8, 1, 0},
    {"soft clip, then a-1 aligned exon bases", "+", "donor", "10S47M", -7, 0, 0},
    {"hard clips change nothing", "+", "donor", "5H50M5H", -25, 1, 0},
    {"= and X count as aligned", "+", "donor", "4=4X8=", -8, 1, 0},
    {"X alone on the exon side", "+", "donor", "8X8=", -8, 1, 0},
    {"skip starting at the site", "+", "donor", "50M200N50M", -50, 0, 1},
    {"skip at the site after a 1-base anchor", "+", "donor", "1M200N50M", -1, 0, 1},
    {"skip at the site before a 1-base anchor", "+", "donor", "50M200N1M", -50, 0, 1},
    {"skip starting one base into the intron", "+", "donor", "50M200N50M", -49, 0, 0},
    {"skip starting one base before the boundary", "+", "donor", "50M200N50M", -51, 0, 0},
    {"skip over the site from elsewhere", "+", "donor", "50M1000N50M", -500, 0, 0},
    {"skip ending at the site on the wrong side", "+", "donor", "50M200N50M", -250, 0, 0},
    {"skip shorter than the minimum intron", "+", "donor", "50M69N50M", -50, 0, 0},
    {"skip of exactly the minimum intron", "+", "donor", "50M70N50M", -50, 0, 1},
    {"spliced upstream, then across the boundary", "+", "donor", "30M300N60M", -360, 1, 0},
    {"spliced upstream, ending at the boundary", "+", "donor", "30M300N30M", -360, 0, 0},
    // + acceptor: intron left, exon right; the boundary is the exon base.
    {"acceptor: skip ending at the site", "+", "acceptor", "50M200N50M", -250, 0, 1},
    {"acceptor: crossing from the intron", "+", "acceptor", "50M", -25, 1, 0},
    {"acceptor: ends at the last intron base", "+", "acceptor", "50M", -50, 0, 0},
    {"acceptor: skip starting at the boundary", "+", "acceptor", "50M200N50M", -50, 0, 0},
    // - strand: a donor ends its intron in genomic order, an acceptor starts it.
    {"- donor: skip ending at the site", "-", "donor", "50M200N50M", -250, 0, 1},
    {"- donor: skip starting at the boundary", "-", "donor", "50M200N50M", -50, 0, 0},
    {"- donor: crossing", "-", "donor", "50M", -30, 1, 0},
    {"- acceptor: skip starting at the site", "-", "acceptor", "50M200N50M", -50, 0, 1},
    {"- acceptor: crossing by a", "-", "acceptor", "50M", -42, 1, 0},
    {"unmapped record", "+", "donor", "50M", -25, 0, 0},
};

bool intron_on_right(const Case& c) { return (c.strand == "+") == (c.type == "donor"); }

class RetentionCommand : public testing::Test {
  protected:
    std::string file(const std::string& name) const { return dir_.file(name); }
    std::string bam(const std::string& sam_records, const std::string& name = "reads.bam") {
        testing_support::make_indexed_bam(kSamHeader + sam_records, file(name));
        return file(name);
    }
    std::string sites(const std::string& text, const std::string& name = "sites.tsv") {
        write_file(file(name), text);
        return file(name);
    }
    testing_support::TempDir dir_;
};

// Every case at a site of its own, 20 kb apart, so that each line of the
// output answers for one record.
TEST_F(RetentionCommand, CountsEachRecordByHowItMeetsTheBoundary) {
    std::string records, site_lines, expected = kHeaderLine;
    for (size_t i = 0; i < kCases.size(); ++i) {
        const Case& c = kCases[i];
        const long boundary = 100000 + 20000 * static_cast<long>(i);
        // The site's position: the intron base beside the boundary, 1-based.
        const long position = intron_on_right(c) ? boundary + 1 : boundary;
        const int flag = c.name == "unmapped record" ? 4 : 0;
        records += record("r" + std::to_string(i), "chr1", boundary + c.offset, c.cigar, flag);
        const std::string site = "chr1\t" + std::to_string(position) + "\t" + c.strand + "\t" + c.type;
        site_lines += site + "\n";
        expected += site + "\t" + std::to_string(c.unspliced) + "\t" + std::to_string(c.spliced) + "\t" +
                    std::to_string(c.unspliced + c.spliced) + "\n";
    }
    const std::string alignments = bam(records);
    const std::string table = sites("#chrom\tposition\tstrand\tsite_type\n" + site_lines);
    const auto result = run_quillmar({"junctions", "retention", table, alignments});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, kBanner + echo(table, alignments) + "Counted reads at " +
                              std::to_string(kCases.size()) + " splice sites.\n");
    const std::vector<std::string> got = [&] {
        std::vector<std::string> lines;
        size_t from = 0;
        for (size_t at; (at = result.out.find('\n', from)) != std::string::npos; from = at + 1) {
            lines.push_back(result.out.substr(from, at - from));
        }
        return lines;
    }();
    ASSERT_EQ(got.size(), kCases.size() + 1) << result.out;
    size_t from = 0;
    for (size_t line = 0; line < got.size(); ++line) {
        const size_t at = expected.find('\n', from);
        EXPECT_EQ(got[line], expected.substr(from, at - from)) << (line == 0 ? "header" : kCases[line - 1].name);
        from = at + 1;
    }
}

TEST_F(RetentionCommand, AnchorAndIntronOptions) {
    // Crossing by 5 on each side; a 60-base skip at the site.
    const std::string alignments = bam(record("a", "chr1", 995, "10M") + record("b", "chr1", 950, "50M60N50M"));
    const std::string table = sites("chr1\t1001\t+\tdonor\n");
    const auto defaults = run_quillmar({"junctions", "retention", table, alignments});
    EXPECT_EQ(defaults.out, kHeaderLine + "chr1\t1001\t+\tdonor\t0\t0\t0\n");
    const auto relaxed = run_quillmar({"junctions", "retention", "-a", "5", "-i", "60", table, alignments});
    EXPECT_EQ(relaxed.status, 0);
    EXPECT_EQ(relaxed.out, kHeaderLine + "chr1\t1001\t+\tdonor\t1\t1\t2\n");
    EXPECT_NE(relaxed.err.find("\nMinimum anchor length: 5\nMinimum intron length: 60\n"), std::string::npos);
    const auto capped = run_quillmar({"junctions", "retention", "-i", "60", "-I", "59", table, alignments});
    EXPECT_EQ(capped.out, kHeaderLine + "chr1\t1001\t+\tdonor\t0\t0\t0\n");
}

// A record whose skip joins a donor to an acceptor counts once at each,
// whether the two sites share a region query (a short intron) or not (a
// long one), and repeated sites each get their line.
TEST_F(RetentionCommand, RecordsReachingSeveralSitesCountOnceAtEach) {
    std::string records;
    for (int i = 0; i < 3; ++i) {
        records += record("short" + std::to_string(i), "chr1", 950, "50M200N50M");
        records += record("long" + std::to_string(i), "chr1", 20950, "50M50000N50M");
    }
    records += record("chr2read", "chr2", 950, "100M");
    records += record("alt", "HLA:1", 950, "50M200N50M");
    const std::string alignments = bam(records);
    const std::string table = sites(
        "chr1\t1001\t+\tdonor\nchr1\t1200\t+\tacceptor\nchr1\t1200\t+\tacceptor\n"
        "chr1\t21001\t+\tdonor\nchr1\t71000\t+\tacceptor\nchr2\t1001\t-\tacceptor\nchr3\t10\t+\tdonor\n"
        "HLA:1\t1001\t+\tdonor\n");
    const auto result = run_quillmar({"junctions", "retention", table, alignments});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kHeaderLine +
                              "chr1\t1001\t+\tdonor\t0\t3\t3\n"
                              "chr1\t1200\t+\tacceptor\t0\t3\t3\n"
                              "chr1\t1200\t+\tacceptor\t0\t3\t3\n"
                              "chr1\t21001\t+\tdonor\t0\t3\t3\n"
                              "chr1\t71000\t+\tacceptor\t0\t3\t3\n"
                              "chr2\t1001\t-\tacceptor\t1\t0\t1\n"
                              "chr3\t10\t+\tdonor\t0\t0\t0\n"
                              "HLA:1\t1001\t+\tdonor\t0\t1\t1\n");
    EXPECT_NE(result.err.find("Warning: contig chr3 is not in the alignments " + alignments +
                              "; its sites get 0 reads.\n"),
              std::string::npos)
        << result.err;
}

TEST_F(RetentionCommand, UsageAndOptionErrors) {
    const std::string alignments = bam(record("a", "chr1", 950, "100M"));
    const std::string table = sites("chr1\t1001\t+\tdonor\n");
    const auto help = run_quillmar({"junctions", "retention", "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, "");
    EXPECT_EQ(help.err, kBanner + kUsage);
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Row> rows = {
        {{"-z", table, alignments}, "retention: invalid option -- 'z'\n\nError parsing inputs!(1)" + kUsage},
        {{table, alignments, "-a"},
         "retention: option requires an argument -- 'a'\n\nError parsing inputs!(1)" + kUsage},
        {{"-a", "-1", table, alignments},
         "\nretention: option -a needs a whole number from 0 to 2147483647, not '-1'\n\nError parsing inputs!(1)" +
             kUsage},
        {{table}, "\nError parsing inputs!(2)" + kUsage},
        {{table, alignments, alignments}, "\nError parsing inputs!(2)" + kUsage},
        {{"NA", alignments}, "\nError parsing inputs!(2)" + kUsage},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"junctions", "retention"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const auto result = run_quillmar(args);
        EXPECT_EQ(result.status, 1) << row.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, kBanner + row.err);
    }
}

// Counting needs positions and CIGARs only, so a CRAM is read without the
// reference it was written against.
TEST_F(RetentionCommand, CramWithoutItsReference) {
    std::string bases;
    for (int i = 0; i < 3000; ++i) {
        bases += "ACGT"[(i * 7 + i / 3) % 4];
    }
    const std::string fasta = file("ref.fa");
    testing_support::make_indexed_fasta({{"chr1", bases}}, fasta);
    auto aligned = [&](const std::string& name, int pos0, const std::string& cigar, const std::string& seq) {
        return name + "\t0\tchr1\t" + std::to_string(pos0 + 1) + "\t60\t" + cigar + "\t*\t0\t0\t" + seq + "\t" +
               std::string(seq.size(), 'I') + "\n";
    };
    const std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:3000\n" +
                            aligned("u", 950, "100M", bases.substr(950, 100)) +
                            aligned("s", 950, "50M200N50M", bases.substr(950, 50) + bases.substr(1200, 50));
    const std::string cram = file("reads.cram");
    testing_support::make_indexed_cram(sam, fasta, cram, false);
    unlink(fasta.c_str());
    unlink((fasta + ".fai").c_str());
    const std::string table = sites("chr1\t1001\t+\tdonor\n");
    const auto result = run_quillmar({"junctions", "retention", table, cram});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kHeaderLine + "chr1\t1001\t+\tdonor\t1\t1\t2\n");
}

// A failure after the first lines are counted leaves no output file behind:
// a table that lost its end must not pass for a complete one.
TEST_F(RetentionCommand, FailureLeavesNoPartialOutputFile) {
    const std::string alignments = bam(record("a", "chr1", 950, "100M") + record("b", "chr2", 950, "100M"));
    const std::string out = file("out.tsv");
    const std::string good = sites("chr1\t1001\t+\tdonor\nchr2\t1001\t+\tdonor\n", "good.tsv");
    auto result = run_quillmar({"junctions", "retention", "-o", out, good, alignments});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kBanner + echo(good, alignments, out) + "Counted reads at 2 splice sites.\n");
    EXPECT_EQ(read_file(out), kHeaderLine + "chr1\t1001\t+\tdonor\t1\t0\t1\nchr2\t1001\t+\tdonor\t1\t0\t1\n");
    // The chr1 group is counted and written when the chr2 site comes; the
    // bad line after it ends the run.
    const std::string bad = sites("chr1\t1001\t+\tdonor\nchr2\t1001\t+\tdonor\nchr2\t1002\t+\tsplice\n", "bad.tsv");
    result = run_quillmar({"junctions", "retention", "-o", out, bad, alignments});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kBanner + echo(bad, alignments, out) + "\nMalformed splice site at line 3 of " + bad +
                              ": the site type (column 4) must be donor or acceptor, not 'splice'\n");
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "the partial output is still there";
}

}  // namespace
