// `junctions merge` on intron tables written in the test: the exact cohort
// files, the same bytes whatever the grouping into partial merges, the dense
// matrix of the workflow's own merge, and every refused input as a row.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <htslib/tbx.h>

#include "test_support.h"
#include "utils/hts_handles.h"

namespace {

using testing_support::kBanner;
using testing_support::read_file;
using testing_support::run_quillmar;
using testing_support::TempDir;
using testing_support::write_file;

// Compared byte for byte after kBanner in UsageAndOptionErrors. The adjacent literals join into
// one string, so each option's line break and tabs stand at the start of its literal.
const std::string kUsage =
    "\nUsage:\t\tquillmar junctions merge [options] -o OUT reference.fa.fai [sample introns.tsv]..."
    "\nOptions:\t-o PATH\tThe directory to write the cohort matrix to (junction_counts.mtx.gz, junctions.tsv.gz, "
    "samples.tsv), or with -p the file of the partial merge."
    "\n\t\t-l FILE\tMore inputs, one per line after those of the command line: a sample and its intron table, "
    "tab-separated, or a partial merge alone."
    "\n\t\t-p\tWrite a partial merge of the inputs, for a later merge, instead of the cohort matrix."
    "\n\t\t-D\tAlso write the dense matrix junction_counts.tsv.gz.\n";

// The order chr2, chr1, chr10 is neither alphabetical nor numeric, so a merge that sorted rows by
// chromosome name instead of by their place in the index would give other files than the expected
// ones below.
const std::string kFai = "chr2\t5000\t6\t60\t61\nchr1\t5000\t5090\t60\t61\nchr10\t5000\t10180\t60\t61\n";
// The first four columns are the key of an intron and the fifth its reads. What follows, here
// splice_site and genes, is annotation: it must agree between inputs, and tables may come without
// it.
const std::string kTableHeader = "chrom\tintron_start\tintron_end\tstrand\treads\tsplice_site\tgenes\n";

// Three samples: chr2 comes first in the reference; the intron at 100-300
// is on both strands; S2's 0 reads list an intron that no sample has reads of.
const std::map<std::string, std::string> kTables = {
    {"S1", kTableHeader + "chr2\t50\t400\t+\t4\tGT-AG\tB\n"
                          "chr1\t100\t300\t+\t12\tGT-AG\tA\n"
                          "chr1\t100\t300\t-\t1\tCT-AC\tNA\n"
                          "chr10\t7\t90\t?\t2\tAT-AC\tC\n"},
    {"S2", kTableHeader + "chr1\t100\t300\t+\t30\tGT-AG\tA\n"
                          "chr1\t100\t450\t+\t0\tGT-AG\tA\n"},
    {"S3", kTableHeader + "chr2\t50\t400\t+\t1\tGT-AG\tB\n"
                          "chr1\t100\t300\t-\t9\tCT-AC\tNA\n"
                          "chr1\t2000\t2100\t+\t5\tGC-AG\tA\n"},
};

// The annotation moves in front of the sample columns, which follow the order of the inputs. A
// sample that does not list an intron gets 0, and chr1:100-450 keeps its row of zeros because S2
// lists it.
const std::string kDense =
    "#chrom\tintron_start\tintron_end\tstrand\tsplice_site\tgenes\tS1\tS2\tS3\n"
    "chr2\t50\t400\t+\tGT-AG\tB\t4\t0\t1\n"
    "chr1\t100\t300\t+\tGT-AG\tA\t12\t30\t0\n"
    "chr1\t100\t300\t-\tCT-AC\tNA\t1\t0\t9\n"
    "chr1\t100\t450\t+\tGT-AG\tA\t0\t0\t0\n"
    "chr1\t2000\t2100\t+\tGC-AG\tA\t0\t0\t5\n"
    "chr10\t7\t90\t?\tAT-AC\tC\t2\t0\t0\n";

// The row column is the 1-based row number that the sparse matrix uses. A sample counts in
// samples_with_reads when its count is above 0: the second row has 12 and 30, so 2 samples and 42
// reads, while the intron that S2 lists with 0 reads has 0 and 0.
const std::string kRowTable =
    "#chrom\tintron_start\tintron_end\tstrand\tsplice_site\tgenes\trow\tsamples_with_reads\ttotal_reads\n"
    "chr2\t50\t400\t+\tGT-AG\tB\t1\t2\t5\n"
    "chr1\t100\t300\t+\tGT-AG\tA\t2\t2\t42\n"
    "chr1\t100\t300\t-\tCT-AC\tNA\t3\t2\t10\n"
    "chr1\t100\t450\t+\tGT-AG\tA\t4\t0\t0\n"
    "chr1\t2000\t2100\t+\tGC-AG\tA\t5\t1\t5\n"
    "chr10\t7\t90\t?\tAT-AC\tC\t6\t1\t2\n";

// Builds the expected sparse matrix text. Spaces after the comment line fill the header up to its
// fixed size, which includes the line break after them and the size line: for "6 3 8\n" that is 49
// + 73 + 63 spaces + 1 + 6 = 192. The size line can take at most 69 bytes; a longer one would wrap
// the unsigned subtraction.
std::string matrix_market(const std::string& size_line, const std::string& entries) {
    const std::string banner = "%%MatrixMarket matrix coordinate integer general\n";
    const std::string comment = "% rows: the rows of junctions.tsv.gz; columns: the samples of samples.tsv";
    // The header always takes 192 bytes.
    return banner + comment + std::string(192 - banner.size() - comment.size() - 1 - size_line.size(), ' ') + "\n" +
           size_line + entries;
}

// The size line gives 6 rows, 3 columns and 8 entries. An entry is row, column and count, the
// first two 1-based, ordered by row and then column. Zeros are left out, so row 4 has no entry and
// shows only in the row count.
const std::string kMatrixMarket = matrix_market("6 3 8\n",
                                                "1 1 4\n1 3 1\n"
                                                "2 1 12\n2 2 30\n"
                                                "3 1 1\n3 3 9\n"
                                                "5 3 5\n"
                                                "6 1 2\n");

// The complete output of a run with -D. Without -D the two junction_counts.tsv.gz names are not
// written, so loops over this list belong after runs with -D.
const std::vector<std::string> kCohortFiles = {"junction_counts.tsv.gz", "junction_counts.tsv.gz.tbi",
                                               "junction_counts.mtx.gz", "junctions.tsv.gz",
                                               "junctions.tsv.gz.tbi", "samples.tsv"};

// Returns the decompressed text of a file. zlib reads the members of a BGZF file one after another
// as a single stream, and passes a file that is not gzip through unchanged, so this does not prove
// that a file is compressed. A file that cannot be opened gives a text that shows up in the failed
// comparison.
std::string read_gzip_file(const std::string& path) {
    gzFile in = gzopen(path.c_str(), "rb");
    if (in == nullptr) {
        return "(cannot open " + path + ")";
    }
    std::string text;
    char buffer[65536];
    int got = 0;
    // gzread gives 0 at the end and -1 on an error, and got is signed so that both end the loop.
    // After an error the text read so far is returned.
    while ((got = gzread(in, buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    gzclose(in);
    return text;
}

// Asks for existence alone, not for permissions, and holds for directories as well as files, which
// the checks that a failed run leaves no output directory rely on.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Builds the settings that a run prints to stderr between the banner and its result. The inputs
// are counted as given, a partial merge being one whatever its samples, and the list line appears
// only with -l. The text ends in one line break; expected messages add another in front of
// themselves.
std::string echo(const std::string& fai, size_t inputs, const std::string& output, bool dense,
                 const std::string& list = "") {
    return "\nReference index: " + fai + "\nInputs: " + std::to_string(inputs) +
           (list.empty() ? "" : "\nInput list: " + list) + "\nOutput directory: " + output +
           (dense ? "\nWriting the dense matrix." : "") + "\n";
}

// The lines a tabix query of the BGZF table at path gives for region.
std::string query(const std::string& path, const std::string& region) {
    // tbx_index_load looks for the index beside the table, as .csi or .tbi, so the same helper
    // serves both kinds.
    BgzfPtr file(bgzf_open(path.c_str(), "r"));
    std::unique_ptr<tbx_t, void (*)(tbx_t*)> index(tbx_index_load(path.c_str()), tbx_destroy);
    if (!file || !index) {
        return "(no index)";
    }
    // The region is in tabix notation, 1-based with both ends included, while the start column of
    // the tables is 0-based. A chromosome that the index does not know gives a null iterator, and
    // the loop below then yields no lines.
    HtsItrPtr iterator(tbx_itr_querys(index.get(), region.c_str()));
    std::string lines;
    kstring_t line = KS_INITIALIZE;
    // Each call overwrites the same kstring buffer, which is therefore copied out at once and
    // freed after the loop. The lines come without their line break. A negative result means the
    // end or an error.
    while (iterator && tbx_bgzf_itr_next(file.get(), index.get(), iterator.get(), &line) >= 0) {
        lines += std::string(line.s, line.l) + "\n";
    }
    ks_free(&line);
    return lines;
}

// Gives each test its own directory with the reference index and the tables S1 to S3, and runs the
// command on them. Googletest builds a new fixture object per test, so a test may overwrite these
// files without affecting another.
class MergeCommand : public testing::Test {
  protected:
    // Names each table after its sample, SAMPLE.tsv, which is the path that pairs() puts together
    // again.
    void SetUp() override {
        write_file(fai_, kFai);
        for (const auto& [sample, text] : kTables) {
            write_file(dir_.file(sample + ".tsv"), text);
        }
    }
    // Turns sample names into the command's pairs of a sample and its table. It does not look at
    // the files, so a test can write its own NAME.tsv first and pass NAME, as with "bad" or "L1".
    std::vector<std::string> pairs(const std::vector<std::string>& samples) const {
        std::vector<std::string> words;
        for (const auto& sample : samples) {
            words.push_back(sample);
            words.push_back(dir_.file(sample + ".tsv"));
        }
        return words;
    }
    // merge [options...] fai [sample table]...
    testing_support::CommandResult merge(std::vector<std::string> options, const std::vector<std::string>& samples) {
        // Options go before the index and the inputs after it, because the words behind the index
        // are read as pairs. With no samples the index comes last and the inputs must come from -l
        // in the options.
        std::vector<std::string> args = {"junctions", "merge"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(fai_);
        const auto words = pairs(samples);
        args.insert(args.end(), words.begin(), words.end());
        return run_quillmar(args);
    }
    // Must stay declared before fai_: members are initialised in the order of their declaration,
    // and the initialiser of fai_ calls dir_.file().
    TempDir dir_;
    std::string fai_ = dir_.file("ref.fa.fai");
};

// Checks the complete output of one small cohort against the constants above. Other tests compare
// their files with those of such a run instead of spelling the contents out again.
TEST_F(MergeCommand, WritesTheDenseAndSparseMatrixRowTableAndSamples) {
    const std::string out = dir_.file("cohort");
    const auto result = merge({"-D", "-o", out}, {"S1", "S2", "S3"});
    EXPECT_EQ(result.status, 0);
    // Everything the command says goes to stderr; stdout stays empty.
    EXPECT_EQ(result.out, "");
    // The 6 introns include the one without reads in any sample, as they do in the matrix.
    EXPECT_EQ(result.err, kBanner + echo(fai_, 3, out, true) + "\nMerged 6 introns of 3 samples from 3 inputs.\n");
    EXPECT_EQ(read_gzip_file(out + "/junction_counts.tsv.gz"), kDense);
    EXPECT_EQ(read_gzip_file(out + "/junctions.tsv.gz"), kRowTable);
    EXPECT_EQ(read_gzip_file(out + "/junction_counts.mtx.gz"), kMatrixMarket);
    EXPECT_EQ(read_file(out + "/samples.tsv"), "sample\nS1\nS2\nS3\n");
    // Region queries find the rows through the tabix indexes; the header
    // line is not a row.
    EXPECT_EQ(query(out + "/junctions.tsv.gz", "chr1:150-200"),
              "chr1\t100\t300\t+\tGT-AG\tA\t2\t2\t42\nchr1\t100\t300\t-\tCT-AC\tNA\t3\t2\t10\n"
              "chr1\t100\t450\t+\tGT-AG\tA\t4\t0\t0\n");
    // Intron 7-90 covers the bases 8 to 90 in a region's 1-based numbers. The regions 1-8 and 8-8
    // both touch its first base, while 91-100 begins one past its end, so an index or header built
    // with 1-based starts would be caught here.
    EXPECT_EQ(query(out + "/junction_counts.tsv.gz", "chr10:1-8"), "chr10\t7\t90\t?\tAT-AC\tC\t2\t0\t0\n");
    EXPECT_EQ(query(out + "/junction_counts.tsv.gz", "chr10:8-8"), "chr10\t7\t90\t?\tAT-AC\tC\t2\t0\t0\n");
    EXPECT_EQ(query(out + "/junction_counts.tsv.gz", "chr10:91-100"), "");
    // Every BGZF output passes the peer's integrity test.
    for (const auto& name : {"junction_counts.tsv.gz", "junction_counts.mtx.gz", "junctions.tsv.gz"}) {
        // There is no skip for this check: a shell that does not find bgzip returns a non-zero
        // status and the test fails.
        EXPECT_EQ(std::system(("bgzip -t " + out + "/" + name + " 2>/dev/null").c_str()), 0) << name;
    }
    // Without -D the sparse form only; nothing of a dense matrix is left.
    const std::string sparse = dir_.file("sparse");
    // A separate directory, so that the missing dense matrix cannot be confused with the one
    // written above.
    ASSERT_EQ(merge({"-o", sparse}, {"S1", "S2", "S3"}).status, 0);
    EXPECT_FALSE(exists(sparse + "/junction_counts.tsv.gz"));
    // Compares the compressed files, so -D may change neither the contents nor the way they are
    // cut into blocks.
    EXPECT_EQ(read_file(sparse + "/junctions.tsv.gz"), read_file(out + "/junctions.tsv.gz"));
    EXPECT_EQ(read_file(sparse + "/junction_counts.mtx.gz"), read_file(out + "/junction_counts.mtx.gz"));
}

// A table read from a pipe (process substitution, a named pipe) is read
// once, as it comes.
TEST_F(MergeCommand, ReadsATableFromAPipe) {
    const std::string pipe = dir_.file("S3.pipe");
    // The fifo must exist before the writer starts, or the shell's redirection would create a
    // regular file under that name.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Opening a fifo for writing waits until a reader opens it, so the writer runs in the
    // background; in the foreground it would wait for a command not yet started. The timeout ends
    // it if the command never opens the pipe. The status 0 says only that the shell launched it.
    ASSERT_EQ(std::system(("timeout 60 sh -c 'cat " + dir_.file("S3.tsv") + " > " + pipe + "' &").c_str()), 0);
    const std::string out = dir_.file("cohort");
    // The inputs are spelled out because merge() would pass S3.tsv rather than the pipe.
    const auto result = run_quillmar({"junctions", "merge", "-D", "-o", out, fai_, "S1", dir_.file("S1.tsv"), "S2",
                                      dir_.file("S2.tsv"), "S3", pipe});
    ASSERT_EQ(result.status, 0) << result.err;
    // The table can be sent only once, so a command that opened the path a second time, say to
    // check the header first, would not arrive at this matrix.
    EXPECT_EQ(read_gzip_file(out + "/junction_counts.tsv.gz"), kDense);
}

TEST_F(MergeCommand, IndexesAreThoseOfTheTabixProgram) {
    // Only the comparison needs the tabix program; without it the test is skipped rather than
    // failed.
    if (std::system("tabix --version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no tabix program";
    }
    const std::string out = dir_.file("cohort");
    ASSERT_EQ(merge({"-D", "-o", out}, {"S1", "S2", "S3"}).status, 0);
    for (const auto& table : {"junction_counts.tsv.gz", "junctions.tsv.gz"}) {
        // tabix writes its index beside the table it is given, so it works on a copy and leaves
        // the command's own index in place. The copy must have the same bytes, since an index
        // stores offsets into the compressed file.
        const std::string copy = dir_.file(std::string("copy_") + table);
        write_file(copy, read_file(out + "/" + table));
        // Columns 1, 2 and 3 are sequence, start and end, and -0 says that the starts are 0-based.
        // An index made with other settings would differ in its header and possibly in its bins.
        ASSERT_EQ(std::system(("tabix -f -s 1 -b 2 -e 3 -0 " + copy).c_str()), 0);
        EXPECT_EQ(read_file(out + "/" + table + ".tbi"), read_file(copy + ".tbi")) << table;
    }
}

// Cohorts of tens of thousands of rows: many chunks of every input, many
// batches of rows and many BGZF blocks of every output. On any number of
// threads the outputs are the same bytes, the indexes those of the tabix
// program (built as the tables are written, lines that end a block
// included), and a run that fails deep in its inputs or in a writer fails
// with the message and leaves nothing, as on one thread.
TEST_F(MergeCommand, LargeCohortsGiveTheSameBytesAndErrorsOnAnyThreads) {
    // The chromosome of row i is chroms[i * 3 / kRows], so the rows 0 to 9999 are on chr2, 10000
    // to 19999 on chr1 and 20000 to 29999 on chr10.
    constexpr int kRows = 30000;
    const std::vector<std::string> chroms = {"chr2", "chr1", "chr10"};  // in the reference's order
    // The fixed seed gives the same numbers on each run. All samples draw from this one generator,
    // so they differ from each other, and the contents of a table depend on the order of the
    // write_sample calls.
    std::mt19937 random(20270104);
    // Every sample has about two thirds of the introns, of 1 to 60 reads.
    const auto write_sample = [&](const std::string& name, const std::string& extra_line, int extra_at) {
        std::string text = kTableHeader;
        for (int i = 0; i < kRows; ++i) {
            // The extra line goes in before row extra_at, whether or not that row is then kept.
            // With -1 no row matches and the table stays as drawn.
            if (i == extra_at) {
                text += extra_line;
            }
            // Leaves out about one row in three. The starts rise by 7 from row to row, so the
            // table is sorted as written, and strand and gene depend on i alone, so that samples
            // sharing an intron agree on its annotation.
            if (random() % 3 != 0) {
                text += chroms[i * 3 / kRows] + "\t" + std::to_string(100 + i * 7) + "\t" + std::to_string(400 + i * 7) +
                        (i % 2 == 0 ? "\t+\t" : "\t-\t") + std::to_string(1 + random() % 60) + "\tGT-AG\tG" +
                        std::to_string(i / 10) + "\n";
            }
        }
        write_file(dir_.file(name + ".tsv"), text);
    };
    // Lines inserted before the row kRows / 2, of chr1: an intron of its
    // own in two samples, whose reads overflow the row table's total, and a
    // row of chr10, which the row after it comes before.
    const int middle = kRows / 2;
    // With middle at 15000 this is chr1:105097-105098. Row 14999 starts at 105093 and row 15000 at
    // 105100, so the line fits between them and keeps the table sorted, and no drawn row has the
    // same key.
    const std::string own = "chr1\t" + std::to_string(100 + middle * 7 - 3) + "\t" + std::to_string(100 + middle * 7 - 2);
    write_sample("L1", "", -1);
    write_sample("L2", "", -1);
    write_sample("L3", "", -1);
    // One read is enough: together with the largest 64-bit unsigned count in the overflow table,
    // the total passes the limit by one, while either count alone still fits.
    write_sample("L4", own + "\t+\t1\tGT-AG\tH\n", middle);
    write_sample("overflow", own + "\t+\t18446744073709551615\tGT-AG\tH\n", middle);
    // This row follows rows of chr2 and chr1 and is in order itself. The error arises at the next
    // row, which is on chr1 again, and so the message names that one.
    const std::string misplaced = "chr10\t300000\t300100\t+\t5\tGT-AG\tU\n";
    write_sample("unsorted", misplaced, middle);
    const std::string unsorted = read_file(dir_.file("unsorted.tsv"));
    // The offset just past the misplaced line, where the row that the command must complain about
    // begins.
    const size_t after = unsorted.find(misplaced) + misplaced.size();
    std::vector<std::string> next;  // the fields of the line after the misplaced one
    // Reads chromosome, start, end and strand from the table because they cannot be computed: row
    // 15000 may be among those that were left out, and then a later row comes next.
    for (size_t from = after; next.size() < 4;) {
        const size_t tab = unsorted.find('\t', from);
        next.push_back(unsorted.substr(from, tab - from));
        from = tab + 1;
    }
    const std::string unsorted_message =
        dir_.file("unsorted.tsv") + ":" +
        std::to_string(std::count(unsorted.begin(), unsorted.begin() + static_cast<long>(after), '\n') + 1) +
        ": intron " + next[0] + ":" + next[1] + "-" + next[2] + " (" + next[3] +
        ") comes after chr10:300000-300100 (+): the rows are not sorted by reference order, start, end and strand";

    // The run that the others are compared with, made before this test sets the thread variable.
    const std::string whole = dir_.file("whole1");
    ASSERT_EQ(merge({"-D", "-o", whole}, {"L1", "L2", "L3"}).status, 0);
    // A partial merge has a writer of its own and is compared separately.
    const std::string partial = dir_.file("partial1.gz");
    ASSERT_EQ(merge({"-p", "-o", partial}, {"L1", "L2", "L3"}).status, 0);
    // Without tabix only this comparison falls away; the checks on threads and failures still run.
    if (std::system("tabix --version > /dev/null 2>&1") == 0) {
        for (const auto& table : {"junction_counts.tsv.gz", "junctions.tsv.gz"}) {
            const std::string copy = dir_.file(std::string("large_") + table);
            write_file(copy, read_file(whole + "/" + table));
            ASSERT_EQ(std::system(("tabix -f -s 1 -b 2 -e 3 -0 " + copy).c_str()), 0);
            EXPECT_EQ(read_file(whole + "/" + table + ".tbi"), read_file(copy + ".tbi")) << table;
        }
    }
    // The samples of a run that must fail and the whole message expected after the echoed
    // settings.
    struct Failure {
        std::vector<std::string> samples;
        std::string message;
    };
    // The first four characters of own are "chr1", so the overflow messages name
    // chr1:105097-105098. In the last case both errors are present: the total overflows at start
    // 105097, and the unsorted table fails at a row that starts at 105100 or later, so the
    // overflow must be the one reported.
    const std::vector<Failure> failures = {
        {{"L1", "overflow", "L4"},
         "The reads of intron " + own.substr(0, 4) + ":" + std::to_string(100 + middle * 7 - 3) + "-" +
             std::to_string(100 + middle * 7 - 2) + " (+) add up to more than 18446744073709551615"},
        {{"L1", "L2", "unsorted"}, unsorted_message},
        // The writer's error comes at a row before the one the merge fails at.
        {{"overflow", "L4", "unsorted"},
         "The reads of intron " + own.substr(0, 4) + ":" + std::to_string(100 + middle * 7 - 3) + "-" +
             std::to_string(100 + middle * 7 - 2) + " (+) add up to more than 18446744073709551615"},
    };
    for (const auto& threads : {"1", "2", "4"}) {
        // The third argument replaces a value already set, which the second and third rounds need.
        // The variable is process-wide and stays until it is unset below.
        setenv("QUILLMAR_THREADS", threads, 1);
        const std::string out = dir_.file(std::string("whole") + threads + "t");
        const auto result = merge({"-D", "-o", out}, {"L1", "L2", "L3"});
        ASSERT_EQ(result.status, 0) << threads << result.err;
        // The number of introns depends on the random tables, so only the presence of the closing
        // line is checked.
        EXPECT_NE(result.err.find("\nMerged "), std::string::npos) << threads;
        for (const auto& file : kCohortFiles) {
            // Compares the indexes as well, which hold offsets into the compressed tables: a block
            // cut at another place would show there too.
            EXPECT_EQ(read_file(out + "/" + file), read_file(whole + "/" + file)) << threads << " " << file;
        }
        const std::string out_partial = dir_.file(std::string("partial") + threads + "t.gz");
        ASSERT_EQ(merge({"-p", "-o", out_partial}, {"L1", "L2", "L3"}).status, 0) << threads;
        EXPECT_EQ(read_file(out_partial), read_file(partial)) << threads;
        for (const auto& failure : failures) {
            // The cases of one thread count share this name. It must be gone after each of them,
            // so that the next begins without the directory.
            const std::string failed = dir_.file(std::string("failed") + threads);
            const auto run = merge({"-D", "-o", failed}, failure.samples);
            EXPECT_EQ(run.status, 1) << threads << " " << failure.message;
            // The comparison of the whole text also shows that one error is reported once, without
            // a second message from other work that was under way.
            EXPECT_EQ(run.err, kBanner + echo(fai_, 3, failed, true) + "\n" + failure.message + "\n") << threads;
            EXPECT_FALSE(exists(failed)) << threads << " " << failure.message;
        }
    }
    // Later tests in the same process would otherwise run with the last value.
    unsetenv("QUILLMAR_THREADS");
}

// The sparse matrix as the two usual readers load it: the header block at the
// start and the entries after it read as one gzip stream.
TEST_F(MergeCommand, MatrixMarketFileLoadsInScipyAndR) {
    const std::string out = dir_.file("cohort");
    ASSERT_EQ(merge({"-o", out}, {"S1", "S2", "S3"}).status, 0);
    const std::string matrix = out + "/junction_counts.mtx.gz";
    const std::string printed = dir_.file("printed.txt");
    // Probes for each reader by loading it in a shell. One of them is enough to run the test, and
    // it then checks only what is installed.
    const bool scipy = std::system("/usr/bin/python3 -c 'import scipy.io' 2>/dev/null") == 0;
    const bool r_matrix = std::system("Rscript -e 'library(Matrix)' > /dev/null 2>&1") == 0;
    if (!scipy && !r_matrix) {
        GTEST_SKIP() << "neither scipy for /usr/bin/python3 nor R's Matrix package";
    }
    if (scipy) {
        const std::string script = dir_.file("load.py");
        // Prints the shape, the kind of the number type and the dense rows. The kind must be "i",
        // a signed integer, which follows from the word integer in the file's banner; a file
        // marked real would load as "f".
        write_file(script, "import sys, scipy.io\n"
                           "m = scipy.io.mmread(sys.argv[1])\n"
                           "print(m.shape, m.dtype.kind, m.toarray().tolist())\n");
        ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + matrix + " > " + printed).c_str()), 0);
        // The fourth row is all zeros although the file has no entry for it: it comes from the row
        // count in the size line.
        EXPECT_EQ(read_file(printed),
                  "(6, 3) i [[4, 0, 1], [12, 30, 0], [1, 0, 9], [0, 0, 0], [0, 0, 5], [2, 0, 0]]\n");
    }
    if (r_matrix) {
        const std::string script = dir_.file("load.R");
        // Prints the dimensions, the sum of all counts and then the matrix column by column, the
        // order in which R stores it.
        write_file(script, "library(Matrix)\n"
                           "m <- readMM(gzfile(commandArgs(TRUE)[1]))\n"
                           "cat(dim(m), sum(m), as.vector(as.matrix(m)), \"\\n\")\n");
        ASSERT_EQ(std::system(("Rscript " + script + " " + matrix + " > " + printed + " 2>/dev/null").c_str()), 0);
        // 64 is the sum of the 8 entries. The first six values after it are S1's column, 4 12 1 0
        // 0 2, then come S2's and S3's. cat puts a space between its arguments, hence the one
        // before the line break.
        EXPECT_EQ(read_file(printed), "6 3 64 4 12 1 0 0 2 0 30 0 0 0 0 1 0 9 0 5 0 \n");
    }
}

// Every way of grouping the samples into partial merges, and partial merges
// of partial merges, gives the bytes of the merge of all at once, on one
// thread or several, from plain or compressed tables.
TEST_F(MergeCommand, OutputsAreTheSameBytesWhateverTheGrouping) {
    // The merge of the three tables at once, which each grouping below has to reproduce.
    const std::string whole = dir_.file("whole");
    ASSERT_EQ(merge({"-D", "-o", whole}, {"S1", "S2", "S3"}).status, 0);
    const std::string p12 = dir_.file("p12.gz");
    const std::string p3 = dir_.file("p3.gz");
    const std::string p1 = dir_.file("p1.gz");
    const std::string p23 = dir_.file("p23.gz");
    const std::string p123 = dir_.file("p123.gz");
    ASSERT_EQ(merge({"-p", "-o", p12}, {"S1", "S2"}).status, 0);
    ASSERT_EQ(merge({"-p", "-o", p3}, {"S3"}).status, 0);
    ASSERT_EQ(merge({"-p", "-o", p1}, {"S1"}).status, 0);
    ASSERT_EQ(merge({"-p", "-o", p23}, {"S2", "S3"}).status, 0);
    // A path alone on a line stands for a partial merge, where a table would have its sample name
    // and a tab in front.
    write_file(dir_.file("two_partials.txt"), p1 + "\n" + p23 + "\n");
    // All inputs come from the list here, so none follow the reference index.
    ASSERT_EQ(merge({"-p", "-o", p123, "-l", dir_.file("two_partials.txt")}, {}).status, 0);
    // Counts are stored as column:reads, with columns numbered from 1 within this partial merge,
    // so a later merge has to shift them: S2 is column 1 of p23 but column 2 of the cohort. Zeros
    // are left out, and an intron without reads has NA, which keeps its row for the final matrix.
    EXPECT_EQ(read_gzip_file(p12),
              "##quillmar partial junction merge\t1\n##samples\tS1\tS2\n"
              "#chrom\tintron_start\tintron_end\tstrand\tsplice_site\tgenes\tcounts\n"
              "chr2\t50\t400\t+\tGT-AG\tB\t1:4\n"
              "chr1\t100\t300\t+\tGT-AG\tA\t1:12,2:30\n"
              "chr1\t100\t300\t-\tCT-AC\tNA\t1:1\n"
              "chr1\t100\t450\t+\tGT-AG\tA\tNA\n"
              "chr10\t7\t90\t?\tAT-AC\tC\t1:2\n");
    // An ordinary gzip stream and a BGZF file are both tried, since the two are laid out
    // differently although both are gzip.
    testing_support::write_gzip_file(dir_.file("S1.tsv.gz"), kTables.at("S1"));
    testing_support::write_bgzf_file(dir_.file("S2.tsv.bgz"), kTables.at("S2"));
    // Each grouping lists the samples in the order S1, S2, S3. The columns follow the order of the
    // inputs, so another order would rightly give other files.
    const std::map<std::string, std::string> groupings = {
        {"pairs and a single", p12 + "\n" + p3 + "\n"},
        {"gzip and BGZF tables", "S1\t" + dir_.file("S1.tsv.gz") + "\nS2\t" + dir_.file("S2.tsv.bgz") + "\nS3\t" +
                                     dir_.file("S3.tsv") + "\n"},
        {"a table beside a partial", "S1\t" + dir_.file("S1.tsv") + "\n" + p23 + "\n"},
        {"a partial of partials", p123 + "\n"},
    };
    for (const auto& threads : {"1", "3"}) {
        setenv("QUILLMAR_THREADS", threads, 1);
        for (const auto& [name, list] : groupings) {
            const std::string out = dir_.file(name + threads);
            // The list lies beside the output directory and not in it, so the command still has to
            // create the directory itself.
            write_file(out + ".list", list);
            const auto result = merge({"-D", "-o", out, "-l", out + ".list"}, {});
            ASSERT_EQ(result.status, 0) << name << result.err;
            // Includes samples.tsv, so the names carried inside the partial merges are checked
            // along with the counts.
            for (const auto& file : kCohortFiles) {
                EXPECT_EQ(read_file(out + "/" + file), read_file(whole + "/" + file)) << name << " " << file;
            }
        }
    }
    unsetenv("QUILLMAR_THREADS");
}

// Tables without annotation columns give rows of the key and the counts
// alone; an empty table adds its column of zeros; strands of four bytes or
// more sort by their whole text.
TEST_F(MergeCommand, UnannotatedTablesEmptyTablesAndLongStrands) {
    const std::string header = "chrom\tintron_start\tintron_end\tstrand\treads\n";
    // plus1 and plus2 share their first four bytes, so a comparison that stopped there would take
    // them for one intron listed twice. "+" sorts before both because its byte is smaller than
    // that of "p".
    write_file(dir_.file("U1.tsv"), header + "chr1\t5\t90\t+\t3\nchr1\t5\t90\tplus1\t2\nchr1\t5\t90\tplus2\t1\n");
    // A header without rows is a valid table, unlike a file without any bytes, which is refused
    // elsewhere.
    write_file(dir_.file("U2.tsv"), header);
    // plusses sorts after plus2, as the letter s comes after the digits. Only plus2 is shared with
    // U1, so the merge has to join that one row and keep the others apart.
    write_file(dir_.file("U3.tsv"), header + "chr1\t5\t90\tplus2\t7\nchr1\t5\t90\tplusses\t4\n");
    const std::string out = dir_.file("cohort");
    const auto result = merge({"-D", "-o", out}, {"U1", "U2", "U3"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_gzip_file(out + "/junction_counts.tsv.gz"),
              "#chrom\tintron_start\tintron_end\tstrand\tU1\tU2\tU3\n"
              "chr1\t5\t90\t+\t3\t0\t0\n"
              "chr1\t5\t90\tplus1\t2\t0\t0\n"
              "chr1\t5\t90\tplus2\t1\t0\t7\n"
              "chr1\t5\t90\tplusses\t0\t0\t4\n");
    // The row of plus2 adds 1 from U1 and 7 from U3: 2 samples and 8 reads. The row number follows
    // directly after the strand, as there is no annotation between them.
    EXPECT_EQ(read_gzip_file(out + "/junctions.tsv.gz"),
              "#chrom\tintron_start\tintron_end\tstrand\trow\tsamples_with_reads\ttotal_reads\n"
              "chr1\t5\t90\t+\t1\t1\t3\nchr1\t5\t90\tplus1\t2\t1\t2\n"
              "chr1\t5\t90\tplus2\t3\t2\t8\nchr1\t5\t90\tplusses\t4\t1\t4\n");
    write_file(dir_.file("U4.tsv"), header + "chr1\t5\t90\tplus2\t1\nchr1\t5\t90\tplus1\t1\n");
    const auto unsorted = merge({"-o", out}, {"U4"});
    EXPECT_EQ(unsorted.status, 1);
    // Looks for the part that names both strands in full, which shows that the order was decided
    // beyond their first four bytes.
    EXPECT_NE(unsorted.err.find(dir_.file("U4.tsv") + ":3: intron chr1:5-90 (plus1) comes after chr1:5-90 (plus2)"),
              std::string::npos)
        << unsorted.err;
}

TEST_F(MergeCommand, UsageAndOptionErrors) {
    // Asking for help is a success, yet the usage goes to stderr as it does after an error.
    const auto help = run_quillmar({"junctions", "merge", "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, kBanner + kUsage);
    // Arguments after "junctions merge" and the text that must follow the usage. The number in
    // brackets is 1 for an option that is not known and 2 for arguments that are missing or
    // contradict each other. The names "out" and "t" need no files, since these runs end before
    // any input is read.
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    // After the fixed text, what is missing or contradicts itself.
    const std::vector<Row> rows = {
        {{"-x", "-o", "out", fai_, "S1", "t"}, "\n\nError parsing inputs!(1)\n"},
        {{"-o", "out", fai_},
         "\n\nError parsing inputs!(2): no inputs given: a sample and its intron table after the reference index, "
         "or -l with a list of inputs\n"},
        {{"-o", "out"}, "\n\nError parsing inputs!(2): no reference index (.fai) given\n"},
        {{fai_, "S1", "t"}, "\n\nError parsing inputs!(2): no output given (-o)\n"},
        {{"-o", "out", fai_, "S1"},
         "\n\nError parsing inputs!(2): the sample S1 has no intron table (after the reference index the inputs "
         "come in pairs: a sample, then its intron table)\n"},
        {{"-p", "-D", "-o", "out", fai_, "S1", "t"},
         "\n\nError parsing inputs!(2): -p and -D cannot be combined: a partial merge has no dense matrix (give -D "
         "to the merge of the partial merges)\n"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"junctions", "merge"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const auto result = run_quillmar(args);
        EXPECT_EQ(result.status, 1) << row.args[0];
        std::string expected_err = kBanner + kUsage + row.message;
        // The option parser reports an unknown option itself, between the banner and the usage,
        // and calls the program by the subcommand's name.
        if (row.args[0] == "-x") {
            expected_err = kBanner + std::string("merge: invalid option -- 'x'\n") + kUsage + row.message;
        }
        EXPECT_EQ(testing_support::without_htslib_log(result.err), expected_err) << row.args[0];
    }
}

// A damaged or inconsistent input stops the run with a message naming the
// file and line, status 1, and nothing under the output's names.
TEST_F(MergeCommand, RefusedInputsNameFileAndLineAndLeaveNoOutput) {
    const std::string s1 = dir_.file("S1.tsv");
    const std::string bad = dir_.file("bad.tsv");
    // The same intron and annotation as in S1, so a table built with this row is refused for the
    // defect under test and not for disagreeing with S1.
    const std::string row1 = "chr1\t100\t300\t+\t12\tGT-AG\tA\n";
    struct Row {
        std::string name;
        std::string bad_table;  // written to bad.tsv, merged after S1
        std::string message;
    };
    const std::vector<Row> rows = {
        {"out of order", kTableHeader + row1 + "chr2\t50\t400\t+\t4\tGT-AG\tB\n",
         bad + ":3: intron chr2:50-400 (+) comes after chr1:100-300 (+): the rows are not sorted by reference "
         "order, start, end and strand"},
        {"strand out of order", kTableHeader + "chr1\t100\t300\t-\t1\tCT-AC\tNA\n" + row1,
         bad + ":3: intron chr1:100-300 (+) comes after chr1:100-300 (-): the rows are not sorted by reference "
         "order, start, end and strand"},
        {"listed twice", kTableHeader + row1 + row1, bad + ":3: intron chr1:100-300 (+) listed twice"},
        {"other annotation columns", "chrom\tintron_start\tintron_end\tstrand\treads\tsplice_site\tanchor\n" + row1,
         bad + ": the annotation columns differ from those of " + s1},
        {"annotation columns in another order",
         "chrom\tintron_start\tintron_end\tstrand\treads\tgenes\tsplice_site\n" + row1,
         bad + ": the annotation columns differ from those of " + s1},
        {"reads not a number", kTableHeader + "chr1\t100\t300\t+\t1.5\tGT-AG\tA\n",
         bad + ":2: read count '1.5' is not a whole number"},
        {"negative reads", kTableHeader + "chr1\t100\t300\t+\t-3\tGT-AG\tA\n",
         bad + ":2: read count '-3' is not a whole number"},
        {"start not a number", kTableHeader + "chr1\tx\t300\t+\t3\tGT-AG\tA\n",
         bad + ":2: intron start 'x' is not a whole number from 0 to 4294967295"},
        {"end before start", kTableHeader + "chr1\t300\t300\t+\t3\tGT-AG\tA\n",
         bad + ":2: intron end 300 is not past its start 300"},
        {"unknown chromosome", kTableHeader + "chrM\t100\t300\t+\t3\tGT-AG\tA\n",
         bad + ":2: chromosome chrM is not in the reference index " + fai_},
        {"too few columns", kTableHeader + "chr1\t100\t300\t+\t3\tGT-AG\n", bad + ":2: 6 columns, the header has 7"},
        {"too many columns", kTableHeader + "chr1\t100\t300\t+\t3\tGT-AG\tA\tx\n",
         bad + ":2: 8 columns, the header has 7"},
        {"key cut short", kTableHeader + "chr1\t100\t300\n", bad + ":2: 3 columns, the header has 7"},
        {"annotation differs from another sample's", kTableHeader + "chr1\t100\t300\t+\t3\tGT-AG\tOTHER\n",
         bad + ":2: the annotation of intron chr1:100-300 (+) differs from that in " + s1},
        {"cut in a line", kTableHeader + "chr1\t100\t300\t+\t3\tGT-A",
         bad + ":2: the last line has no line break: the file is truncated"},
        {"empty", "", bad + ": empty file, expected an intron table header"},
        {"not an intron table", "\x7f" "ELF\x02\x01\x01\x03garbage\n",
         bad + ": not an intron table (its header does not begin with \"chrom intron_start intron_end strand "
         "reads\")"},
        {"a partial merge as a table", "##quillmar partial junction merge\t1\n",
         bad + ": not an intron table (its header does not begin with \"chrom intron_start intron_end strand "
         "reads\")"},
    };
    // One directory name serves all rows. A run must remove the directory it created, so each row
    // begins without it.
    const std::string out = dir_.file("cohort");
    for (const auto& row : rows) {
        write_file(bad, row.bad_table);
        // "bad" stands for bad.tsv through pairs(). S1 comes first, so its columns and annotation
        // are the ones that the bad table is measured against.
        const auto result = merge({"-D", "-o", out}, {"S1", "bad"});
        EXPECT_EQ(result.status, 1) << row.name;
        EXPECT_EQ(result.err, kBanner + echo(fai_, 2, out, true) + "\n" + row.message + "\n") << row.name;
        for (const auto& file : kCohortFiles) {
            EXPECT_FALSE(exists(out + "/" + file)) << row.name << " " << file;
            // Checks the temporary names as well: an output under way carries the suffix .part,
            // and a failure must remove that file too.
            EXPECT_FALSE(exists(out + "/" + file + ".part")) << row.name << " " << file;
        }
        // Nor the directory the run created for them.
        EXPECT_FALSE(exists(out)) << row.name;
    }
}

TEST_F(MergeCommand, RefusedFilesListsAndPartialMerges) {
    const std::string s1 = dir_.file("S1.tsv");
    const std::string out = dir_.file("cohort");
    const std::string truncated = dir_.file("cut.tsv.gz");
    testing_support::write_bgzf_file(truncated, kTables.at("S2"));
    // A BGZF file ends in an empty block of 28 bytes. Cutting exactly that leaves the data blocks
    // whole, so the text still decompresses without an error and only the missing block tells that
    // the file is short.
    testing_support::truncate_file(truncated, read_file(truncated).size() - 28);
    const std::string corrupt = dir_.file("corrupt.tsv.gz");
    testing_support::write_gzip_file(corrupt, kTables.at("S2") + std::string(100000, 'x'));
    // Cuts inside the one compressed stream, so that here the decompression itself fails, unlike
    // in the case above.
    testing_support::truncate_file(corrupt, read_file(corrupt).size() / 2);
    const std::string partial = dir_.file("p.gz");
    ASSERT_EQ(merge({"-p", "-o", partial}, {"S2"}).status, 0);
    const std::string partial_header = "##quillmar partial junction merge\t1\n##samples\tS2\tS4\n"
                                       "#chrom\tintron_start\tintron_end\tstrand\tsplice_site\tgenes\tcounts\n";
    // A regular file used below as if it were a directory. Creating something under it fails for
    // any user, the superuser included, which a directory without write permission would not
    // ensure.
    const std::string a_file = dir_.file("a_file");
    write_file(a_file, "");
    struct Row {
        std::string name;
        std::string list;  // the -l file, after S1 on the command line
        std::string message;
        // The list is read with the options, before the settings are echoed.
        bool echoed = true;
    };
    // S1 is already on the command line, so naming it again in the list is a duplicate even with
    // another table. The lists that begin with "p" and have no path are placeholders, which the
    // loop below replaces by files in the test's directory.
    const std::vector<Row> rows = {
        {"missing table", "S2\t" + dir_.file("none.tsv") + "\n",
         "Unable to open " + dir_.file("none.tsv") + ": No such file or directory"},
        {"BGZF without its end block", "S2\t" + truncated + "\n",
         truncated + ": the BGZF end-of-file block is missing: the file is truncated"},
        {"gzip cut short", "S2\t" + corrupt + "\n", "Error reading " + corrupt + ": the file is truncated or corrupt"},
        {"sample twice", "S1\t" + dir_.file("S2.tsv") + "\n", dir_.file("S2.tsv") + ": sample S1 is given twice"},
        {"list line with three fields", "S2\t" + dir_.file("S2.tsv") + "\tx\n",
         dir_.file("list") + ":1: expected a sample and its intron table (tab-separated) or a partial merge alone",
         false},
        {"a table as a partial merge", s1 + "\n",
         s1 + ": not a partial merge of this version (its first line is not \"##quillmar partial junction merge\t1\")"},
        {"partial column beyond its samples", "pbad\n", "pbad:4: column 3 is out of order or beyond the 2 samples"},
        {"partial columns out of order", "pbad2\n", "pbad2:4: column 1 is out of order or beyond the 2 samples"},
        {"partial count not column:reads", "pbad3\n", "pbad3:4: count '7' is not column:reads"},
        {"partial sample already given", "pdup\n", "pdup: sample S1 is given twice"},
    };
    // Three rows that each break one rule: column 3 of 2 samples, column 1 after column 2, and a
    // count without the colon that separates the column from the reads.
    write_file(dir_.file("pbad"), partial_header + "chr1\t100\t300\t+\tGT-AG\tA\t1:5,3:4\n");
    write_file(dir_.file("pbad2"), partial_header + "chr1\t100\t300\t+\tGT-AG\tA\t2:5,1:4\n");
    write_file(dir_.file("pbad3"), partial_header + "chr1\t100\t300\t+\tGT-AG\tA\t7\n");
    // Has no rows at all, so the repeated sample must be found from the header line.
    write_file(dir_.file("pdup"), "##quillmar partial junction merge\t1\n##samples\tS1\n"
                                  "#chrom\tintron_start\tintron_end\tstrand\tsplice_site\tgenes\tcounts\n");
    const std::string list = dir_.file("list");
    for (const auto& row : rows) {
        std::string text = row.list;
        std::string message = row.message;
        // Puts the full path in place of the placeholder, both in the list and at the start of the
        // message. The whole line is compared, so "pbad" does not match "pbad2", and once replaced
        // the text matches no further name.
        for (const std::string name : {"pbad3", "pbad2", "pbad", "pdup"}) {
            if (text == name + "\n") {
                text = dir_.file(name) + "\n";
                message = dir_.file(name) + message.substr(name.size());
            }
        }
        write_file(list, text);
        const auto result = merge({"-D", "-o", out, "-l", list}, {"S1"});
        EXPECT_EQ(result.status, 1) << row.name;
        // Two inputs are echoed: S1 from the command line and the one from the list. A list that
        // cannot be parsed fails before the settings are known, so that case has the banner and
        // the message alone.
        EXPECT_EQ(testing_support::without_htslib_log(result.err),
                  kBanner + (row.echoed ? echo(fai_, 2, out, true, list) : "") + "\n" + message + "\n")
            << row.name;
        EXPECT_FALSE(exists(out + "/junctions.tsv.gz")) << row.name;
    }
    // An output that cannot be created: under a regular file.
    const auto unwritable = merge({"-o", a_file + "/cohort"}, {"S1"});
    EXPECT_EQ(unwritable.status, 1);
    // The settings are printed before the directory is created, so they come ahead of the message
    // even here.
    EXPECT_EQ(unwritable.err, kBanner + echo(fai_, 1, a_file + "/cohort", false) +
                                  "\nUnable to create the output directory " + a_file + "/cohort: Not a directory\n");
    const auto unwritable_partial = merge({"-p", "-o", a_file + "/p.gz"}, {"S1"});
    EXPECT_EQ(unwritable_partial.status, 1);
    // Searched for rather than compared whole, since echo() builds only the text of runs that
    // write a directory. The name with .part shows that the partial merge is first written under
    // its temporary name.
    EXPECT_NE(unwritable_partial.err.find("\nUnable to open " + a_file + "/p.gz.part: Not a directory\n"),
              std::string::npos);
    const auto no_fai = run_quillmar({"junctions", "merge", "-o", out, dir_.file("none.fai"), "S1", s1});
    EXPECT_EQ(no_fai.status, 1);
    // The input still counts as 1 although the index stops the run before any table is needed.
    EXPECT_EQ(no_fai.err,
              kBanner + echo(dir_.file("none.fai"), 1, out, false) + "\nUnable to open the reference index " +
                  dir_.file("none.fai") + "\n");
    // A file given where the reference index belongs that is none: what it is.
    const std::string not_fai = dir_.file("genome.fa");
    const std::vector<std::pair<std::string, std::string>> not_indexes = {
        {">chr1\nACGTACGT\n>chr2\nACGT\n", "The reference index " + not_fai + " is a FASTA file, not its index "
                                             "(.fai): give " + not_fai + ".fai, which `samtools faidx " + not_fai +
                                             "` writes"},
        {"chr1\t5000\t6\t60\t61\nchr2\t100\t200\n", "The reference index " + not_fai +
                                                      " is not a FASTA index (.fai): line 2 it has fewer than 5 "
                                                      "columns"},
    };
    for (const auto& [text, message] : not_indexes) {
        write_file(not_fai, text);
        const auto result = run_quillmar({"junctions", "merge", "-o", out, not_fai, "S1", s1});
        EXPECT_EQ(result.status, 1) << message;
        EXPECT_EQ(result.err, kBanner + echo(not_fai, 1, out, false) + "\n" + message + "\n");
        // The output directory must not appear when the index is refused, not even empty.
        EXPECT_FALSE(exists(out));
    }
}

// Puts a CR before each line feed. The text passed in should have plain line ends, since an
// existing CR LF would become CR CR LF.
std::string with_crlf(const std::string& text) {
    std::string converted;
    for (const char c : text) {
        converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return converted;
}

// The UTF-8 form of the mark, three bytes. Left in place it would become part of the first field:
// the header's "chrom", a sample name in a list or a chromosome name in an index.
const std::string kByteOrderMark = "\xEF\xBB\xBF";

// Tables, lists and indexes saved on Windows (CR LF line ends) or by an
// editor that begins the text with a byte-order mark are read as their plain
// versions: the same outputs byte for byte, no CR and no mark inside them.
TEST_F(MergeCommand, WindowsLineEndsAndByteOrderMarksAreNotData) {
    // Made from the files as SetUp wrote them, before the loop below replaces S1's table and the
    // index.
    const std::string plain = dir_.file("plain");
    ASSERT_EQ(merge({"-D", "-o", plain}, {"S1", "S2", "S3"}).status, 0);
    const std::string header = "chrom\tintron_start\tintron_end\tstrand\treads\n";
    // Without annotation the read count is the last field of a line, directly in front of the line
    // end.
    const std::string bare_rows = "chr2\t50\t400\t+\t4\nchr1\t100\t300\t+\t12\n";
    write_file(dir_.file("bare.tsv"), header + bare_rows);
    const std::string bare = dir_.file("bare");
    ASSERT_EQ(run_quillmar({"junctions", "merge", "-o", bare, fai_, "B", dir_.file("bare.tsv")}).status, 0);
    // One variant per row: the table, the list or the index is altered, and the others stay plain.
    struct Row {
        std::string name;
        std::string s1_table;  // S1's table as written
        std::string list;      // with -l, S2 and S3 as listed; empty: on the command line
        std::string fai;
    };
    const std::string list = "S2\t" + dir_.file("S2.tsv") + "\nS3\t" + dir_.file("S3.tsv") + "\n";
    const std::vector<Row> rows = {
        {"CR LF table", with_crlf(kTables.at("S1")), "", kFai},
        {"byte-order mark before the header", kByteOrderMark + kTables.at("S1"), "", kFai},
        {"CR LF input list", kTables.at("S1"), with_crlf(list), kFai},
        {"byte-order mark before the input list", kTables.at("S1"), kByteOrderMark + list, kFai},
        {"CR LF reference index", kTables.at("S1"), "", with_crlf(kFai)},
        {"byte-order mark before the reference index", kTables.at("S1"), "", kByteOrderMark + kFai},
    };
    for (const auto& row : rows) {
        // Both files are written again for each row, so that the variant of the row before does
        // not carry over.
        write_file(dir_.file("S1.tsv"), row.s1_table);
        write_file(fai_, row.fai);
        const std::string out = dir_.file("cohort");
        std::vector<std::string> args = {"junctions", "merge", "-D", "-o", out};
        if (!row.list.empty()) {
            write_file(dir_.file("inputs.list"), row.list);
            // S1 stays on the command line and comes before the entries of the list, so the
            // columns keep the order S1, S2, S3 of the plain run.
            args.insert(args.end(), {"-l", dir_.file("inputs.list"), fai_, "S1", dir_.file("S1.tsv")});
        } else {
            args.push_back(fai_);
            const auto words = pairs({"S1", "S2", "S3"});
            args.insert(args.end(), words.begin(), words.end());
        }
        const auto result = run_quillmar(args);
        ASSERT_EQ(result.status, 0) << row.name << "\n" << result.err;
        for (const auto& file : kCohortFiles) {
            // Compares samples.tsv too, where a CR or mark left on a name from the list would
            // show.
            EXPECT_EQ(read_file(out + "/" + file), read_file(plain + "/" + file)) << row.name << " " << file;
        }
    }
    // Without annotation columns the CR would stick to the read count.
    write_file(dir_.file("bare.tsv"), with_crlf(header + bare_rows));
    const auto result = run_quillmar({"junctions", "merge", "-o", dir_.file("bare_crlf"), fai_, "B",
                                      dir_.file("bare.tsv")});
    ASSERT_EQ(result.status, 0) << result.err;
    // The count must be read as 4 and not refused as "4" with a CR, and the row table must match
    // that of the plain file byte for byte.
    EXPECT_EQ(read_file(dir_.file("bare_crlf/junctions.tsv.gz")), read_file(bare + "/junctions.tsv.gz"));
}

// A reference with a sequence longer than a .tbi can address (536,870,912
// bases) gets the CSI index that `tabix -C` writes for both tables, whatever
// the introns, so that the index's name follows from the reference alone;
// region queries find rows through it as through a .tbi. An index of the
// other kind from an earlier run into the same directory goes.
TEST_F(MergeCommand, ReferencesPastTheTbiLimitGetACsiIndex) {
    const std::string big_header = "chrom\tintron_start\tintron_end\tstrand\treads\n";
    // The length of chrBig decides the kind of index; the rows show that the position of the
    // introns does not. found is the line of the row table that the query must give.
    struct Row {
        std::string name;
        std::string big_length;  // of chrBig in the .fai
        std::string rows;
        std::string index_suffix;  // of both tables
        std::string region, found;
    };
    // 536870912 is 2 to the power of 29. A sequence of exactly that length still gets a .tbi, and
    // one base more gives a .csi even though its intron ends at 2000. The order .tbi, .csi, .csi,
    // .tbi makes the kind change in both directions within one directory.
    const std::vector<Row> rows = {
        {"a sequence as long as the limit, an intron ending there", "536870912",
         "chr1\t100\t300\t+\t3\nchrBig\t536870000\t536870912\t+\t4\n", ".tbi", "chrBig:536870500-536870600",
         "chrBig\t536870000\t536870912\t+\t2\t1\t4\n"},
        {"a sequence one past the limit, no intron near its end", "536870913",
         "chr1\t100\t300\t+\t3\nchrBig\t1000\t2000\t+\t4\n", ".csi", "chrBig:1500-1500",
         "chrBig\t1000\t2000\t+\t2\t1\t4\n"},
        {"an intron at 600,000,000", "830000000", "chr1\t100\t300\t+\t3\nchrBig\t600000000\t600000100\t-\t4\n",
         ".csi", "chrBig:600000050-600000060", "chrBig\t600000000\t600000100\t-\t2\t1\t4\n"},
        {"within the limit again", "536870912", "chr1\t100\t300\t+\t3\nchrBig\t536870000\t536870912\t+\t4\n",
         ".tbi", "chrBig:536870500-536870600", "chrBig\t536870000\t536870912\t+\t2\t1\t4\n"},
    };
    // Shared by all rows on purpose: the indexes of one run must be there for the next to remove.
    const std::string out = dir_.file("cohort");
    const bool have_tabix = std::system("tabix --version > /dev/null 2>&1") == 0;
    for (const auto& row : rows) {
        // chrBig comes last in the index, so tables that list chr1 first and chrBig second are in
        // order.
        write_file(fai_, kFai + "chrBig\t" + row.big_length + "\t15270\t60\t61\n");
        write_file(dir_.file("big.tsv"), big_header + row.rows);
        const auto run = run_quillmar({"junctions", "merge", "-D", "-o", out, fai_, "S", dir_.file("big.tsv")});
        ASSERT_EQ(run.status, 0) << row.name << "\n" << run.err;
        const std::string other = row.index_suffix == ".csi" ? ".tbi" : ".csi";
        for (const std::string table : {"junctions.tsv.gz", "junction_counts.tsv.gz"}) {
            EXPECT_TRUE(exists(out + "/" + table + row.index_suffix)) << row.name << " " << table;
            // Both names are looked up when a table is opened, so an index left from an earlier
            // run could be taken for the current one.
            EXPECT_FALSE(exists(out + "/" + table + other)) << row.name << " " << table;
            // The .tbi files are compared with those of tabix in other tests, so only the CSI kind
            // is compared here, and only where tabix is installed.
            if (have_tabix && row.index_suffix == ".csi") {
                const std::string copy = dir_.file("copy_" + table);
                write_file(copy, read_file(out + "/" + table));
                ASSERT_EQ(std::system(("tabix -f -C -s 1 -b 2 -e 3 -0 " + copy).c_str()), 0);
                EXPECT_EQ(read_file(out + "/" + table + ".csi"), read_file(copy + ".csi")) << row.name << " " << table;
            }
        }
        // The line ends in row 2, 1 sample and 4 reads, so the query shows that the right row was
        // reached and not merely some row of chrBig.
        EXPECT_EQ(query(out + "/junctions.tsv.gz", row.region), row.found) << row.name;
        // Short sequences must stay reachable through the same index, whichever kind it is.
        EXPECT_EQ(query(out + "/junctions.tsv.gz", "chr1:150-160"), "chr1\t100\t300\t+\t1\t1\t3\n") << row.name;
    }
}

// The dense matrix has the rows and columns of the workflow's merge of the
// same tables, its header line marked with '#'.
TEST_F(MergeCommand, DenseMatrixMatchesTheWorkflowMerge) {
    // The source directory comes from the build as a macro, so the test finds the scripts wherever
    // it is run.
    const std::string scripts = std::string(QUILLMAR_SOURCE_DIR) + "/workflow/scripts";
    if (std::system("/usr/bin/python3 -c 'import scipy' 2>/dev/null") != 0 ||
        std::system("bgzip --version > /dev/null 2>&1 && tabix --version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "the workflow's merge needs /usr/bin/python3, bgzip and tabix";
    }
    // Twelve samples drawing from a pool of shared introns and rare ones on
    // the three chromosomes, both strands and '?'.
    std::mt19937 random(20261225);
    using Key = std::tuple<int, int, int, std::string>;
    // Keys hold the chromosome as its place in chroms, which has the order of the index, so
    // comparing tuples sorts by reference order, start, end and strand, as the command demands of
    // its inputs.
    std::vector<Key> pool;
    for (int i = 0; i < 3000; ++i) {
        // The largest possible end is 3999 + 70 + 899 = 4968, which stays within the 5000 bases
        // that the index gives each chromosome.
        const int start = static_cast<int>(random() % 4000);
        pool.emplace_back(static_cast<int>(random() % 3), start, start + 70 + static_cast<int>(random() % 900),
                          std::string(1, "+-?"[random() % 3]));
    }
    const std::vector<std::string> chroms = {"chr2", "chr1", "chr10"};
    std::vector<std::string> words;
    for (int sample = 1; sample <= 12; ++sample) {
        // The set puts the introns in order and drops a key that the pool holds twice; a table
        // that lists an intron twice would be refused.
        std::set<Key> chosen;
        for (size_t i = 0; i < pool.size(); ++i) {
            // The first 600 introns of the pool are shared, each in about 90 of 100 samples, and
            // the other 2400 are rare at about 8. A table gets some 540 + 192 rows, and the matrix
            // has both full and sparse rows.
            if (random() % 100 < (i < 600 ? 90u : 8u)) {
                chosen.insert(pool[i]);
            }
        }
        std::string table = kTableHeader;
        for (const auto& [chrom, start, end, strand] : chosen) {
            // The gene depends on the start alone, so samples that share an intron give it the
            // same annotation, which the merge requires.
            table += chroms[chrom] + "\t" + std::to_string(start) + "\t" + std::to_string(end) + "\t" + strand + "\t" +
                     std::to_string(1 + random() % 500) + "\tGT-AG\tG" + std::to_string(start % 7) + "\n";
        }
        const std::string name = "sample_" + std::to_string(sample);
        write_file(dir_.file(name + ".introns"), table);
        // The same words go to both programs, so they see the same samples in the same order.
        words.push_back(name);
        words.push_back(dir_.file(name + ".introns"));
    }
    // Runs in the test's directory, which is why the index, the output and the log have relative
    // names, while the tables come with the paths that dir_ gave them.
    std::string command = "cd " + dir_.path() + " && PYTHONPATH=" + scripts +
                          " /usr/bin/python3 -m cohort matrix ref.fa.fai python.tsv.gz";
    for (const auto& word : words) {
        command += " " + word;
    }
    // The log is printed on a failure, as the script's own messages would otherwise be lost with
    // the directory.
    ASSERT_EQ(std::system((command + " 2> python.log").c_str()), 0) << read_file(dir_.file("python.log"));
    std::vector<std::string> args = {"junctions", "merge", "-D", "-o", dir_.file("cohort"), fai_};
    args.insert(args.end(), words.begin(), words.end());
    ASSERT_EQ(run_quillmar(args).status, 0);
    // The workflow's merge may or may not mark its header line yet.
    const auto unmarked = [](const std::string& text) { return text.substr(text.compare(0, 1, "#") == 0 ? 1 : 0); };
    const std::string ours = read_gzip_file(dir_.file("cohort/junction_counts.tsv.gz"));
    // Checked separately because unmarked() below removes the mark, so its absence would go
    // unnoticed in the comparison.
    ASSERT_EQ(ours.substr(0, 1), "#");
    EXPECT_EQ(unmarked(ours), unmarked(read_gzip_file(dir_.file("python.tsv.gz"))));
    // Guards against an agreement that means little, such as two matrices with a header and hardly
    // a row.
    EXPECT_GT(ours.size(), 100000u);
}

}  // namespace
