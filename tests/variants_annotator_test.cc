/*
 * Checks how VariantsAnnotator classifies a variant against a transcript's exons, calling it
 * directly and without the command line. exons_on() builds the exon list in strand order, and
 * expect_classes() runs a table of positions through get_variant_overlaps_spliceregion, comparing
 * class, distance and the window from cis_effect_start to cis_effect_end. That method adds to the
 * window already in the variant, so the tables use a new variant per case, while one test passes
 * the same variant through two transcripts. The last test reads a GTF and a VCF and compares a
 * reused variant with a fresh one.
 */
#include <gtest/gtest.h>

#include <climits>

#include "test_support.h"
#include "variants/variants_annotator.h"

namespace {

// Exons together with the strand that decides their order; the two must agree when passed to the
// annotator.
struct StrandedExons {
    std::string strand;
    std::vector<Exon> exons;
};

// Takes the spans in ascending order for either strand and does the reversal itself. For "-",
// {100,200},{300,400} is stored as 300-400, then 100-200. The spans are taken by value, so
// reversing them leaves the caller's list as it was.
StrandedExons exons_on(const std::string& strand, std::vector<std::pair<CHRPOS, CHRPOS>> spans) {
    // Stored the way the transcript model orders them: ascending on "+", descending on "-".
    if (strand == "-") {
        std::reverse(spans.begin(), spans.end());
    }
    StrandedExons transcript{strand, {}};
    for (const auto& span : spans) {
        transcript.exons.push_back({span.first, span.second});
    }
    return transcript;
}

struct ClassCase {
    CHRPOS position;  // 1-based
    std::string annotation;
    // Held as text because it is compared with the variant's score, a string; "-1" goes with
    // non_splice_region.
    std::string distance;
    CHRPOS window_start;
    CHRPOS window_end;
};

// The start of a window nothing has touched, paired with an end of 0. Windows grow by taking the
// smaller start and the larger end, so the first real exon replaces both values.
const CHRPOS kNoStart = UINT32_MAX;

void expect_classes(VariantsAnnotator& annotator, const StrandedExons& transcript,
                    const std::vector<ClassCase>& cases, const std::string& label) {
    for (const auto& row : cases) {
        // The constructor takes a 0-based start and an exclusive end, so position 200 becomes 199,
        // 200. A new variant per row keeps the window of one case out of the next.
        AnnotatedVariant variant("chr1", row.position - 1, row.position);
        annotator.get_variant_overlaps_spliceregion(transcript.exons, transcript.strand, variant);
        EXPECT_EQ(variant.annotation, row.annotation) << label << " V=" << row.position;
        EXPECT_EQ(variant.score, row.distance) << label << " V=" << row.position;
        EXPECT_EQ(variant.cis_effect_start, row.window_start) << label << " V=" << row.position;
        EXPECT_EQ(variant.cis_effect_end, row.window_end) << label << " V=" << row.position;
    }
}

// The window runs from the start of the exon before the matched one to the end of the exon after
// it, as far as these exist. 200 matches the first exon, giving 100 to 400; 298 matches the
// second, giving 100 to 600. The limits are inclusive: 197 is 3 bases from 200 and matches, 196 is
// 4 away and does not; 202 matches and 203 does not. The outer ends 100 and 600 border no intron,
// so nothing near them counts.
const std::vector<ClassCase> kDefaultCases = {
    {200, "splicing_exonic", "0", 100, 400},  {197, "splicing_exonic", "3", 100, 400},
    {300, "splicing_exonic", "0", 100, 600},  {397, "splicing_exonic", "3", 100, 600},
    {196, "non_splice_region", "-1", kNoStart, 0},
    {201, "splicing_intronic", "1", 100, 400}, {202, "splicing_intronic", "2", 100, 400},
    {298, "splicing_intronic", "2", 100, 600}, {299, "splicing_intronic", "1", 100, 600},
    {203, "non_splice_region", "-1", kNoStart, 0},
    {100, "non_splice_region", "-1", kNoStart, 0}, {102, "non_splice_region", "-1", kNoStart, 0},
    {600, "non_splice_region", "-1", kNoStart, 0}, {99, "non_splice_region", "-1", kNoStart, 0},
    {601, "non_splice_region", "-1", kNoStart, 0},
};

// One table serves both strands, because for these exons neither class, distance nor window
// depends on the direction of reading.
TEST(VariantClassification, ThreeExonTranscriptOnBothStrands) {
    VariantsAnnotator annotator;
    for (const std::string strand : {"+", "-"}) {
        expect_classes(annotator, exons_on(strand, {{100, 200}, {300, 400}, {500, 600}}), kDefaultCases,
                       strand);
    }
}

// The third and fourth constructor arguments turn on exonic and intronic mode. A mode replaces the
// class on its own side of the exon boundary and leaves the window untouched, even for 201 at
// distance 1 in intronic mode. The other side keeps the default rules: in exonic mode 201 is still
// splicing_intronic, with the window 100 to 400.
TEST(VariantClassification, ExonicAndIntronicModesLeaveTheWindowAlone) {
    VariantsAnnotator exonic("NA", GtfParser(), true, false);
    VariantsAnnotator intronic("NA", GtfParser(), false, true);
    const auto exons = exons_on("+", {{100, 200}, {300, 400}, {500, 600}});
    expect_classes(exonic, exons,
                   {{150, "exonic", "50", kNoStart, 0}, {100, "exonic", "0", kNoStart, 0},
                    {201, "splicing_intronic", "1", 100, 400}, {250, "non_splice_region", "-1", kNoStart, 0}},
                   "exonic mode");
    expect_classes(intronic, exons,
                   {{250, "intronic", "50", kNoStart, 0}, {201, "intronic", "1", kNoStart, 0},
                    {200, "splicing_exonic", "0", 100, 400}, {150, "non_splice_region", "-1", kNoStart, 0}},
                   "intronic mode");
}

// The intron covers 201 to 203, so 202 is 2 bases from both exons and either could match. The
// upstream exon in reading direction decides: on "+" it is 100-200, whose next exon ends at 300;
// on "-" it is 204-300, whose neighbours stretch the window to 500.
TEST(VariantClassification, ShortIntronWindowFollowsTheUpstreamExon) {
    VariantsAnnotator annotator;
    const std::vector<std::pair<CHRPOS, CHRPOS>> spans = {{100, 200}, {204, 300}, {400, 500}};
    expect_classes(annotator, exons_on("+", spans), {{202, "splicing_intronic", "2", 100, 300}}, "+");
    expect_classes(annotator, exons_on("-", spans), {{202, "splicing_intronic", "2", 100, 500}}, "-");
}

// A variant whose reference allele spans several bases lies wherever any of
// them lies: the nearest matching base gives class and distance, and every
// matching base widens the window.
TEST(VariantClassification, ReferenceAlleleSpanningSeveralBases) {
    struct Row {
        std::string name;
        std::string strand;
        std::vector<std::pair<CHRPOS, CHRPOS>> exons;
        CHRPOS first;  // 1-based
        CHRPOS length;
        std::string annotation;
        std::string distance;
        CHRPOS window_start;
        CHRPOS window_end;
    };
    const std::vector<std::pair<CHRPOS, CHRPOS>> three = {{100, 200}, {300, 400}, {500, 600}};
    const std::vector<std::pair<CHRPOS, CHRPOS>> short_intron = {{100, 200}, {204, 300}, {400, 500}};
    // The covered bases run from first to first+length-1. Over a whole intron, 195 to 305 touches
    // the ends at 200 and 300, and their windows 100-400 and 100-600 join to 100-600. In the short
    // intron, 201 to 203 lies one base from each exon, so both windows count and the strand no
    // longer matters. Alleles over the outer ends 100 or 600 alone match nothing.
    const std::vector<Row> rows = {
        {"deletion over an exon end", "+", three, 190, 20, "splicing_exonic", "0", 100, 400},
        {"deletion over an exon end, minus", "-", three, 190, 20, "splicing_exonic", "0", 100, 400},
        {"ends four bases before the exon end", "+", three, 185, 12, "non_splice_region", "-1", kNoStart, 0},
        {"inside the intron, away from both exons", "+", three, 203, 95, "non_splice_region", "-1", kNoStart, 0},
        {"reaches the acceptor side of the intron", "+", three, 203, 96, "splicing_intronic", "2", 100, 600},
        {"over a whole intron", "+", three, 195, 111, "splicing_exonic", "0", 100, 600},
        {"over a whole exon", "+", three, 250, 201, "splicing_exonic", "0", 100, 600},
        {"from before the transcript into its first exon", "+", three, 90, 12, "non_splice_region", "-1", kNoStart, 0},
        {"from its last exon past the transcript", "+", three, 595, 16, "non_splice_region", "-1", kNoStart, 0},
        {"a short intron near both exons", "+", short_intron, 201, 3, "splicing_intronic", "1", 100, 500},
        {"a short intron near both exons, minus", "-", short_intron, 201, 3, "splicing_intronic", "1", 100, 500},
        {"one base is classified by its position", "+", three, 201, 1, "splicing_intronic", "1", 100, 400},
    };
    VariantsAnnotator annotator;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const StrandedExons transcript = exons_on(row.strand, row.exons);
        AnnotatedVariant variant("chr1", row.first - 1, row.first);
        // Start and end still describe the first base alone; the further bases come in through
        // reference_length.
        variant.reference_length = row.length;
        annotator.get_variant_overlaps_spliceregion(transcript.exons, transcript.strand, variant);
        EXPECT_EQ(variant.annotation, row.annotation);
        EXPECT_EQ(variant.score, row.distance);
        EXPECT_EQ(variant.cis_effect_start, row.window_start);
        EXPECT_EQ(variant.cis_effect_end, row.window_end);
    }
    VariantsAnnotator exonic("NA", GtfParser(), true, false);
    AnnotatedVariant variant("chr1", 149, 150);
    // Covers 150 to 160. The base nearest to an exon end is 160, 40 short of 200, so the distance
    // is 40 and not the 50 of the first base.
    variant.reference_length = 11;
    exonic.get_variant_overlaps_spliceregion(exons_on("+", three).exons, "+", variant);
    EXPECT_EQ(variant.annotation, "exonic");
    EXPECT_EQ(variant.score, "40");
}

