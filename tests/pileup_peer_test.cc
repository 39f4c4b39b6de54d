/*
 * Checks the project's mpileup engine against the bcftools program on one generated data set.
 * make_fixture draws a reference and reads from a seeded generator, and the test writes them as an
 * indexed FASTA and BAM. bcftools then runs through the shell and the engine runs in this process
 * under matching settings; both results end up as maps from zero-based position to four per-strand
 * base counts. The maps are compared in both directions, so that neither side can drop a covered
 * column unnoticed. The bcftools command has to be on the PATH.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "utils/hts_handles.h"
#include "utils/pileup/mpileup.h"

using testing_support::TempDir;

namespace {

const int kLength = 3000;
const char kBases[] = "ACGT";

// A realistic small data set: single-end reads, proper pairs whose mates do
// not overlap, anomalous pairs, a few spliced reads; SNPs, a deletion and an
// insertion carried by about half the reads over them; sequencing errors,
// soft clips, low and high base qualities, mapping qualities 0 to 60 and 255.
struct Fixture {
    std::string reference;
    std::string sam;
};

Fixture make_fixture() {
    // The seed is fixed and the choices below all draw from this one generator, so adding or
    // removing a draw shifts the later reads and changes the data set.
    std::mt19937 rng(4242);
    Fixture fixture;
    std::string& ref = fixture.reference;
    ref.resize(kLength);
    for (auto& base : ref) {
        base = kBases[rng() % 4];
    }
    for (int i = 1200; i < 1224; ++i) {
        ref[i] = "CA"[i % 2];  // a repeat where placements are uncertain
    }
    const std::vector<int> snps = {150, 400, 401, 733, 1000, 1210, 1500, 1777, 2100, 2480, 2700};
    const int deletion = 900, insertion = 1900;  // 2 bases deleted, 3 inserted after the position

    std::string& sam = fixture.sam;
    sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:" + std::to_string(kLength) + "\n";
    int serial = 0;
    // Fills seq and cigar with a read of up to 100 bases, soft clip and insertion included, and
    // returns false when it is too short or has no match. The read may stop early at the end of
    // the reference.
    auto make_read = [&](int pos, bool carrier, std::string& seq, std::string& cigar) {
        // Walk the reference from pos, applying the variants the read carries.
        int x = pos;
        const int len = 100;
        const int left_clip = rng() % 10 == 0 ? 1 + rng() % 6 : 0;
        int matched = 0;
        seq.clear();
        cigar.clear();
        for (int i = 0; i < left_clip; ++i) {
            seq += kBases[rng() % 4];
        }
        if (left_clip) {
            cigar += std::to_string(left_clip) + "S";
        }
        auto flush = [&]() {
            if (matched) {
                cigar += std::to_string(matched) + "M";
                matched = 0;
            }
        };
        while (static_cast<int>(seq.size()) < len && x < kLength) {
            // Asking for a match first keeps the CIGAR from opening with a deletion, so a carrier
            // that starts at 900 simply reads the reference bases.
            if (carrier && x == deletion && matched > 0) {
                flush();
                cigar += "2D";
                x += 2;
                continue;
            }
            char base = ref[x];
            for (int snp : snps) {
                if (carrier && x == snp) {
                    // The shift of 1 to 3 places through ACGT never lands on the reference base:
                    // at 400, 400 % 3 = 1, so the shift is 2 and A becomes G.
                    base = kBases[(strchr(kBases, base) - kBases + 1 + snp % 3) % 4];
                }
            }
            if (rng() % 100 == 0) {
                base = rng() % 4 == 0 ? 'N' : kBases[rng() % 4];
            }
            seq += base;
            ++matched;
            ++x;
            // x has already moved on, hence x - 1. The length test leaves room for the three
            // inserted bases and at least one match after them, so the insertion is never the last
            // operation.
            if (carrier && x - 1 == insertion && static_cast<int>(seq.size()) + 3 < len) {
                flush();
                seq += "GTT";
                cigar += "3I";
            }
        }
        flush();
        if (seq.size() < 20 || cigar.find('M') == std::string::npos) {
            return false;
        }
        return cigar.back() == 'M';
    };
    auto qualities = [&](size_t n) {
        std::string qual;
        for (size_t i = 0; i < n; ++i) {
            // About one base in six gets quality 2 to 16 and the rest 20 to 40, so the cutoff of
            // 13 used by the test falls inside the low group.
            const int q = rng() % 6 == 0 ? 2 + rng() % 15 : 20 + rng() % 21;
            qual += static_cast<char>(33 + q);
        }
        return qual;
    };
    auto mapq = [&]() {
        const int r = rng() % 20;
        return r == 0 ? 0 : r == 1 ? 255 : r == 2 ? 5 : 60;
    };
    auto line = [&](const std::string& name, int flag, int pos, int mq, const std::string& cigar,
                    const std::string& seq, const std::string& mate) {
        // SAM positions are one-based, hence pos + 1; mate carries three columns at once: mate
        // reference, mate position and template length.
        sam += name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos + 1) + "\t" + std::to_string(mq) +
               "\t" + cigar + "\t" + mate + "\t" + seq + "\t" + qualities(seq.size()) + "\n";
    };

    std::string seq, cigar;
    for (int i = 0; i < 500; ++i) {
        const int pos = rng() % (kLength - 60);
        const bool carrier = rng() % 2;
        const int kind = rng() % 10;
        const std::string name = "q" + std::to_string(serial++);
        if (!make_read(pos, carrier, seq, cigar)) {
            continue;
        }
        if (kind < 5) {
            line(name, rng() % 2 ? 16 : 0, pos, mapq(), cigar, seq, "*\t0\t0");
        } else if (kind < 8) {
            // A proper pair whose second mate starts after the first one ends.
            const int mate_pos = pos + 250;
            std::string mate_seq, mate_cigar;
            // When the mate cannot be made the whole pair is dropped, so no proper-pair read is
            // left without its partner.
            if (mate_pos >= kLength - 60 || !make_read(mate_pos, carrier, mate_seq, mate_cigar)) {
                continue;
            }
            line(name, 99, pos, mapq(), cigar, seq, "=\t" + std::to_string(mate_pos + 1) + "\t350");
            line(name, 147, mate_pos, mapq(), mate_cigar, mate_seq, "=\t" + std::to_string(pos + 1) + "\t-350");
        } else if (kind == 8) {
            // Flag 65 is paired and first in pair without the proper-pair bit, the kind of read
            // that both sides must leave out of the counts.
            line(name, 65, pos, mapq(), cigar, seq, "=\t" + std::to_string(pos + 2001) + "\t0");
        } else {
            // A spliced read: never realigned, by either side.
            const std::string left = ref.substr(pos, 40);
            const int right_pos = pos + 40 + 150;
            if (right_pos + 40 > kLength) {
                continue;
            }
            line(name, 0, pos, 60, "40M150N40M", left + ref.substr(right_pos, 40), "*\t0\t0");
        }
    }
    return fixture;
}

struct Counts {
    std::vector<double> anno;
    unsigned depth;
};

class CountCollector {
  public:
    bool on_column(bcf_hdr_t*, int, int pos, const bcf_call_t& site, bcf1_t*) {
        counts[pos] = {std::vector<double>(site.anno, site.anno + 4), site.depth};
        return true;
    }
    std::map<int, Counts> counts;
};

// Reference-matching and other high-quality bases per strand, as bcftools
// reports them (the first four numbers of I16, which its caller turns into DP4).
std::map<int, std::vector<double>> bcftools_counts(const std::string& vcf_path) {
    std::map<int, std::vector<double>> counts;
    HtsFilePtr in(hts_open(vcf_path.c_str(), "r"));
    EXPECT_TRUE(in) << vcf_path;
    if (!in) {
        return counts;
    }
    BcfHdrPtr hdr(bcf_hdr_read(in.get()));
    BcfRecordPtr rec(bcf_init());
    float* values = nullptr;
    int n_values = 0;
    while (bcf_read(in.get(), hdr.get(), rec.get()) == 0) {
        // htslib allocates values on the first call and reuses or grows it later, so it is freed
        // once after the loop. A record without I16 gives a negative result and leaves no entry.
        if (bcf_get_info_float(hdr.get(), rec.get(), "I16", &values, &n_values) >= 4) {
            counts[static_cast<int>(rec->pos)] = {values[0], values[1], values[2], values[3]};
        }
    }
    free(values);
    return counts;
}

TEST(PileupPeer, CountsPerStrandMatchBcftoolsMpileup) {
    TempDir dir;
    const Fixture fixture = make_fixture();
    const std::string fasta = dir.file("ref.fa");
    const std::string bam = dir.file("reads.bam");
    testing_support::make_indexed_fasta({{"chr1", fixture.reference}}, fasta);
    testing_support::make_indexed_bam(fixture.sam, bam);

    // The engine's settings: base quality 13, depth 250, BAQ on everywhere,
    // anomalous pairs dropped, no flag filter beyond unmapped, no indels.
    const std::string vcf = dir.file("peer.vcf");
    const std::string command = "bcftools mpileup -f '" + fasta + "' -Q 13 -d 250 -D -I --ns UNMAP -Ov -o '" + vcf +
                                "' '" + bam + "' 2>/dev/null";
    ASSERT_EQ(system(command.c_str()), 0) << command;
    const auto peer = bcftools_counts(vcf);
    // An almost empty result from bcftools would make the comparison below meaningless, so the
    // test stops here.
    ASSERT_GT(peer.size(), 2000u);

    FaidxPtr fai(fai_load(fasta.c_str()));
    mplp_conf_t conf;
    conf.flag = MPLP_CALL_SITES | MPLP_NO_ORPHAN | MPLP_REALN;
    conf.min_baseQ = 13;
    conf.max_depth = 250;
    conf.fai = fai.get();
    conf.fai_fname = fasta.c_str();
    mpileup_conf_misc set;
    mmc_init1(set, bam);
    mpileup_init1(bam.c_str(), &conf, set);
    CountCollector collector;
    set_mpileup_conf_region(conf, "chr1:1-" + std::to_string(kLength));
    testing::internal::CaptureStderr();
    mpileup_run(&conf, &CountCollector::on_column, collector, set);
    testing::internal::GetCapturedStderr();
    release_mpileup_conf_region(conf);

    int compared = 0, with_other_bases = 0;
    for (const auto& column : collector.counts) {
        const auto found = peer.find(column.first);
        const std::vector<double>& ours = column.second.anno;
        if (found == peer.end()) {
            // bcftools writes no record where no base passed.
            EXPECT_EQ(column.second.depth, 0u) << "position " << column.first + 1;
            continue;
        }
        ++compared;
        EXPECT_EQ(ours, found->second) << "position " << column.first + 1;
        with_other_bases += ours[2] + ours[3] > 0;
    }
    // The loop above sees just the columns the engine reported; this one finds positions that
    // bcftools has and the engine missed.
    for (const auto& record : peer) {
        EXPECT_TRUE(collector.counts.count(record.first)) << "position " << record.first + 1;
    }
    EXPECT_GT(compared, 2000);
    // Makes sure the variants and sequencing errors were really counted, as a match on reference
    // bases alone would prove little.
    EXPECT_GT(with_other_bases, 100);
}

}  // namespace
