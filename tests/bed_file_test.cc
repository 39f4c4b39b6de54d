/*
 * Checks a reader of BED, GFF and VCF text by turning what it returns, line by line, into short
 * strings and comparing these with expected lists. Good inputs go through read_all in the test
 * process, as plain text, gzip or standard input. Inputs that make the reader end the process run
 * in a child instead, where the exit status and the text on stderr are compared; one test installs
 * an exit handler that throws, so that the error can be caught in place. The later tests cut or
 * damage compressed files and require an error rather than a shorter list of records.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "utils/bedtools/bedFile.h"
#include "utils/bedtools/gzstream.h"
#include "utils/bedtools/lineFileUtilities.h"
#include "utils/process_exit.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;
using testing_support::write_gzip_file;

// One GetNextBed result: "V " and the record for BED_VALID, else H, B or I.
std::string render(bool ok, BedLineStatus status, const BED& bed) {
    // The return value and the status must agree: a "!" marks a pair that does not, such as true
    // with BED_INVALID, which gives "I!". No expected list contains one, so a disagreement fails
    // the comparison.
    std::ostringstream out;
    switch (status) {
        // Only this case leaves the switch for the record output below; the others return a bare
        // letter, since bed need not hold a record for those lines.
        case BED_VALID: break;
        case BED_HEADER: return ok ? "H" : "H!";
        case BED_BLANK: return ok ? "B" : "B!";
        case BED_INVALID: return ok ? "I!" : "I";
    }
    out << "V " << bed.chrom << ":" << bed.start << "-" << bed.end << " [" << bed.name << "|" << bed.score
        << "|" << bed.strand << "] idx";
    // Lists the positions, counted from 0, of the columns without a field of their own in the
    // output: 6 to 11 for a twelve-column BED line.
    for (const auto idx : bed.other_idxs) {
        out << " " << idx;
    }
    out << " f" << bed.fields.size() << (bed.zeroLength ? " z" : "");
    return out.str();
}

// Reads a whole input up to the first false, with every result on the way
// (header and blank lines included).
std::vector<std::string> read_all(const std::string& path) {
    BedFile reader;
    reader.bedFile = path;
    reader.Open();
    std::vector<std::string> results;
    // One BED serves all calls, so a value left over from an earlier record, such as zeroLength or
    // an old index, would show up in the next string.
    BED bed;
    // The bound keeps a reader that never returns false from hanging the test. It is far above the
    // longest input here, which gives 6002 results.
    for (int guard = 0; guard < 1000000; ++guard) {
        const bool ok = reader.GetNextBed(bed);
        // Stored before the check of ok, so the result that ends the reading is in the list too,
        // normally as a final "I".
        results.push_back(render(ok, reader._status, bed));
        if (!ok) {
            break;
        }
    }
    reader.Close();
    return results;
}

using Results = std::vector<std::string>;

TEST(BedReader, TableOfInputs) {
    const std::string bed12 = "chr1\t100\t200\tJ1\t5\t+\t100\t200\t255,0,0\t2\t10,10\t0,90";
    struct Row {
        std::string name;
        std::string text;
        Results expected;
    };
    // Starts come out counted from 0: GFF 1000-2000 becomes 999-2000, and VCF position 100 with
    // reference ACG becomes 99 to 99 + 3 = 102. A zero-length BED interval is widened by one on
    // each side, 100-100 to 99-101, and flagged "z". Text after the last line end counts as one
    // blank line, hence "B" before "I"; without that line end the list goes straight to "I".
    // Headers ahead of the first data line are not reported, later ones are.
    const std::vector<Row> rows = {
        {"bed3", "chr1\t100\t200\n", {"V chr1:100-200 [||] idx f3", "B", "I"}},
        {"bed6", "chr1\t100\t200\tn\t7\t-\n", {"V chr1:100-200 [n|7|-] idx f6", "B", "I"}},
        {"bed12", bed12 + "\n", {"V chr1:100-200 [J1|5|+] idx 6 7 8 9 10 11 f12", "B", "I"}},
        {"bed14", bed12 + "\tx\ty\n", {"V chr1:100-200 [J1|5|+] idx 6 7 8 9 10 11 12 13 f14", "B", "I"}},
        {"zero length", "chr1\t100\t100\n", {"V chr1:99-101 [||] idx f3 z", "B", "I"}},
        {"trailing tab", "chr1\t100\t200\t\n", {"V chr1:100-200 [||] idx f3", "B", "I"}},
        {"no final line end", "chr1\t1\t2\nchr1\t3\t4", {"V chr1:1-2 [||] idx f3", "V chr1:3-4 [||] idx f3", "I"}},
        {"crlf", "chr1\t1\t2\tn\r\nchr1\t3\t4\tm\r\n",
         {"V chr1:1-2 [n||] idx f4", "V chr1:3-4 [m||] idx f4", "B", "I"}},
        {"headers before and after data",
         "#comment\ntrack name=x\nbrowser position chr1\nchr1\t1\t2\n#late\ntrack y\n\nchr1\t3\t4\n",
         {"V chr1:1-2 [||] idx f3", "H", "H", "B", "V chr1:3-4 [||] idx f3", "B", "I"}},
        {"gff", "chr1\tsrc\tgene\t1000\t2000\t.\t+\t.\tID=g1\n",
         {"V chr1:999-2000 [gene|.|+] idx 1 7 8 f9", "B", "I"}},
        {"gff eight columns", "chr1\tsrc\tgene\t1000\t2000\t9\t-\t.\n",
         {"V chr1:999-2000 [gene|9|-] idx 1 7 f8", "B", "I"}},
        {"vcf with id", "chr1\t100\trs1\tACG\tA\t50\tPASS\t.\n",
         {"V chr1:99-102 [ACG/A_rs1||+] idx 2 3 4 5 6 7 f8", "B", "I"}},
        {"vcf without id", "chr1\t100\t.\tACG\tA\t50\tPASS\t.\n",
         {"V chr1:99-102 [ACG/A||+] idx 2 3 4 5 6 7 f8", "B", "I"}},
        // Decided by the header: the data line would otherwise pass for BED.
        {"vcf by header", "##fileformat=VCFv4.2\n#CHROM\tPOS\n1\t100\t200\tA\tG\t.\t.\t.\n",
         {"V 1:99-100 [A/G_200||+] idx 2 3 4 5 6 7 f8", "B", "I"}},
        {"only headers", "#a\n#b\n", {"I"}},
        {"empty", "", {"I"}},
        {"blank first line", "\nchr1\t1\t2\n", {"B", "V chr1:1-2 [||] idx f3", "B", "I"}},
    };
    TempDir dir;
    for (const auto& row : rows) {
        write_file(dir.file("plain.bed"), row.text);
        EXPECT_EQ(read_all(dir.file("plain.bed")), row.expected) << row.name;
        // The same text is packed and must give the same list, so a difference between the two
        // checks points at decompression rather than parsing.
        write_gzip_file(dir.file("packed.bed.gz"), row.text);
        EXPECT_EQ(read_all(dir.file("packed.bed.gz")), row.expected) << row.name << " (gzip)";
    }
}

TEST(BedReader, StandardInputUnderBothNames) {
    for (const std::string name : {"-", "stdin"}) {
        std::istringstream input("#h\nchr2\t5\t9\n");
        // Puts the test's text behind std::cin. Setting a buffer also clears the stream's error
        // state, so the second name does not start with the end-of-file flag left by the first.
        std::streambuf* saved = std::cin.rdbuf(input.rdbuf());
        const Results got = read_all(name);
        // The old buffer goes back before input is destroyed at the end of the iteration; std::cin
        // would otherwise point to freed memory.
        std::cin.rdbuf(saved);
        std::cin.clear();
        EXPECT_EQ(got, (Results{"V chr2:5-9 [||] idx f3", "B", "I"})) << name;
    }
}

TEST(BedReader, GzipStreamReadsBeyondItsBuffer) {
    // Lines longer than the 299-byte decompression window and many of them.
    std::string text;
    // The shortest line, for i = 0, has 410 bytes, so no line fits into one window and the reader
    // has to refill in the middle of each.
    for (int i = 0; i < 500; ++i) {
        text += "chr1\t" + std::to_string(i) + "\t" + std::to_string(i + 1) + "\t" + std::string(400, 'n') + "\n";
    }
    TempDir dir;
    write_gzip_file(dir.file("long.gz"), text);
    igzstream in(dir.file("long.gz").c_str());
    std::ostringstream copy;
    copy << in.rdbuf();
    EXPECT_EQ(copy.str(), text);
    // Copying stops at a read error just as it does at the end of the data, so the failure flag is
    // asked for separately.
    EXPECT_FALSE(in.rdbuf()->read_failed());
}

struct FatalCase {
    std::string name;
    std::string text;
    std::string message;  // whole stderr
};

TEST(BedReaderFatal, MessagesNameTheLine) {
    TempDir dir;
    const std::string path = dir.file("in.bed");
    const std::vector<FatalCase> rows = {
        {"two columns", "#h\nchr1\t100\n",
         "It looks as though you have less than 3 columns at line: 2.  Are you sure your files are tab-delimited?\n"},
        {"negative start, six columns", "chr1\t-5\t200\ta\tb\tc\n",
         "Unexpected file format.  Please use tab-delimited BED, GFF, or VCF. Perhaps you have non-integer "
         "starts or ends at line 1? " + path + " is not tab-delimited BED, GFF or VCF text.\n"},
        {"differing columns", "#h\nchr1\t1\t2\ta\nchr1\t1\t2\n",
         "Differing number of BED fields encountered at line: 3.  Exiting... (" + path +
             ": 3 fields where the first data line has 4)\n"},
        {"negative start later", "chr1\t1\t2\nchr1\t-1\t2\n",
         "Error: malformed BED entry at line 2. Start Coordinate detected that is < 0. Exiting.\n"},
        {"start of 2^31", "chr1\t2147483648\t2147483649\n",
         "Error: malformed BED entry at line 1 of " + path +
             ". The start (column 2) 2147483648 is out of range (0 to 2147483647). Exiting.\n"},
        {"end of eleven digits", "chr1\t1\t2\nchr1\t1\t99999999999\n",
         "Error: malformed BED entry at line 2 of " + path +
             ". The end (column 3) 99999999999 is out of range (0 to 2147483647). Exiting.\n"},
        {"end past the range of strtol", "chr1\t1\t99999999999999999999999\n",
         "Error: malformed BED entry at line 1 of " + path +
             ". The end (column 3) 99999999999999999999999 is out of range (0 to 2147483647). Exiting.\n"},
        {"negative end later", "chr1\t1\t2\nchr1\t1\t-2\n",
         "Error: malformed BED entry at line 2. End Coordinate detected that is < 0. Exiting.\n"},
        {"start after end", "chr1\t1\t2\nchr1\t5\t2\n",
         "Error: malformed BED entry at line 2. Start was greater than end. Exiting.\n"},
        {"zero length at 0", "chr1\t0\t0\n",
         "Error: malformed BED entry at line 1. Start was greater than end. Exiting.\n"},
        {"vcf short line", "chr1\t100\t.\tA\tG\t.\t.\t.\nchr1\t100\t.\tA\tG\n",
         "Differing number of VCF fields encountered at line: 2.  Exiting... (" + path +
             ": 5 fields where a record needs at least 8)\n"},
        {"vcf by header, three columns", "##fileformat=VCFv4.2\n1\t100\t200\n",
         "Differing number of VCF fields encountered at line: 2.  Exiting... (" + path +
             ": 3 fields where a record needs at least 5)\n"},
        {"vcf pos 0", "chr1\t0\t.\tA\tG\t.\t.\t.\n",
         "Error: malformed VCF entry at line 1. Start was greater than end. Exiting.\n"},
        {"gff differing", "chr1\ts\tgene\t1\t2\t.\t+\t.\tx\nchr1\ts\tgene\t1\t2\t.\t+\t.\n",
         "Differing number of GFF fields encountered at line: 2.  Exiting... (" + path +
             ": 8 fields where the first data line has 9)\n"},
        {"gff start 0", "chr1\ts\tgene\t0\t2\t.\t+\t.\n",
         "Error: malformed GFF entry at line 1. Start was greater than end. Exiting.\n"},
    };
    for (const auto& row : rows) {
        write_file(path, row.text);
        // The reader ends the process on these inputs, so each runs in a child; the test itself
        // goes on to the next row.
        const auto result = testing_support::run_in_child([&] { read_all(path); });
        EXPECT_EQ(result.status, 1) << row.name;
        EXPECT_EQ(result.err, row.message) << row.name;
    }
}

TEST(BedReaderFatal, InstalledExitHandlerTakesThePlaceOfTheExit) {
    // What the fuzz targets rely on to read one bad input after another in
    // one process: the message comes first, then the handler gets status 1.
    struct Left {
        int status;
    };
    TempDir dir;
    write_file(dir.file("in.bed"), "chr1\t5\t2\n");
    // Throwing leaves read_all from inside the reader, so control never returns to the code that
    // reported the error. The previous handler is kept to be put back below.
    const common::ExitHandler previous = common::set_exit_handler([](int status) { throw Left{status}; });
    testing::internal::CaptureStderr();
    // Stays -1 if the handler is never called, which the check for 1 then shows.
    int status = -1;
    try {
        read_all(dir.file("in.bed"));
    } catch (const Left& left) {
        status = left.status;
    }
    // Capturing ends and the previous handler returns before the checks, so a failed check cannot
    // leave either in place for later tests.
    const std::string err = testing::internal::GetCapturedStderr();
    common::set_exit_handler(previous);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "Error: malformed BED entry at line 1. Start was greater than end. Exiting.\n");
}

TEST(BedReaderFatal, UnopenableAndDamagedInputs) {
    TempDir dir;
    auto result = testing_support::run_in_child([&] { read_all(dir.file("missing.bed")); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: The requested file (" + dir.file("missing.bed") +
                              ") could not be opened. Error message: (No such file or directory). Exiting!\n");

    result = testing_support::run_in_child([&] { read_all(dir.path()); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: The requested file (" + dir.path() +
                              ") could not be opened. Error message: (Is a directory). Exiting!\n");

    // A cut-off gzip file must not pass for a shorter complete one.
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        // The multiplication scatters the starts, for example 13 * 7919 = 102947 gives 2947, so
        // the text does not shrink to almost nothing when packed. They stay below 100000 and thus
        // below the end, which keeps each line valid.
        text += "chr1\t" + std::to_string(i * 7919 % 100000) + "\t200000\n";
    }
    write_gzip_file(dir.file("cut.bed.gz"), text);
    testing_support::truncate_file(dir.file("cut.bed.gz"), 3000);
    result = testing_support::run_in_child([&] { read_all(dir.file("cut.bed.gz")); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: The requested file (" + dir.file("cut.bed.gz") +
                              ") could not be read to its end. Error message: (unexpected end of file). Exiting!\n");

    // Damage inside the compressed data ends the same way.
    write_gzip_file(dir.file("bad.bed.gz"), text);
    std::string packed = testing_support::read_file(dir.file("bad.bed.gz"));
    for (size_t i = 200; i < 260; ++i) {
        // XOR with a non-zero value changes every one of these 60 bytes, whatever it held before.
        packed[i] = static_cast<char>(packed[i] ^ 0x5a);
    }
    write_file(dir.file("bad.bed.gz"), packed);
    result = testing_support::run_in_child([&] { read_all(dir.file("bad.bed.gz")); });
    EXPECT_EQ(result.status, 1);
    // rfind with position 0 tests for a prefix. The reason that follows is left open, as it
    // depends on how decompression trips over the damage.
    EXPECT_EQ(result.err.rfind("Error: The requested file (" + dir.file("bad.bed.gz") + ") could not be read to its end.", 0), 0u)
        << result.err;
}

// A bgzip file cut between two of its blocks decompresses without an error;
// only its missing end-of-file block shows the loss. Plain gzip has no such
// block, in one member or in several.
TEST(BedReaderFatal, BgzfCutBetweenBlocksFailsAndPlainGzipMembersRead) {
    TempDir dir;
    std::string text;
    // Each line has at least 14 bytes, so the text exceeds 84000 bytes, more than the 64 KiB that
    // one BGZF block can hold.
    for (int i = 0; i < 6000; ++i) {
        text += "chr1\t" + std::to_string(i * 7919 % 100000) + "\t200000\n";
    }
    const std::string whole = dir.file("whole.bed.gz");
    testing_support::write_bgzf_file(whole, text);
    const std::string packed = testing_support::read_file(whole);
    // Guards the reads of bytes 16 and 17 and the subtractions of 28 below, which would wrap
    // around on a shorter file.
    ASSERT_GT(packed.size(), 100u);
    // The first block's size is in its header (BSIZE, bytes 16 and 17, minus one).
    const size_t first_block = (static_cast<unsigned char>(packed[16]) | static_cast<unsigned char>(packed[17]) << 8) + 1;
    ASSERT_LT(first_block, packed.size() - 28) << "the fixture needs two data blocks";
    // The two extra results are the blank after the last line end and the final "I".
    EXPECT_EQ(read_all(whole).size(), 6000u + 2);

    // The first cut keeps one data block. The second removes just the 28-byte end-of-file block,
    // so all records are still there and the file must fail all the same.
    for (const size_t keep : {first_block, packed.size() - 28}) {
        const std::string cut = dir.file("cut" + std::to_string(keep) + ".bed.gz");
        write_file(cut, packed.substr(0, keep));
        const auto result = testing_support::run_in_child([&] { read_all(cut); });
        EXPECT_EQ(result.status, 1) << keep;
        EXPECT_EQ(result.err, "Error: The requested file (" + cut +
                                  ") could not be read to its end. Error message: (the BGZF end-of-file block is "
                                  "missing: the file is truncated). Exiting!\n");
    }

    const std::string members = dir.file("members.bed.gz");
    // The split is by byte count, not by line, so the reader has to join the text across the two
    // members without a gap.
    write_gzip_file(dir.file("a.gz"), text.substr(0, 60000));
    write_gzip_file(dir.file("b.gz"), text.substr(60000));
    write_file(members, testing_support::read_file(dir.file("a.gz")) + testing_support::read_file(dir.file("b.gz")));
    EXPECT_EQ(read_all(members), read_all(whole));
}

}  // namespace
