/*
 * Builds small BAM and CRAM files from SAM text, runs the pileup driver over chosen regions and
 * checks the columns it reports, the answer it returns and what it writes to stderr. Records made
 * by sam_line go through the fixture into an indexed file, an OpenSet opens that file, and its
 * run() sets a region, starts the driver and releases the region again. The driver hands its
 * columns to a callback object, where describe() copies them into plain values that outlive the
 * callback. Later tests start runs from inside a callback, compare positions prepared in one pass
 * with separate runs, share a reference cache between sets, and provoke fatal errors in a child
 * process.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "utils/hts_handles.h"
#include "utils/pileup/mpileup.h"

using testing_support::CommandResult;
using testing_support::TempDir;
using testing_support::make_indexed_bam;
using testing_support::make_indexed_fasta;
using testing_support::run_in_child;

namespace {

// What a column callback saw.
struct SeenColumn {
    std::string chrom;
    // Counted from 0, while region strings count from 1: the column for "chr1:160-160" has pos
    // 159.
    int pos;
    std::string alleles;
    // The first four values of the call's anno. The expectations below use them as read counts:
    // reference base forward, reference base reverse, other base forward, other base reverse.
    std::vector<double> anno;
    unsigned depth;
    // The doubles are compared exactly, without a tolerance, because two runs over the same reads
    // are expected to yield identical values.
    bool operator==(const SeenColumn& o) const {
        return chrom == o.chrom && pos == o.pos && alleles == o.alleles && anno == o.anno && depth == o.depth;
    }
};

// Copies the column into strings and vectors of its own, so a test can still look at it after the
// callback has returned. Alleles are joined with commas, for example "A,<*>" for reference A with
// no other base seen.
SeenColumn describe(bcf_hdr_t* hdr, int pos, const bcf_call_t& site, bcf1_t* rec) {
    // The allele strings in rec->d are filled in by unpacking, so this has to come before the loop
    // that reads them.
    bcf_unpack(rec, BCF_UN_STR);
    std::string alleles;
    for (int i = 0; i < rec->n_allele; ++i) {
        alleles += (i ? "," : "") + std::string(rec->d.allele[i]);
    }
    EXPECT_EQ(rec->pos, pos);
    return {bcf_hdr_id2name(hdr, rec->rid), pos, alleles, std::vector<double>(site.anno, site.anno + 4), site.depth};
}

// The test's callback object: records every column and answers as told.
class ColumnRecorder {
  public:
    // Checks that the site agrees with the position passed beside it, stores the column and
    // returns the scripted answer. The recorder is not cleared between runs, so one object used
    // for several regions collects their columns in run order.
    bool on_column(bcf_hdr_t* hdr, int tid, int pos, const bcf_call_t& site, bcf1_t* rec) {
        EXPECT_EQ(site.tid, tid);
        EXPECT_EQ(site.pos, pos);
        columns.push_back(describe(hdr, pos, site, rec));
        return answer(pos);
    }
    std::vector<SeenColumn> columns;
    std::function<bool(int)> answer = [](int) { return true; };
};

// A pileup set opened the way the ASE command opens its sets: minimum base
// quality 13, depth 250, orphans dropped, base alignment quality on.
struct OpenSet {
    // conf keeps plain pointers into this object, to the loaded FASTA index and to the characters
    // of fasta_path, so an OpenSet must stay where it was built and not be copied. fasta_path is a
    // copy of the argument for the same reason: the caller's string may go away. The configuration
    // is filled in before mpileup_init1 receives it.
    OpenSet(const std::string& bam, const std::string& fasta, int flag = MPLP_CALL_SITES | MPLP_NO_ORPHAN | MPLP_REALN,
            mplp_ref_t* ref_cache = nullptr)
        : fasta_path(fasta), fai(fai_load(fasta.c_str())) {
        conf.ref_cache = ref_cache;
        conf.flag = flag;
        conf.min_baseQ = 13;
        conf.max_depth = 250;
        conf.fai = fai.get();
        conf.fai_fname = fasta_path.c_str();
        mmc_init1(set, bam);
        mpileup_init1(bam.c_str(), &conf, set);
    }
    // The region belongs to the configuration for the length of one run and is released
    // afterwards, so the same open set can be run again over another region.
    bool run(const std::string& region, ColumnRecorder& recorder) {
        set_mpileup_conf_region(conf, region);
        const bool answer = mpileup_run(&conf, &ColumnRecorder::on_column, recorder, set);
        release_mpileup_conf_region(conf);
        return answer;
    }
    // Members are destroyed in reverse order, so the set goes first and the FASTA index and path
    // that conf points to go after it. Keep this order when adding members.
    std::string fasta_path;
    FaidxPtr fai;
    mplp_conf_t conf;
    mpileup_conf_misc set;
};

// The C++ standard fixes the output of mt19937 for a given seed, and the plain remainder avoids
// library-dependent distributions, so a seed gives the same bases on any platform.
std::string random_sequence(unsigned seed, size_t length) {
    std::mt19937 rng(seed);
    std::string seq(length, 'A');
    for (auto& base : seq) {
        base = "ACGT"[rng() % 4];
    }
    return seq;
}

// The order of the sequences gives their indexes: chr1 is 0, chr2 is 1 and chrX is 2. The expected
// "[ref:1]" message for chr2 further down depends on it.
const std::string kHeader =
    "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:2000\n@SQ\tSN:chr2\tLN:800\n@SQ\tSN:chrX\tLN:1000\n";

// pos1 is 1-based, as in SAM text, and seq must have as many bases as the CIGAR consumes from the
// read: 65 for 5S60M. The qualities are one repeated character, whose value is its code minus 33,
// so '?' is 30 and '5' is 20, both above the minimum of 13.
std::string sam_line(const std::string& name, int flag, const std::string& chrom, int pos1, const std::string& cigar,
                     const std::string& seq, char qual = '?', int mapq = 60) {
    return name + "\t" + std::to_string(flag) + "\t" + chrom + "\t" + std::to_string(pos1) + "\t" +
           std::to_string(mapq) + "\t" + cigar + "\t*\t0\t0\t" + seq + "\t" + std::string(seq.size(), qual) + "\n";
}

// chr1 (2,000 bases) and chr2 (only 500 of the header's 800 bases) are in the
// FASTA; chrX is not.
class PileupDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        chr1_ = random_sequence(1, 2000);
        chr2_ = random_sequence(2, 500);
        fasta_ = dir_.file("ref.fa");
        make_indexed_fasta({{"chr1", chr1_}, {"chr2", chr2_}}, fasta_);
    }
    // The name becomes a path in the test's directory, so a test that needs two files at once must
    // give them different names.
    std::string bam(const std::string& records, const std::string& name = "reads.bam") {
        const std::string path = dir_.file(name);
        make_indexed_bam(kHeader + records, path);
        return path;
    }
    // Takes a 1-based start: chr1(101, 100) returns string indexes 100 to 199, the bases of
    // chr1:101-200. A read built from it matches the reference exactly.
    std::string chr1(int pos1, int length) const { return chr1_.substr(pos1 - 1, length); }

    TempDir dir_;
    std::string chr1_, chr2_, fasta_;
};

// Counts matches that begin at the start of a line. Callers include the final newline in the
// searched text, which makes the match cover the whole line, so "chr1:110-112\n" is not found
// within a longer region name.
int count_lines(const std::string& text, const std::string& line) {
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        if (at == 0 || text[at - 1] == '\n') {
            ++count;
        }
    }
    return count;
}

TEST_F(PileupDriverTest, ColumnsOfOneRunAndItsAnswer) {
    // Two reads over chr1:101-200 and one over 151-250.
    const std::string path = bam(sam_line("a", 0, "chr1", 101, "100M", chr1(101, 100)) +
                                 sam_line("b", 16, "chr1", 101, "100M", chr1(101, 100)) +
                                 sam_line("c", 0, "chr1", 151, "100M", chr1(151, 100)));
    OpenSet open(path, fasta_);
    struct Case {
        std::string region;
        std::function<bool(int)> answer;
        std::vector<int> positions;
        bool result;
    };
    // Regions are 1-based and inclusive, positions are 0-based. The second and third rows show
    // that the run returns the answer given for its last column: true at 101 wins over false at
    // 100, and the other way round, with both columns visited in either case. Without any column,
    // as at 1500, the result is false whatever the callback would say.
    const std::vector<Case> cases = {
        {"chr1:1500-1500", [](int) { return true; }, {}, false},
        {"chr1:101-102", [](int pos) { return pos == 101; }, {100, 101}, true},
        {"chr1:101-102", [](int pos) { return pos == 100; }, {100, 101}, false},
        // The reads start before the region; their earlier columns are passed over.
        {"chr1:160-160", [](int) { return true; }, {159}, true},
        {"chr1:200-201", [](int) { return true; }, {199, 200}, true},
    };
    for (const auto& row : cases) {
        ColumnRecorder recorder;
        recorder.answer = row.answer;
        testing::internal::CaptureStderr();
        const bool result = open.run(row.region, recorder);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, row.result) << row.region;
        std::vector<int> positions;
        for (const auto& column : recorder.columns) {
            positions.push_back(column.pos);
        }
        EXPECT_EQ(positions, row.positions) << row.region;
        // One line is expected for each reported column and nothing else, so columns passed over
        // before the region must leave no trace on stderr.
        std::string expected_err;
        for (size_t i = 0; i < row.positions.size(); ++i) {
            expected_err += "Region within run_mpileup " + row.region + "\n";
        }
        EXPECT_EQ(err, expected_err) << row.region;
    }
    ColumnRecorder recorder;
    testing::internal::CaptureStderr();
    open.run("chr1:160-160", recorder);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(recorder.columns.size(), 1u);
    const SeenColumn& column = recorder.columns[0];
    EXPECT_EQ(column.chrom, "chr1");
    // Position 160 lies under a and c on the forward strand and b on the reverse strand, and all
    // three match the reference, hence 2 and 1 with no other bases.
    EXPECT_EQ(column.anno, (std::vector<double>{2, 1, 0, 0}));
    EXPECT_EQ(column.depth, 3u);
    EXPECT_EQ(column.alleles, std::string(1, chr1_[159]) + ",<*>");
}

TEST_F(PileupDriverTest, CramInputDecodedAgainstTheReferencePath) {
    std::string variant = chr1(301, 80);
    variant[20] = variant[20] == 'A' ? 'C' : 'A';
    const std::string records = sam_line("a", 0, "chr1", 301, "80M", variant) +
                                sam_line("b", 16, "chr1", 311, "30M2D40M", chr1(311, 30) + chr1(343, 40)) +
                                sam_line("c", 0, "chr1", 305, "5S60M", "GGGGG" + chr1(305, 60));
    const std::string cram = dir_.file("reads.cram");
    testing_support::make_indexed_cram(kHeader + records, fasta_, cram, false);
    OpenSet from_bam(bam(records), fasta_);
    OpenSet from_cram(cram, fasta_);
    ColumnRecorder with_bam, with_cram;
    testing::internal::CaptureStderr();
    from_bam.run("chr1:300-400", with_bam);
    from_cram.run("chr1:300-400", with_cram);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(with_bam.columns.size(), 82u);  // 1-based 301 to 382
    EXPECT_TRUE(with_bam.columns == with_cram.columns);
}

TEST_F(PileupDriverTest, ReadFilterByFlag) {
    struct Case {
        std::string name;
        int flag;
        bool counted;
    };
    // Pairs without the proper-pair bit 0x2 are dropped on either strand, and so is the unmapped
    // read although it carries a position. Secondary, QC-failed and duplicate reads do count here.
    const std::vector<Case> cases = {
        {"unpaired", 0, true},
        {"paired, not proper", 0x1 | 0x40, false},
        {"proper pair", 0x1 | 0x2 | 0x40, true},
        {"paired, not proper, reverse", 0x1 | 0x10 | 0x80, false},
        {"secondary", 0x100, true},
        {"QC-failed", 0x200, true},
        {"duplicate", 0x400, true},
        {"unmapped with a position", 0x4, false},
    };
    std::string records;
    for (size_t i = 0; i < cases.size(); ++i) {
        // The reads are 50 bases long and start 100 apart, so they never overlap. Read i covers
        // 301+100i to 350+100i and is queried at 321+100i, which means a column there can come
        // from that read alone.
        const int pos1 = 301 + 100 * static_cast<int>(i);
        records += sam_line("r" + std::to_string(i), cases[i].flag, "chr1", pos1, "50M", chr1(pos1, 50));
    }
    OpenSet open(bam(records), fasta_);
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string region = "chr1:" + std::to_string(321 + 100 * i) + "-" + std::to_string(321 + 100 * i);
        ColumnRecorder recorder;
        testing::internal::CaptureStderr();
        const bool result = open.run(region, recorder);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, cases[i].counted) << cases[i].name;
        EXPECT_EQ(recorder.columns.size(), cases[i].counted ? 1u : 0u) << cases[i].name;
    }
}

TEST_F(PileupDriverTest, SequenceMissingFromFastaHasReferenceNAndNoRealignment) {
    // Three mismatches near the end of a read: realignment drops the tail's
    // qualities below 13, so those bases count only where it cannot run.
    std::string clustered = chr1(201, 60);
    // Indexes 55 to 57 of a read starting at 201 are positions 256 to 258, and the test queries
    // the last of them.
    for (int i = 55; i < 58; ++i) {
        clustered[i] = clustered[i] == 'A' ? 'C' : 'A';
    }
    const std::string path = bam(sam_line("a", 0, "chr1", 201, "60M", clustered) +
                                 sam_line("x", 0, "chrX", 201, "60M", clustered));
    OpenSet realigned(path, fasta_);
    OpenSet plain(path, fasta_, MPLP_CALL_SITES | MPLP_NO_ORPHAN);
    struct Case {
        std::string region;
        unsigned realigned_depth, plain_depth;
    };
    // On chr1 realignment lowers the changed base below the minimum quality, so the depth falls
    // from 1 to 0. chrX has no reference to realign against, so both sets count the base.
    const std::vector<Case> cases = {{"chr1:258-258", 0, 1}, {"chrX:258-258", 1, 1}};
    for (const auto& row : cases) {
        ColumnRecorder with, without;
        testing::internal::CaptureStderr();
        realigned.run(row.region, with);
        plain.run(row.region, without);
        testing::internal::GetCapturedStderr();
        // A column is still reported when its bases were filtered out by quality: depth 0 is not
        // the same as no column.
        ASSERT_EQ(with.columns.size(), 1u) << row.region;
        ASSERT_EQ(without.columns.size(), 1u) << row.region;
        EXPECT_EQ(with.columns[0].depth, row.realigned_depth) << row.region;
        EXPECT_EQ(without.columns[0].depth, row.plain_depth) << row.region;
    }
    ColumnRecorder x;
    testing::internal::CaptureStderr();
    realigned.run("chrX:210-210", x);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(x.columns.size(), 1u);
    EXPECT_EQ(x.columns[0].alleles.substr(0, 2), "N,");
    // Against a reference of N the read's base counts as a non-reference base, here one on the
    // forward strand.
    EXPECT_EQ(x.columns[0].anno, (std::vector<double>{0, 0, 1, 0}));
}

TEST_F(PileupDriverTest, ReadsBeyondTheFastaSequenceAreSkippedWithAMessage) {
    // chr2 has 800 bases in the header but 500 in the FASTA.
    const std::string path = bam(sam_line("far", 0, "chr2", 601, "50M", random_sequence(3, 50)) +
                                 sam_line("edge", 0, "chr2", 481, "40M", chr2_.substr(480) + random_sequence(4, 20)));
    OpenSet open(path, fasta_);
    ColumnRecorder far, edge;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(open.run("chr2:610-610", far));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(far.columns.empty());
    // 600 is the 0-based start of the read placed at 601, 500 is the length of chr2 in the FASTA,
    // and 1 is the index of chr2 in the header.
    EXPECT_EQ(err, "[mplp_func] Skipping because 600 is outside of 500 [ref:1]\n");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(open.run("chr2:500-501", edge));
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(edge.columns.size(), 2u);
    EXPECT_EQ(edge.columns[0].alleles[0], chr2_[499]);
    EXPECT_EQ(edge.columns[1].alleles.substr(0, 2), "N,");  // past the FASTA's end
}

TEST_F(PileupDriverTest, DepthIsCappedPerFile) {
    std::string records;
    for (int i = 0; i < 300; ++i) {
        // The reads share one start position, so the limit of 250 is already exceeded where they
        // begin, and the queried column shows the capped number rather than 300.
        records += sam_line("d" + std::to_string(i), i % 2 ? 16 : 0, "chr1", 1001, "50M", chr1(1001, 50));
    }
    OpenSet open(bam(records), fasta_);
    ColumnRecorder recorder;
    testing::internal::CaptureStderr();
    open.run("chr1:1010-1010", recorder);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(recorder.columns.size(), 1u);
    EXPECT_EQ(recorder.columns[0].depth, 250u);
}

// The ASE search's pattern: from inside a column of one set it runs two other
// sets (which share one configuration) at other positions.
class NestedSearch {
  public:
    // Both configurations keep a pointer to the characters of the caller's fasta string, so that
    // string must outlive this object. The fixture's fasta_ does.
    NestedSearch(const std::string& dna, const std::string& rna, const std::string& fasta)
        : fai_(fai_load(fasta.c_str())) {
        for (mplp_conf_t* conf : {&somatic_conf_, &germline_conf_}) {
            conf->flag = MPLP_CALL_SITES | MPLP_NO_ORPHAN | MPLP_REALN;
            conf->min_baseQ = 13;
            conf->max_depth = 250;
            conf->fai = fai_.get();
            conf->fai_fname = fasta.c_str();
        }
        mmc_init1(germline_dna_mmc_, dna);
        mmc_init1(germline_rna_mmc_, rna);
        mmc_init1(somatic_dna_mmc_, dna);
        mpileup_init1(dna.c_str(), &germline_conf_, germline_dna_mmc_);
        mpileup_init1(rna.c_str(), &germline_conf_, germline_rna_mmc_);
        mpileup_init1(dna.c_str(), &somatic_conf_, somatic_dna_mmc_);
    }
    bool run_somatic(const std::string& region) {
        set_mpileup_conf_region(somatic_conf_, region);
        const bool answer = mpileup_run(&somatic_conf_, &NestedSearch::process_somatic, *this, somatic_dna_mmc_);
        release_mpileup_conf_region(somatic_conf_);
        return answer;
    }
    // Adds seven log entries per outer column: one for the column itself, then for each of the two
    // offsets an RNA column, a DNA column and a line with both answers. The outer hdr, site and
    // rec are still in use while the inner runs go on, which is why they are checked again
    // afterwards.
    bool process_somatic(bcf_hdr_t* hdr, int, int pos, const bcf_call_t& site, bcf1_t* rec) {
        log.push_back("somatic " + describe(hdr, pos, site, rec).alleles + " " + std::to_string(site.depth));
        for (int offset : {300, 301}) {
            // pos is 0-based, so 1 is added for the region text: from pos 109 the offset 300 gives
            // "chr1:410-410", whose column is reported as pos 409.
            const std::string region = "chr1:" + std::to_string(pos + 1 + offset) + "-" + std::to_string(pos + 1 + offset);
            // One region setting serves both inner runs and is released after the second. It is
            // made on the germline configuration, so the region of the outer run, held in
            // somatic_conf_, stays in force.
            set_mpileup_conf_region(germline_conf_, region);
            const bool rna = mpileup_run(&germline_conf_, &NestedSearch::process_rna, *this, germline_rna_mmc_);
            const bool dna = mpileup_run(&germline_conf_, &NestedSearch::process_dna, *this, germline_dna_mmc_);
            release_mpileup_conf_region(germline_conf_);
            log.push_back(region + " " + std::to_string(rna) + std::to_string(dna));
        }
        // The outer column is untouched by the inner runs.
        EXPECT_EQ(site.pos, pos);
        EXPECT_EQ(rec->pos, pos);
        return site.depth > 0;
    }
    bool process_rna(bcf_hdr_t* hdr, int, int pos, const bcf_call_t& site, bcf1_t* rec) {
        const SeenColumn column = describe(hdr, pos, site, rec);
        log.push_back("rna " + std::to_string(pos) + " " + column.alleles + " " + std::to_string(site.depth));
        // The threshold equals the number of RNA reads the test places here. The DNA callback asks
        // for 3 in the same way, so losing a single read would turn an answer to 0.
        return site.depth >= 2;
    }
    bool process_dna(bcf_hdr_t* hdr, int, int pos, const bcf_call_t& site, bcf1_t* rec) {
        const SeenColumn column = describe(hdr, pos, site, rec);
        log.push_back("dna " + std::to_string(pos) + " " + column.alleles + " " + std::to_string(site.depth));
        return site.depth >= 3;
    }
    std::vector<std::string> log;

  private:
    FaidxPtr fai_;
    mpileup_conf_misc somatic_dna_mmc_, germline_dna_mmc_, germline_rna_mmc_;
    mplp_conf_t somatic_conf_, germline_conf_;
};

TEST_F(PileupDriverTest, NestedRunsOfIndependentSetsAndTheKeptIndex) {
    std::string dna_records, rna_records;
    for (int i = 0; i < 3; ++i) {
        dna_records += sam_line("s" + std::to_string(i), 0, "chr1", 101, "30M", chr1(101, 30));
        dna_records += sam_line("g" + std::to_string(i), 16, "chr1", 401, "30M", chr1(401, 30));
    }
    std::string variant = chr1(401, 30);
    // Index 10 of a read starting at 401 is position 411, or pos 410. One of the two RNA reads
    // carries the change, so that column lists the reference base, the changed base and <*>, still
    // at depth 2.
    variant[10] = variant[10] == 'G' ? 'T' : 'G';
    rna_records += sam_line("r0", 0, "chr1", 401, "30M", variant);
    rna_records += sam_line("r1", 16, "chr1", 401, "30M", chr1(401, 30));
    const std::string dna = bam(dna_records, "dna.bam");
    const std::string rna = bam(rna_records, "rna.bam");

    NestedSearch search(dna, rna, fasta_);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(search.run_somatic("chr1:110-112"));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::vector<std::string> first = search.log;
    // Three outer columns with seven entries each. The assertion stops the test before the indexed
    // accesses below if entries are absent.
    ASSERT_EQ(first.size(), 3u * 7u) << err;
    const std::string somatic_alleles = std::string(1, chr1_[109]) + ",<*>";
    EXPECT_EQ(first[0], "somatic " + somatic_alleles + " 3");
    EXPECT_EQ(first[1], "rna 409 " + std::string(1, chr1_[409]) + ",<*> 2");
    EXPECT_EQ(first[2], "dna 409 " + std::string(1, chr1_[409]) + ",<*> 3");
    EXPECT_EQ(first[3], "chr1:410-410 11");
    EXPECT_EQ(first[4], "rna 410 " + std::string(1, chr1_[410]) + "," + std::string(1, variant[10]) + ",<*> 2");
    EXPECT_EQ(count_lines(err, "Region within run_mpileup chr1:110-112\n"), 3);
    // Position 411 is reached from outer position 110 with offset 301 and from 111 with offset
    // 300, and each visit runs both RNA and DNA, which makes four lines.
    EXPECT_EQ(count_lines(err, "Region within run_mpileup chr1:411-411\n"), 4);

    // The region indexes were loaded by the first runs and are kept: the
    // same runs give the same columns with the index files gone.
    ASSERT_EQ(unlink((dna + ".bai").c_str()), 0);
    ASSERT_EQ(unlink((rna + ".bai").c_str()), 0);
    // The log keeps growing across runs, so it is emptied to let the second search be compared
    // with the first on its own.
    search.log.clear();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(search.run_somatic("chr1:110-112"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(search.log, first);
}

// What a sequence of runs answers, gives its callback and writes.
struct RunLog {
    std::vector<bool> answers;
    std::vector<SeenColumn> columns;
    std::string err;
};

// Runs the regions in the given order with one recorder, so columns is a single list over the
// regions, while answers has one entry per region even where no column was found. Do not call it
// while stderr is already being captured, because googletest allows one stderr capture at a time.
RunLog run_each(OpenSet& open, const std::vector<std::string>& regions) {
    RunLog log;
    ColumnRecorder recorder;
    testing::internal::CaptureStderr();
    for (const auto& region : regions) {
        log.answers.push_back(open.run(region, recorder));
    }
    log.err = testing::internal::GetCapturedStderr();
    log.columns = recorder.columns;
    return log;
}

// A proper pair on chr1 whose mates start at pos1 and mate1 (both len bases,
// the reference there with the given changes).
std::string proper_pair(const std::string& name, int pos1, int mate1, int len, const std::string& first,
                        const std::string& second) {
    // The template length from the first base of the first mate to the last base of the second:
    // starts 301 and 331 with 50 bases give 80. SAM wants it positive on the leftmost mate and
    // negative on the other.
    const int span = mate1 + len - pos1;
    auto line = [&](int flag, int at, int other, int isize, const std::string& seq) {
        return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(at) + "\t60\t" +
               std::to_string(len) + "M\t=\t" + std::to_string(other) + "\t" + std::to_string(isize) + "\t" + seq +
               "\t" + std::string(seq.size(), 'I') + "\n";
    };
    // The first mate is forward with its mate reversed, the second is reversed. Both sequences are
    // passed in reference orientation, as SAM stores them.
    return line(0x1 | 0x2 | 0x20 | 0x40, pos1, mate1, span, first) +
           line(0x1 | 0x2 | 0x10 | 0x80, mate1, pos1, -span, second);
}

std::vector<std::string> regions_of(const std::string& chrom, const std::vector<int>& positions) {
    std::vector<std::string> regions;
    for (int pos1 : positions) {
        regions.push_back(chrom + ":" + std::to_string(pos1) + "-" + std::to_string(pos1));
    }
    return regions;
}

TEST_F(PileupDriverTest, PreparedPositionsAnswerAsSeparateRuns) {
    // at1 is a 1-based reference position that must fall within the read: with_change(331, 50,
    // 340) changes index 9.
    auto with_change = [this](int pos1, int length, int at1) {
        std::string seq = chr1(pos1, length);
        seq[at1 - pos1] = seq[at1 - pos1] == 'A' ? 'C' : 'A';
        return seq;
    };
    // Reads a separate run of one position treats like any other: mismatch
    // clusters and indels (lowered by realignment), soft clips, spliced and
    // low-quality reads, overlapping mates that agree or disagree, mates
    // that do not overlap, orphans, reads on a second sequence.
    std::string clustered = chr1(201, 60);
    for (int i = 40; i < 44; ++i) {
        clustered[i] = clustered[i] == 'G' ? 'T' : 'G';
    }
    std::string mixed = sam_line("c1", 0, "chr1", 201, "60M", clustered) +
                        sam_line("c2", 16, "chr1", 205, "60M", chr1(205, 60), '5') +
                        sam_line("d1", 0, "chr1", 221, "20M3D30M", chr1(221, 20) + chr1(244, 30)) +
                        sam_line("i1", 16, "chr1", 226, "15M2I30M", chr1(226, 15) + "TT" + chr1(241, 30)) +
                        sam_line("s1", 0, "chr1", 231, "5S40M", "ACGTA" + chr1(231, 40)) +
                        sam_line("n1", 0, "chr1", 241, "20M300N20M", chr1(241, 20) + chr1(561, 20)) +
                        sam_line("o1", 0x1 | 0x40, "chr1", 245, "40M", chr1(245, 40));
    // p1 overlaps itself on 331-350 and p2 on 320-354. At 340 one mate of each pair differs from
    // the other, while 335 lies in both overlaps with agreeing bases. The mates of p3 do not
    // overlap.
    mixed += proper_pair("p1", 301, 331, 50, chr1(301, 50), with_change(331, 50, 340));
    mixed += proper_pair("p2", 305, 320, 50, with_change(305, 50, 340), chr1(320, 50));
    mixed += proper_pair("p3", 310, 500, 40, chr1(310, 40), chr1(500, 40));
    mixed += sam_line("e1", 0, "chr2", 101, "50M", chr2_.substr(100, 50));
    // No read covers 150 or 1900, so positions without a column take part in the comparison too.
    std::vector<std::string> mixed_sites = regions_of("chr1", {150, 230, 233, 240, 245, 250, 260, 301, 335, 340,
                                                               345, 360, 505, 570, 1900});
    mixed_sites.push_back("chr2:120-120");
    mixed_sites.push_back("chr1:335-335");  // named twice

    // Three proper-pair reads of one name: alone, the last two pair up over
    // 461-490; with the first in the same pileup, the first two do.
    std::string triple;
    // The reads cover 401-450, 441-490 and 461-510. Position 430 lies under the first and 470
    // under the last two, so a separate run of 470 does not meet the first read, though a pass
    // over both positions would.
    for (int pos1 : {401, 441, 461}) {
        triple += "t\t" + std::to_string(0x1 | 0x2 | (pos1 == 461 ? 0x10 : 0x20)) + "\tchr1\t" +
                  std::to_string(pos1) + "\t60\t50M\t=\t" + std::to_string(pos1 == 401 ? 441 : 461) + "\t60\t" +
                  chr1(pos1, 50) + "\t" + std::string(50, 'I') + "\n";
    }
    triple += sam_line("u", 0, "chr1", 1001, "50M", chr1(1001, 50));

    // count reads over 1001-1050, then 20 over 1041-1090 that a pass over
    // both ranges meets with the first ones still in the pileup's buffer.
    auto stack = [this](int count) {
        std::string records;
        for (int i = 0; i < count; ++i) {
            records += sam_line("k" + std::to_string(i), i % 2 ? 16 : 0, "chr1", 1001, "50M", chr1(1001, 50));
        }
        for (int i = 0; i < 20; ++i) {
            records += sam_line("m" + std::to_string(i), 0, "chr1", 1041, "50M", chr1(1041, 50));
        }
        return records + sam_line("u", 0, "chr1", 1401, "50M", chr1(1401, 50)) +
               sam_line("v", 0, "chr1", 1601, "50M", chr1(1601, 50));
    };

    const std::string beyond = sam_line("far", 0, "chr2", 601, "50M", random_sequence(3, 50)) +
                               sam_line("near", 0, "chr2", 401, "50M", chr2_.substr(400, 50));
    const std::string unknown = sam_line("x", 0, "chrX", 201, "60M", random_sequence(5, 60)) +
                                sam_line("u", 0, "chr1", 201, "60M", chr1(201, 60));

    // Records without their bases (SEQ "*") beside ordinary reads.
    const std::string seqless = "b1\t0\tchr1\t701\t60\t50M\t*\t0\t0\t*\t*\n" +
                                sam_line("u", 0, "chr1", 705, "50M", chr1(705, 50)) +
                                "b2\t16\tchr1\t711\t60\t10M5D40M\t*\t0\t0\t*\t*\n";

    struct Row {
        std::string name;
        std::string records;
        std::vector<std::string> regions;
        std::vector<std::string> left_to_runs;  // regions a pass must not answer for
        bool cram = false;
    };
    const std::vector<Row> rows = {
        {"mixed reads", mixed, mixed_sites, {}},
        {"a read name three times", triple, regions_of("chr1", {430, 470, 1010}), regions_of("chr1", {430, 470})},
        {"depth below the cap", stack(200), regions_of("chr1", {1010, 1060, 1410, 1610}), {}},
        {"depth over the cap in a pass only", stack(240), regions_of("chr1", {1010, 1060, 1610}),
         regions_of("chr1", {1060})},
        {"depth over the cap", stack(300), regions_of("chr1", {1010, 1060, 1610}), regions_of("chr1", {1010, 1060})},
        {"reads past the FASTA's end", beyond, {"chr2:420-420", "chr2:610-610"}, {"chr2:610-610"}},
        {"sequence missing from the FASTA", unknown, {"chrX:210-210", "chr1:210-210"}, {"chrX:210-210"}},
        {"reads without bases", seqless, regions_of("chr1", {702, 710, 720}), {}},
        {"CRAM", mixed, mixed_sites, mixed_sites, true},
    };
    for (size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        std::string path = bam(row.records, "sites" + std::to_string(r) + ".bam");
        if (row.cram) {
            path = dir_.file("sites.cram");
            testing_support::make_indexed_cram(kHeader + row.records, fasta_, path, false);
        }
        // Two separately opened sets, so that the expected outcome comes from one that has never
        // been prepared.
        OpenSet separate(path, fasta_);
        OpenSet prepared(path, fasta_);
        const RunLog expected = run_each(separate, row.regions);
        testing::internal::CaptureStderr();
        mpileup_prepare_sites(&prepared.conf, prepared.set, row.regions);
        // Preparing must be silent. Messages belong to the later runs, whose stderr is compared
        // with that of the separate ones.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << row.name;
        for (const auto& region : row.regions) {
            const bool left = std::find(row.left_to_runs.begin(), row.left_to_runs.end(), region) !=
                              row.left_to_runs.end();
            // Comparing the two booleans checks both directions: a listed region must have no
            // prepared answer, and any other region must have one.
            EXPECT_EQ(mpileup_prepared_site(prepared.set, region) == nullptr, left) << row.name << " " << region;
        }
        const RunLog served = run_each(prepared, row.regions);
        EXPECT_EQ(served.answers, expected.answers) << row.name;
        EXPECT_TRUE(served.columns == expected.columns) << row.name;
        // Answering from prepared data has to write the same text as a real run, including the
        // line per column.
        EXPECT_EQ(served.err, expected.err) << row.name;
        // Forgotten, the positions are run again, with the same outcome.
        mpileup_forget_sites(prepared.set);
        EXPECT_EQ(mpileup_prepared_site(prepared.set, row.regions[0]), nullptr) << row.name;
        EXPECT_TRUE(run_each(prepared, row.regions).columns == expected.columns) << row.name;
    }
}

// Sets whose headers number the sequences differently share one reference
// cache: each still gets its own sequence's bases.
TEST_F(PileupDriverTest, SetsSharingOneReferenceCache) {
    std::string clustered = chr1(201, 60);
    for (int i = 40; i < 44; ++i) {
        clustered[i] = clustered[i] == 'G' ? 'T' : 'G';
    }
    const std::string chr1_reads = sam_line("a", 0, "chr1", 201, "60M", clustered);
    const std::string chr2_reads = sam_line("b", 0, "chr2", 201, "60M", chr2_.substr(200, 60));
    const std::string forward = bam(chr1_reads + chr2_reads, "forward.bam");
    const std::string swapped = dir_.file("swapped.bam");
    // The header lists chr2 first, and the records follow that order to stay coordinate-sorted.
    // Index 0 therefore means chr2 here but chr1 in the forward file.
    make_indexed_bam("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr2\tLN:800\n@SQ\tSN:chr1\tLN:2000\n" + chr2_reads +
                         chr1_reads,
                     swapped);
    // Alternating between the sequences makes the shared cache switch back and forth. 245 lies
    // next to the changed bases at 241-244, where realignment depends on having the right
    // reference.
    const std::vector<std::string> regions = {"chr1:245-245", "chr2:210-210", "chr1:210-210", "chr2:250-250"};
    const int flag = MPLP_CALL_SITES | MPLP_NO_ORPHAN | MPLP_REALN;
    OpenSet alone_forward(forward, fasta_), alone_swapped(swapped, fasta_);
    // Declared before the sets that hold its address, so it is destroyed after them.
    mplp_ref_t cache;
    OpenSet shared_forward(forward, fasta_, flag, &cache), shared_swapped(swapped, fasta_, flag, &cache);
    for (const auto& region : regions) {
        for (auto pair : {std::make_pair(&alone_forward, &shared_forward), std::make_pair(&alone_swapped, &shared_swapped)}) {
            EXPECT_TRUE(run_each(*pair.first, {region}).columns == run_each(*pair.second, {region}).columns) << region;
        }
    }
}

bool has_line(const std::string& text, const std::string& line) {
    return count_lines(text, line) > 0;
}

TEST_F(PileupDriverTest, FatalFailuresEndTheProcessWithTheMessage) {
    const std::string path = bam(sam_line("a", 0, "chr1", 101, "100M", chr1(101, 100)));
    const std::string unindexed = dir_.file("unindexed.bam");
    {
        make_indexed_bam(kHeader + sam_line("a", 0, "chr1", 101, "100M", chr1(101, 100)), unindexed);
        unlink((unindexed + ".bai").c_str());
    }
    const std::string garbage = dir_.file("garbage.bam");
    // The length is given explicitly because the literal contains a zero byte, at which the string
    // would otherwise end.
    testing_support::write_file(garbage, std::string("\x1f\x8b\x08\x04garbage\x00\x01\x02", 14));
    std::string many;
    for (int i = 0; i < 4000; ++i) {
        // Starts run from 1 to 1900, so the last read ends at 1999, inside the 2,000 bases of
        // chr1.
        const int pos1 = 1 + (i * 7) % 1900;
        many += sam_line("m" + std::to_string(i), 0, "chr1", pos1, "100M", chr1(pos1, 100));
    }
    const std::string truncated = bam(many, "truncated.bam");
    // The intact bytes are read before the file is cut, since the corrupt copy is made from them.
    const std::string whole = testing_support::read_file(truncated);
    const size_t full_size = whole.size();
    ASSERT_GT(full_size, 20000u);
    testing_support::truncate_file(truncated, full_size / 2);
    // Damage in the middle with the end intact: only reading shows it.
    const std::string corrupt = dir_.file("corrupt.bam");
    std::string damaged = whole;
    // Inverting 64 bytes leaves the file size and the offsets of the other blocks unchanged, so
    // the index built for the intact file still fits and can be copied.
    for (size_t i = full_size / 2; i < full_size / 2 + 64; ++i) {
        damaged[i] = static_cast<char>(~damaged[i]);
    }
    testing_support::write_file(corrupt, damaged);
    testing_support::write_file(corrupt + ".bai", testing_support::read_file(truncated + ".bai"));
    const std::string missing = dir_.file("missing.bam");

    struct Case {
        std::string name, bam, region, message;
    };
    const std::vector<Case> cases = {
        {"sequence unknown to the header", path, "chrZ:1-1",
         "[E::set_data_iter] fail to parse region 'chrZ:1-1' with " + path + "\n"},
        {"no index", unindexed, "chr1:150-150", "[set_data_iter] fail to load index for " + unindexed + "\n"},
        {"missing file", missing, "chr1:150-150",
         "[init_likelihoods] failed to open " + missing + ": No such file or directory\n"},
        {"not an alignment file", garbage, "chr1:150-150",
         "[init_likelihoods] fail to read the header of " + garbage + "\n"},
        {"truncated file", truncated, "chr1:1-2000",
         "[init_likelihoods] " + truncated + " is truncated: its end-of-file marker is missing\n"},
        {"corrupt block", corrupt, "chr1:1-2000", "[mpileup_run] failed to read alignments from " + corrupt + "\n"},
    };
    for (const auto& row : cases) {
        // Opening and running both happen in the child, because the rows fail at different stages
        // and a failure ends the process with status 1.
        const CommandResult result = run_in_child([&] {
            OpenSet open(row.bam, fasta_);
            ColumnRecorder recorder;
            open.run(row.region, recorder);
        });
        EXPECT_EQ(result.status, 1) << row.name << "\n" << result.err;
        EXPECT_TRUE(has_line(result.err, row.message)) << row.name << "\n" << result.err;
        // The engine's own message is the last thing written.
        EXPECT_EQ(result.err.substr(result.err.size() - std::min(result.err.size(), row.message.size())),
                  row.message)
            << row.name;
    }
}

}  // namespace
