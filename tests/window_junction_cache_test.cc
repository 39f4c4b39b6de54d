/*
 * Compares WindowJunctionCache with plain region queries at two levels. The first test loads
 * fixture windows into the cache and sets its junctions and messages against those of a new
 * JunctionsExtractor run on the same region. The second runs the whole CisSpliceEffectsIdentifier
 * with the cache off and on and compares messages and output files. Both read a BAM made from
 * fixture_sam, whose reads come from a seeded generator; the second adds reads placed near the
 * edges of its fixed windows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cis-splice-effects/cis_splice_effects_identifier.h"
#include "cis-splice-effects/window_junction_cache.h"
#include "junctions/junctions_extractor.h"
#include "test_support.h"

namespace {

// A small linear congruential generator, so that the fixture is the same on
// every machine.
class Lcg {
  public:
    explicit Lcg(uint32_t seed) : state_(seed) {}
    // Unsigned overflow wraps modulo 2^32, which serves as the generator's modulus. The low bits
    // of such a generator repeat in short cycles, so the lowest 8 are dropped before the remainder
    // is taken. n must not be 0. Each call moves the state, so adding or removing a draw changes
    // the reads generated after it.
    uint32_t below(uint32_t n) {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % n;
    }

  private:
    uint32_t state_;
};

// Reads around a few loci of two contigs: spliced with one or two introns of
// lengths from below the minimum to far above the read, anchors from 1 base,
// deletions, insertions, clips, padding (a walk message), mismatches, either
// strand or none, pairs equal in all but the strand and reads of one intron
// on two strands with different anchors.
std::string fixture_sam() {
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:400000\n@SQ\tSN:chr2\tLN:400000\n";
    // Start positions spread from 3000 below a locus to 2999 above it. The ranges of 40000 and
    // 41500 therefore overlap, 37000-42999 with 38500-44499, while the other loci stay apart.
    const int loci[] = {3000, 40000, 41500, 150000, 320000};
    // Up to 2 is added to each length, so the first two entries cover 69 to 72 in single-base
    // steps.
    const int introns[] = {69, 70, 150, 900, 3000, 20000, 90000};
    const char* strands[] = {"\tXS:A:+", "\tXS:A:-", ""};
    Lcg rng(7);
    for (int n = 0; n < 2400; ++n) {
        const std::string chrom = n % 3 == 0 ? "chr2" : "chr1";
        const int pos = loci[rng.below(5)] + static_cast<int>(rng.below(6000)) - 3000;
        const int left = 1 + rng.below(50), right = 1 + rng.below(50);
        const int intron = introns[rng.below(7)] + static_cast<int>(rng.below(3));
        std::string cigar;
        // Draws 4 to 7 reach the default, so about half of the reads are plain one-intron
        // alignments. Case 0 has no intron; case 2 has two, separated by 20 aligned bases.
        switch (rng.below(8)) {
            case 0: cigar = std::to_string(left) + "M"; break;
            case 1: cigar = "5S" + std::to_string(left) + "M2D10M" + std::to_string(intron) + "N" +
                            std::to_string(right) + "M"; break;
            case 2: cigar = std::to_string(left) + "M" + std::to_string(intron) + "N20M150N" +
                            std::to_string(right) + "M3I4M"; break;
            case 3: cigar = "3H" + std::to_string(left) + "M1P" + std::to_string(intron) + "N" +
                            std::to_string(right) + "=2X5M"; break;
            default: cigar = std::to_string(left) + "M" + std::to_string(intron) + "N" + std::to_string(right) + "M";
        }
        // The strand tag and line end are left off so that the same record can be written again
        // with another tag. SEQ is *, so the CIGAR has no sequence length to agree with.
        const std::string line = "r" + std::to_string(n) + "\t0\t" + chrom + "\t" + std::to_string(pos) + "\t60\t" +
                                 cigar + "\t*\t0\t0\t*\t*";
        sam += line + strands[rng.below(3)] + "\n";
        if (rng.below(10) == 0) {
            sam += line + "\tXS:A:-\n" + line + "\n";
        } else if (rng.below(10) == 0 && cigar.find("N") != std::string::npos) {
            // The same intron from a read one base to the left, on no strand.
            sam += "s" + std::to_string(n) + "\t0\t" + chrom + "\t" + std::to_string(pos - 1) + "\t60\t1M" + cigar +
                   "\t*\t0\t0\t*\t*\n";
        }
    }
    // Flag 4 marks the read unmapped, yet it carries a position, so a query over chr1:41000 can
    // meet a record without a CIGAR.
    sam += "u1\t4\tchr1\t41000\t0\t*\t*\t0\t0\t*\t*\n";
    return sam;
}

struct Window {
    std::string chrom;
    int start, end;  // as the command writes a window: chrom:start-end
};

// Increasing, overlapping, nested, touching and far-apart windows, windows
// reaching back, and contig changes back and forth.
std::vector<Window> fixture_windows() {
    std::vector<Window> windows = {{"chr1", 0, 10}, {"chr1", 1, 2500}, {"chr1", 1000, 4000}, {"chr1", 2000, 2100},
                                   {"chr1", 2000, 9000}, {"chr1", 8999, 9500}, {"chr1", 20000, 30000},
                                   {"chr1", 37000, 44000}, {"chr1", 39000, 39001}, {"chr1", 40000, 42000},
                                   {"chr1", 10000, 41000}, {"chr1", 41000, 160000}, {"chr2", 500, 45000},
                                   {"chr2", 140000, 151000}, {"chr1", 149000, 152000}, {"chr1", 149500, 150500},
                                   {"chr1", 318000, 330000}, {"chr1", 329000, 399999}, {"chr1", 390000, 400000},
                                   {"chr1", 3000, 3500}, {"chr2", 300000, 400000}};
    // Starts 731 apart and a span of 1001 make neighbours overlap by about 270 bases. In the next
    // loop, 1300 against 10001 puts a base in up to eight windows.
    for (int start = 36000; start < 46000; start += 731) {
        windows.push_back({"chr1", start, start + 1001});
    }
    for (int start = 144000; start < 156000; start += 1300) {
        windows.push_back({"chr2", start, start + 10001});
    }
    return windows;
}

using Entry = std::tuple<std::string, CHRPOS, CHRPOS, std::string, std::string, uint32_t, std::string, CHRPOS,
                         CHRPOS, bool, bool>;

// Flattening a junction into a tuple brings the ordering and the equality that the sorted
// comparison needs.
Entry entry_of(const Junction& j) {
    return Entry{j.chrom, j.start, j.end, j.strand, j.name, j.read_count, j.score, j.thick_start,
                 j.thick_end, j.has_left_min_anchor, j.has_right_min_anchor};
}

// Pads to eight digits, so 12 becomes JUNC00000012. Names are part of the comparison, so the
// cache's numbering has to agree with the extractor's.
std::string name_of(size_t number) {
    char name[32];
    snprintf(name, sizeof(name), "JUNC%08zu", number);
    return name;
}

// Tuning values for the cache. The expectations are the same for each row, so these values must
// not change what a served window holds.
struct Settings {
    hts_pos_t reach, range_length;
    uint64_t seek_distance;
};

// Every window the cache serves holds exactly the table a fresh extractor
// builds from the window's region query (names, counts, strands, anchors and
// walk messages included); a window starting at or after every earlier start
// of its contig is always served.
TEST(WindowJunctionCache, ServesWhatTheRegionQueryReturns) {
    testing_support::TempDir dir;
    const std::string bam = dir.file("rna.bam");
    testing_support::make_indexed_bam(fixture_sam(), bam);
    const std::vector<Settings> settings = {
        {0, WindowJunctionCache::kRangeLength, WindowJunctionCache::kSeekDistance},
        {0, 1000, 0},
        {5000, 700, 1 << 16},
        {1 << 21, 3000, 0},
    };
    for (const auto& setting : settings) {
        SCOPED_TRACE("reach " + std::to_string(setting.reach) + ", range " + std::to_string(setting.range_length) +
                     ", seek " + std::to_string(setting.seek_distance));
        // Separate handles keep the extractor's region queries from moving the file position that
        // the cache reads from.
        IndexedAlignments alignments = IndexedAlignments::open(bam);
        IndexedAlignments queried = IndexedAlignments::open(bam);
        WindowJunctionCache cache(alignments, bam, setting.reach, setting.range_length, setting.seek_distance);
        std::string previous_chrom;
        // Highest start so far in the current visit to a contig. -1 lets the first window count as
        // in order, and a contig change resets it.
        hts_pos_t latest_beg = -1;
        size_t served = 0, junctions = 0;
        for (const auto& window : fixture_windows()) {
            const std::string region =
                window.chrom + ":" + std::to_string(window.start) + "-" + std::to_string(window.end);
            int tid = -1;
            hts_pos_t beg = 0, end = 0;
            // Turns the 1-based inclusive text into a contig index and a 0-based half-open range:
            // chr1:1000-4000 gives 999 and 4000. The extractor receives the same text, so both
            // sides work on one range.
            ASSERT_NE(sam_parse_region(alignments.header.get(), region.c_str(), &tid, &beg, &end, 0), nullptr);
            if (window.chrom != previous_chrom) {
                latest_beg = -1;
            }
            previous_chrom = window.chrom;
            const bool in_order = beg >= latest_beg;
            latest_beg = std::max(latest_beg, beg);
            // A refusal is accepted just for a window that starts before an earlier one, and
            // leaves nothing to compare. A window that is out of order but served still goes
            // through the full comparison.
            if (!cache.load_window(tid, beg, end)) {
                EXPECT_FALSE(in_order) << region;
                continue;
            }
            ++served;
            std::vector<Entry> got;
            for (uint32_t key : cache.window_keys()) {
                got.push_back(entry_of(cache.junction(key, name_of(cache.name_number(key)))));
            }
            std::ostringstream messages;
            cache.write_messages(messages);

            JunctionsExtractor extractor(bam, region);
            // The extractor reports on stderr, whereas the cache writes to a given stream.
            // googletest allows one capture at a time, so this one must be collected before the
            // next begins.
            testing::internal::CaptureStderr();
            extractor.identify_junctions_from_BAM(queried);
            EXPECT_EQ(messages.str(), testing::internal::GetCapturedStderr()) << region;
            std::vector<Entry> want;
            for (const auto& junction : extractor.get_all_junctions()) {
                want.push_back(entry_of(junction));
            }
            // Sorting takes the order of junctions out of the comparison; the names inside the
            // tuples still tie each number to its junction.
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want) << region;
            junctions += want.size();
        }
        // Of the 45 windows, two start before an earlier one in the same visit: 10000 after 40000
        // and 3000 after 390000. These two bounds keep the test from passing on refusals or empty
        // tables.
        EXPECT_GE(served, fixture_windows().size() - 4);
        EXPECT_GT(junctions, 1000u);
    }
}

// Writes one GTF exon line per pair and derives the names from one id: "3" gives G3, T3 and GENE3.
// Callers list exons ascending, for "-" as well.
std::string transcript(const std::string& chrom, const std::string& id, char strand,
                       const std::vector<std::pair<int, int>>& exons) {
    std::string text;
    for (const auto& exon : exons) {
        text += chrom + "\tt\texon\t" + std::to_string(exon.first) + "\t" + std::to_string(exon.second) + "\t.\t" +
                strand + "\t.\tgene_id \"G" + id + "\"; transcript_id \"T" + id + "\"; gene_name \"GENE" + id + "\";\n";
    }
    return text;
}

// Both ways of collecting the junctions give the same table, BED12 file,
// annotated variants and messages: with exon windows that reach back over a
// long transcript, fixed windows that overlap, variants out of order and
// repeated, contigs visited twice and one the alignments lack.
TEST(WindowJunctionCache, IdentifierOutputsDoNotDependOnTheCache) {
    testing_support::TempDir dir;
    const std::string bam = dir.file("rna.bam"), ref = dir.file("ref.fa"), gtf = dir.file("genes.gtf"),
                      vcf = dir.file("variants.vcf");
    const std::vector<std::pair<std::string, int>> variants = {
        {"chr1", 2100}, {"chr1", 2101}, {"chr1", 2949}, {"chr1", 3050}, {"chr1", 3899}, {"chr1", 3900},
        {"chr1", 8999}, {"chr1", 10100}, {"chr1", 39100}, {"chr1", 40000}, {"chr1", 40001}, {"chr1", 40001},
        {"chr1", 40999}, {"chr1", 41050}, {"chr1", 41399}, {"chr1", 41600}, {"chr1", 42999}, {"chr1", 149100},
        {"chr1", 3051}, {"chr1", 150000}, {"chr1", 150100}, {"chr1", 159999}, {"chr3", 200}, {"chr2", 1100},
        {"chr2", 2999}, {"chr2", 40100}, {"chr2", 41499}, {"chr2", 41600}, {"chr2", 149999}, {"chr1", 150999},
        {"chr1", 39999}, {"chr3", 300}};
    // Reads that end on the first base of a fixed window or start on its
    // last one, and those one base further out; padding makes each one's
    // presence show in the messages.
    std::string edges;
    for (const auto& variant : variants) {
        // These widths match the nonzero -w values used below and must change with them. For a
        // variant at 2100 and a width of 300, last is 2400, so two reads start at 2400 and 2401.
        for (int w : {300, 5000}) {
            const int first = std::max(variant.second - 1 - w, 0), last = variant.second + w;
            for (int pos : {first - 120, first - 121, last, last + 1}) {
                // The alignment header has no chr3, so a read there would name an unknown contig.
                // Near a contig's start the position can fall to zero or below: for chr2:1100 and
                // 5000, first is clamped to 0 and first - 120 is negative.
                if (variant.first != "chr3" && pos > 0) {
                    edges += "e\t0\t" + variant.first + "\t" + std::to_string(pos) +
                             "\t60\t5M1P5M100N10M\t*\t0\t0\t*\t*\n";
                }
            }
        }
    }
    testing_support::make_indexed_bam(fixture_sam() + edges, bam);
    std::string bases(400000, 'C');
    // Every seventh base cycles through A, C, G and T (index 0 is A, 7 is C, 14 is G, 21 is T), so
    // the sequence around a junction depends on where it lies.
    for (size_t i = 0; i < bases.size(); i += 7) {
        bases[i] = "ACGT"[(i / 7) % 4];
    }
    testing_support::make_indexed_fasta({{"chr1", bases}, {"chr2", bases}, {"chr3", bases.substr(0, 1000)}}, ref);
    // Transcript 3 makes exon windows reach back. Variants at 40999 and 41050 touch its middle
    // exon, whose window is 10000 to 160100, while 40001 just before them belongs to transcript 2
    // with a window from 39000.
    testing_support::write_file(
        gtf, transcript("chr1", "1", '+', {{2000, 2100}, {2950, 3050}, {3900, 4000}, {9000, 9100}}) +
                 transcript("chr1", "2", '-', {{39000, 39100}, {40000, 40100}, {41400, 41600}, {43000, 43100}}) +
                 transcript("chr1", "3", '+', {{10000, 10100}, {41000, 41050}, {160000, 160100}}) +
                 transcript("chr1", "4", '+', {{149000, 149100}, {150000, 150100}, {151000, 151100}}) +
                 transcript("chr2", "5", '+', {{1000, 1100}, {3000, 3100}, {40000, 40100}, {41500, 41600},
                                                {150000, 150100}}) +
                 transcript("chr3", "6", '+', {{100, 200}, {300, 400}}));
    std::string vcf_text = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=400000>\n##contig=<ID=chr2,length=400000>\n"
                           "##contig=<ID=chr3,length=1000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (const auto& variant : variants) {
        vcf_text += variant.first + "\t" + std::to_string(variant.second) + "\t.\tC\tA\t.\t.\t.\n";
    }
    testing_support::write_file(vcf, vcf_text);
    for (const std::string window : {"0", "300", "5000"}) {
        std::vector<std::string> outputs[2];
        // Both runs use the same paths, so a path in a message cannot make them differ. Each run's
        // files must be read before the next run overwrites them.
        for (int cached = 0; cached < 2; ++cached) {
            const std::string table = dir.file("table.tsv"), bed = dir.file("out.bed"),
                              annotated = dir.file("annotated.vcf");
            std::vector<std::string> args = {"identify", "-w", window, "-o", table, "-j", bed, "-v", annotated,
                                             vcf, bam, ref, gtf};
            // The pointers refer to the strings in args, so args must stay alive and unchanged
            // until parsing and identification are done.
            std::vector<char*> argv;
            for (auto& arg : args) {
                argv.push_back(&arg[0]);
            }
            CisSpliceEffectsIdentifier identifier;
            identifier.set_window_cache(cached == 1);
            testing::internal::CaptureStderr();
            identifier.parse_options(static_cast<int>(argv.size()), argv.data());
            identifier.identify();
            // Index 0 holds the messages, 1 the table, 2 the BED file and 3 the annotated
            // variants; the checks below rely on this order.
            outputs[cached] = {testing::internal::GetCapturedStderr(), testing_support::read_file(table),
                               testing_support::read_file(bed), testing_support::read_file(annotated)};
        }
        EXPECT_EQ(outputs[0], outputs[1]) << "-w " << window;
        // Two empty results would also be equal, so the table must have more than 100 lines.
        EXPECT_GT(std::count(outputs[0][1].begin(), outputs[0][1].end(), '\n'), 100) << "-w " << window;
        // chr3 is in the FASTA, GTF and VCF but not in the alignments. The expected text runs on
        // to the next variant, on chr2, which shows that the run continues after the skipped
        // contig. Looking at the run without the cache is enough, as both runs are compared above.
        EXPECT_NE(outputs[0][0].find("\nWarning: contig chr3 is not in the alignments " + bam +
                                     "; skipping its variants.\n\n\nVariant chr2"),
                  std::string::npos);
    }
}

}  // namespace
