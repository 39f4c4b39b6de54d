#include <gtest/gtest.h>

#include <climits>

#include "variants/variants_annotator.h"

namespace {

struct StrandedExons {
    std::string strand;
    std::vector<Exon> exons;
};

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
    std::string distance;
    CHRPOS window_start;
    CHRPOS window_end;
};

const CHRPOS kNoStart = UINT32_MAX;

void expect_classes(VariantsAnnotator& annotator, const StrandedExons& transcript,
                    const std::vector<ClassCase>& cases, const std::string& label) {
    for (const auto& row : cases) {
        AnnotatedVariant variant("chr1", row.position - 1, row.position);
        annotator.get_variant_overlaps_spliceregion(transcript.exons, transcript.strand, variant);
        EXPECT_EQ(variant.annotation, row.annotation) << label << " V=" << row.position;
        EXPECT_EQ(variant.score, row.distance) << label << " V=" << row.position;
        EXPECT_EQ(variant.cis_effect_start, row.window_start) << label << " V=" << row.position;
        EXPECT_EQ(variant.cis_effect_end, row.window_end) << label << " V=" << row.position;
    }
}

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

TEST(VariantClassification, ThreeExonTranscriptOnBothStrands) {
    VariantsAnnotator annotator;
    for (const std::string strand : {"+", "-"}) {
        expect_classes(annotator, exons_on(strand, {{100, 200}, {300, 400}, {500, 600}}), kDefaultCases,
                       strand);
    }
}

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

TEST(VariantClassification, ShortIntronWindowFollowsTheUpstreamExon) {
    VariantsAnnotator annotator;
    const std::vector<std::pair<CHRPOS, CHRPOS>> spans = {{100, 200}, {204, 300}, {400, 500}};
    expect_classes(annotator, exons_on("+", spans), {{202, "splicing_intronic", "2", 100, 300}}, "+");
    expect_classes(annotator, exons_on("-", spans), {{202, "splicing_intronic", "2", 100, 500}}, "-");
}

TEST(VariantClassification, SingleExonHasNoSpliceSite) {
    VariantsAnnotator annotator;
    VariantsAnnotator exonic("NA", GtfParser(), true, false);
    const auto exons = exons_on("+", {{100, 200}});
    expect_classes(annotator, exons, {{101, "non_splice_region", "-1", kNoStart, 0}}, "default");
    expect_classes(exonic, exons, {{101, "exonic", "1", kNoStart, 0}}, "exonic mode");
}

TEST(VariantClassification, WindowsAccumulateAcrossTranscripts) {
    VariantsAnnotator annotator;
    AnnotatedVariant variant("chr1", 199, 200);
    for (const auto& transcript : {exons_on("+", {{100, 200}, {300, 400}}), exons_on("+", {{50, 200}, {250, 260}, {700, 800}})}) {
        annotator.get_variant_overlaps_spliceregion(transcript.exons, transcript.strand, variant);
    }
    EXPECT_EQ(variant.cis_effect_start, 50u);
    EXPECT_EQ(variant.cis_effect_end, 400u);
}

}  // namespace
