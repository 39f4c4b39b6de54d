/*
 * Tests the base alignment quality code at two levels, mostly by running htslib on the same input
 * and asking for equal results. kpa_glocal is compared with probaln_glocal on random short
 * sequences, and bam_prob_realn_core with sam_prob_realn on simulated reads that go through SAM
 * text. Inputs where htslib is known to differ are kept out of the comparison and partly covered
 * by fixed expected values instead. Further tables cover stored tags, reads that are turned down
 * and the effect on clean and disturbed reads. The generators have fixed seeds, and the order of
 * their draws decides which inputs are made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <htslib/hts.h>
#include <htslib/kstring.h>

#include "utils/hts_handles.h"
#include "utils/pileup/baq.h"

namespace {

// One value per query base. state holds the reference index times 4, plus 0 for a match or 1 for
// an insertion, so 8 means matched to reference base 2; q is the phred-scaled confidence in that
// placement.
struct Alignment {
    std::vector<int> state;
    std::vector<uint8_t> q;
};

// Fills the outputs with -7 and 7 beforehand, so a call that returns without writing can be told
// from one that wrote zeros. The row without a reference relies on this.
Alignment ours(const std::vector<uint8_t>& ref, const std::vector<uint8_t>& query, const uint8_t* qual, int bw) {
    Alignment out{std::vector<int>(query.size(), -7), std::vector<uint8_t>(query.size(), 7)};
    // Gap open probability, gap extension probability and band width, the same values as in
    // htslib() below, so that a difference can only come from the algorithm.
    const kpa_par_t par = {0.001f, 0.1f, bw};
    kpa_glocal(ref.data(), static_cast<int>(ref.size()), query.data(), static_cast<int>(query.size()), qual, &par,
               out.state.data(), out.q.data());
    return out;
}

Alignment htslib(const std::vector<uint8_t>& ref, const std::vector<uint8_t>& query, const uint8_t* qual, int bw) {
    Alignment out{std::vector<int>(query.size(), -7), std::vector<uint8_t>(query.size(), 7)};
    const probaln_par_t par = {0.001f, 0.1f, bw};
    probaln_glocal(ref.data(), static_cast<int>(ref.size()), query.data(), static_cast<int>(query.size()), qual,
                   &par, out.state.data(), out.q.data());
    return out;
}

// The band the alignment actually uses for these lengths.
int effective_band(int l_ref, int l_query, int bw) {
    int band = std::min(std::max(l_ref, l_query), bw);
    return std::max(band, std::abs(l_ref - l_query));
}

// htslib leaves the last reference cell out of the end of the forward pass
// and the start of the backward pass when the whole band fits in the window
// and the read is no longer than the band (an off-by-one in its row bounds);
// the method counts every cell of the band. Only such short reads differ.
bool htslib_drops_last_cell(int l_ref, int l_query, int bw) {
    // Lengths 3 and 3 with bw 10 give a band of 3; the window of 7 covers the reference and the
    // read is not longer than 3, so the case is left out. Lengths 20 and 20 with bw 5 are
    // compared, since 20 is more than 5.
    const int band = effective_band(l_ref, l_query, bw);
    return 2 * band + 1 >= l_ref && l_query <= band;
}

TEST(KpaGlocal, AgreesWithHtslibOnRandomTriples) {
    std::mt19937 rng(20240611);
    int compared = 0;
    int certain = 0;
    for (int t = 0; t < 40000; ++t) {
        const int l_ref = 1 + rng() % 40;
        const int l_query = 1 + rng() % 40;
        const int bw = 1 + rng() % 12;
        std::vector<uint8_t> ref(l_ref), query(l_query), qual(l_query);
        for (auto& base : ref) {
            // Codes 0 to 3 are the nucleotides and 4 is an ambiguous base, put in about once in
            // twenty.
            base = rng() % 20 == 0 ? 4 : rng() % 4;
        }
        const int offset = static_cast<int>(rng() % l_ref);
        const bool related = rng() % 2;
        for (int i = 0; i < l_query; ++i) {
            // A related query copies the reference from offset on, wrapping at its end, with about
            // one base in ten drawn afresh. Unrelated queries exercise alignments without a clear
            // best path.
            query[i] = related && rng() % 10 ? ref[(offset + i) % l_ref] : (rng() % 20 == 0 ? 4 : rng() % 4);
        }
        for (auto& value : qual) {
            value = rng() % 45;
        }
        const uint8_t* qualities = rng() % 10 == 0 ? nullptr : qual.data();
        // The skip comes after all draws for this triple, so changing the condition does not alter
        // the triples that follow.
        if (htslib_drops_last_cell(l_ref, l_query, bw)) {
            continue;
        }
        const Alignment mine = ours(ref, query, qualities, bw);
        const Alignment peer = htslib(ref, query, qualities, bw);
        ++compared;
        for (int i = 0; i < l_query; ++i) {
            ASSERT_EQ(mine.state[i], peer.state[i]) << "triple " << t << " base " << i;
            // A posterior of exactly 1 is capped at 99 here; htslib turns the
            // infinite phred value into an integer, which gives 0.
            if (mine.q[i] == 99 && peer.q[i] == 0) {
                ++certain;
                continue;
            }
            ASSERT_EQ(mine.q[i], peer.q[i]) << "triple " << t << " base " << i;
        }
    }
    // Guards against a filter that quietly skips too much: more than half of the 40,000 triples
    // have to be compared.
    EXPECT_GT(compared, 20000);
    // certain counts bases and compared counts triples, so the exemption above may apply to less
    // than one base per triple on average.
    EXPECT_LT(certain, compared);
}

TEST(KpaGlocal, WholeBandCountsWhereHtslibDropsTheLastCell) {
    struct Case {
        std::string name;
        std::vector<uint8_t> ref, query;
        int bw;
        std::vector<int> state;
        std::vector<int> q;
    };
    // States step by 4 along the diagonal, one reference base per read base. The outer bases score
    // lower than the inner ones because they have a neighbour on one side only.
    const std::vector<Case> cases = {
        // The read is the reference: every base on its own diagonal.
        {"identical three bases", {0, 1, 2}, {0, 1, 2}, 10, {0, 4, 8}, {36, 49, 36}},
        {"identical six bases", {0, 1, 2, 3, 0, 1}, {0, 1, 2, 3, 0, 1}, 10, {0, 4, 8, 12, 16, 20},
         {36, 52, 68, 67, 52, 36}},
        // After the first base nothing but an insertion is possible: certain, so 99.
        {"one-base reference", {0}, std::vector<uint8_t>(23, 0), 9, {}, {}},
        {"no reference", {}, {0, 1}, 10, {-7, -7}, {7, 7}},
    };
    for (const auto& row : cases) {
        const Alignment mine = ours(row.ref, row.query, nullptr, row.bw);
        // This row is picked by its name and leaves state and q empty, because its 23 bases are
        // checked in a loop. Renaming it would send it to the comparison with those empty vectors.
        if (row.name == "one-base reference") {
            EXPECT_EQ(mine.state[0], 0);
            for (size_t i = 1; i < row.query.size(); ++i) {
                EXPECT_EQ(mine.state[i], 1) << i;
                EXPECT_EQ(mine.q[i], 99) << i;
            }
            continue;
        }
        EXPECT_EQ(mine.state, row.state) << row.name;
        EXPECT_EQ(std::vector<int>(mine.q.begin(), mine.q.end()), row.q) << row.name;
    }
}

// Parses SAM records against a header of one 3,000-base sequence.
class Reads {
  public:
    Reads() {
        const char* text = "@SQ\tSN:chr1\tLN:3000\n";
        header_.reset(sam_hdr_parse(strlen(text), text));
    }
    // The caller owns the record. A line that fails to parse is reported with its text, but the
    // test goes on with whatever the record then holds.
    BamRecordPtr parse(const std::string& line) const {
        kstring_t ks = {0, 0, nullptr};
        kputs(line.c_str(), &ks);
        BamRecordPtr record(bam_init1());
        const int status = sam_parse1(&ks, header_.get(), record.get());
        free(ks.s);
        EXPECT_GE(status, 0) << line;
        return record;
    }

  private:
    SamHdrPtr header_;
};

const char kBases[] = "ACGT";

// A reference with two low-complexity stretches where placements are uncertain.
std::string test_reference(std::mt19937& rng) {
    std::string ref(3000, 'A');
    for (auto& base : ref) {
        base = kBases[rng() % 4];
    }
    for (int i = 1000; i < 1030; ++i) {
        ref[i] = "AC"[i % 2];
    }
    for (int i = 2000; i < 2020; ++i) {
        ref[i] = 'A';
    }
    return ref;
}

// A read sampled from ref with errors, mismatch clusters, insertions,
// deletions (now and then a long one), soft clips and N bases; a tenth of
// them start near either end of the sequence. Empty when it ran off the end.
std::string random_read(std::mt19937& rng, const std::string& ref) {
    const int L = static_cast<int>(ref.size());
    const int len = 30 + rng() % 121;
    const int where = rng() % 10;
    // For a length of 100 the second case starts between 2895 and 2994, so many such reads run off
    // the end and come back empty.
    int pos = where == 0 ? rng() % 20 : where == 1 ? L - len + static_cast<int>(rng() % len) - 5 : rng() % (L - len);
    pos = std::max(pos, 0);
    std::string seq, cigar;
    int x = pos;
    int remaining = len;
    const int left_clip = rng() % 6 == 0 ? 1 + rng() % 8 : 0;
    const int right_clip = rng() % 6 == 0 ? 1 + rng() % 8 : 0;
    if (left_clip) {
        for (int i = 0; i < left_clip; ++i) {
            seq += kBases[rng() % 4];
        }
        cigar += std::to_string(left_clip) + "S";
        remaining -= left_clip;
    }
    // The right clip is set aside now and its bases are added after the loop. At least 30 - 8 - 8
    // = 14 bases remain, so the loop runs at least once.
    remaining -= right_clip;
    while (remaining > 0) {
        int m = std::min(remaining, 5 + static_cast<int>(rng() % 60));
        if (x + m > L) {
            // A run cut here leaves bases over, so the next turn finds x at L and gives up the
            // read. With x 2990, m 20 and 30 remaining, m becomes 10, x becomes 3000 and the next
            // m is 0. Reads that are returned therefore lie wholly on the sequence.
            m = L - x;
            if (m <= 0) {
                return "";
            }
        }
        for (int i = 0; i < m; ++i) {
            seq += rng() % 50 == 0 ? kBases[rng() % 4] : ref[x + i];
        }
        if (rng() % 8 == 0 && m > 6) {
            // Starts at most at m - 5 within the run, so all three bases stay inside it; m > 6
            // keeps the divisor positive.
            const size_t at = seq.size() - m + rng() % (m - 4);
            for (size_t j = at; j < at + 3; ++j) {
                // Moves to the next letter of ACGT, which always changes the base. The lookup
                // needs seq to hold only these four letters, so the N bases are put in later.
                seq[j] = kBases[(strchr(kBases, seq[j]) - kBases + 1) % 4];
            }
        }
        cigar += std::to_string(m) + "M";
        x += m;
        remaining -= m;
        if (remaining <= 0) {
            break;
        }
        const int kind = rng() % 3;
        if (kind == 0 && remaining > 1) {
            // Keeps back at least one base, so that an insertion is always followed by another
            // aligned run.
            const int ins = std::min(1 + static_cast<int>(rng() % 4), remaining - 1);
            for (int i = 0; i < ins; ++i) {
                seq += kBases[rng() % 4];
            }
            cigar += std::to_string(ins) + "I";
            remaining -= ins;
        } else if (kind == 1) {
            const int del = 1 + rng() % (rng() % 5 == 0 ? 30 : 4);
            // The strict comparison leaves at least one reference base for the run after the
            // deletion.
            if (x + del < L) {
                cigar += std::to_string(del) + "D";
                x += del;
            }
        }
    }
    if (cigar.empty()) {
        return "";
    }
    for (int i = 0; i < right_clip; ++i) {
        seq += kBases[rng() % 4];
    }
    if (right_clip) {
        cigar += std::to_string(right_clip) + "S";
    }
    if (rng() % 30 == 0) {
        for (auto& base : seq) {
            if (rng() % 20 == 0) {
                base = 'N';
            }
        }
    }
    std::string qual;
    for (size_t i = 0; i < seq.size(); ++i) {
        // Gives qualities 2 to 40.
        qual += static_cast<char>(33 + 2 + rng() % 39);
    }
    return "r\t" + std::string(rng() % 2 ? "16" : "0") + "\tchr1\t" + std::to_string(pos + 1) + "\t60\t" + cigar +
           "\t*\t0\t0\t" + seq + "\t" + qual;
}

// The band the method picks for a read: 7, or the indel imbalance + 3.
int read_band(const bam1_t* b) {
    int64_t ref_span = 0, query_span = 0, pending_ref = 0, pending_query = 0;
    bool started = false;
    const uint32_t* cigar = bam_get_cigar(b);
    for (uint32_t k = 0; k < b->core.n_cigar; ++k) {
        const int op = bam_cigar_op(cigar[k]);
        const int64_t l = bam_cigar_oplen(cigar[k]);
        if (op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF) {
            ref_span += pending_ref + l;
            query_span += pending_query + l;
            pending_ref = pending_query = 0;
            started = true;
        } else if (op == BAM_CINS || op == BAM_CSOFT_CLIP) {
            pending_query += started ? l : 0;
        } else if (op == BAM_CDEL) {
            pending_ref += started ? l : 0;
        }
    }
    const int64_t gap = std::llabs(ref_span - query_span);
    return gap > 7 ? static_cast<int>(gap + 3) : 7;
}

TEST(BamProbRealn, AgreesWithHtslibOnRealisticReads) {
    std::mt19937 rng(77);
    const std::string ref = test_reference(rng);
    Reads reads;
    int compared = 0, lowered = 0, short_against_band = 0;
    for (int t = 0; t < 6000; ++t) {
        const std::string line = random_read(rng, ref);
        if (line.empty()) {
            continue;
        }
        BamRecordPtr mine = reads.parse(line);
        BamRecordPtr peer(bam_init1());
        // Both functions change the record in place, so each needs its own copy of the same
        // starting data.
        ASSERT_NE(bam_copy1(peer.get(), mine.get()), nullptr);
        // Now and then the reference ends inside the read's window.
        const int pos = static_cast<int>(mine->core.pos);
        // Ends the reference half a read length after the start, for example at 1050 for a read of
        // 100 bases at 1000.
        const int ref_len = rng() % 5 == 0 ? std::min(3000, pos + mine->core.l_qseq / 2) : 3000;
        const std::vector<uint8_t> before(bam_get_qual(mine.get()), bam_get_qual(mine.get()) + mine->core.l_qseq);
        // 3 combines htslib's BAQ_APPLY, which changes the qualities, with BAQ_EXTEND, which
        // selects the extended calculation.
        const int status = bam_prob_realn_core(mine.get(), ref.c_str(), ref_len, 3);
        const int peer_status = sam_prob_realn(peer.get(), ref.c_str(), ref_len, 3);
        // Compares the whole data block, tags included. The lengths are compared first, so memcmp
        // does not run past the shorter block.
        const bool same = status == peer_status && mine->l_data == peer->l_data &&
                          memcmp(mine->data, peer->data, mine->l_data) == 0;
        if (mine->core.l_qseq <= read_band(mine.get())) {
            ++short_against_band;  // where htslib's alignment drops a cell (see above)
            continue;
        }
        ++compared;
        EXPECT_TRUE(same) << line << " (reference length " << ref_len << ")";
        EXPECT_EQ(status, 0) << line;
        if (!std::equal(before.begin(), before.end(), bam_get_qual(mine.get()))) {
            ++lowered;
        }
    }
    // These bounds keep the test meaningful: enough reads compared, over a quarter of them really
    // changed, and few left out for being short.
    EXPECT_GT(compared, 5000);
    EXPECT_GT(lowered, compared / 4);
    EXPECT_LT(short_against_band, compared / 20);
}

std::string qualities_of(const bam1_t* b) {
    std::string text;
    for (int i = 0; i < b->core.l_qseq; ++i) {
        text += static_cast<char>(33 + bam_get_qual(b)[i]);
    }
    return text;
}

// Tells three cases apart: no tag, a string tag, and a tag of another type, for which bam_aux2Z
// gives null and the type letter is shown. ZQ:i:5 reads as type C because htslib stores a small
// positive integer as an unsigned byte.
std::string tag_text(const bam1_t* b, const char* tag) {
    uint8_t* field = bam_aux_get(b, tag);
    if (!field) {
        return "absent";
    }
    const char* text = bam_aux2Z(field);
    return text ? text : "type " + std::string(1, static_cast<char>(*field));
}

TEST(BamProbRealn, StoredValuesSplicedAndUnprocessedReads) {
    struct Case {
        std::string name;
        int flag;
        std::string cigar, seq, qual, tags;
        int status;
        std::string qual_after, zq_after, bq_after;
    };
    // Qualities "?" are 30; BQ "F" is 64 + 6, "@" is 64 + 0.
    const std::string seq = "ACGTACGTAC";
    // A stored BQ character lowers the quality by its value less 64: F takes 6 from 30, which
    // leaves 24, written 9. With quality 4 and z, which stands for 58, the result stops at 0,
    // written as an exclamation mark.
    const std::vector<Case> cases = {
        {"spliced read untouched", 0, "5M100N5M", seq, "??????????", "", -1, "??????????", "absent", "absent"},
        {"applied ZQ kept", 0, "10M", seq, "??????????", "ZQ:Z:FFFFFFFFFF", -3, "??????????", "FFFFFFFFFF",
         "absent"},
        {"ZQ of another type counts", 0, "10M", seq, "??????????", "ZQ:i:5", -3, "??????????", "type C", "absent"},
        {"BQ converted and renamed", 0, "10M", seq, "??????????", "BQ:Z:F@@@@@@@@@", 0, "9?????????",
         "F@@@@@@@@@", "absent"},
        {"BQ below the quality lowers to 0", 0, "10M", seq, "%?????????", "BQ:Z:z@@@@@@@@@", 0, "!?????????",
         "z@@@@@@@@@", "absent"},
        {"both: ZQ dropped, BQ converted", 0, "10M", seq, "??????????", "ZQ:Z:AAAAAAAAAA\tBQ:Z:@@F@@@@@@@", 0,
         "??9???????", "@@F@@@@@@@", "absent"},
        {"BQ shorter than the read", 0, "10M", seq, "??????????", "BQ:Z:FF", -1, "??????????", "absent", "FF"},
        {"unmapped", 4, "10M", seq, "??????????", "", -1, "??????????", "absent", "absent"},
        {"no qualities", 0, "10M", seq, "*", "", -1, "", "absent", "absent"},
        {"no aligned base", 0, "4S6I", seq, "??????????", "", -1, "??????????", "absent", "absent"},
    };
    std::mt19937 rng(5);
    const std::string ref = test_reference(rng);
    Reads reads;
    for (const auto& row : cases) {
        // Each row that expects status 0 carries a BQ tag, so seq does not have to resemble the
        // reference at this position.
        std::string line = "r\t" + std::to_string(row.flag) + "\tchr1\t101\t60\t" + row.cigar + "\t*\t0\t0\t" +
                           row.seq + "\t" + row.qual + (row.tags.empty() ? "" : "\t" + row.tags);
        BamRecordPtr b = reads.parse(line);
        EXPECT_EQ(bam_prob_realn_core(b.get(), ref.c_str(), 3000, 3), row.status) << row.name;
        // Without qualities htslib fills the field with 255, which has no printable form to
        // compare.
        if (row.qual != "*") {
            EXPECT_EQ(qualities_of(b.get()), row.qual_after) << row.name;
        }
        EXPECT_EQ(tag_text(b.get(), "ZQ"), row.zq_after) << row.name;
        EXPECT_EQ(tag_text(b.get(), "BQ"), row.bq_after) << row.name;
    }
}

TEST(BamProbRealn, CleanReadKeepsQualitiesWhileClustersAndIndelsAreLowered) {
    std::mt19937 rng(9);
    const std::string ref = test_reference(rng);
    Reads reads;
    const std::string clean = ref.substr(200, 60);
    // Three mismatches near the read's end: a shifted or clipped placement
    // explains them about as well, so the tail loses its confidence.
    std::string clustered = clean;
    for (int i = 55; i < 58; ++i) {
        // Replaces A by C and any other base by A, so each of the three positions is sure to
        // mismatch.
        clustered[i] = clustered[i] == 'A' ? 'C' : 'A';
    }
    // 30 + 2 + 28 bases, so this read has the same length as the others and fits the shared
    // quality string.
    const std::string inserted = ref.substr(200, 30) + "GT" + ref.substr(230, 28);
    const std::string quals(60, '?');  // 30 everywhere
    struct Case {
        std::string name, cigar, seq;
    };
    const std::vector<Case> cases = {
        {"clean", "60M", clean}, {"cluster", "60M", clustered}, {"insertion", "30M2I28M", inserted}};
    std::vector<std::string> after;
    for (const auto& row : cases) {
        BamRecordPtr b = reads.parse("r\t0\tchr1\t201\t60\t" + row.cigar + "\t*\t0\t0\t" + row.seq + "\t" + quals);
        ASSERT_EQ(bam_prob_realn_core(b.get(), ref.c_str(), 3000, 3), 0) << row.name;
        after.push_back(qualities_of(b.get()));
    }
    // Allows a loss of 2 at most, so each base has to keep at least 28 of its 30.
    for (char q : after[0]) {
        EXPECT_GE(q, '?' - 2) << after[0];
    }
    // Bases 50 to 54 are left unchecked, because the fall in confidence spreads some way ahead of
    // the cluster.
    for (int i = 0; i < 50; ++i) {
        EXPECT_GE(after[1][i], '?' - 2) << after[1];
    }
    for (int i = 55; i < 60; ++i) {
        EXPECT_LT(after[1][i], '.') << after[1];  // below the counting threshold of 13
    }
    // Bases 30 and 31 are the inserted ones; 29 and 32 are their aligned neighbours, whose
    // placement is less certain.
    EXPECT_LT(after[2][29], '?') << after[2];
    EXPECT_LT(after[2][32], '?') << after[2];
}

TEST(BamProbRealn, WindowPastTheSequenceEndIsCut) {
    std::mt19937 rng(11);
    const std::string ref = test_reference(rng);
    Reads reads;
    // The last 40 bases of a 3,000-base sequence, against a FASTA copy that
    // is 20 bases shorter: the window stops at the copy's end.
    const std::string line = "r\t0\tchr1\t2961\t60\t40M\t*\t0\t0\t" + ref.substr(2960) + "\t" + std::string(40, '?');
    BamRecordPtr mine = reads.parse(line);
    BamRecordPtr peer = reads.parse(line);
    // The read covers 2960 to 2999 counted from 0, so its second half has no reference base. That
    // must still succeed and not be refused.
    ASSERT_EQ(bam_prob_realn_core(mine.get(), ref.c_str(), 2980, 3), 0);
    ASSERT_EQ(sam_prob_realn(peer.get(), ref.c_str(), 2980, 3), 0);
    // htslib can serve as the yardstick here: 40 bases are well above the band of 7, so its
    // dropped cell plays no part.
    EXPECT_EQ(qualities_of(mine.get()), qualities_of(peer.get()));
    EXPECT_EQ(tag_text(mine.get(), "ZQ"), tag_text(peer.get(), "ZQ"));
}

}  // namespace
