/*
 * Feeds hand-written SAM records to the junction extractor and checks the splice junctions that
 * come out, then checks the order, names and printed form of junctions on their own. A record is
 * built as text, parsed against a small two-chromosome header and given to two walks over the same
 * CIGAR: one that collects junctions in the extractor's table and one that appends plain
 * observations to a vector and its notices to a stream. Tests on the table use a new extractor for
 * each independent case, because junctions and name numbers accumulate in it from record to
 * record.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <stdexcept>

#include <htslib/kstring.h>

#include "junctions/junctions_extractor.h"
#include "utils/hts_handles.h"

namespace {

// Parses one SAM record against a header holding chr1 and chr2.
class SamRecordFactory {
  public:
    // The order of the @SQ lines fixes the reference ids: chr1 is 0 and chr2 is 1, so 2 is the
    // first id outside the header. The reference id test relies on this.
    SamRecordFactory() {
        const char* text = "@SQ\tSN:chr1\tLN:1000000\n@SQ\tSN:chr2\tLN:1000000\n";
        header_.reset(sam_hdr_parse(strlen(text), text));
    }
    // A line that does not parse is reported as a non-fatal failure and its record is still
    // returned, so the message shows the offending line while the calling test goes on.
    BamRecordPtr make(const std::string& line) const {
        BamRecordPtr record(bam_init1());
        // An empty kstring makes kputs allocate the buffer with malloc, which is why it is
        // released with free once the record has been parsed.
        kstring_t text = {0, 0, nullptr};
        kputs(line.c_str(), &text);
        const int status = sam_parse1(&text, header_.get(), record.get());
        free(text.s);
        EXPECT_GE(status, 0) << line;
        return record;
    }
    // The pointer is borrowed: the factory keeps ownership, so it has to outlive every walk that
    // uses its header.
    const sam_hdr_t* header() const { return header_.get(); }

  private:
    SamHdrPtr header_;
};

// pos1 is 1-based as in SAM text, while the junctions expected below are 0-based: 1001 here means
// an alignment that starts at 1000. Empty tags leave out the optional field together with its tab,
// which gives a record without a strand tag.
std::string record_line(const std::string& cigar, int pos1, const std::string& tags = "XS:A:+") {
    // Read length is whatever the CIGAR consumes; "*" keeps SEQ out of the way.
    return "r\t0\tchr1\t" + std::to_string(pos1) + "\t60\t" + cigar + "\t*\t0\t0\t*\t*" +
           (tags.empty() ? "" : "\t" + tags);
}

// Coordinates are 0-based and half-open. start and end bound the intron; thick_start and thick_end
// are the outer ends of the aligned blocks directly beside it, not of the whole read.
struct ExpectedJunction {
    CHRPOS start, end, thick_start, thick_end;
    bool left_anchor, right_anchor;
};

struct CigarCase {
    std::string cigar;
    std::vector<ExpectedJunction> junctions;
};

TEST(CigarWalk, TableOfCigarsAtPosition1000) {
    // In the first row the block 1000-1050 is followed by a 200-base gap to 1250 and a block that
    // ends at 1300. A deletion or insertion cuts a block short: in 20M2D30M100N50M the left block
    // restarts at 1000+20+2=1022, and in 20M100N10M2D10M the right one stops at 1130. A block
    // between two introns serves both, as 1120-1140 does. A gap of 69 gives no junction and one of
    // 70 does. An anchor flag is false for a block of 7 and true for one of 10, with = and X runs
    // added up.
    const std::vector<CigarCase> cases = {
        {"50M200N50M", {{1050, 1250, 1000, 1300, true, true}}},
        {"100M", {}},
        {"20M2D30M100N50M", {{1052, 1152, 1022, 1202, true, true}}},
        {"10S40M100N30M", {{1040, 1140, 1000, 1170, true, true}}},
        {"20M5I30M100N30M", {{1050, 1150, 1020, 1180, true, true}}},
        {"20M100N20M100N20M", {{1020, 1120, 1000, 1140, true, true}, {1140, 1240, 1120, 1260, true, true}}},
        {"20M100N10M2D10M", {{1020, 1120, 1000, 1130, true, true}}},
        {"5H50M200N50M5H", {{1050, 1250, 1000, 1300, true, true}}},
        {"50M69N50M", {}},
        {"50M70N50M", {{1050, 1120, 1000, 1170, true, true}}},
        {"7M200N50M", {{1007, 1207, 1000, 1257, false, true}}},
        {"50M200N5M", {{1050, 1250, 1000, 1255, true, false}}},
        {"200N50M", {{1000, 1200, 1000, 1250, false, true}}},
        {"20M100N10M5S", {{1020, 1120, 1000, 1130, true, true}}},
        {"20M100N10M3I10M", {{1020, 1120, 1000, 1130, true, true}}},
        // = and X are aligned bases like M: the same alignment written either
        // way gives the same junction.
        {"20=100N10X10M", {{1020, 1120, 1000, 1140, true, true}}},
        {"50=200N3=1X46=", {{1050, 1250, 1000, 1300, true, true}}},
        {"3=1X46=200N50=", {{1050, 1250, 1000, 1300, true, true}}},
        {"1X200N1X", {{1001, 1201, 1000, 1202, false, false}}},
        {"20X100N10=2D10X", {{1020, 1120, 1000, 1130, true, true}}},
    };
    SamRecordFactory factory;
    for (const auto& row : cases) {
        // Junctions stay in the extractor between records, so each row needs its own for the
        // counts and the index i to refer to that row alone.
        JunctionsExtractor extractor;
        auto record = factory.make(record_line(row.cigar, 1001));
        extractor.parse_alignment_into_junctions(factory.header(), record.get());
        const auto junctions = extractor.get_all_junctions();
        // This has to be an ASSERT: the loop below indexes row.junctions with the extractor's
        // count, which would run past the end if the sizes differed.
        ASSERT_EQ(junctions.size(), row.junctions.size()) << row.cigar;
        for (size_t i = 0; i < junctions.size(); ++i) {
            const auto& got = junctions[i];
            const auto& want = row.junctions[i];
            EXPECT_EQ(got.start, want.start) << row.cigar << " #" << i;
            EXPECT_EQ(got.end, want.end) << row.cigar << " #" << i;
            EXPECT_EQ(got.thick_start, want.thick_start) << row.cigar << " #" << i;
            EXPECT_EQ(got.thick_end, want.thick_end) << row.cigar << " #" << i;
            EXPECT_EQ(got.has_left_min_anchor, want.left_anchor) << row.cigar << " #" << i;
            EXPECT_EQ(got.has_right_min_anchor, want.right_anchor) << row.cigar << " #" << i;
            EXPECT_EQ(got.chrom, "chr1");
            EXPECT_EQ(got.strand, "+");
        }
        // The same walk without the table, in CIGAR order (here also thick_start order).
        std::vector<IntronObservation> observed;
        std::ostringstream messages;
        extractor.observe_alignment(factory.header(), record.get(), observed, messages);
        ASSERT_EQ(observed.size(), row.junctions.size()) << row.cigar;
        for (size_t i = 0; i < observed.size(); ++i) {
            const auto& got = observed[i];
            const auto& want = row.junctions[i];
            EXPECT_EQ(std::vector<CHRPOS>({got.start, got.end, got.thick_start, got.thick_end}),
                      std::vector<CHRPOS>({want.start, want.end, want.thick_start, want.thick_end}))
                << row.cigar << " #" << i;
            EXPECT_EQ(got.has_left_min_anchor, want.left_anchor) << row.cigar << " #" << i;
            EXPECT_EQ(got.has_right_min_anchor, want.right_anchor) << row.cigar << " #" << i;
            // An observation holds its strand as a single character, while a Junction holds it as
            // a string.
            EXPECT_EQ(got.strand, '+') << row.cigar << " #" << i;
        }
        EXPECT_EQ(messages.str(), "") << row.cigar;
    }
}

// Unlike an insertion or deletion, padding neither moves the reference position nor cuts the
// block. With 20M2P20M1P the intron starts at 1000+20+20=1040 and the left block still starts at
// 1000.
TEST(CigarWalk, PaddingIsReportedAndIgnored) {
    SamRecordFactory factory;
    JunctionsExtractor extractor;
    auto record = factory.make(record_line("20M2P20M1P100N20M", 1001));
    // Only the table walk writes its notices to stderr, so the capture encloses that call alone;
    // the other walk is given a stream, which is checked separately.
    testing::internal::CaptureStderr();
    extractor.parse_alignment_into_junctions(factory.header(), record.get());
    // One line per operation, not "Unknown cigar PUnknown cigar P".
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown cigar P\nUnknown cigar P\n");
    std::vector<IntronObservation> observed;
    std::ostringstream messages;
    extractor.observe_alignment(factory.header(), record.get(), observed, messages);
    EXPECT_EQ(messages.str(), "Unknown cigar P\nUnknown cigar P\n");
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0].start, 1040u);
    const auto junctions = extractor.get_all_junctions();
    ASSERT_EQ(junctions.size(), 1u);
    EXPECT_EQ(junctions[0].start, 1040u);
    EXPECT_EQ(junctions[0].thick_start, 1000u);
}

// SAM and CRAM carry 64-bit positions: a record whose span ends past the
// last 32-bit coordinate is refused by both walks (its junctions would wrap),
// one that ends exactly there is walked; a record without a position (POS 0)
// has no junctions.
TEST(CigarWalk, PositionsPastTheCoordinateRange) {
    struct Row {
        long long pos1;
        std::string cigar;
        bool refused;
        size_t junctions;
    };
    // Position 4294967000 is 4294966999 when counted from 0. Adding 50+200+46 gives exactly
    // 4294967295, the largest 32-bit value, and one more base is refused. The 100M row lies far
    // beyond the limit but passes, as it has no intron whose coordinates could wrap.
    const std::vector<Row> rows = {
        {4294967000LL, "50M200N46M", false, 1},
        {4294967000LL, "50M200N47M", true, 0},
        {4294967297LL, "50M200N50M", true, 0},
        {5000000001LL, "10M100N10M", true, 0},
        {5000000001LL, "100M", false, 0},
        {0, "50M200N50M", false, 0},
    };
    SamRecordFactory factory;
    for (const auto& row : rows) {
        auto record = factory.make("far\t0\tchr1\t" + std::to_string(row.pos1) + "\t60\t" + row.cigar +
                                   "\t*\t0\t0\t*\t*");
        // The file name given here is the one the refusal message has to quote.
        JunctionsExtractor extractor("reads.sam", ".");
        std::vector<IntronObservation> observed;
        std::ostringstream messages;
        if (row.refused) {
            const std::string message = "Error reading alignments from reads.sam: the record far at chr1:" +
                                        std::to_string(row.pos1) +
                                        " reaches past position 4294967295, the largest this program handles.\n";
            // Walk 0 fills the table and walk 1 fills the vector; both must throw the same text.
            // The failure after the calls is reached only when neither branch threw.
            for (int walk = 0; walk < 2; ++walk) {
                try {
                    if (walk == 0) {
                        extractor.parse_alignment_into_junctions(factory.header(), record.get());
                    } else {
                        extractor.observe_alignment(factory.header(), record.get(), observed, messages);
                    }
                    ADD_FAILURE() << row.pos1 << " " << row.cigar << " walk " << walk << " not refused";
                } catch (const std::runtime_error& error) {
                    EXPECT_EQ(error.what(), message);
                }
            }
            continue;
        }
        extractor.parse_alignment_into_junctions(factory.header(), record.get());
        extractor.observe_alignment(factory.header(), record.get(), observed, messages);
        const auto junctions = extractor.get_all_junctions();
        ASSERT_EQ(junctions.size(), row.junctions) << row.pos1 << " " << row.cigar;
        EXPECT_EQ(observed.size(), row.junctions) << row.pos1 << " " << row.cigar;
        // The accepted row at the limit must keep its full values: the intron ends at
        // 4294966999+250=4294967249 and the right block at 4294967295.
        if (row.junctions == 1) {
            EXPECT_EQ(junctions[0].thick_end, 4294967295u);
            EXPECT_EQ(junctions[0].end, 4294967249u);
        }
    }
}

// Both records have the intron 1007-1207: 7 bases from 1000 and 8 bases from 999. The merged entry
// takes the outermost block start, 999, and counts as anchored on the left once one read is: 7
// bases fall short of the minimum and 8 meet it.
TEST(JunctionTable, RepeatedIntronMergesAndKeepsFirstName) {
    SamRecordFactory factory;
    JunctionsExtractor extractor;
    auto first = factory.make(record_line("7M200N50M", 1001));
    auto second = factory.make(record_line("8M200N50M", 1000));
    extractor.parse_alignment_into_junctions(factory.header(), first.get());
    extractor.parse_alignment_into_junctions(factory.header(), second.get());
    const auto junctions = extractor.get_all_junctions();
    ASSERT_EQ(junctions.size(), 1u);
    EXPECT_EQ(junctions[0].read_count, 2u);
    EXPECT_EQ(junctions[0].score, "2");
    EXPECT_EQ(junctions[0].thick_start, 999u);
    EXPECT_EQ(junctions[0].thick_end, 1257u);
    EXPECT_TRUE(junctions[0].has_left_min_anchor);
    EXPECT_EQ(junctions[0].name, "JUNC00000001");
}

TEST(JunctionTable, StrandSplitsEntriesAndNamesFollowFirstSight) {
    SamRecordFactory factory;
    JunctionsExtractor extractor;
    // The second record has no XS tag and the third has one of integer type. Both count as strand
    // "?", so they share an entry and four records make three junctions.
    const std::vector<std::string> lines = {
        record_line("50M200N50M", 1001, "XS:A:+"), record_line("50M200N50M", 1001, ""),
        record_line("50M200N50M", 1001, "XS:i:5"), record_line("10M100N10M", 5001, "XS:A:-")};
    for (const auto& line : lines) {
        auto record = factory.make(line);
        extractor.parse_alignment_into_junctions(factory.header(), record.get());
    }
    auto junctions = extractor.get_all_junctions();
    ASSERT_EQ(junctions.size(), 3u);
    std::map<std::string, std::string> name_by_strand;
    for (const auto& j : junctions) {
        // Strand and start together identify an entry here, as two junctions share the start 1050.
        // A missing key would read as an empty name below and fail the comparison.
        name_by_strand[j.strand + std::to_string(j.start)] = j.name;
    }
    EXPECT_EQ(name_by_strand["+1050"], "JUNC00000001");
    EXPECT_EQ(name_by_strand["?1050"], "JUNC00000002");
    EXPECT_EQ(name_by_strand["-5010"], "JUNC00000003");
    // Asking for the junctions a second time must neither use them up nor add to them.
    EXPECT_EQ(junctions.size(), extractor.get_all_junctions().size());
}

// The CIGAR holds a usable intron, but flag 4 and reference "*" leave it without a chromosome, so
// it must be passed over without an error.
TEST(JunctionTable, UnmappedRecordWithCigarIsSkipped) {
    SamRecordFactory factory;
    JunctionsExtractor extractor;
    auto record = factory.make("r\t4\t*\t0\t0\t50M200N50M\t*\t0\t0\t*\t*");
    extractor.parse_alignment_into_junctions(factory.header(), record.get());
    EXPECT_TRUE(extractor.get_all_junctions().empty());
}

TEST(JunctionTable, ReferenceIdOutsideTheHeaderIsDamage) {
    // An id past the header's list names no chromosome (the walk used to
    // crash on it, whatever the CIGAR); htslib's own reader calls it a read
    // error, and so does the extractor. -1 stays an unmapped record.
    struct Row {
        int32_t tid;
        std::string cigar;
        bool refused;
        size_t junctions;
    };
    // The 100M row shows that the id is checked before any intron is looked for. Id 1 is chr2, the
    // last valid one, and -2 is refused although -1 is not.
    const std::vector<Row> rows = {
        {2, "50M200N50M", true, 0}, {127, "50M200N50M", true, 0}, {2, "100M", true, 0},
        {-2, "50M200N50M", true, 0}, {-1, "50M200N50M", false, 0}, {1, "50M200N50M", false, 1},
    };
    SamRecordFactory factory;
    for (const auto& row : rows) {
        JunctionsExtractor extractor("in.bam", ".");
        auto record = factory.make(record_line(row.cigar, 1001));
        // The id is overwritten after parsing because SAM text refers to references by name and so
        // cannot express an id outside the header.
        record->core.tid = row.tid;
        try {
            extractor.parse_alignment_into_junctions(factory.header(), record.get());
            EXPECT_FALSE(row.refused) << row.tid;
        } catch (const std::runtime_error& error) {
            EXPECT_TRUE(row.refused) << row.tid;
            EXPECT_STREQ(error.what(), "Error reading alignments from in.bam. The file may be truncated or corrupt.\n");
        }
        // A refused record must leave nothing in the table, so this is checked after the throw as
        // well.
        EXPECT_EQ(extractor.get_all_junctions().size(), row.junctions) << row.tid;
    }
}

TEST(JunctionOrder, ChromosomeBytesThenThickStartThenThickEnd) {
    auto make = [](const std::string& chrom, CHRPOS thick_start, CHRPOS thick_end) {
        Junction j;
        j.chrom = chrom;
        j.thick_start = thick_start;
        j.thick_end = thick_end;
        return j;
    };
    // Names are compared as bytes before any position: '1' sorts before '2', a name before its own
    // extension, and upper case before lower case. The first three pairs have the larger positions
    // on the left to show that those do not decide.
    EXPECT_TRUE(compare_junctions(make("chr10", 500, 600), make("chr2", 1, 2)));
    EXPECT_TRUE(compare_junctions(make("chr1", 500, 600), make("chr10", 1, 2)));
    EXPECT_TRUE(compare_junctions(make("Chr1", 500, 600), make("chr1", 1, 2)));
    EXPECT_TRUE(compare_junctions(make("chr1", 100, 600), make("chr1", 100, 700)));
    // Equal junctions must compare as not less in order for std::sort to accept the comparison.
    EXPECT_FALSE(compare_junctions(make("chr1", 100, 600), make("chr1", 100, 600)));
}

TEST(JunctionLine, Bed12Layout) {
    Junction j;
    j.chrom = "chr1";
    j.thick_start = 1000;
    j.start = 1050;
    j.end = 1250;
    j.thick_end = 1300;
    j.name = "JUNC00000001";
    j.read_count = 3;
    j.strand = "+";
    std::ostringstream out;
    j.print(out);
    // The block sizes are 1050-1000 and 1300-1250, and the second block starts 1250-1000=250 from
    // the line's start. The fifth column is read_count; the color and the block count are the
    // defaults of Junction.
    EXPECT_EQ(out.str(), "chr1\t1000\t1300\tJUNC00000001\t3\t+\t1000\t1300\t255,0,0\t2\t50,50\t0,250\n");
    j.strand = "?";
    // With no left block the first size becomes 0 and the second block's offset shrinks to
    // 1250-1050=200.
    j.thick_start = j.start;
    out.str("");
    j.print(out);
    EXPECT_EQ(out.str(), "chr1\t1050\t1300\tJUNC00000001\t3\t?\t1050\t1300\t255,0,0\t2\t0,50\t0,200\n");
}

TEST(JunctionNames, EightDigitsThenInFull) {
    JunctionsExtractor extractor;
    EXPECT_EQ(extractor.get_new_junction_name(), "JUNC00000001");
    const std::vector<std::pair<uint64_t, std::string>> rows = {
        {1, "JUNC00000001"}, {42, "JUNC00000042"}, {99999999, "JUNC99999999"}, {100000000, "JUNC100000000"},
        {4294967296ULL, "JUNC4294967296"}};
    for (const auto& row : rows) {
        // The function appends to its argument, so each row starts from an empty string.
        std::string name;
        append_junction_name(name, row.first);
        EXPECT_EQ(name, row.second);
    }
}

TEST(JunctionLine, ExtremeNumbers) {
    Junction j;
    j.chrom = "c";
    j.thick_start = 0;
    j.start = 0;
    j.end = 4294967295u;
    j.thick_end = 4294967295u;
    j.name = "n";
    j.read_count = 4294967295u;
    j.strand = "";
    j.color = "";
    // The smallest int is written as a subtraction because 2147483648 does not fit in an int. The
    // number is printed as it stands, while two sizes and two offsets are still written.
    j.nblocks = -2147483647 - 1;
    std::ostringstream out;
    j.print(out);
    EXPECT_EQ(out.str(), "c\t0\t4294967295\tn\t4294967295\t\t0\t4294967295\t\t-2147483648\t0,0\t0,4294967295\n");
}

// Junctions that compare equal leave the sort in the order the text keys
// "chrom:start-end:strand" (numbers compared as text) fed them to it, whatever
// the digits, strands and chromosome names, including names that continue
// another's with ':'. Every junction here spans the same anchors, so within a
// chromosome the sort's whole permutation shows.
TEST(JunctionTable, TiesLeaveTheSortAsTheTextKeysFedIt) {
    // As text these sort unlike their values: 1000 comes before 101, and 101 before 9. The
    // character that follows matters too: '-' sorts before the digits and ':' after them, so a
    // start of 100 precedes 1000 but an end of 100 follows it.
    const std::vector<CHRPOS> numbers = {0, 9, 10, 99, 100, 101, 999, 1000, 1009, 12, 123, 1234, 2147483646};
    const std::vector<std::string> strands = {"+", "-", "?", ""};
    const std::vector<std::vector<std::string>> chrom_sets = {
        {"chr1", "chr10", "chr2", "chr1_alt", "X"},
        {"c", "c:1", "c:1-2", "chr1", "chr1:5", "chr10"},
    };
    for (const auto& chroms : chrom_sets) {
        JunctionsExtractor extractor;
        std::vector<std::string> args = {"extract", "-i", "0", "-I", "2147483647", "in.bam"};
        std::vector<char*> argv;
        for (auto& arg : args) {
            // argv points into the strings of args, so args must not change until the options have
            // been parsed.
            argv.push_back(&arg[0]);
        }
        testing::internal::CaptureStderr();
        extractor.parse_options(static_cast<int>(argv.size()), argv.data());
        testing::internal::GetCapturedStderr();
        std::vector<std::pair<std::string, Junction>> by_key;
        for (const auto& chrom : chroms) {
            for (const CHRPOS start : numbers) {
                for (const CHRPOS end : numbers) {
                    if (end < start) {
                        continue;
                    }
                    Junction j;
                    j.chrom = chrom;
                    j.start = start;
                    j.end = end;
                    j.thick_start = 0;
                    j.thick_end = 2147483647;
                    // The strand depends on start, end and name length alone, which gives each key
                    // one strand and keeps all keys distinct. For chr1 with 9 and 10 the sum is
                    // 23, and 23 % 4 picks the empty strand.
                    j.strand = strands[(start + end + chrom.size()) % strands.size()];
                    // The name serves as the junction's identity: it is on both the extractor's
                    // entry and the copy kept here, and the final comparison looks at nothing
                    // else.
                    j.name = extractor.get_new_junction_name();
                    extractor.add_junction(j);
                    by_key.emplace_back(chrom + ":" + std::to_string(start) + "-" + std::to_string(end) + ":" + j.strand,
                                        j);
                }
            }
        }
        std::sort(by_key.begin(), by_key.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Junction> expected;
        for (const auto& entry : by_key) {
            expected.push_back(entry.second);
        }
        // std::sort is not stable, so the order of ties depends on the order of its input. The
        // expected list is therefore put in key order first and then sorted with the same
        // algorithm and comparison.
        std::sort(expected.begin(), expected.end(), compare_junctions);
        const auto junctions = extractor.get_all_junctions();
        ASSERT_EQ(junctions.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(junctions[i].name, expected[i].name) << chroms[0] << " set, place " << i;
        }
    }
}

}  // namespace
