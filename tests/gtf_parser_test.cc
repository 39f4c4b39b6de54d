/*
 * Checks how GTF and GFF3 annotation text becomes a transcript model, and which input is refused
 * with which message. The tests mostly write text to a temporary file, load it through GtfParser
 * and compare exons, genes, bins, printed output or the exact error. Damaged content is expected
 * to throw std::runtime_error, while an unopenable file or an undefined strand ends the process,
 * so those cases run as death tests. Loading must come before the lookups, and captures of stderr
 * must begin before the load that writes the warning. The last tests cover bin numbers, copies of
 * a loaded parser and the window around a transcript.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtf/gtf_parser.h"
#include "gtf/gtf_utils.h"
#include "test_support.h"
#include "utils/bedtools/lineFileUtilities.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

// One GTF line; attributes are written as given.
std::string gtf_line(const std::string& feature, CHRPOS start, CHRPOS end, const std::string& strand,
                     const std::string& attributes, const std::string& chrom = "chr1") {
    // The score and frame columns are filled with a dot, and the line break is included. Tests
    // that need a line without its break, or with a damaged column, write the text by hand or
    // remove the last character.
    return chrom + "\tsrc\t" + feature + "\t" + std::to_string(start) + "\t" + std::to_string(end) +
           "\t.\t" + strand + "\t.\t" + attributes + "\n";
}

// There is no gene_name here, so a transcript filed from such a line has the gene "NA".
std::string ids_of(const std::string& transcript) {
    return "gene_id \"G\"; transcript_id \"" + transcript + "\";";
}

// The gene argument goes into gene_name, which is the attribute the gene lookups answer from. The
// gene_id stays "G" throughout, so a test that got "G" back would be reading the wrong key.
std::string ids(const std::string& transcript, const std::string& gene) {
    return "gene_id \"G\"; transcript_id \"" + transcript + "\"; gene_name \"" + gene + "\";";
}

// Loads GTF text through a file, as the commands do.
class GtfFixture {
  public:
    // The constructor names the file but does not load it. Tests can therefore start a stderr
    // capture, a try block or a death test first and have the load happen inside it.
    explicit GtfFixture(const std::string& text) {
        write_file(dir_.file("genes.gtf"), text);
        parser_.set_gtffile(dir_.file("genes.gtf"));
    }
    GtfParser& parser() { return parser_; }
    // Each call runs load() again, so a test calls this once and keeps the reference. The
    // reference points into the fixture and must not outlive it.
    GtfParser& loaded() {
        parser_.load();
        return parser_;
    }
    std::string path() const { return dir_.file("genes.gtf"); }

  private:
    // Declared before parser_, so it is destroyed after it and the directory object outlives the
    // parser that was given a path inside it.
    TempDir dir_;
    GtfParser parser_;
};

// Reduces exons to start and end so that vectors can be compared with ==. The order is kept, which
// lets a comparison check the strand-dependent order as well as the values.
std::vector<std::pair<CHRPOS, CHRPOS>> spans(const std::vector<Exon>& records) {
    std::vector<std::pair<CHRPOS, CHRPOS>> out;
    for (const auto& record : records) {
        out.emplace_back(record.start, record.end);
    }
    return out;
}

std::string dump(const GtfParser& parser) {
    // print_transcripts() writes to stdout, so the text is taken through googletest's capture. One
    // stdout capture can be active at a time, so dump() must not be called while another is open.
    testing::internal::CaptureStdout();
    parser.print_transcripts();
    return testing::internal::GetCapturedStdout();
}

// Loads text through a file and expects the load to throw message, in which
// {} stands for the file's path.
void expect_load_refused(const std::string& text, std::string message) {
    GtfFixture gtf(text);
    // The path exists only once the fixture has made its directory, hence the placeholder. The
    // message must contain {}: without it find() gives npos and replace() throws
    // std::out_of_range. Just the first {} is filled in.
    message.replace(message.find("{}"), 2, gtf.path());
    try {
        gtf.parser().load();
        ADD_FAILURE() << message << " loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST(GtfReading, CommentOnlyFileGivesEmptyModel) {
    GtfFixture gtf("#!genome-build test\n##description none\n");
    // The capture has to start before the load, because the warning is written while loading.
    testing::internal::CaptureStderr();
    auto& parser = gtf.loaded();
    // Valid, but worth one word: nothing will be annotated.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: no exon could be read from the annotation " + gtf.path() +
                  " (GTF exon lines need a transcript_id, GFF3 exon lines a Parent); nothing will be annotated.\n");
    // Lookups on an unknown transcript do not throw: they give no exons, the gene "NA" and bin 0.
    // Bin 0 is also a real bin, used for spans too large for the finer levels, so 0 alone does not
    // tell that a transcript is missing.
    EXPECT_TRUE(parser.get_exons_from_transcript("T1").empty());
    EXPECT_EQ(parser.get_gene_from_transcript("T1"), "NA");
    EXPECT_EQ(parser.bin_from_transcript("T1"), 0u);
    EXPECT_TRUE(parser.transcripts_from_bin("chr1", 37359).empty());
    EXPECT_EQ(dump(parser), "");
}

TEST(GtfReading, OnlyExactExonFeatureIsFiled) {
    // The feature column is compared exactly, case included: "Exon" 100-200 and the CDS line are
    // passed over although they carry the same transcript_id, leaving 300-400 as the single exon.
    GtfFixture gtf(gtf_line("gene", 100, 900, "+", ids("T1", "A")) +
                   gtf_line("transcript", 100, 900, "+", ids("T1", "A")) +
                   gtf_line("Exon", 100, 200, "+", ids("T1", "A")) +
                   gtf_line("CDS", 150, 200, "+", ids("T1", "A")) +
                   gtf_line("exon", 300, 400, "+", ids("T1", "A")));
    auto& parser = gtf.loaded();
    const auto& exons = parser.get_exons_from_transcript("T1");
    ASSERT_EQ(exons.size(), 1u);
    EXPECT_EQ(exons[0].start, 300u);
    EXPECT_EQ(exons[0].end, 400u);
    EXPECT_EQ(parser.get_chrom_from_transcript("T1"), "chr1");
    EXPECT_EQ(parser.get_strand_from_transcript("T1"), "+");
}

TEST(GtfReading, TrailingTabStillNineFields) {
    // The tab after the attributes opens a tenth, empty column, which must not count against the
    // nine expected. The start of 0 also has to come through unchanged, although GTF positions
    // begin at 1.
    GtfFixture gtf("chr1\tsrc\texon\t0\t200\t.\t+\t.\t" + ids("T1", "A") + "\t\n");
    const auto& exons = gtf.loaded().get_exons_from_transcript("T1");
    ASSERT_EQ(exons.size(), 1u);
    EXPECT_EQ(exons[0].start, 0u);
    EXPECT_EQ(exons[0].end, 200u);
}

TEST(GtfReading, TranscriptIdsAndGeneNames) {
    GtfFixture gtf(gtf_line("exon", 100, 200, "+", "transcript_id T1; gene_name \"A\";") +
                   gtf_line("exon", 300, 400, "+", "transcript_id \"T1\"; gene_name \"B\";") +
                   gtf_line("exon", 100, 200, "+", "transcript_id \"NA\"; gene_name \"C\";") +
                   gtf_line("exon", 100, 200, "+", "gene_id \"G\"; gene_name \"D\";") +
                   gtf_line("exon", 100, 200, "-", "gene_id \"G\"; transcript_id \"T2\";"));
    auto& parser = gtf.loaded();
    // The unquoted id and the quoted one are the same transcript; the first
    // exon line read names the gene.
    EXPECT_EQ(parser.get_exons_from_transcript("T1").size(), 2u);
    EXPECT_EQ(parser.get_gene_from_transcript("T1"), "A");
    // "NA" is also what the attribute lookup answers for a missing key, so a transcript literally
    // named NA cannot be told from a line without an id. Neither the third nor the fourth line is
    // filed under that name.
    EXPECT_TRUE(parser.get_exons_from_transcript("NA").empty());
    EXPECT_EQ(parser.get_gene_from_transcript("T2"), "NA");
    EXPECT_EQ(parser.get_exons_from_transcript("T2").size(), 1u);
}

TEST(GtfReading, AttributeLookupTable) {
    struct Row {
        std::string attributes;
        std::string key;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"gene_id \"G1\"; transcript_id \"T1\"; gene_name \"A\";", "transcript_id", "T1"},
        {"gene_id \"G1\"; transcript_id \"T1\"; gene_name \"A\";", "gene_name", "A"},
        {"transcript_id T1", "transcript_id", "T1"},
        // A quoted value is read whole, quotes removed.
        {"transcript_id \"two words\";", "transcript_id", "two words"},
        {"gene_id \"G1\"; gene_name \"GENE one\";", "gene_name", "GENE one"},
        {"gene_name \"GENE  one \" ;", "gene_name", "GENE  one "},
        {"gene_name \"A\"x;", "gene_name", "A"},
        {"gene_name \"GENE one;", "gene_name", "\"GENE"},  // the quote never closes
        {"gene_id \"G1\";  transcript_id \"T1\";", "transcript_id", "NA"},  // two blanks: no match
        {"gene_id \"G1\"; ; transcript_id \"T1\";", "transcript_id", "T1"}, // empty piece skipped
        {"gene_id \"G1\"; transcript_id", "transcript_id", "NA"},           // key without value
        {"gene_id \"G1\"; transcript_id ; gene_name \"A\"", "transcript_id", "NA"},
        {"transcript_id  T1;", "transcript_id", ""},                        // empty second word
        {"transcript_id \"\";", "transcript_id", ""},
        {"transcript_id \";", "transcript_id", ""},
        {"transcript_idx \"T1\";", "transcript_id", "NA"},
        {"gene_id \"G1\"; transcript_id \"T1\"; transcript_id \"T2\";", "transcript_id", "T1"},
        {"", "transcript_id", "NA"},
    };
    // parse_attribute() works on the pieces it is given, so a parser without a file is enough
    // here.
    GtfParser parser;
    for (const auto& row : rows) {
        std::vector<std::string> pieces;
        // Splitting at semicolons leaves the blank that follows each one at the head of the next
        // piece, as in ' transcript_id "T1"'. The lookup has to accept that one blank, while the
        // row with two blanks shows that a second one prevents the match.
        Tokenize(row.attributes, pieces, ';');
        EXPECT_EQ(parser.parse_attribute(pieces, row.key), row.expected) << row.attributes;
    }
}

TEST(GtfReading, GeneNameWithBlanksIsReadWhole) {
    GtfFixture gtf(gtf_line("exon", 100, 200, "+", "gene_id \"G\"; transcript_id \"T 1\"; gene_name \"GENE one\";"));
    auto& parser = gtf.loaded();
    // The transcript id is the lookup key in full, blank included. Had the value been cut at the
    // blank, the exon would be filed under a shortened id and both lookups here would miss it.
    EXPECT_EQ(parser.get_gene_from_transcript("T 1"), "GENE one");
    EXPECT_EQ(parser.get_exons_from_transcript("T 1").size(), 1u);
}

// A last line that ends without its line break is whole when its fields are;
// one cut short is a truncated file, named with the cause.
TEST(GtfReading, LastLineWithoutLineBreakIsRefusedOnlyWhenCutShort) {
    const std::string first = gtf_line("exon", 100, 200, "+", ids("T1", "A"));
    const std::string gff3_head = "##gff-version 3\nchr1\tsrc\tmRNA\t100\t400\t.\t+\t.\tID=T1;gene_name=A\n";
    struct Row {
        std::string name;
        std::string text;
        std::string message;  // {} stands for the path; empty: loads with two exons
    };
    const std::string truncated = "Error reading GTF file {}. (its last line, line 2, ends without a line break ";
    // In "cut inside the end column" the field reads 40, which is itself a valid number, so the
    // missing fields are what give the cut away: chr1, src, exon, 300 and 40 make 5. After the
    // eighth tab the ninth field is empty and is not counted, giving 8.
    const std::vector<Row> rows = {
        {"whole last line", first + "chr1\tsrc\texon\t300\t400\t.\t+\t.\t" + ids("T1", "A"), ""},
        {"whole last line ending in the CR of a Windows line end",
         first + "chr1\tsrc\texon\t300\t400\t.\t+\t.\t" + ids("T1", "A") + "\r", ""},
        {"whole last line without the final semicolon",
         first + "chr1\tsrc\texon\t300\t400\t.\t+\t.\tgene_id \"G\"; transcript_id \"T1\"", ""},
        {"cut inside the end column", first + "chr1\tsrc\texon\t300\t40",
         truncated + "after 5 of its 9 fields: the file is truncated)\n"},
        {"cut after the eighth tab", first + "chr1\tsrc\texon\t300\t400\t.\t+\t.\t",
         truncated + "after 8 of its 9 fields: the file is truncated)\n"},
        {"cut inside a quoted value",
         first + "chr1\tsrc\texon\t300\t400\t.\t+\t.\tgene_id \"G\"; transcript_id \"T1\"; gene_name \"GE",
         truncated + "inside a quoted attribute value: the file is truncated)\n"},
        {"cut after an attribute name",
         first + "chr1\tsrc\texon\t300\t400\t.\t+\t.\tgene_id \"G\"; transcript_id \"T1\"; gene_name ",
         truncated + "after the attribute name gene_name, before its value: the file is truncated)\n"},
        {"GFF3 whole last line", gff3_head + "chr1\tsrc\texon\t100\t200\t.\t+\t.\tParent=T1\n" +
                                     "chr1\tsrc\texon\t300\t400\t.\t+\t.\tID=e2;Parent=T1", ""},
        {"GFF3 cut after an attribute name",
         gff3_head + "chr1\tsrc\texon\t100\t200\t.\t+\t.\tParent=T1\n" + "chr1\tsrc\texon\t300\t400\t.\t+\t.\tID=e2;Par",
         "Error reading GFF3 file {}. (its last line, line 4, ends without a line break after the attribute name Par, "
         "before its value: the file is truncated)\n"},
        {"GFF3 cut inside the fields", gff3_head + "chr1\tsrc\texon\t100\t200\t.\t+\t.\tParent=T1\nchr1\tsrc\tex",
         "Error reading GFF3 file {}. (its last line, line 4, ends without a line break after 3 of its 9 fields: the "
         "file is truncated)\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.message.empty()) {
            GtfFixture gtf(row.text);
            EXPECT_EQ(gtf.loaded().get_exons_from_transcript("T1").size(), 2u);
        } else {
            expect_load_refused(row.text, row.message);
        }
    }
}

// An exon line given twice would frame an intron of negative length between
// its copies; each exon of a transcript is kept once, with one warning.
TEST(GtfReading, RepeatedExonRecordsAreCollapsedWithOneWarning) {
    struct Row {
        std::string name;
        std::string text;
        std::vector<std::pair<CHRPOS, CHRPOS>> exons;  // of T1, ordered
        std::string warning;                           // {} stands for the path
    };
    const std::string e1 = gtf_line("exon", 100, 200, "+", ids("T1", "A"));
    const std::string e2 = gtf_line("exon", 300, 400, "+", ids("T1", "A"));
    // Same start as e2 but another end, so it is a different exon and must survive the removal of
    // repeats. It also separates the two copies of e2 in the text, which a comparison of
    // neighbouring lines alone would not bring together.
    const std::string e2_short = gtf_line("exon", 300, 350, "+", ids("T1", "A"));
    const std::string e3 = gtf_line("exon", 500, 600, "+", ids("T1", "A"));
    const std::string m1 = gtf_line("exon", 100, 200, "-", ids("T1", "A"));
    const std::string m2 = gtf_line("exon", 300, 400, "-", ids("T1", "A"));
    // In the row with repeats apart, six lines hold four different exons, so two records are
    // repeats. The example in the warning is 100-200, although the second copy of 300-400 is read
    // before the second copy of 100-200.
    const std::vector<Row> rows = {
        {"no repeat", e1 + e2 + e3, {{100, 200}, {300, 400}, {500, 600}}, ""},
        {"middle exon twice", e1 + e2 + e2 + e3, {{100, 200}, {300, 400}, {500, 600}},
         "Warning: GTF file {} repeats 1 exon record of a transcript (exon chr1:300-400 of transcript T1, for "
         "example); each exon is used once.\n"},
        {"repeats apart, with another exon of the same start between",
         e1 + e2 + e2_short + e3 + e2 + e1, {{100, 200}, {300, 400}, {300, 350}, {500, 600}},
         "Warning: GTF file {} repeats 2 exon records of a transcript (exon chr1:100-200 of transcript T1, for "
         "example); each exon is used once.\n"},
        {"minus strand", m2 + m1 + m2, {{300, 400}, {100, 200}},
         "Warning: GTF file {} repeats 1 exon record of a transcript (exon chr1:300-400 of transcript T1, for "
         "example); each exon is used once.\n"},
        {"the same exon in two transcripts is no repeat", e1 + e2 + gtf_line("exon", 100, 200, "+", ids("T2", "A")),
         {{100, 200}, {300, 400}}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        GtfFixture gtf(row.text);
        testing::internal::CaptureStderr();
        gtf.parser().load();
        std::string warning = row.warning;
        // Rows without a repeat keep the empty string, which then demands that the load wrote
        // nothing at all to stderr. The guard is needed because find() has no {} to return there.
        if (!warning.empty()) {
            warning.replace(warning.find("{}"), 2, gtf.path());
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
        EXPECT_EQ(spans(gtf.parser().get_exons_from_transcript("T1")), row.exons);
    }
}

TEST(GtfReading, EightFieldLineStopsTheLoad) {
    // The frame column is left out, which gives 8 fields. The feature is gene, a line that would
    // not be filed anyway, so the field count is checked before the feature decides whether a line
    // matters.
    const std::string bad = "chr1\tsrc\tgene\t100\t200\t.\t+\tgene_id \"G\";";
    GtfFixture gtf(gtf_line("exon", 100, 200, "+", ids("T1", "A")) + bad + "\n");
    testing::internal::CaptureStderr();
    try {
        gtf.parser().load();
        ADD_FAILURE() << "load() accepted an 8-field line";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Expected 9 fields in GTF file " + gtf.path() + " at line 2, found 8.\n");
    }
    // The complaint travels in the exception alone; printing it as well would show it twice to a
    // user whose caller reports the exception.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(GtfReading, MalformedExonNumbersStopTheLoadWithFileLineAndField) {
    struct Row {
        std::string start, end;
        std::string complaint;  // after "Malformed GTF file <path> at line 2: "; empty: loads
    };
    // The upper limit is the largest unsigned 32-bit value. 4294967295 therefore loads, and
    // 4294967296 is refused instead of wrapping to 0.
    const std::string not_number = " is not a whole number from 0 to 4294967295.";
    // Nothing but digits may stand in the field. The C conversion functions such as strtoul would
    // skip the blank in " 100", take the sign in "+100", turn "-5" into a huge number and stop at
    // the x in "20x". A start equal to the end is accepted, as 200-200 shows.
    const std::vector<Row> rows = {
        {"-5", "200", "the start (column 4) \"-5\"" + not_number},
        {"300", "200", "the start (column 4) 300 is greater than the end (column 5) 200."},
        {"abc", "200", "the start (column 4) \"abc\"" + not_number},
        {"100", "20x", "the end (column 5) \"20x\"" + not_number},
        {"100", "", "the end (column 5) \"\"" + not_number},
        {"+100", "200", "the start (column 4) \"+100\"" + not_number},
        {" 100", "200", "the start (column 4) \" 100\"" + not_number},
        {"100", "4294967296", "the end (column 5) \"4294967296\"" + not_number},
        {"100", "4294967295", ""},
        {"200", "200", ""},
        {"0", "0", ""},
    };
    for (const auto& row : rows) {
        GtfFixture gtf(gtf_line("gene", 100, 900, "+", "gene_id \"G\";") + "chr1\tsrc\texon\t" + row.start + "\t" +
                       row.end + "\t.\t+\t.\t" + ids("T1", "A") + "\n");
        try {
            gtf.parser().load();
            // Reached when the load succeeds, so it fails for each row that names a complaint.
            // Rows with an empty complaint pass here and never enter the handler.
            EXPECT_EQ(row.complaint, "") << row.start << "-" << row.end << " loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Malformed GTF file " + gtf.path() + " at line 2: " + row.complaint + "\n");
        }
    }
    // Only exon lines are read for their numbers.
    GtfFixture other(gtf_line("exon", 100, 200, "+", ids("T1", "A")) + "chr1\tsrc\tgene\t-1\tx\t.\t+\t.\tgene_id \"G\";\n");
    EXPECT_EQ(other.loaded().get_exons_from_transcript("T1").size(), 1u);
}

TEST(GtfReading, EmptyLineIsARuntimeErrorWithItsLineNumber) {
    GtfFixture gtf("#header\n" + gtf_line("exon", 100, 200, "+", ids("T1", "A")) + "\n" +
                   gtf_line("exon", 300, 400, "+", ids("T1", "A")));
    try {
        gtf.parser().load();
        ADD_FAILURE() << "load() accepted an empty line";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Empty line in GTF file " + gtf.path() + " at line 3.\n");
    }
}

TEST(GtfReading, LinesAcrossReadsAndLongerThanOneRead) {
    // The file is read in pieces of a few MiB: lines split between two reads,
    // and a line longer than a whole read, come out whole.
    std::string text;
    // The 40000 exons are dealt in turn to T0 to T6, so consecutive lines belong to different
    // transcripts, and a line lost or read twice at a read boundary changes the total below.
    for (int i = 0; i < 40000; ++i) {
        text += gtf_line("exon", 100 + 200 * i, 150 + 200 * i, "+", ids("T" + std::to_string(i % 7), "A"));
    }
    // The shift gives 9,437,184 blanks between the gene name and the tag, all inside one attribute
    // column. The short line added next shows that reading resumes at the right place after the
    // long one.
    text += gtf_line("exon", 5, 50, "-", ids("TLONG", "L") + std::string(9 << 20, ' ') + "tag \"x\";");
    text += gtf_line("exon", 60, 70, "-", ids("TLONG", "L"));
    GtfFixture gtf(text);
    auto& parser = gtf.loaded();
    size_t exons = 0;
    for (int t = 0; t < 7; ++t) {
        exons += parser.get_exons_from_transcript("T" + std::to_string(t)).size();
    }
    EXPECT_EQ(exons, 40000u);
    // The last index below 40000 with remainder 3 when divided by 7 is 39994, and 100 + 200 *
    // 39994 is 7998900. TLONG is on the minus strand, so its exon 60-70 comes before 5-50 although
    // it is read second.
    EXPECT_EQ(spans(parser.get_exons_from_transcript("T3")).back(), std::make_pair(CHRPOS(7998900), CHRPOS(7998950)));
    EXPECT_EQ(spans(parser.get_exons_from_transcript("TLONG")), (std::vector<std::pair<CHRPOS, CHRPOS>>{{60, 70}, {5, 50}}));
}

TEST(GtfReading, GzipCompressedFileReadsLikePlainAndDamageIsAnError) {
    const std::string text = gtf_line("exon", 100, 200, "+", ids("T1", "A")) +
                             gtf_line("exon", 300, 400, "+", ids("T1", "A")) +
                             gtf_line("exon", 900, 950, "-", ids("T2", "B"));
    GtfFixture plain(text);
    TempDir dir;
    const std::string gz = dir.file("genes.gtf.gz");
    testing_support::write_gzip_file(gz, text);
    GtfParser compressed(gz);
    compressed.load();
    EXPECT_EQ(dump(compressed), dump(plain.loaded()));

    // Without its 8-byte trailer every line still decompresses, ending on a
    // line break; only zlib knows the stream is incomplete. Cut further, the
    // last line is unfinished and must not be parsed either.
    const size_t size = testing_support::read_file(gz).size();
    // The first length removes just the gzip trailer, which holds the checksum and the size. The
    // second loses compressed data as well. Both must give the same message, so the decompression
    // error is reported ahead of any complaint about an unfinished last line.
    for (const size_t cut : {size - 8, size / 2}) {
        // The file is truncated in place, so it has to be written whole again before the next cut.
        testing_support::write_gzip_file(gz, text);
        testing_support::truncate_file(gz, cut);
        GtfParser damaged(gz);
        try {
            damaged.load();
            ADD_FAILURE() << "cut at " << cut << " loaded";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Error reading GTF file " + gz + ". (unexpected end of file)\n");
        }
    }
}

// bgzip output is gzip in many members, the last one an empty end-of-file
// block. Cut between two blocks, it decompresses without any error, so the
// missing last block is what tells; plain gzip has no such block, and a file
// of several plain members reads whole.
TEST(GtfReading, BgzfCutBetweenBlocksIsAnErrorAndPlainGzipMembersRead) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        // The chromosome depends on i % 3, which i % 9 determines, so each transcript stays on one
        // chromosome as the loader demands: T0, T3 and T6 on chr2, the others on chr1. Strands
        // alternate within a transcript, since T0 gets i = 0 with "-" and i = 9 with "+".
        text += gtf_line("exon", 100 + 200 * i, 150 + 200 * i, i % 2 ? "+" : "-",
                         ids("T" + std::to_string(i % 9), "A"), i % 3 ? "chr1" : "chr2");
    }
    GtfFixture plain(text);
    const std::string expected = dump(plain.loaded());
    TempDir dir;
    const std::string bgzf = dir.file("genes.gtf.gz");
    testing_support::write_bgzf_file(bgzf, text);
    GtfParser whole(bgzf);
    whole.load();
    EXPECT_EQ(dump(whole), expected);

    const std::string packed = testing_support::read_file(bgzf);
    // A BGZF block stores its total size minus one in bytes 16 and 17, low byte first. Bytes 1B 00
    // would mean 27 + 1 = 28, the size of the empty last block. The casts keep a byte of 80 hex or
    // more from becoming negative where char is signed.
    const size_t first_block = (static_cast<unsigned char>(packed[16]) | static_cast<unsigned char>(packed[17]) << 8) + 1;
    // A block holds at most 64 KiB of text and the text here is well over that. With a single data
    // block both cuts below would fall at the same place, and the case of lost data would go
    // untested.
    ASSERT_LT(first_block, packed.size() - 28) << "the fixture needs two data blocks";
    // The first length keeps one data block and loses lines; the second keeps the data complete
    // and drops nothing but the end-of-file block. The model would be right in the second case,
    // but the reader cannot know that and must refuse both.
    for (const size_t keep : {first_block, packed.size() - 28}) {
        write_file(bgzf, packed.substr(0, keep));
        GtfParser cut(bgzf);
        try {
            cut.load();
            ADD_FAILURE() << "cut at " << keep << " loaded";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Error reading GTF file " + bgzf +
                                                     ". (the BGZF end-of-file block is missing: the file is "
                                                     "truncated)\n");
        }
    }

    const std::string members = dir.file("members.gtf.gz");
    // Both halves use the same offset, so joining the two members gives back the text byte for
    // byte. A reader that stopped after the first member would print fewer exons than expected.
    testing_support::write_gzip_file(dir.file("a.gz"), text.substr(0, text.size() / 2 + 7));
    testing_support::write_gzip_file(dir.file("b.gz"), text.substr(text.size() / 2 + 7));
    write_file(members, testing_support::read_file(dir.file("a.gz")) + testing_support::read_file(dir.file("b.gz")));
    GtfParser joined(members);
    joined.load();
    EXPECT_EQ(dump(joined), expected);
}

// A transcript lies on one chromosome: filed under the first exon's, exons
// from another would be taken for exons there.
TEST(GtfReading, TranscriptOnTwoChromosomesIsRefusedWithItsLines) {
    // The T2 exon between the two T1 lines makes the reported numbers 1 and 3 and shows that the
    // check is kept per transcript. In the GFF3 row the mRNA lies on chr1, but the message names
    // chrX and chrY: the chromosomes of the exons are the ones compared.
    const std::pair<std::string, std::string> rows[] = {
        {gtf_line("exon", 100, 200, "+", ids("T1", "A")) + gtf_line("exon", 100, 200, "+", ids("T2", "A")) +
             gtf_line("exon", 300, 400, "+", ids("T1", "A"), "chr2"),
         "Transcript T1 has exons on two chromosomes in GTF file {}: chr1 at line 1 and chr2 at line 3.\n"},
        {"##gff-version 3\nchr1\tsrc\tmRNA\t100\t400\t.\t+\t.\tID=R1\n"
         "chrX\tsrc\texon\t100\t200\t.\t+\t.\tParent=R1\nchrY\tsrc\texon\t300\t400\t.\t+\t.\tParent=R1\n",
         "Transcript R1 has exons on two chromosomes in GFF3 file {}: chrX at line 3 and chrY at line 4.\n"},
    };
    for (const auto& row : rows) {
        expect_load_refused(row.first, row.second);
    }
}

// Errors name a GFF3 input as GFF3.
TEST(GtfReading, Gff3ErrorsSayGff3) {
    const std::string head = "##gff-version 3\nchr1\tsrc\tmRNA\t100\t400\t.\t+\t.\tID=R1\n";
    const std::string exon = "chr1\tsrc\texon\t100\t200\t.\t+\t.\tParent=R1\n";
    struct Row {
        std::string text, message;
    };
    const std::vector<Row> rows = {
        {head + "\n" + exon, "Empty line in GFF3 file {} at line 3.\n"},
        {head + "chr1\tsrc\texon\t100\t200\t.\t+\tParent=R1\n", "Expected 9 fields in GFF3 file {} at line 3, found 8.\n"},
        {head + "chr1\tsrc\texon\t1x0\t200\t.\t+\t.\tParent=R1\n",
         "Malformed GFF3 file {} at line 3: the start (column 4) \"1x0\" is not a whole number from 0 to 4294967295.\n"},
    };
    for (const auto& row : rows) {
        expect_load_refused(row.text, row.message);
    }
    TempDir dir;
    const std::string gz = dir.file("genes.gff3.gz");
    std::string text = head;
    for (int i = 0; i < 2000; ++i) {
        text += exon;
    }
    testing_support::write_gzip_file(gz, text);
    // Dropping the 8-byte trailer leaves the text itself readable, so the format line is seen
    // before the error arises and the message can name GFF3.
    testing_support::truncate_file(gz, testing_support::read_file(gz).size() - 8);
    GtfParser cut(gz);
    try {
        cut.load();
        ADD_FAILURE() << "a cut GFF3 loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Error reading GFF3 file " + gz + ". (unexpected end of file)\n");
    }
}

TEST(GtfReading, FilingGoesOnInACopiedOrMovedParser) {
    // The parser remembers the entry of the previous exon line; a copy or a
    // move must not inherit it. Filing into a parser moved before its first
    // exon read the freed source object; after assigning an empty model the
    // remembered entry was a freed one, and the next exon of that transcript
    // went there instead of into the model.
    const auto exon = [](CHRPOS start, const std::string& transcript) {
        GtfParser reader;
        // parse_exon_line() is handed one line as the reader would give it, without the line
        // break, which is why the last character is removed. A separate parser does the parsing,
        // so the parser under test remembers nothing from it.
        std::string line = gtf_line("exon", start, start + 50, "+", ids(transcript, "A"));
        line.pop_back();
        return reader.parse_exon_line(line);
    };
    enum Hand { kMoveConstruct, kMoveAssign, kCopyConstruct, kCopyAssignItself, kCopyAssignEmpty };
    for (const Hand hand : {kMoveConstruct, kMoveAssign, kCopyConstruct, kCopyAssignItself, kCopyAssignEmpty}) {
        // With 0 there is no previous exon line to remember; with 1 there is an entry for T1, the
        // same transcript that is filed next after the copy or move.
        for (const size_t exons_before : {0u, 1u}) {
            auto parser = std::make_unique<GtfParser>();
            if (exons_before == 1) {
                parser->add_exon_to_transcript_map(exon(100, "T1"));
            }
            if (hand == kMoveConstruct) {
                // The new parser is complete before the assignment destroys the old one. From then
                // on a reference kept into the source would point to freed memory, which the
                // filing below would touch.
                parser = std::make_unique<GtfParser>(std::move(*parser));
            } else if (hand == kMoveAssign) {
                auto next = std::make_unique<GtfParser>();
                *next = std::move(*parser);
                parser = std::move(next);
            } else if (hand == kCopyConstruct) {
                parser = std::make_unique<GtfParser>(*parser);
            } else if (hand == kCopyAssignItself) {
                // Going through a snapshot replaces the parser's entries with equal copies. T1 is
                // still there afterwards, but in a new place, so an entry remembered from before
                // the assignment no longer belongs to the model.
                const GtfParser snapshot(*parser);
                *parser = snapshot;
            } else {
                const GtfParser empty;
                *parser = empty;
            }
            // T1 comes first because a wrongly kept entry would be taken for it. T2 then moves the
            // remembered entry on, and the last T1 has to find its transcript again by id.
            parser->add_exon_to_transcript_map(exon(300, "T1"));
            parser->add_exon_to_transcript_map(exon(500, "T2"));
            parser->add_exon_to_transcript_map(exon(700, "T1"));
            // Assigning an empty parser discards the exon filed before, so T1 ends with 2 exons
            // there. In the other cases it has 2 plus the one filed earlier, if there was one.
            const size_t kept = hand == kCopyAssignEmpty ? 0 : exons_before;
            const std::string label = std::to_string(hand) + "/" + std::to_string(exons_before);
            EXPECT_EQ(parser->get_exons_from_transcript("T1").size(), 2 + kept) << label;
            EXPECT_EQ(parser->get_exons_from_transcript("T2").size(), 1u) << label;
            EXPECT_EQ(parser->get_gene_from_transcript("T1"), "A") << label;
        }
    }
}

TEST(GtfReadingDeathTest, UnopenableFileEndsTheProcessNamingFileAndCause) {
    TempDir dir;
    const std::pair<std::string, std::string> rows[] = {
        {std::string(), "No file was named\\."},
        {dir.file("missing.gtf"), dir.file("missing.gtf") + ": No such file or directory"},
        {dir.path(), dir.path() + ": Is a directory"},
    };
    for (const auto& row : rows) {
        GtfParser parser(row.first);
        // The load runs in a child process, because it calls exit and would otherwise end the
        // whole test run. The expected text is a regular expression anchored at both ends, so
        // additional output would also fail the match.
        EXPECT_EXIT(parser.load(), testing::ExitedWithCode(1), "^\nUnable to open GTF file\\. " + row.second + "\n$")
            << row.first;
    }
}

TEST(GtfReadingDeathTest, FirstExonStrandDotEndsTheProcess) {
    GtfFixture gtf(gtf_line("exon", 100, 200, ".", ids("T1", "A")) +
                   gtf_line("exon", 300, 400, "+", ids("T1", "A")));
    EXPECT_EXIT(gtf.parser().load(), testing::ExitedWithCode(1),
                "^Undefined strand for exon 100-200 of transcript T1 in GTF file " + gtf.path() + " at line 1\\.\n$");
}

TEST(GtfReadingDeathTest, MixedStrandsAreCheckedAgainAfterTheFirstOrdering) {
    // "+" orders 100-200 first, and its strand "." stops the second ordering.
    GtfFixture gtf(gtf_line("exon", 300, 400, "+", ids("T1", "A")) +
                   gtf_line("exon", 100, 200, ".", ids("T1", "A")));
    EXPECT_EXIT(gtf.parser().load(), testing::ExitedWithCode(1),
                "^Undefined strand for exon 100-200 of transcript T1 in GTF file " + gtf.path() + " at line 2\\.\n$");
}

TEST(ExonOrder, BothStrandsWithJunctions) {
    std::string text;
    for (const std::string& strand : {"+", "-"}) {
        const std::string id = strand == "+" ? "TP" : "TM";
        // Read as 500, 100, 300, the exons are neither ascending nor descending, so both strands
        // depend on the ordering done by the load.
        text += gtf_line("exon", 500, 600, strand, ids(id, "A"));
        text += gtf_line("exon", 100, 200, strand, ids(id, "A"));
        text += gtf_line("exon", 300, 400, strand, ids(id, "A"));
    }
    text += gtf_line("exon", 100, 200, "+", ids("TS", "B"));
    GtfFixture gtf(text);
    auto& parser = gtf.loaded();
    using Spans = std::vector<std::pair<CHRPOS, CHRPOS>>;
    EXPECT_EQ(spans(parser.get_exons_from_transcript("TP")), (Spans{{100, 200}, {300, 400}, {500, 600}}));
    EXPECT_EQ(spans(parser.get_exons_from_transcript("TM")), (Spans{{500, 600}, {300, 400}, {100, 200}}));
    // Transcripts are printed in the order of their ids. A junction runs from the end of the lower
    // exon to the start of the higher one on both strands: for TM the exons 500-600 and 300-400
    // give 400-500. TS has one exon, so its junction heading stands alone.
    EXPECT_EQ(dump(parser),
              "TM => \n\tExons\n\tchr1\t500\t600\n\tchr1\t300\t400\n\tchr1\t100\t200\n"
              "\tJunctions\n\tchr1\t400\t500\n\tchr1\t200\t300\n"
              "TP => \n\tExons\n\tchr1\t100\t200\n\tchr1\t300\t400\n\tchr1\t500\t600\n"
              "\tJunctions\n\tchr1\t200\t300\n\tchr1\t400\t500\n"
              "TS => \n\tExons\n\tchr1\t100\t200\n\tJunctions\n");
    EXPECT_EQ(parser.bin_from_transcript("TS"), 37359u);
}

TEST(Bins, GetBinLevels) {
    struct Row {
        CHRPOS start, end;
        BIN bin;
    };
    // The finest windows are 16384 bases wide, starting at bin 37359. 16000-17000 crosses the edge
    // at 16384 and moves up a level, to 4681. The widest windows below the top span 536870912
    // bases, so 500000000 still fits bin 1 and 600000000 does not. In the shared case, 4283170816
    // / 131072 is window 32678 of level 1, and 4681 + 32678 is 37359.
    const std::vector<Row> rows = {
        {100, 200, 37359},        {16384, 16385, 37360},    {16000, 17000, 4681},
        {100, 500000000, 1},      {100, 600000000, 0},      {4283170816u, 4283190816u, 37359},  // level-1 window 32678 shares the number
        {0, 0, 0},  // empty interval wraps to the top level
    };
    for (const auto& row : rows) {
        EXPECT_EQ(getBin(row.start, row.end), row.bin) << row.start << "-" << row.end;
    }
}

TEST(Bins, TranscriptsFiledByIdOrderAndFoundByTheWalk) {
    // T2 is read before T10 but listed after it, because ids are ordered as text and '1' sorts
    // before '2'. TM spans 16000-17100 over both its exons and so crosses 16384, which places it
    // in bin 4681.
    GtfFixture gtf(gtf_line("exon", 100, 200, "+", ids("T2", "A")) +
                   gtf_line("exon", 150, 250, "+", ids("T10", "A")) +
                   gtf_line("exon", 17000, 17100, "-", ids("TM", "B")) +
                   gtf_line("exon", 16000, 16500, "-", ids("TM", "B")) +
                   gtf_line("exon", 100, 500000000, "+", ids("TBIG", "C")) +
                   gtf_line("exon", 100, 600000000, "+", ids("TTOP", "C")));
    auto& parser = gtf.loaded();
    EXPECT_EQ(parser.transcripts_from_bin("chr1", 37359), (std::vector<std::string>{"T10", "T2"}));
    EXPECT_EQ(parser.bin_from_transcript("TM"), 4681u);
    EXPECT_EQ(parser.bin_from_transcript("TBIG"), 1u);
    EXPECT_EQ(parser.bin_from_transcript("TTOP"), 0u);
    // Chromosome names are matched as written, so "1" does not find "chr1".
    EXPECT_TRUE(parser.transcripts_from_bin("1", 37359).empty());
    EXPECT_TRUE(parser.transcripts_from_bin("chr1", 37360).empty());

    // The bin walk over position 16100 reaches the minus-strand transcript;
    // the walk yields candidates, so the level-0 neighbours come along too.
    std::vector<std::string> found;
    // 16100 lies below 16384, so the window is 0 here and stays 0 at each coarser level. The walk
    // therefore visits the first bin of each level, from 37359 and 4681 up to 1 and 0.
    CHRPOS window = 16100 >> _binFirstShift;
    for (BINLEVEL level = 0; level < _binLevels; ++level) {
        // A transcript is filed in one bin, the finest that holds its whole span, so a query has
        // to look at each level. Stopping after the finest would miss TM, TBIG and TTOP.
        const auto here = parser.transcripts_from_bin("chr1", _binOffsetsExtended[level] + window);
        found.insert(found.end(), here.begin(), here.end());
        window >>= _binNextShift;
    }
    EXPECT_EQ(found, (std::vector<std::string>{"T10", "T2", "TM", "TBIG", "TTOP"}));
}

TEST(Bins, TranscriptsInByteOrderOfTheirIds) {
    // Ids sharing long prefixes, ids that begin others, ids differing only
    // far into the text.
    std::vector<std::string> ids = {"ENST000000000012.1", "ENST0000000000121", "ENST000000000012", "ENST00000000001",
                                    "ENST000000000012.10", "ENST0000000000120000000002", "ENST0000000000120000000001",
                                    "ENSG", "A", "ENST000000000012.1x"};
    std::string text;
    for (const auto& id : ids) {
        // The local vector named ids hides the helper function of that name, so the line is built
        // with ids_of().
        text += gtf_line("exon", 100, 200, "+", ids_of(id));
    }
    GtfFixture gtf(text);
    auto& parser = gtf.loaded();
    // std::string compares byte by byte, with a prefix before its extensions. The '.' sorts before
    // the digits, so ENST000000000012.1 comes before ENST0000000000120000000001, a case that a
    // comparison of numbers or of lengths would order differently.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(parser.transcripts_from_bin("chr1", 37359), ids);
}

TEST(Bins, CopiesAnswerLikeTheOriginal) {
    GtfFixture gtf(gtf_line("exon", 300, 400, "-", ids("T1", "A")) +
                   gtf_line("exon", 100, 200, "-", ids("T1", "A")) +
                   gtf_line("exon", 16000, 17000, "+", ids("T2", "B")));
    auto& parser = gtf.loaded();
    GtfParser copy(parser);
    GtfParser assigned;
    // Declared empty first and then assigned, so that copy assignment is exercised; an initialiser
    // would call the copy constructor already covered above.
    assigned = parser;
    for (const GtfParser* other : {&copy, &assigned}) {
        EXPECT_EQ(other->gtffile(), parser.gtffile());
        EXPECT_EQ(dump(*other), dump(parser));
        // T3 is in none of the parsers, so the answers for an unknown transcript are compared as
        // well.
        for (const std::string id : {"T1", "T2", "T3"}) {
            EXPECT_EQ(spans(other->get_exons_from_transcript(id)), spans(parser.get_exons_from_transcript(id)));
            EXPECT_EQ(other->get_gene_from_transcript(id), parser.get_gene_from_transcript(id));
            EXPECT_EQ(other->bin_from_transcript(id), parser.bin_from_transcript(id));
        }
        EXPECT_EQ(other->transcripts_from_bin("chr1", 37359), parser.transcripts_from_bin("chr1", 37359));
        EXPECT_EQ(other->transcripts_from_bin("chr1", 4681), parser.transcripts_from_bin("chr1", 4681));
    }
    // Deep: the copy outlives the original's data, the resolved bin query too.
    const std::vector<std::pair<CHRPOS, CHRPOS>> expected{{300, 400}, {100, 200}};
    // Replacing the original releases the model the copy was made from. Pointers from the copy
    // into that model would dangle in the lookups that follow.
    parser = GtfParser();
    EXPECT_EQ(spans(copy.get_exons_from_transcript("T1")), expected);
    // The entries refer to the id, gene and exons through pointers, so these must lead into the
    // copy's own storage after the original is emptied.
    const auto& refs = copy.transcripts_in_bin("chr1", 37359);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(*refs[0].id, "T1");
    EXPECT_EQ(*refs[0].gene, "A");
    EXPECT_EQ(spans(*refs[0].exons), expected);
    // The span runs from the lowest start to the highest end whatever the strand: the first exon
    // of T1 is 300-400, yet the span is 100-400.
    EXPECT_EQ(refs[0].span_start, 100u);
    EXPECT_EQ(refs[0].span_end, 400u);
    EXPECT_TRUE(copy.transcripts_in_bin("chr2", 37359).empty());
}

TEST(TranscriptWindow, PositionsAroundTheSpan) {
    const std::vector<Exon> plus{{100, 200}};
    const std::vector<Exon> minus{{300, 400}, {100, 200}};
    struct Row {
        const std::vector<Exon>* exons;
        std::string strand;
        uint32_t pos;
        bool inside;
    };
    // Both ends of the window count as inside. With a margin of 10, exon 100-200 covers 90 to 210,
    // and the minus transcript covers 90 to 410 although its highest exon is listed first.
    // Position 250 lies between two exons and is inside, since the whole span counts and not the
    // single exons.
    const std::vector<Row> rows = {
        {&plus, "+", 90, true},   {&plus, "+", 210, true},  {&plus, "+", 89, false},
        {&plus, "+", 211, false}, {&plus, "+", 150, true},  {&minus, "-", 90, true},
        {&minus, "-", 410, true}, {&minus, "-", 411, false}, {&minus, "-", 250, true},
        {&plus, "+", 0, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(is_variant_within_transcript_window(*row.exons, row.pos, row.strand, 10), row.inside)
            << row.strand << " " << row.pos;
    }
    // A margin of 100 brings the lower limit to exactly 0, so position 0 is inside here, while the
    // last row above with a margin of 10 leaves it outside.
    EXPECT_TRUE(is_variant_within_transcript_window(plus, 0, "+", 100));
    try {
        // Position 150 lies inside the exon, so the strand alone causes the refusal. This function
        // throws for an undefined strand, whereas loading a file with one ends the process.
        is_variant_within_transcript_window(plus, 150, ".", 10);
        ADD_FAILURE() << "strand \".\" accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown transcript strand.");
    }
}

}  // namespace
