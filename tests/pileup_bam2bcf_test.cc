/*
 * Checks how one pileup column becomes a site record, in three steps: bcf_call_glfgen summarises
 * the entries of one sample, bcf_call_combine merges the samples into an ordered allele list, and
 * bcf_call2bcf writes that list to a BCF record. Column turns short rows of bases into real htslib
 * records, and tables hold the expected sums, counts and alleles. The first test looks at the
 * summary alone; the combination tests feed summaries onward, so a change in the first step can
 * show up there too. A Column has to stay alive while its entries are being read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <htslib/kstring.h>

#include "utils/hts_handles.h"
#include "utils/pileup/bam2bcf.h"

namespace {

// One pileup entry: a one-base read with the given base, quality, mapping
// quality and strand, or a deletion / reference skip at the column.
struct Entry {
    char base;
    int qual;
    // Equal to the capQ of 60 that the summary test asserts, so an entry without its own mapping
    // quality is limited only by its base quality up to that cap.
    int mapq = 60;
    bool reverse = false;
    bool is_del = false;
    bool is_refskip = false;
};

// Reads and pileup entries built from Entry rows; the reads live as long as
// the column.
class Column {
  public:
    explicit Column(const std::vector<Entry>& entries) {
        const char* text = "@SQ\tSN:chr1\tLN:1000\n";
        header_.reset(sam_hdr_parse(strlen(text), text));
        for (const auto& entry : entries) {
            // The quality is one character, 33 + qual, so it has to lie within 0 to 93, the
            // printable range of SAM. It must not be 9 either: 33 + 9 is an asterisk, which on its
            // own means that the read has no qualities.
            const std::string line = std::string("r\t") + (entry.reverse ? "16" : "0") + "\tchr1\t100\t" +
                                     std::to_string(entry.mapq) + "\t1M\t*\t0\t0\t" + entry.base + "\t" +
                                     static_cast<char>(33 + entry.qual);
            kstring_t ks = {0, 0, nullptr};
            kputs(line.c_str(), &ks);
            BamRecordPtr record(bam_init1());
            EXPECT_GE(sam_parse1(&ks, header_.get(), record.get()), 0) << line;
            // The parsed data now lives in the record, so the buffer that kputs allocated can go.
            free(ks.s);
            bam_pileup1_t p;
            memset(&p, 0, sizeof(p));
            // The entry points at the heap record and not at the smart pointer, so it stays valid
            // when records_ grows or when a vector moves the Column.
            p.b = record.get();
            p.qpos = 0;
            p.is_del = entry.is_del;
            p.is_refskip = entry.is_refskip;
            entries_.push_back(p);
            records_.push_back(std::move(record));
        }
    }
    int n() const { return static_cast<int>(entries_.size()); }
    const bam_pileup1_t* entries() const { return entries_.data(); }

  private:
    SamHdrPtr header_;
    std::vector<BamRecordPtr> records_;
    std::vector<bam_pileup1_t> entries_;
};

// Gives htslib's 4-bit code with one bit per nucleotide: A 1, C 2, G 4, T 8, and N 15. The cast
// keeps a char with its high bit set from becoming a negative index.
int code(char base) {
    return seq_nt16_table[static_cast<unsigned char>(base)];
}

// counted is the expected return value, -1 for a column with no entries. anno counts bases while
// qsum adds their capped qualities: in the strands row two A of quality 30 give 60 in qsum but 1
// and 1 in anno.
struct SummaryCase {
    std::string name;
    char ref;
    std::vector<Entry> entries;
    int counted;
    std::vector<float> qsum;    // A, C, G, T
    std::vector<double> anno;   // ref fwd, ref rev, non-ref fwd, non-ref rev
};

// The lowest cap wins. In the row for the cap of 60 the first G has base and mapping quality 70
// and adds 60; the second has mapping quality 255, taken as 20, and adds 20, which makes 80.
TEST(BaseSummary, CountsAndCappedQualitySums) {
    const std::vector<SummaryCase> cases = {
        {"no entries", 'A', {}, -1, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"quality 12 not counted, 13 counted", 'A', {{'A', 12}, {'A', 13}}, 1, {13, 0, 0, 0}, {1, 0, 0, 0}},
        {"mapping quality 0 caps at 4", 'C', {{'C', 40, 0}}, 1, {0, 4, 0, 0}, {1, 0, 0, 0}},
        {"mapping quality 255 counts as 20", 'C', {{'C', 40, 255}}, 1, {0, 20, 0, 0}, {1, 0, 0, 0}},
        {"mapping quality 70 leaves 40", 'C', {{'C', 40, 70}}, 1, {0, 40, 0, 0}, {1, 0, 0, 0}},
        {"mapping quality cap of 60", 'G', {{'G', 70, 70}, {'G', 93, 255}}, 2, {0, 0, 80, 0}, {2, 0, 0, 0}},
        {"strands and non-matching bases", 'A',
         {{'A', 30}, {'A', 30, 60, true}, {'G', 30}, {'T', 20, 60, true}, {'T', 20, 60, true}},
         5, {60, 0, 30, 40}, {1, 1, 1, 2}},
        {"reference N: nothing matches", 'N', {{'A', 30}, {'C', 30, 60, true}}, 2, {30, 30, 0, 0}, {0, 0, 1, 1}},
        {"read base N counts but adds no quality", 'A', {{'N', 30}, {'N', 30, 60, true}}, 2, {0, 0, 0, 0},
         {0, 0, 1, 1}},
        {"= stands for the reference base", 'T', {{'=', 30}}, 1, {0, 0, 0, 30}, {1, 0, 0, 0}},
        {"deletions and reference skips skipped", 'A',
         {{'A', 30, 60, false, true}, {'A', 30, 60, false, false, true}, {'A', 30}}, 1, {30, 0, 0, 0},
         {1, 0, 0, 0}},
    };
    // The second argument is the lowest base quality that counts; the row with qualities 12 and 13
    // tests it from both sides.
    std::unique_ptr<bcf_callaux_t, BcfCallauxDeleter> bca(bcf_call_init(-1.0, 13));
    ASSERT_EQ(bca->capQ, 60);
    for (const auto& row : cases) {
        Column column(row.entries);
        bcf_callret1_t r;
        r.qsum[0] = 99;  // stale values from an earlier column must go
        r.anno[3] = 99;
        // The empty row expects -1 and zero sums together, so the stale values have to be cleared
        // even when there is nothing to count.
        EXPECT_EQ(bcf_call_glfgen(column.n(), column.entries(), code(row.ref), bca.get(), &r), row.counted)
            << row.name;
        for (int k = 0; k < 4; ++k) {
            // Exact comparison works because the sums are small whole numbers, which a float holds
            // without rounding.
            EXPECT_EQ(r.qsum[k], row.qsum[k]) << row.name << " qsum " << k;
            EXPECT_EQ(r.anno[k], row.anno[k]) << row.name << " anno " << k;
        }
    }
}

// Per sample: how many bases of each nucleotide, all of one quality.
struct SampleBases {
    int a, c, g, t;
    int qual = 30;
};

// alleles starts with the reference, and unseen is the index of <*> in it, or -1 when all four
// nucleotides were seen: in A,G,C,<*> it is 3. The reverse-strand slots of anno are 0 in each row
// because entries_of makes forward reads only.
struct CombineCase {
    std::string name;
    char ref;
    std::vector<SampleBases> samples;
    std::string alleles;
    int unseen;
    std::vector<double> anno;
    unsigned depth;
};

// Emits the bases in the order A, C, G, T, so {3, 1, 2, 0} gives AAACGG. An expected G before C
// therefore has to come from the ranking and not from the input order.
std::vector<Entry> entries_of(const SampleBases& s) {
    std::vector<Entry> entries;
    const std::pair<char, int> counts[] = {{'A', s.a}, {'C', s.c}, {'G', s.g}, {'T', s.t}};
    for (const auto& count : counts) {
        for (int i = 0; i < count.second; ++i) {
            entries.push_back({count.first, s.qual});
        }
    }
    return entries;
}

std::string allele_text(const bcf_hdr_t* hdr, bcf1_t* rec) {
    bcf_unpack(rec, BCF_UN_STR);
    std::string text;
    for (int i = 0; i < rec->n_allele; ++i) {
        text += (i ? "," : "") + std::string(rec->d.allele[i]);
    }
    return std::string(bcf_hdr_id2name(hdr, rec->rid)) + ":" + std::to_string(rec->pos) + ":" + text;
}

TEST(SiteCombination, AlleleOrderCountsAndRecord) {
    const std::vector<CombineCase> cases = {
        {"reference A, all A", 'A', {{5, 0, 0, 0}}, "A,<*>", 1, {5, 0, 0, 0}, 5},
        {"reference A with C and more G", 'A', {{3, 1, 2, 0}}, "A,G,C,<*>", 3, {3, 0, 3, 0}, 6},
        {"all four seen", 'A', {{1, 2, 1, 3}}, "A,T,C,G", -1, {1, 0, 6, 0}, 7},
        {"reference N with only C", 'N', {{0, 4, 0, 0}}, "N,C,<*>", 2, {0, 0, 4, 0}, 4},
        {"reference N with all four seen", 'N', {{1, 2, 3, 4}}, "N,T,G,C,A", -1, {0, 0, 10, 0}, 10},
        {"reference passed over although unseen", 'T', {{0, 3, 0, 0}}, "T,C,<*>", 2, {0, 0, 3, 0}, 3},
        // By raw quality C (55 bases) would lead G (47); by per-sample shares
        // G leads (0.45 + 1 against 0.55).
        {"samples weigh equally", 'A', {{0, 55, 45, 0}, {0, 0, 2, 0}}, "A,G,C,<*>", 3, {0, 0, 102, 0}, 102},
        {"all bases below the threshold", 'A', {{3, 2, 0, 0, 12}}, "A,<*>", 1, {0, 0, 0, 0}, 0},
    };
    std::unique_ptr<bcf_callaux_t, BcfCallauxDeleter> bca(bcf_call_init(-1.0, 13));
    BcfHdrPtr hdr(bcf_hdr_init("w"));
    // call.tid selects the second sequence below, so a record left at index 0 would read chr1 and
    // fail.
    bcf_hdr_append(hdr.get(), "##contig=<ID=chr1,length=1000>");
    bcf_hdr_append(hdr.get(), "##contig=<ID=chr2,length=1000>");
    ASSERT_EQ(bcf_hdr_sync(hdr.get()), 0);
    BcfRecordPtr rec(bcf_init());
    for (const auto& row : cases) {
        std::vector<Column> columns;
        for (const auto& sample : row.samples) {
            columns.emplace_back(entries_of(sample));
        }
        std::vector<bcf_callret1_t> calls(columns.size());
        for (size_t s = 0; s < columns.size(); ++s) {
            // Each sample gets its own summary, since the combination ranks alleles by shares
            // within a sample and could not recover them from pooled sums.
            bcf_call_glfgen(columns[s].n(), columns[s].entries(), code(row.ref), bca.get(), &calls[s]);
        }
        bcf_call_t call;
        call.bcf_hdr = hdr.get();
        call.tid = 1;
        call.pos = 41;
        ASSERT_EQ(bcf_call_combine(static_cast<int>(calls.size()), calls.data(), bca.get(), code(row.ref), &call), 0);
        EXPECT_EQ(call.unseen, row.unseen) << row.name;
        EXPECT_EQ(call.depth, row.depth) << row.name;
        EXPECT_EQ(call.n_alleles, static_cast<int>(std::count(row.alleles.begin(), row.alleles.end(), ',')) + 1)
            << row.name;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(call.anno[k], row.anno[k]) << row.name << " anno " << k;
        }
        // Slots behind the last allele must hold -1. With five alleles, as in N,T,G,C,A, there are
        // none left to check.
        for (int i = call.n_alleles; i < 5; ++i) {
            EXPECT_EQ(call.a[i], -1) << row.name;
        }
        // One record serves all rows, so the alleles of the previous row have to go first.
        bcf_clear(rec.get());
        ASSERT_EQ(bcf_call2bcf(&call, rec.get(), calls.data(), 0, nullptr, nullptr), 0);
        EXPECT_EQ(allele_text(hdr.get(), rec.get()), "chr2:41:" + row.alleles) << row.name;
        EXPECT_EQ(rec->qual, 0) << row.name;
    }
}

TEST(SiteCombination, PlaceholderStandsForTheBestUnseenNucleotide) {
    // Reference A with C and G seen: the placeholder is T.
    std::unique_ptr<bcf_callaux_t, BcfCallauxDeleter> bca(bcf_call_init(-1.0, 13));
    Column column(entries_of({3, 1, 2, 0}));
    bcf_callret1_t r;
    bcf_call_glfgen(column.n(), column.entries(), code('A'), bca.get(), &r);
    bcf_call_t call;
    bcf_call_combine(1, &r, bca.get(), code('A'), &call);
    EXPECT_EQ(call.ori_ref, 0);
    // Nucleotides are numbered A 0, C 1, G 2, T 3. The order is the reference A, then G with two
    // bases, C with one, the unseen T as placeholder, and -1 for the free slot.
    EXPECT_EQ(std::vector<int>(call.a, call.a + 5), (std::vector<int>{0, 2, 1, 3, -1}));
}

}  // namespace