// With no neighbouring exon there is no splice site, so 101 matches nothing by default. Exonic
// mode still reports it, one base from the exon start at 100, but sets no window.
TEST(VariantClassification, SingleExonHasNoSpliceSite) {
    VariantsAnnotator annotator;
    VariantsAnnotator exonic("NA", GtfParser(), true, false);
    const auto exons = exons_on("+", {{100, 200}});
    expect_classes(annotator, exons, {{101, "non_splice_region", "-1", kNoStart, 0}}, "default");
    expect_classes(exonic, exons, {{101, "exonic", "1", kNoStart, 0}}, "exonic mode");
}

// The first transcript gives the window 100 to 400 and the second 50 to 260. Kept in one variant
// they join to 50 to 400, the smallest start and the largest end.
TEST(VariantClassification, WindowsAccumulateAcrossTranscripts) {
    VariantsAnnotator annotator;
    AnnotatedVariant variant("chr1", 199, 200);
    for (const auto& transcript : {exons_on("+", {{100, 200}, {300, 400}}), exons_on("+", {{50, 200}, {250, 260}, {700, 800}})}) {
        annotator.get_variant_overlaps_spliceregion(transcript.exons, transcript.strand, variant);
    }
    EXPECT_EQ(variant.cis_effect_start, 50u);
    EXPECT_EQ(variant.cis_effect_end, 400u);
}

