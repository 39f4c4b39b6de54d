/*
 * Runs the quillmar program as a user would and compares its exit status, standard output and
 * standard error with expected text. Alignments are composed as SAM text, stored as BAM or CRAM or
 * piped in directly, and given to "junctions extract". The tests cover the table itself, option
 * and file errors, damaged or cut input, the ways a CRAM finds its reference, and the thread
 * setting. Several cases depend on environment variables, which have to be set before the program
 * is started and removed afterwards so that they do not reach later tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "utils/hts_handles.h"

namespace {

using testing_support::kBanner;
using testing_support::run_quillmar;

// Printed on standard error after the banner when the command is absent or unknown.
const std::string kTopUsage =
    "\nUsage:\t\tquillmar <command> [options]"
    "\nCommand:\tjunctions\t\tTools that operate on feature junctions."
    "\n\t\t\t\t\t(eg. exon-exon junctions from RNA-seq.)"
    "\n\t\tcis-ase\t\t\tTools related to allele specific expression in cis."
    "\n\t\tcis-splice-effects\tTools related to splicing effects of variants."
    "\n\t\tvariants\t\tTools that operate on variants.\n";

// Unlike the top-level text this one goes to standard output, with the banner alone on standard
// error.
const std::string kJunctionsUsage =
    "\nUsage:\t\tquillmar junctions <command> [options]"
    "\nCommand:\textract\t\tIdentify exon-exon junctions from alignments."
    "\n\t\tannotate\tAnnotate the junctions."
    "\n\t\tretention\tCount unspliced and spliced reads at splice sites."
    "\n\t\tmerge\t\tMerge per-sample intron tables into the cohort junction matrix.\n";

// Goes to standard error both for -h and after a refused command line. The defaults in brackets
// for anchor and intron lengths are the values echo() expects.
const std::string kExtractUsage =
    "\nUsage:\t\tquillmar junctions extract [options] indexed_alignments.bam"
    "\nOptions:\t-a INT\tMinimum anchor length. Junctions which satisfy a minimum anchor length on both "
    "sides are reported. [8]"
    "\n\t\t-i INT\tMinimum intron length. [70]"
    "\n\t\t-I INT\tMaximum intron length. [500000]"
    "\n\t\t-o FILE\tThe file to write output to. [STDOUT]"
    "\n\t\t-r STR\tThe region to identify junctions in \"chr:start-end\" format. Entire BAM by default."
    "\n\t\t-f FILE\tThe reference FASTA (indexed) to decode CRAM input with. [the one the CRAM header names]\n";

// The settings the program prints to standard error before it reads anything. Output reads NA when
// no -o is given, and the reference line appears just when -f is used. The intron limits are fixed
// at their defaults, so a test that passed -i or -I could not use this as it stands.
std::string echo(const std::string& bam, const std::string& output = "NA", int anchor = 8,
                 const std::string& reference = "") {
    return "\nMinimum junction anchor length: " + std::to_string(anchor) +
           "\nMinimum intron length: 70\nMaximum intron length: 500000\nAlignment: " + bam +
           (reference.empty() ? "" : "\nReference fasta file: " + reference) + "\nOutput file: " + output + "\n";
}

// One SAM record on the forward flag with mapping quality 60 and neither bases nor qualities, as
// extraction needs just position, CIGAR and strand tag. Pass an empty tags text for a read of
// unknown strand. The position is 1-based and wider than 32 bits, so that a record beyond that
// range can be written.
std::string read(const std::string& name, const std::string& chrom, long long pos1, const std::string& cigar,
                 const std::string& tags = "\tXS:A:+") {
    return name + "\t0\t" + chrom + "\t" + std::to_string(pos1) + "\t60\t" + cigar + "\t*\t0\t0\t*\t*" +
           tags + "\n";
}

// Must be defined before kSam, which is built from it when the program starts. All three sequences
// are 5000 bases long, the length the CRAM reference has to match.
const std::string kHeader =
    "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr10\tLN:5000\n@SQ\tSN:chr2\tLN:5000\n";

// Junctions on three chromosomes, one seen twice, one with a short anchor
// (recorded, not written), one without XS.
const std::string kSam = kHeader + read("a", "chr1", 1001, "50M200N50M") +
                         read("b", "chr1", 1011, "40M200N60M") + read("c", "chr1", 2001, "5M300N50M") +
                         read("d", "chr10", 101, "30M100N30M", "") + read("e", "chr2", 501, "20M100N20M", "\tXS:A:-") +
                         read("f", "chr2", 601, "100M");

// Number 00000002 is absent because the short-anchored junction of read c takes a number although
// it is not written. The junction of read d, which has no XS tag, gets the strand "?".
const std::string kAllLines =
    "chr1\t1000\t1310\tJUNC00000001\t2\t+\t1000\t1310\t255,0,0\t2\t50,60\t0,250\n"
    "chr10\t100\t260\tJUNC00000003\t1\t?\t100\t260\t255,0,0\t2\t30,30\t0,130\n"
    "chr2\t500\t640\tJUNC00000004\t1\t-\t500\t640\t255,0,0\t2\t20,20\t0,120\n";

// Gives each test its own directory with an indexed BAM of kSam, so tests may write beside it
// without affecting one another.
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
    // Command names are case-sensitive: "Junctions" and "Extract" count as unknown and bring up
    // the usage of the level they were given at. All of these exit with status 0.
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
    // With the limit at 0 the junction of read c is written as well, under the number it already
    // had: start 2000, end 2000 + 5 + 300 + 50 = 2355.
    EXPECT_NE(result.out.find("chr1\t2000\t2355\tJUNC00000002\t1\t+"), std::string::npos);
    // The value is refused outright and not read as 0, which would have widened the output
    // silently.
    const auto non_numeric = run_quillmar({"junctions", "extract", "-a", "abc", bam_});
    EXPECT_EQ(non_numeric.status, 1);
    EXPECT_EQ(non_numeric.out, "");
    EXPECT_EQ(non_numeric.err, kBanner +
                                   std::string("\nextract: option -a needs a whole number from 0 to 2147483647, "
                                               "not 'abc'\nError parsing inputs!") +
                                   kExtractUsage);
}

TEST_F(ExtractCommand, RegionSelectsOverlappingRecords) {
    // Read e starts at 501 and overlaps the region; f starts at 601, just past it. Numbers are
    // given out within the run, so the junction that was 00000004 over the whole file is 00000001
    // here.
    const auto result = run_quillmar({"junctions", "extract", "-r", "chr2:1-600", bam_});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "chr2\t500\t640\tJUNC00000001\t1\t-\t500\t640\t255,0,0\t2\t20,20\t0,120\n");
    // Read f covers 601-700 and so touches this region, but it has no intron; an empty table is
    // still a success.
    const auto none = run_quillmar({"junctions", "extract", "-r", "chr2:700-800", bam_});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
}

TEST_F(ExtractCommand, OutputFileHoldsTheLinesAndEmptyRegionLeavesItEmpty) {
    const std::string out = dir_.file("out.bed");
    // Text left from before shows that the file is replaced and not appended to.
    testing_support::write_file(out, "old contents\n");
    auto result = run_quillmar({"junctions", "extract", "-o", out, bam_});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kBanner + echo(bam_, out));
    EXPECT_EQ(testing_support::read_file(out), kAllLines);
    // Writes over the full table of the first run, so an empty file proves that it was truncated
    // although there was no line to write.
    result = run_quillmar({"junctions", "extract", "-o", out, "-r", "chr2:700-800", bam_});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(testing_support::read_file(out), "");
}

// A refused command line gets the usage after its message; a failure of the
// run itself (a file, an index, the output) its message alone.
TEST_F(ExtractCommand, FailuresPrintTheUsageOnlyForCommandLineErrors) {
    // A copy of the BAM under a new name has no index beside it.
    testing_support::write_file(dir_.file("noindex.bam"), testing_support::read_file(bam_));
    struct Row {
        std::vector<std::string> args;
        std::string err_after_echo;
    };
    const std::string missing_out = dir_.file("no/such/dir/out.bed");
    // An input file needs its index even without -r, as the noindex row shows. The name NA is
    // treated as if no file had been given. A region on the standard input is refused since there
    // is no index to seek with, and /dev/full opens normally but fails on writing, which separates
    // the last two messages.
    const std::vector<Row> rows = {
        {{"-z", bam_}, "extract: invalid option -- 'z'\nError parsing inputs!"},
        {{bam_, "-a"}, "extract: option requires an argument -- 'a'\nError parsing inputs!"},
        {{}, "\nError parsing inputs!"},
        {{bam_, bam_}, "\nError parsing inputs!"},
        {{"NA"}, "\nError parsing inputs!"},
        {{dir_.file("absent.bam")}, echo(dir_.file("absent.bam")) + "Unable to open BAM/SAM file."},
        {{dir_.file("noindex.bam")},
         echo(dir_.file("noindex.bam")) + "Unable to open BAM/SAM index. Make sure alignments are indexed"},
        {{"-r", "chrX:1-100", bam_},
         echo(bam_) + "Unable to iterate to region within BAM. " + bam_ + " has no reference sequence named chrX."},
        {{"-r", "chrX", bam_},
         echo(bam_) + "Unable to iterate to region within BAM. " + bam_ + " has no reference sequence named chrX."},
        {{"-r", "chr1:x-y", bam_}, echo(bam_) + "Unable to iterate to region within BAM."},
        {{"-r", "chr1:1-100", "-"}, echo("-") +
             "A region (-r) needs an indexed alignment file; the standard input has no index."},
        {{"-o", missing_out, bam_}, echo(bam_, missing_out) + "Unable to open " + missing_out},
        {{"-o", "/dev/full", bam_}, echo(bam_, "/dev/full") + "Unable to write to /dev/full"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"junctions", "extract"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const auto result = run_quillmar(args);
        EXPECT_EQ(result.status, 1) << row.err_after_echo;
        EXPECT_EQ(result.out, "") << row.err_after_echo;
        // The expected text itself tells the two kinds of failure apart, and so decides whether
        // the usage or a bare newline has to follow it.
        const bool command_line_error = row.err_after_echo.find("Error parsing inputs!") != std::string::npos;
        // htslib may log lines of its own to standard error; they are taken out so that the
        // program's text can be compared exactly.
        EXPECT_EQ(testing_support::without_htslib_log(result.err),
                  kBanner + row.err_after_echo + (command_line_error ? kExtractUsage : "\n"));
    }
}

// A junction is written once each side has had an anchor of at least -a
// bases in some supporting record, not necessarily the same one; its blocks
// are the widest anchors seen on each side.
TEST(ExtractAnchors, EachSideQualifiesFromAnyRecord) {
    testing_support::TempDir dir;
    // Read a reaches from 1001 with 10 bases before the intron, and read b has 10 bases after it,
    // ending at 1320. The second block starts 10 + 300 = 310 bases in.
    const std::string line = "chr1\t1000\t1320\tJUNC00000001\t2\t+\t1000\t1320\t255,0,0\t2\t10,10\t0,310\n";
    struct Row {
        std::string name;
        std::string records;  // all on the intron 1011-1310
        std::string out;
    };
    // The limit is the default of 8, so 7 is the longest anchor that still fails. In the last two
    // rows one side gets no further than 7 in either read, and two supporting reads do not make up
    // for that.
    const std::vector<Row> rows = {
        {"long left in one record, long right in another",
         read("a", "chr1", 1001, "10M300N3M") + read("b", "chr1", 1008, "3M300N10M"), line},
        {"both long in one record", read("a", "chr1", 1001, "10M300N10M"),
         "chr1\t1000\t1320\tJUNC00000001\t1\t+\t1000\t1320\t255,0,0\t2\t10,10\t0,310\n"},
        {"only the left side ever long", read("a", "chr1", 1001, "10M300N3M") + read("b", "chr1", 1001, "10M300N7M"),
         ""},
        {"only the right side ever long", read("a", "chr1", 1008, "3M300N10M") + read("b", "chr1", 1004, "7M300N10M"),
         ""},
    };
    for (const auto& row : rows) {
        // The same path is written again for each row, so a run must finish before the next BAM is
        // made.
        const std::string bam = dir.file("anchors.bam");
        testing_support::make_indexed_bam(kHeader + row.records, bam);
        const auto result = run_quillmar({"junctions", "extract", bam});
        EXPECT_EQ(result.status, 0) << row.name;
        EXPECT_EQ(result.out, row.out) << row.name;
    }
}

TEST(ExtractDamage, TruncatedBamIsAnErrorNotAShortTable) {
    testing_support::TempDir dir;
    std::string sam = kHeader;
    // Enough records for a file whose second half holds alignments. The furthest read starts at
    // 4000 and ends at 4139, within the 5000 bases of chr1.
    for (int i = 0; i < 20000; ++i) {
        sam += read("r" + std::to_string(i), "chr1", 1 + i % 4000, "20M100N20M");
    }
    const std::string bam = dir.file("big.bam");
    testing_support::make_indexed_bam(sam, bam);
    const std::string whole = testing_support::read_file(bam);
    // Cut after indexing, so the index still describes the whole file and the loss is met while
    // reading.
    testing_support::truncate_file(bam, whole.size() / 2);
    const auto result = run_quillmar({"junctions", "extract", bam});
    EXPECT_EQ(result.status, 1);
    // Junctions found before the damage must not be written, or a partial table could pass for a
    // complete one.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Error reading alignments from " + bam +
                              ". The file may be truncated or corrupt."),
              std::string::npos)
        << result.err;
}

// The bases of every sequence of the FASTA the CRAM fixtures are written against.
std::string cram_reference_bases() {
    std::string bases;
    // The count has to equal the LN:5000 of the header the CRAM is written with.
    for (int i = 0; i < 5000; ++i) {
        bases += "ACGT"[(i * 7 + i / 3) % 4];
    }
    return bases;
}

// That FASTA, with its index.
std::string make_cram_reference(const testing_support::TempDir& dir) {
    // Returns the path of the FASTA; its index lies beside it with .fai added, and tests that move
    // or delete one must do the same with the other. The three sequences share their bases and
    // therefore one checksum.
    const std::string fasta = dir.file("ref.fa");
    const std::string bases = cram_reference_bases();
    testing_support::make_indexed_fasta({{"chr1", bases}, {"chr10", bases}, {"chr2", bases}}, fasta);
    return fasta;
}

// The M5 checksum that a CRAM's header gives its first sequence.
std::string first_sequence_checksum(const std::string& cram) {
    // Reads the header alone. A file that cannot be opened, a header that cannot be read or a
    // missing tag gives an empty string, so callers check the length before they cut the text up.
    HtsFilePtr file(hts_open(cram.c_str(), "r"));
    SamHdrPtr header(file ? sam_hdr_read(file.get()) : nullptr);
    // Must start out zeroed, because htslib grows this buffer from the pointer and sizes it finds
    // there.
    kstring_t value = {0, 0, nullptr};
    const bool found = header && sam_hdr_find_tag_pos(header.get(), "SQ", 0, "M5", &value) == 0;
    // Takes over the buffer htslib allocated. The returned string is copied from it before this
    // owner goes out of scope.
    const HtsCharBuffer owned(value.s);
    return found ? std::string(value.s, value.l) : std::string();
}

TEST(ExtractCram, ReadsCramWithEmbeddedReference) {
    testing_support::TempDir dir;
    const std::string fasta = make_cram_reference(dir);
    const std::string cram = dir.file("reads.cram");
    // The last argument asks for the reference to be embedded in the CRAM.
    testing_support::make_indexed_cram(kSam, fasta, cram, true);
    // The reference beside the CRAM is gone; the embedded copy must do.
    unlink(fasta.c_str());
    const auto result = run_quillmar({"junctions", "extract", cram});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kAllLines);
}

// -f names the FASTA a CRAM is decoded with when the one its header names is
// gone: the run reads the CRAM as it reads the BAM, from a file and from the
// standard input. A FASTA without the CRAM's sequences is named as such, and
// a BAM never opens the FASTA at all.
TEST(ExtractCram, ReferenceOptionDecodesCram) {
    testing_support::TempDir dir;
    const std::string written_against = make_cram_reference(dir);
    const std::string cram = dir.file("reads.cram");
    testing_support::make_indexed_cram(kSam, written_against, cram, false);
    const std::string moved = dir.file("moved.fa");
    ASSERT_EQ(rename(written_against.c_str(), moved.c_str()), 0);
    // The index moves along with the FASTA under the matching name.
    ASSERT_EQ(rename((written_against + ".fai").c_str(), (moved + ".fai").c_str()), 0);
    const std::string other = dir.file("other.fa");
    testing_support::make_indexed_fasta({{"chrX", std::string(100, 'A')}}, other);
    const std::string bam = dir.file("reads.bam");
    testing_support::make_indexed_bam(kSam, bam);
    // Points both look-ups at a place with no sequences, so that neither a cache on the machine
    // nor the network can supply the bases and hide a missing reference. The program inherits
    // these settings.
    setenv("REF_PATH", dir.file("no_cache/%s").c_str(), 1);
    setenv("REF_CACHE", dir.file("no_cache/%s").c_str(), 1);
    const auto from_file = run_quillmar({"junctions", "extract", "-f", moved, cram});
    const auto from_stream = run_quillmar({"junctions", "extract", "-f", moved, "-"},
                                          testing_support::read_file(cram));
    // The FASTA opens but holds just chrX, so the failure comes when the bases of the CRAM's own
    // sequences are needed. The absent file below fails earlier, on opening.
    const auto wrong = run_quillmar({"junctions", "extract", cram, "-f", other});
    const auto absent = run_quillmar({"junctions", "extract", "-f", dir.file("absent.fa"), cram});
    // Succeeds although the FASTA does not exist, which shows that for a BAM the option is echoed
    // but the file is not opened.
    const auto bam_run = run_quillmar({"junctions", "extract", "-f", dir.file("absent.fa"), bam});
    unsetenv("REF_PATH");
    unsetenv("REF_CACHE");
    EXPECT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(from_file.out, kAllLines);
    EXPECT_EQ(from_file.err, kBanner + echo(cram, "NA", 8, moved));
    EXPECT_EQ(from_stream.status, 0) << from_stream.err;
    EXPECT_EQ(from_stream.out, kAllLines);
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "");
    const std::string message = "\nUnable to load the reference sequences of CRAM file " + cram + " from " + other +
                                " or through REF_PATH. Give the FASTA the CRAM was written against.\n";
    const std::string err = testing_support::without_htslib_log(wrong.err);
    // The start and the end of the text are checked separately, since what lies between them can
    // include output from htslib.
    EXPECT_EQ(err.substr(0, (kBanner + echo(cram, "NA", 8, other)).size()), kBanner + echo(cram, "NA", 8, other));
    // Guards the subtraction below: with a shorter text the unsigned difference would wrap and
    // substr would throw instead of reporting a failed check.
    ASSERT_GE(err.size(), message.size());
    EXPECT_EQ(err.substr(err.size() - message.size()), message);
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.out, "");
    EXPECT_EQ(testing_support::without_htslib_log(absent.err),
              kBanner + echo(cram, "NA", 8, dir.file("absent.fa")) + "Unable to open the reference FASTA " +
                  dir.file("absent.fa") + " for CRAM file " + cram + "\n");
    EXPECT_EQ(bam_run.status, 0) << bam_run.err;
    EXPECT_EQ(bam_run.out, kAllLines);
}

}  // namespace

namespace {

// Junctions that compare equal (same chromosome and anchors, different
// introns or strands) keep the order in which the table has always handed
// them to the sort: by the text keys "chrom:start-end:strand", whose
// numbers compare as text.
TEST(ExtractOrder, EqualJunctionsKeepTheirPlaces) {
    testing_support::TempDir dir;
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:20000\n";
    for (int i = 0; i < 40; ++i) {
        // The lengths repeat after 7 reads and the introns after 6, so the pairs repeat after 42
        // and the 40 reads give 40 different junctions.
        const int left = 10 + i % 7;
        const int intron = std::vector<int>{70, 99, 100, 995, 1000, 1001}[i % 6];
        const std::string tags = std::vector<std::string>{"\tXS:A:+", "\tXS:A:-", ""}[i % 3];
        // The right anchor fills each read up to 1200 reference bases, so the 20 reads at one
        // start share both outer ends and compare equal. The starts 1000 and 10000 differ in digit
        // count, which matters for text keys: an intron start of 10010 sorts before 1010.
        sam += read("r" + std::to_string(i), "chr1", 1000 + (i % 2) * 9000,
                    std::to_string(left) + "M" + std::to_string(intron) + "N" +
                        std::to_string(1200 - left - intron) + "M",
                    tags);
    }
    const std::string bam = dir.file("ties.bam");
    testing_support::make_indexed_bam(sam, bam);
    const auto result = run_quillmar({"junctions", "extract", bam});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string names;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // Skips "JUNC" and the first six digits and keeps the last two, which are enough for
        // numbers up to 40.
        names += line.substr(line.find("JUNC") + 10, 2) + " ";
    }
    // The order among equals depends on both the order going into the sort and the sort itself, so
    // a change to either can alter this list while the table stays sorted. The first twenty belong
    // to the reads at 1000, the rest to those at 10000.
    EXPECT_EQ(names,
              "20 08 15 19 05 12 16 02 09 13 01 06 10 17 03 07 14 04 11 18 "
              "22 31 38 21 28 35 39 25 32 36 24 29 33 40 26 30 37 23 27 34 ");
}

// Inputs without a single junction: nothing on the standard output, the
// settings on standard error, status 0.
TEST(ExtractInputs, FilesWithoutJunctionsGiveEmptyOutput) {
    testing_support::TempDir dir;
    // Three ways to have no junction: no record at all, not even a reference sequence in the
    // header, and a record without an intron.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"no_records.bam", "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n"},
        {"no_references.bam", "@HD\tVN:1.6\tSO:coordinate\n"},
        {"unspliced.bam", kHeader + read("f", "chr2", 601, "100M")},
    };
    for (const auto& row : rows) {
        const std::string bam = dir.file(row.first);
        testing_support::make_indexed_bam(row.second, bam);
        const auto result = run_quillmar({"junctions", "extract", bam});
        EXPECT_EQ(result.status, 0) << row.first;
        EXPECT_EQ(result.out, "") << row.first;
        EXPECT_EQ(result.err, kBanner + echo(bam)) << row.first;
    }
}

// "-" reads the alignments from the standard input, with no index.
TEST(ExtractInputs, StandardInputWithoutIndex) {
    testing_support::TempDir dir;
    const std::string bam = dir.file("reads.bam");
    testing_support::make_indexed_bam(kSam, bam);
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"BAM", testing_support::read_file(bam)},
        {"SAM", kSam},
    };
    for (const auto& row : rows) {
        for (const char* threads : {"1", "3"}) {
            // Text SAM is parsed by htslib's worker threads when there are any.
            setenv("QUILLMAR_THREADS", threads, 1);
            const auto result = run_quillmar({"junctions", "extract", "-"}, row.second);
            unsetenv("QUILLMAR_THREADS");
            EXPECT_EQ(result.status, 0) << row.first << result.err;
            EXPECT_EQ(result.out, kAllLines) << row.first << " " << threads;
            EXPECT_EQ(result.err, kBanner + echo("-")) << row.first;
        }
    }
    // The last line stops after four of the eleven mandatory SAM fields, so parsing fails on it
    // although the records before it are complete.
    const auto cut = run_quillmar({"junctions", "extract", "-"}, kSam + "g\t0\tchr2\t700");
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("Error reading alignments from -. The file may be truncated or corrupt."),
              std::string::npos)
        << cut.err;
}

// SAM text may place a record past the last 32-bit coordinate (a contig of
// 5 Gb): such a record is refused by name, not written with its end before
// its start.
TEST(ExtractInputs, RecordPastTheCoordinateRangeIsNamed) {
    // The far read covers 50 + 200 + 50 = 300 bases from 4294967200 and would end at 4294967499.
    // It is piped in as SAM text because BAM stores positions in 32 bits. The near read is
    // ordinary, yet its junction is not written either once the run fails.
    const std::string sam = "@SQ\tSN:chr1\tLN:6000000000\n" + read("near", "chr1", 1001, "50M200N50M") +
                            read("far", "chr1", 4294967200, "50M200N50M");
    const auto result = run_quillmar({"junctions", "extract", "-"}, sam);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kBanner + echo("-") +
                              "Error reading alignments from -: the record far at chr1:4294967200 reaches past "
                              "position 4294967295, the largest this program handles.\n");
}

// Where the compressed blocks of a BGZF file begin (each block's header
// holds its size less one at bytes 16 and 17).
std::vector<size_t> bgzf_block_starts(const std::string& bytes) {
    // Steps from block to block by the stored size and does not decompress anything. The last
    // entry is the empty block that marks the end of the file.
    std::vector<size_t> starts;
    // The bound keeps bytes 16 and 17 inside the text. They are read as unsigned, low byte first,
    // since a negative char would spoil the sum; a stored value of 27 moves on by 28 bytes.
    for (size_t at = 0; at + 18 <= bytes.size();
         at += 1 + (static_cast<unsigned char>(bytes[at + 16]) | static_cast<unsigned char>(bytes[at + 17]) << 8)) {
        starts.push_back(at);
    }
    return starts;
}

// A BAM piped in and cut between two compressed blocks reads without a
// single decoding error; only the missing end-of-file block shows the loss,
// with or without decompression threads.
TEST(ExtractInputs, StandardInputCutAtABlockBoundary) {
    testing_support::TempDir dir;
    std::string sam = kHeader;
    for (int i = 0; i < 6000; ++i) {
        sam += read("r" + std::to_string(i), "chr1", 1 + i % 4000, std::to_string(20 + i % 13) + "M100N20M");
    }
    const std::string bam = dir.file("many.bam");
    testing_support::make_indexed_bam(sam, bam);
    const std::string whole = testing_support::read_file(bam);
    const std::vector<size_t> starts = bgzf_block_starts(whole);
    // With four blocks or more the middle index is at least 2, so the first cut keeps some
    // complete blocks and still loses more than the end marker.
    ASSERT_GE(starts.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"between two blocks of records", whole.substr(0, starts[starts.size() / 2])},
        {"without the end-of-file block", whole.substr(0, starts.back())},
    };
    for (const auto& row : rows) {
        for (const char* threads : {"1", "3"}) {
            setenv("QUILLMAR_THREADS", threads, 1);
            const auto result = run_quillmar({"junctions", "extract", "-"}, row.second);
            unsetenv("QUILLMAR_THREADS");
            EXPECT_EQ(result.status, 1) << row.first << " " << threads;
            EXPECT_EQ(result.out, "") << row.first << " " << threads;
            EXPECT_NE(result.err.find("Error reading alignments from -. The file may be truncated or corrupt."),
                      std::string::npos)
                << row.first << " " << threads << result.err;
        }
    }
    // The uncut stream has to succeed, or the failures above could come from piping as such. Its
    // table must equal the one read from the file.
    const auto intact = run_quillmar({"junctions", "extract", "-"}, whole);
    EXPECT_EQ(intact.status, 0) << intact.err;
    EXPECT_EQ(intact.out, run_quillmar({"junctions", "extract", bam}).out);
}

// Output bytes do not depend on the number of decompression threads; a
// setting that is not a thread count is named and ignored.
TEST(ExtractInputs, ThreadCountChangesNoByte) {
    testing_support::TempDir dir;
    std::string sam = kHeader;
    std::string expected_tail;
    for (int i = 0; i < 30000; ++i) {
        // Varying start, left anchor and intron length gives many different junctions, so the
        // table is long enough for a fault in the order of threaded reading to show.
        sam += read("r" + std::to_string(i), i % 2 ? "chr1" : "chr2", 1 + i % 4000,
                    std::to_string(20 + i % 13) + "M" + std::to_string(100 + i % 7) + "N20M");
    }
    const std::string bam = dir.file("many.bam");
    testing_support::make_indexed_bam(sam, bam);
    const auto single = run_quillmar({"junctions", "extract", bam});
    ASSERT_EQ(single.status, 0);
    // Confirms that the single-thread table is large, since agreement on a short one would say
    // little.
    ASSERT_GT(single.out.size(), 100000u);
    struct Row {
        std::string threads;
        std::string warning;
    };
    // Zero is outside the accepted range and is handled like text that is no number: a warning
    // follows the settings, and the run goes on with one thread.
    const std::vector<Row> rows = {
        {"2", ""},
        {"4", ""},
        {"16", ""},
        {"x", "\nWarning: QUILLMAR_THREADS must be a whole number from 1 to 1024, not \"x\"; using 1 thread.\n"},
        {"0", "\nWarning: QUILLMAR_THREADS must be a whole number from 1 to 1024, not \"0\"; using 1 thread.\n"},
    };
    for (const auto& row : rows) {
        setenv("QUILLMAR_THREADS", row.threads.c_str(), 1);
        const auto result = run_quillmar({"junctions", "extract", bam});
        // A region is read through the index by seeking, a different path from reading the whole
        // file, so it is compared on its own.
        const auto region = run_quillmar({"junctions", "extract", "-r", "chr1:100-2000", bam});
        unsetenv("QUILLMAR_THREADS");
        EXPECT_EQ(result.status, 0) << row.threads;
        // Compared as a truth value, so that a mismatch does not print two tables of more than
        // 100000 characters.
        EXPECT_TRUE(result.out == single.out) << row.threads;
        EXPECT_EQ(result.err, kBanner + echo(bam) + row.warning) << row.threads;
        // Runs after the variable is removed, which makes it the single-thread result to compare
        // with.
        const auto single_region = run_quillmar({"junctions", "extract", "-r", "chr1:100-2000", bam});
        EXPECT_TRUE(region.out == single_region.out) << row.threads;
    }
}

// A CRAM whose reference cannot be found is said to be so, with how to give
// it; a cut CRAM is still damage.
TEST(ExtractCram, MissingReferenceIsNamedAsSuch) {
    testing_support::TempDir dir;
    const std::string fasta = make_cram_reference(dir);
    const std::string cram = dir.file("reads.cram");
    testing_support::make_indexed_cram(kSam, fasta, cram, false);
    // No look-up by checksum anywhere, the network included.
    setenv("REF_PATH", dir.file("no_cache/%s").c_str(), 1);
    setenv("REF_CACHE", dir.file("no_cache/%s").c_str(), 1);
    // Run while the FASTA is still in place; it shows that the header's path is enough when both
    // look-ups find nothing.
    const auto with_reference = run_quillmar({"junctions", "extract", cram});
    const std::string cut = dir.file("cut.cram");
    const std::string whole = testing_support::read_file(cram);
    testing_support::write_file(cut, whole.substr(0, whole.size() * 2 / 3));
    // The cut file gets the index of the whole one under its own name, so it opens normally and
    // the damage is found in the data.
    testing_support::write_file(cut + ".crai", testing_support::read_file(cram + ".crai"));
    const auto damaged = run_quillmar({"junctions", "extract", cut});
    // Deleted after the two runs that need it. From here on neither the path in the header nor the
    // look-ups lead to the bases.
    unlink(fasta.c_str());
    unlink((fasta + ".fai").c_str());
    const auto without = run_quillmar({"junctions", "extract", cram});
    unsetenv("REF_PATH");
    unsetenv("REF_CACHE");
    EXPECT_EQ(with_reference.status, 0) << with_reference.err;
    EXPECT_EQ(with_reference.out, kAllLines);
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.err.find("Error reading alignments from " + cut + ". The file may be truncated or corrupt."),
              std::string::npos)
        << damaged.err;
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(without.out, "");
    // htslib's own log of the failed fetch (ending in a blank line) comes
    // between the settings and the message.
    const std::string message = "\nUnable to load the reference sequences of CRAM file " + cram +
                                ": the FASTA its header names (UR) is not there and REF_PATH does not find them. "
                                "Put that FASTA back or set REF_PATH to find its sequences.\n";
    const std::string err = testing_support::without_htslib_log(without.err);
    EXPECT_EQ(err.substr(0, (kBanner + echo(cram)).size()), kBanner + echo(cram));
    ASSERT_GE(err.size(), message.size());
    EXPECT_EQ(err.substr(err.size() - message.size()), message);
}


// The same CRAM piped in: it cannot be read a second time without its bases,
// so the reference is judged by what the header points to. A missing one is
// named as such; a cut stream with its reference at hand is still damage.
TEST(ExtractCram, MissingReferenceOnTheStandardInput) {
    testing_support::TempDir dir;
    const std::string fasta = make_cram_reference(dir);
    const std::string cram = dir.file("reads.cram");
    testing_support::make_indexed_cram(kSam, fasta, cram, false);
    const std::string whole = testing_support::read_file(cram);
    setenv("REF_PATH", dir.file("no_cache/%s").c_str(), 1);
    setenv("REF_CACHE", dir.file("no_cache/%s").c_str(), 1);
    const auto with_reference = run_quillmar({"junctions", "extract", "-"}, whole);
    // Cut with the FASTA still in place, so the reference cannot be to blame and the message has
    // to speak of damage.
    const auto cut = run_quillmar({"junctions", "extract", "-"}, whole.substr(0, whole.size() * 2 / 3));
    unlink(fasta.c_str());
    unlink((fasta + ".fai").c_str());
    const auto without = run_quillmar({"junctions", "extract", "-"}, whole);
    // The sequences in a local checksum cache instead (all three have the
    // same bases): the cut stream is damage again.
    const std::string md5 = first_sequence_checksum(cram);
    // The text is split at fixed places below, which needs the full 32 hexadecimal digits of an
    // MD5.
    ASSERT_EQ(md5.size(), 32u);
    const std::string cache = dir.file("cache");
    // mkdir creates one level at a time, so the parents come first: for a checksum beginning abcd
    // these are cache, cache/ab and cache/ab/cd.
    for (const std::string& level : {cache, cache + "/" + md5.substr(0, 2), cache + "/" + md5.substr(0, 2) + "/" +
                                                                                md5.substr(2, 2)}) {
        ASSERT_EQ(mkdir(level.c_str(), 0755), 0) << level;
    }
    // The file is named by the remaining 28 digits. One file serves all three sequences, as their
    // bases and so their checksums are the same.
    testing_support::write_file(cache + "/" + md5.substr(0, 2) + "/" + md5.substr(2, 2) + "/" + md5.substr(4),
                                cram_reference_bases());
    // In this pattern %2s takes the next two digits of the checksum and %s the rest, which leads
    // to the file just written. REF_PATH still points nowhere, so the cache is the one source
    // left.
    setenv("REF_CACHE", (cache + "/%2s/%2s/%s").c_str(), 1);
    // The FASTA is gone by now. Were the cache overlooked, this run would report a missing
    // reference and not damage.
    const auto cut_with_cache = run_quillmar({"junctions", "extract", "-"}, whole.substr(0, whole.size() * 2 / 3));
    unsetenv("REF_PATH");
    unsetenv("REF_CACHE");
    EXPECT_EQ(cut_with_cache.status, 1);
    EXPECT_NE(cut_with_cache.err.find("Error reading alignments from -. The file may be truncated or corrupt."),
              std::string::npos)
        << cut_with_cache.err;
    EXPECT_EQ(with_reference.status, 0) << with_reference.err;
    EXPECT_EQ(with_reference.out, kAllLines);
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("Error reading alignments from -. The file may be truncated or corrupt."), std::string::npos)
        << cut.err;
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(without.out, "");
    const std::string message = "\nUnable to load the reference sequences of CRAM file - (the standard input): the "
                                "FASTA its header names (UR) is not there and REF_PATH does not find them. Put that "
                                "FASTA back or set REF_PATH to find its sequences.\n";
    const std::string err = testing_support::without_htslib_log(without.err);
    // Stops the test when the text is shorter than the message, before the subtraction below could
    // wrap.
    ASSERT_GE(err.size(), message.size()) << err;
    EXPECT_EQ(err.substr(err.size() - message.size()), message);
}

}  // namespace
