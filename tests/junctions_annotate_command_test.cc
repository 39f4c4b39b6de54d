/*
 * Runs the `quillmar junctions annotate` command as a user would and compares its exit status,
 * standard output and standard error with exact text. A fixture writes a small indexed reference,
 * a GTF and a junctions BED into a temporary directory before each test, and the tests then
 * replace single inputs to provoke one outcome. The builders for GTF lines, BED12 lines and the
 * reference share one set of coordinates, so moving an exon or a splice site means changing the
 * expected tables too. Expected standard error is put together in the order the command prints it:
 * banner, echo of the inputs, then a message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::kBanner;
using testing_support::run_quillmar;
using testing_support::TempDir;
using testing_support::without_htslib_log;
using testing_support::write_file;

// This text is expected on standard error both for -h and for a rejected command line, so a change
// to the help text shows up in every row of the option test.
const std::string kUsage =
    "\nUsage:\t\tquillmar junctions annotate [options] junctions.bed ref.fa annotations.gtf"
    "\nOptions:\t-E include single exon genes"
    "\n\t\t-o Output file\n";

// Has to be defined above kTable, which copies it during initialization: namespace-scope strings
// in one source file are initialized in the order they are written.
const std::string kTableHeader =
    "chrom\tstart\tend\tname\tscore\tstrand\tsplice_site\tacceptors_skipped\texons_skipped\tdonors_skipped\t"
    "anchor\tknown_donor\tknown_acceptor\tknown_junction\tgenes\ttranscripts\n";

// Builds one exon line with 1-based, inclusive coordinates, as GTF has them. The gene argument
// serves as both gene_id and gene_name, so the expected genes column reads the same whichever
// attribute it is taken from.
std::string exon(const std::string& transcript, const std::string& gene, int start, int end,
                 const std::string& strand, const std::string& chrom = "chr1") {
    return chrom + "\ttest\texon\t" + std::to_string(start) + "\t" + std::to_string(end) + "\t.\t" + strand +
           "\t.\tgene_id \"" + gene + "\"; transcript_id \"" + transcript + "\"; gene_name \"" + gene + "\";\n";
}

// T1 and T2 share a gene and differ by the middle exon; T3 is on the minus
// strand; T4 has a single exon.
const std::string kGtf = "#!genome-build test\n" +
                         std::string("chr1\ttest\tgene\t101\t600\t.\t+\t.\tgene_id \"A\"; gene_name \"A\";\n") +
                         exon("T1", "A", 101, 200, "+") + exon("T1", "A", 301, 400, "+") +
                         exon("T1", "A", 501, 600, "+") + exon("T2", "A", 101, 200, "+") +
                         exon("T2", "A", 501, 600, "+") + exon("T3", "B", 1301, 1400, "-") +
                         exon("T3", "B", 1101, 1200, "-") + exon("T4", "C", 1601, 1700, "+");

// A BED12 line whose anchors are 10 bases each, for the junction that joins
// the (1-based) exon end `last` to the exon start `first`.
std::string bed12(const std::string& name, int score, const std::string& strand, int last, int first,
                  const std::string& chrom = "chr1") {
    // BED starts are 0-based and ends are exclusive, which is why the two offsets differ. For last
    // 200 and first 301 the feature is 190 to 310; its first block covers 190-200, and the second
    // starts at offset 301 - 1 - 190 = 110 and covers 300-310. The last block thus ends exactly at
    // the feature's end, as the BED12 check demands.
    const int chrom_start = last - 10;
    const int chrom_end = first + 9;
    return chrom + "\t" + std::to_string(chrom_start) + "\t" + std::to_string(chrom_end) + "\t" + name + "\t" +
           std::to_string(score) + "\t" + strand + "\t" + std::to_string(chrom_start) + "\t" +
           std::to_string(chrom_end) + "\t255,0,0\t2\t10,10\t0," + std::to_string(first - 1 - chrom_start) + "\n";
}

// Builds a 2000-base chr1 of A with splice sites written at chosen places. A junction from exon
// end `last` to exon start `first` has its two intron pairs at last + 1 and first - 2, so 200 to
// 301 reads positions 201-202 and 299-300.
std::string reference_chr1() {
    std::string seq(2000, 'A');
    // Takes a 1-based position and overwrites as many bases as it is given, so the length stays
    // 2000. One expected error message quotes that length.
    auto put = [&seq](int pos1, const std::string& bases) { seq.replace(pos1 - 1, bases.size(), bases); };
    put(201, "GT");   // donor of the junctions at exon end 200
    // Acceptor for the exon that starts at 301; the next line does the same for the exon at 501.
    // Both junctions share the donor at 201.
    put(299, "AG");
    put(499, "AG");
    // On the minus strand the donor is the right-hand pair: AC at 1299-1300 reverse-complements to
    // GT, and CT at 1201-1202 to AG. J3 is therefore expected as GT-AG although the forward strand
    // reads CT and AC.
    put(1201, "CT");  // minus strand: GT-AG read backwards
    put(1299, "AC");
    // Lower case in the reference must still come out as GC-AG in J4's row, so this pair and the
    // next check that the bases are put into upper case.
    put(251, "gc");   // soft-masked
    put(448, "ag");
    // Together with the AT at 1798 this gives J5 the site GT-AT. Its left end, 1700, is the end of
    // T4's only exon, which makes J5 the junction whose row depends on -E.
    put(1701, "GT");
    put(1798, "AT");
    return seq;
}

// Each test gets a new fixture object and so its own directory and input files; a test may
// overwrite bed_ or gtf_ without affecting the others.
class AnnotateCommand : public testing::Test {
  protected:
    // The paths are set first because the writes below and echo() use them. The junctions are
    // deliberately not in coordinate order of their names, and J6 repeats J1's coordinates.
    void SetUp() override {
        ref_ = dir_.file("ref.fa");
        gtf_ = dir_.file("genes.gtf");
        bed_ = dir_.file("junctions.bed");
        testing_support::make_indexed_fasta({{"chr1", reference_chr1()}}, ref_);
        write_file(gtf_, kGtf);
        // Blank, comment and track lines among the junctions (as files
        // joined with cat have them) are passed over like those at the top.
        write_file(bed_, "track name=junctions\n#comment\n" + bed12("J1", 5, "+", 200, 301) +
                             bed12("J2", 3, "+", 200, 501) + "\n" + bed12("J4", 1, "+", 250, 450) +
                             "\r\n" + bed12("J3", 9, "-", 1200, 1301) + "track name=more\n" +
                             bed12("J5", 2, "+", 1700, 1800) + "#a header line after data\n" +
                             bed12("J6", 1, "+", 200, 301) + "\n");
    }
    // Gives the block the command prints after the banner, before it opens its inputs. It fills in
    // the fixture's own reference and GTF paths, so tests that pass another path for either must
    // spell the block out. The output value "NA" stands for a run without -o, where no output line
    // is printed; `skipping` is false for runs with -E.
    std::string echo(const std::string& bed, bool skipping = true, const std::string& output = "NA") const {
        return "\nReference: " + ref_ + "\nGTF: " + gtf_ + "\nJunctions: " + bed +
               (skipping ? "\nSkipping single exon genes." : "") +
               (output == "NA" ? "" : "\nOutput file: " + output) + "\n\n";
    }
    TempDir dir_;
    std::string ref_, gtf_, bed_;
};

// J6 lies on the same junction as J1 and is expected as a row of its own at the end: equal
// junctions are neither merged nor dropped, and rows keep the input order.
const std::string kLastJunction = "chr1\t200\t301\tJ6\t1\t+\tGT-AG\t1\t0\t1\tDA\t1\t1\t1\tA\tT1,T2\n";

// Holds the rows that come out the same with and without -E; J5's row differs and is added by each
// test, followed by kLastJunction. J2 joins 200 to 501 and so skips T1's exon 301-400, giving
// exons_skipped 1. J4 also spans that exon, but neither of its ends is an exon boundary, hence
// anchor N and NA for genes and transcripts.
const std::string kTable = kTableHeader +
                           "chr1\t200\t301\tJ1\t5\t+\tGT-AG\t1\t0\t1\tDA\t1\t1\t1\tA\tT1,T2\n"
                           "chr1\t200\t501\tJ2\t3\t+\tGT-AG\t2\t1\t2\tDA\t1\t1\t1\tA\tT1,T2\n"
                           "chr1\t250\t450\tJ4\t1\t+\tGC-AG\t1\t1\t1\tN\t0\t0\t0\tNA\tNA\n"
                           "chr1\t1200\t1301\tJ3\t9\t-\tGT-AG\t1\t0\t0\tDA\t1\t1\t1\tB\tT3\n";

TEST_F(AnnotateCommand, WritesTheTableAndTheSummary) {
    const auto result = run_quillmar({"junctions", "annotate", bed_, ref_, gtf_});
    EXPECT_EQ(result.status, 0);
    // T4 is left out by default, so J5 at 1700 matches no known donor and gets anchor N.
    EXPECT_EQ(result.out,
              kTable + "chr1\t1700\t1800\tJ5\t2\t+\tGT-AT\t0\t0\t0\tN\t0\t0\t0\tNA\tNA\n" + kLastJunction);
    EXPECT_EQ(result.err, kBanner + echo(bed_) + "\nAnnotated 6 lines.");
}

// With -E the transcript T4 is kept, and its exon end 1700 turns J5's anchor from N to D, with
// gene C and transcript T4. The junction stays unknown because no exon starts at 1800. The options
// come after the file names here, which the command has to accept as well.
TEST_F(AnnotateCommand, SingleExonTranscriptsWithMinusEAndOutputFile) {
    const std::string out = dir_.file("annotated.tsv");
    // The file exists beforehand so that an output opened for appending, or not cut to length,
    // would fail the comparison below.
    write_file(out, "old contents that must go\n");
    const auto result = run_quillmar({"junctions", "annotate", bed_, ref_, gtf_, "-o", out, "-E"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(testing_support::read_file(out),
              kTable + "chr1\t1700\t1800\tJ5\t2\t+\tGT-AT\t1\t0\t0\tD\t1\t0\t0\tC\tT4\n" + kLastJunction);
    EXPECT_EQ(result.err, kBanner + echo(bed_, false, out) + "\nAnnotated 6 lines.");
}

TEST_F(AnnotateCommand, GzipAndStandardInputGiveTheSameTable) {
    testing_support::write_gzip_file(dir_.file("junctions.bed.gz"), testing_support::read_file(bed_));
    const auto packed = run_quillmar({"junctions", "annotate", dir_.file("junctions.bed.gz"), ref_, gtf_});
    // "-" names standard input, which is fed the same bytes as the plain file. Standard error is
    // not compared between the three runs, since the echoed junctions path differs.
    const auto piped = run_quillmar({"junctions", "annotate", "-", ref_, gtf_}, testing_support::read_file(bed_));
    const auto plain = run_quillmar({"junctions", "annotate", bed_, ref_, gtf_});
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(packed.out, plain.out);
    EXPECT_EQ(piped.out, plain.out);
}

// A junctions file without data is not an error: the header is still written, the count is 0 and
// the status is 0.
TEST_F(AnnotateCommand, NoValidLineGivesTheHeaderAlone) {
    write_file(bed_, "#only a header\n");
    const auto result = run_quillmar({"junctions", "annotate", bed_, ref_, gtf_});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kTableHeader);
    EXPECT_EQ(result.err, kBanner + echo(bed_) + "\nAnnotated 0 lines.");
}

TEST_F(AnnotateCommand, OptionErrorsAndHelp) {
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err_after_banner;
    };
    // Code (1) belongs to an option that cannot be parsed and (2) to file arguments that are
    // missing, too many or given as the placeholder "NA". Help is the one row with status 0, and
    // its text also goes to standard error, leaving standard output empty. No row has the echo
    // block, because these runs stop before it is printed.
    const std::vector<Row> rows = {
        {{"-h"}, 0, kUsage},
        {{"-x", bed_, ref_, gtf_}, 1, "annotate: invalid option -- 'x'\n" + kUsage + "\n\nError parsing inputs!(1)\n"},
        {{"-o"}, 1, "annotate: option requires an argument -- 'o'\n" + kUsage + "\n\nError parsing inputs!(1)\n"},
        {{bed_, ref_}, 1, kUsage + "\n\nError parsing inputs!(2)\n"},
        {{bed_, ref_, gtf_, gtf_}, 1, kUsage + "\n\nError parsing inputs!(2)\n"},
        {{"", ref_, gtf_}, 1, kUsage + "\n\nError parsing inputs!(2)\n"},
        {{bed_, "NA", gtf_}, 1, kUsage + "\n\nError parsing inputs!(2)\n"},
        {{bed_, ref_, ""}, 1, kUsage + "\n\nError parsing inputs!(2)\n"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"junctions", "annotate"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const auto result = run_quillmar(args);
        EXPECT_EQ(result.status, row.status) << row.args.size();
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, kBanner + row.err_after_banner) << row.args.size();
    }
}

TEST_F(AnnotateCommand, InputFailuresStopWithTheirMessage) {
    // The frame column is left out, so the attributes land in column 8 and the line has 8 fields
    // in place of 9.
    const std::string bad_line = "chr1\ttest\texon\t101\t200\t.\t+\tgene_id \"A\";";
    struct Row {
        std::string name;
        std::string gtf_text;      // replaces the GTF when not empty
        std::string bed_text;      // replaces the junctions when not empty
        std::vector<std::string> extra_args;
        std::string out;
        std::string err_after_echo;
    };
    // The `out` values show how far the run got. The GTF is read before anything is written, so
    // its errors leave standard output empty; a junctions error comes after the header, and after
    // the rows of the lines before it. The same 6-field line fails in two ways: as the first line
    // it sets the field count and is then refused as not BED12, while after a 12-field line the
    // reader refuses it for the differing count. The splice-site errors name the pair being
    // fetched: 99999 - 2 gives 99997-99998, and for chr2 the left pair 201-202 comes first.
    const std::vector<Row> rows = {
        {"empty GTF line", exon("T1", "A", 101, 200, "+") + "\n" + exon("T1", "A", 301, 400, "+"), "", {}, "",
         "\nEmpty line in GTF file " + gtf_ + " at line 2.\n\n"},
        {"8-field GTF line", exon("T1", "A", 101, 200, "+") + bad_line + "\n", "", {}, "",
         "\nExpected 9 fields in GTF file " + gtf_ + " at line 2, found 8.\n\n"},
        {"undefined strand", exon("T1", "A", 101, 200, "+") + exon("T2", "A", 101, 200, "."), "", {}, "",
         "Undefined strand for exon 101-200 of transcript T2 in GTF file " + gtf_ + " at line 2.\n"},
        {"negative exon start", exon("T1", "A", 101, 200, "+") +
             "chr1\ttest\texon\t-30\t400\t.\t+\t.\tgene_id \"A\"; transcript_id \"T1\";\n",
         "", {}, "",
         "\nMalformed GTF file " + gtf_ + " at line 2: the start (column 4) \"-30\" is not a whole number from 0 to "
         "4294967295.\n\n"},
        {"non-BED12 line", "", "chr1\t190\t310\tJ1\t5\t+\n", {}, kTableHeader,
         "\nBED line not in BED12 format. start: chr1:190 (line 1 of " + bed_ + ": 6 fields where BED12 has 12)\n"},
        {"one block size", "", "chr1\t190\t310\tJ1\t5\t+\t190\t310\t0\t1\t10\t0\n", {}, kTableHeader,
         "\nBED line not in BED12 format. start: chr1:190 (line 1 of " + bed_ +
             ": one block size where a junction has two anchors)\n"},
        {"junction lines of two lengths", "", bed12("J1", 5, "+", 200, 301) + "chr1\t190\t310\tJ1\t5\t+\n", {},
         kTableHeader + "chr1\t200\t301\tJ1\t5\t+\tGT-AG\t1\t0\t1\tDA\t1\t1\t1\tA\tT1,T2\n",
         "Differing number of BED fields encountered at line: 2.  Exiting... (" + bed_ +
             ": 6 fields where the first data line has 12)\n"},
        {"junction past the end of its sequence", "", bed12("J1", 5, "+", 200, 301) + bed12("JP", 1, "+", 200, 99999),
         {}, kTableHeader + "chr1\t200\t301\tJ1\t5\t+\tGT-AG\t1\t0\t1\tDA\t1\t1\t1\tA\tT1,T2\n",
         "\nUnable to extract FASTA sequence for position chr1:99997-99998: the sequence chr1 of the reference " +
             ref_ + " is 2000 bases long, and the junction chr1:200-99999 "
             "reaches past its end.\n\n"},
        {"chromosome not in the reference", "", bed12("J1", 5, "+", 200, 301) + bed12("JX", 1, "+", 200, 301, "chr2"),
         {}, kTableHeader + "chr1\t200\t301\tJ1\t5\t+\tGT-AG\t1\t0\t1\tDA\t1\t1\t1\tA\tT1,T2\n",
         "\nUnable to extract FASTA sequence for position chr2:201-202: the reference " + ref_ +
             " has no sequence named chr2.\n\n"},
        {"junction line with two columns", "", "chr1\t190\n", {}, kTableHeader,
         "It looks as though you have less than 3 columns at line: 1.  Are you sure your files are tab-delimited?\n"},
    };
    for (const auto& row : rows) {
        // The GTF is rewritten on each pass so that one row's broken model does not reach the
        // next. The junctions file keeps its last contents unless the row brings its own.
        write_file(gtf_, row.gtf_text.empty() ? kGtf : row.gtf_text);
        if (!row.bed_text.empty()) {
            write_file(bed_, row.bed_text);
        }
        std::vector<std::string> args = {"junctions", "annotate", bed_, ref_, gtf_};
        args.insert(args.end(), row.extra_args.begin(), row.extra_args.end());
        const auto result = run_quillmar(args);
        EXPECT_EQ(result.status, 1) << row.name;
        EXPECT_EQ(result.out, row.out) << row.name;
        // The filter drops lines that htslib logs itself, for instance on a failed reference
        // lookup, so that the rest can be compared exactly.
        EXPECT_EQ(without_htslib_log(result.err), kBanner + echo(bed_) + row.err_after_echo) << row.name;
    }
}

// A number that strtol would half read, or blocks that cannot tile the
// feature, end the run at that line, naming the file, the line and the field;
// the line before it is annotated.
TEST_F(AnnotateCommand, MalformedBed12NumbersAndBlocksAreRefused) {
    // Leaves open only the columns under test and passes them as text, since the bad values are
    // not representable as ints. With 190, 310, "2", "10,10" and "0,110" it would be a valid line.
    auto line = [](const std::string& start, const std::string& end, const std::string& count,
                   const std::string& sizes, const std::string& starts) {
        return "chr1\t" + start + "\t" + end + "\tJ2\t1\t+\t190\t310\t255,0,0\t" + count + "\t" + sizes + "\t" +
               starts + "\n";
    };
    auto blocks = [&line](const std::string& count, const std::string& sizes, const std::string& starts) {
        return line("190", "310", count, sizes, starts);
    };
    // Two layers refuse lines. The reader checks columns 2 and 3 and uses this wording; the BED12
    // check then covers the block columns with the wording in line2.
    const std::string reader = "Error: malformed BED entry at line 2 of " + bed_ + ". ";
    const std::string line2 = "\nMalformed BED12 line 2 of " + bed_ + ": ";
    const std::string range = " is not a whole number from 0 to 2147483647.\n";
    struct Row {
        std::string name;
        std::string second_line;
        std::string err_after_echo;
    };
    // Each row changes one thing in a valid feature of length 310 - 190 = 120. The second block
    // must start at or after 10 and end at exactly 120: size 200 ends at 110 + 200 = 310, start 5
    // overlaps the first block, and start 100 ends at 110. The size 4294967306 is 2^32 + 10, which
    // would look like a valid 10 if it were cut to 32 bits.
    const std::vector<Row> rows = {
        {"a byte after the end's digits", line("190", "310\xa3", "2", "10,10", "0,110"),
         reader + "The end (column 3) is not a whole number. Exiting.\n"},
        {"a start read as 0", line(":255", "310", "2", "10,10", "0,110"),
         reader + "The start (column 2) is not a whole number. Exiting.\n"},
        {"an empty start", line("", "310", "2", "10,10", "0,110"),
         reader + "The start (column 2) is not a whole number. Exiting.\n"},
        {"block count not a number", blocks("2x", "10,10", "0,110"), line2 + "the block count (column 10)" + range},
        {"block size not a number", blocks("2", "10,:10", "0,110"), line2 + "block size 2 (column 11)" + range},
        {"block start not a number", blocks("2", "10,10", "0,110\xa3"), line2 + "block start 2 (column 12)" + range},
        {"block size beyond 32 bits", blocks("2", "10,4294967306", "0,110"),
         line2 + "block size 2 (column 11)" + range},
        {"an empty block", blocks("2", "0,120", "0,0"), line2 + "block size 1 (column 11) is 0.\n"},
        {"block sizes larger than the feature", blocks("2", "10,200", "0,110"),
         line2 + "block 2 (columns 11 and 12) ends past the end of the feature (columns 2 and 3).\n"},
        {"more blocks counted than sized", blocks("3", "10,10", "0,110"),
         line2 + "the block count (column 10) is 3, but the block sizes (column 11) list 2.\n"},
        {"fewer block starts than blocks", blocks("2", "10,10", "0"),
         line2 + "the block count (column 10) is 2, but the block starts (column 12) list 1.\n"},
        {"first block not at the start", blocks("2", "10,10", "5,110"),
         line2 + "the first block start (column 12) is not 0.\n"},
        {"overlapping blocks", blocks("2", "10,10", "0,5"),
         line2 + "block 2 (columns 11 and 12) begins before block 1 ends.\n"},
        {"last block short of the end", blocks("2", "10,10", "0,100"),
         line2 + "the last block (columns 11 and 12) ends before the end of the feature (columns 2 and 3).\n"},
    };
    for (const auto& row : rows) {
        // The bad line goes second so that J1 has already settled the format as BED and left a row
        // in the output.
        write_file(bed_, bed12("J1", 5, "+", 200, 301) + row.second_line);
        const auto result = run_quillmar({"junctions", "annotate", bed_, ref_, gtf_});
        EXPECT_EQ(result.status, 1) << row.name;
        EXPECT_EQ(result.out, kTableHeader + "chr1\t200\t301\tJ1\t5\t+\tGT-AG\t1\t0\t1\tDA\t1\t1\t1\tA\tT1,T2\n")
            << row.name;
        EXPECT_EQ(result.err, kBanner + echo(bed_) + row.err_after_echo) << row.name;
    }
    // On the first line a column 3 that is not all digits makes the reader
    // take the file for VCF; the BED12 check still refuses the line.
    write_file(bed_, line("190", "310x", "2", "10,10", "0,110"));
    const auto first = run_quillmar({"junctions", "annotate", bed_, ref_, gtf_});
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.out, kTableHeader);
    EXPECT_EQ(first.err, kBanner + echo(bed_) + "\nMalformed BED12 line 1 of " + bed_ +
                             ": the end (column 3) is not a whole number from 0 to 2147483647.\n");
}

// The junctions reader ends the process at a bad line; the lines annotated
// before it are in the output then, in a file as on the standard output.
TEST_F(AnnotateCommand, LinesBeforeABadLineStayInTheOutput) {
    write_file(bed_, bed12("J1", 5, "+", 200, 301) + "chr1\t190\n");
    const std::string expected = kTableHeader + "chr1\t200\t301\tJ1\t5\t+\tGT-AG\t1\t0\t1\tDA\t1\t1\t1\tA\tT1,T2\n";
    const std::string table = dir_.file("table.tsv");
    // Both destinations are tried because they can buffer differently: rows still held in a buffer
    // when the process ends would be absent from the result.
    for (const bool to_file : {false, true}) {
        std::vector<std::string> args = {"junctions", "annotate", bed_, ref_, gtf_};
        if (to_file) {
            args.insert(args.end(), {"-o", table});
        }
        const auto result = run_quillmar(args);
        EXPECT_EQ(result.status, 1) << to_file;
        EXPECT_EQ(to_file ? testing_support::read_file(table) : result.out, expected) << to_file;
        EXPECT_NE(result.err.find("less than 3 columns at line: 2."), std::string::npos) << result.err;
    }
}

TEST_F(AnnotateCommand, UnopenableFilesAndLostOutput) {
    const std::string missing = dir_.file("missing");
    struct Row {
        std::string name;
        std::vector<std::string> args;
        std::string expected_err;
    };
    // None of the directories on this path exist, so the failure comes from opening the output and
    // not from writing to it.
    const std::string no_dir = dir_.file("no/such/dir/out.tsv");
    // The rows also fix the order of the steps: with both a missing GTF and an unusable output,
    // the GTF is the one reported. On Linux /dev/full opens normally and fails on writing, so its
    // row covers an error that appears only once data is written out. A reference that cannot be
    // loaded is reported at the first junction's lookup, chr1:201-202. Rows with another GTF or
    // reference write the echo block by hand, and the three newlines in them are its closing two
    // plus the message's leading one.
    const std::vector<Row> rows = {
        {"missing GTF", {bed_, ref_, missing}, "\nReference: " + ref_ + "\nGTF: " + missing + "\nJunctions: " + bed_ +
                                                   "\nSkipping single exon genes.\n\n\nUnable to open GTF file. " +
                                                   missing + ": No such file or directory\n"},
        {"missing junctions", {missing, ref_, gtf_},
         echo(missing) + "Error: The requested file (" + missing +
             ") could not be opened. Error message: (No such file or directory). Exiting!\n"},
        {"output in a missing directory", {"-o", no_dir, bed_, ref_, gtf_},
         echo(bed_, true, no_dir) + "\nUnable to open " + no_dir + "\n"},
        // The model is read before the output is opened.
        {"GTF first, then the output", {"-o", no_dir, bed_, ref_, missing},
         "\nReference: " + ref_ + "\nGTF: " + missing + "\nJunctions: " + bed_ +
             "\nSkipping single exon genes.\nOutput file: " + no_dir + "\n\n\nUnable to open GTF file. " + missing +
             ": No such file or directory\n"},
        {"full disk", {"-o", "/dev/full", bed_, ref_, gtf_},
         echo(bed_, true, "/dev/full") + "\nUnable to write the annotated junctions to /dev/full.\n"},
        {"unloadable reference", {bed_, missing, gtf_},
         "\nReference: " + missing + "\nGTF: " + gtf_ + "\nJunctions: " + bed_ +
             "\nSkipping single exon genes.\n\n\nUnable to extract FASTA sequence for position chr1:201-202: the "
             "reference " + missing + " cannot be loaded as an indexed FASTA.\n\n"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"junctions", "annotate"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const auto result = run_quillmar(args);
        EXPECT_EQ(result.status, 1) << row.name;
        EXPECT_EQ(without_htslib_log(result.err), kBanner + row.expected_err) << row.name;
    }
}

TEST_F(AnnotateCommand, DamagedJunctionFilesFail) {
    // These two bytes are the gzip signature, so the file is taken for gzip and fails in
    // decompression. The bytes after them come from a fixed formula, which keeps the test
    // repeatable.
    std::string garbage = "\x1f\x8b";
    for (int i = 0; i < 4000; ++i) {
        garbage += static_cast<char>((i * 7919 + 13) % 256);
    }
    write_file(dir_.file("garbage.gz"), garbage);
    std::string text;
    // Many lines are needed so that the compressed file is still longer than the cut made below,
    // which then falls inside the data.
    for (int i = 0; i < 3000; ++i) {
        text += bed12("J" + std::to_string(i), 1, "+", 200, 301);
    }
    testing_support::write_gzip_file(dir_.file("cut.bed.gz"), text);
    testing_support::truncate_file(dir_.file("cut.bed.gz"), 1000);
    for (const std::string name : {"garbage.gz", "cut.bed.gz"}) {
        const auto result = run_quillmar({"junctions", "annotate", dir_.file(name), ref_, gtf_});
        EXPECT_EQ(result.status, 1) << name;
        // Only the message is looked for, not the table, since how many rows come out before the
        // damage is noticed depends on how the data is decompressed.
        EXPECT_NE(result.err.find("Error: The requested file (" + dir_.file(name) + ") could not be read to its end."),
                  std::string::npos)
            << result.err;
    }
}

// Feeds the output of `junctions extract` straight into annotate, which checks that the two
// commands agree on the BED12 layout.
TEST_F(AnnotateCommand, AnnotatesWhatExtractWrites) {
    // A read at 191 with 10M100N10M covers 191-200, skips 201-300 and covers 301-310, which is the
    // junction 200 to 301. Two such reads give score 2; r3 gives 1200 to 1301 on the minus strand
    // through its XS tag. The reads are in coordinate order because a BAM index needs that.
    const std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:2000\n"
                            "r1\t0\tchr1\t191\t60\t10M100N10M\t*\t0\t0\t*\t*\tXS:A:+\n"
                            "r2\t0\tchr1\t191\t60\t10M100N10M\t*\t0\t0\t*\t*\tXS:A:+\n"
                            "r3\t16\tchr1\t1191\t60\t10M100N10M\t*\t0\t0\t*\t*\tXS:A:-\n";
    testing_support::make_indexed_bam(sam, dir_.file("reads.bam"));
    const std::string junctions = dir_.file("extracted.bed");
    const auto extracted = run_quillmar({"junctions", "extract", "-o", junctions, dir_.file("reads.bam")});
    // Stops the test here if extraction fails, as annotate would then have no proper input and its
    // errors would hide the cause.
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    const auto result = run_quillmar({"junctions", "annotate", junctions, ref_, gtf_});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kTableHeader +
                              "chr1\t200\t301\tJUNC00000001\t2\t+\tGT-AG\t1\t0\t1\tDA\t1\t1\t1\tA\tT1,T2\n"
                              "chr1\t1200\t1301\tJUNC00000002\t1\t-\tGT-AG\t1\t0\t0\tDA\t1\t1\t1\tB\tT3\n");
    EXPECT_EQ(result.err, kBanner + echo(junctions) + "\nAnnotated 2 lines.");
}

}  // namespace