// Classifying record after record into one variant must leave nothing of
// the previous record behind: every field as a fresh classification gives.
TEST(VariantClassification, ReusedVariantMatchesAFreshOneRecordByRecord) {
    testing_support::TempDir dir;
    const std::string gtf = dir.file("genes.gtf"), vcf = dir.file("variants.vcf");
    std::string annotation;
    const std::vector<std::tuple<std::string, std::string, std::string, int, int>> exons = {
        {"chr1", "T1", "G1", 100, 200}, {"chr1", "T1", "G1", 300, 400}, {"chr1", "T2", "G1", 50, 200},
        {"chr1", "T2", "G1", 500, 600}, {"chr1", "T3", "G3", 150, 200}, {"chr1", "T3", "G3", 290, 310},
        {"chr2", "T4", "G2", 100, 200}, {"chr2", "T4", "G2", 300, 400}};
    for (const auto& [chrom, transcript, gene, start, end] : exons) {
        annotation += chrom + "\tt\texon\t" + std::to_string(start) + "\t" + std::to_string(end) +
                      "\t.\t+\t.\tgene_id \"" + gene + "\"; transcript_id \"" + transcript + "\"; gene_name \"" +
                      gene + "\";\n";
    }
    testing_support::write_file(gtf, annotation);
    std::string records = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=2000>\n##contig=<ID=chr2,length=2000>\n"
                          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    // POS 0 (a telomere) names no base: a record there ends classification
    // early, and must still leave nothing behind.
    for (const std::string at : {"chr1\t200", "chr1\t1500", "chr1\t301", "chr1\t150", "chr1\t202", "chr2\t201",
                                 "chr2\t250", "chr1\t200", "chr1\t0", "chr1\t301"}) {
        records += at + "\t.\tC\tA\t.\t.\t.\n";
    }
    testing_support::write_file(vcf, records);
    GtfParser model(gtf);
    // The model has to be loaded before the annotators are built from it.
    model.load();
    // Two annotators read the same VCF through their own readers, so each turn of the loop
    // compares the same record.
    VariantsAnnotator reusing(vcf, model, "NA"), fresh(vcf, model, "NA");
    reusing.open_vcf_in();
    fresh.open_vcf_in();
    // Filled with stale values so that the first record already tests the reset; from the second
    // on, the previous record's results play that part.
    AnnotatedVariant reused("left over", 7, 9);
    reused.name = reused.score = reused.strand = "x";
    reused.fields = {"a", "b"};
    reused.other_idxs = {3};
    reused.zeroLength = true;
    for (int record = 0; reusing.read_next_record() && fresh.read_next_record(); ++record) {
        reusing.annotate_record_with_transcripts(reused);
        const AnnotatedVariant expected = fresh.annotate_record_with_transcripts();
        // Gathers the compared fields into one tuple. A field added to AnnotatedVariant is not
        // checked until it is listed here.
        const auto fields = [](const AnnotatedVariant& v) {
            return std::make_tuple(v.chrom, v.start, v.end, v.name, v.score, v.strand, v.fields, v.other_idxs,
                                   v.zeroLength, v.overlapping_genes, v.overlapping_transcripts,
                                   v.overlapping_distances, v.annotation, v.cis_effect_start, v.cis_effect_end);
        };
        EXPECT_EQ(fields(reused), fields(expected)) << "record " << record;
        if (record == 0) {
            // T1, T2 and T3 each have an exon ending at 200. T1 and T2 belong to G1, which is
            // listed once.
            EXPECT_EQ(expected.overlapping_transcripts, "T1,T2,T3");
            EXPECT_EQ(expected.overlapping_genes, "G1,G3");
        }
        if (record == 8) {
            // End, the 1-based position, is 0; the start does not wrap.
            EXPECT_EQ(std::make_tuple(expected.start, expected.end, expected.annotation, expected.overlapping_genes),
                      std::make_tuple(CHRPOS(0), CHRPOS(0), std::string("NA"), std::string("NA")));
        }
    }
}

}  // namespace
