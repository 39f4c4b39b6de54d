/*
 * Checks the heterozygosity models on small read counts, and the VCF line that reports their
 * results. Reference and alternative counts go in, the models write p_het and, for the beta model,
 * het_type into a genotype, and its is_ methods compare that with a minimum depth. The tests set
 * n_reads themselves, because the depth check uses it.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cis-ase/beta_model.h"
#include "cis-ase/vcf_record.h"

namespace {

// Only the four counts and the depth are set here: site(18, 2) stores 18, 0, 1, 1 and a depth of
// 20.
bcf_call_t site(double ref, double alt) {
    bcf_call_t bc;
    bc.anno[0] = ref;  // forward and reverse halves add up; split unevenly on purpose
    bc.anno[1] = 0;
    bc.anno[2] = alt / 2;
    bc.anno[3] = alt - alt / 2;
    bc.depth = static_cast<unsigned int>(ref + alt);
    return bc;
}

TEST(BinomialModel, WorkedValuesAndDiagnostics) {
    genotype het;
    testing::internal::CaptureStderr();
    // The model also writes a diagnostic line to stderr, which is captured both to check it and to
    // keep it out of the test log.
    calculate_binomial_germline_phet(site(10, 10), het);
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_NEAR(het.p_het, 0.651, 0.001);
    EXPECT_EQ(line.substr(0, 18), "inside beta 10\t10\t");
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 5);

    genotype somatic;
    testing::internal::CaptureStderr();
    calculate_binomial_somatic_phet(site(10, 10), somatic);
    testing::internal::GetCapturedStderr();
    EXPECT_NEAR(somatic.p_het, 0.998, 0.001);

    genotype skewed;
    testing::internal::CaptureStderr();
    calculate_binomial_germline_phet(site(18, 2), skewed);
    testing::internal::GetCapturedStderr();
    EXPECT_NEAR(skewed.p_het, 0.0024, 0.0002);
}

TEST(BetaModel, StrongImbalanceAtZeroFraction) {
    BetaModel model(20, 0);
    genotype g;
    g.n_reads = 20;
    model.calculate_beta_phet(g);
    EXPECT_FLOAT_EQ(model.lik_S(), 40.0f);
    EXPECT_EQ(model.lik_M(), 0.0f);
    EXPECT_EQ(model.lik_N(), 0.0f);
    EXPECT_EQ(g.het_type, "STRONGASE");
    EXPECT_NEAR(g.p_het, 0.137, 0.001);
    EXPECT_TRUE(g.is_hom(10));
}

TEST(BetaModel, BalancedCountsAreNoAse) {
    BetaModel model(site(10, 10));
    genotype g;
    g.n_reads = 20;
    model.calculate_beta_phet(g);
    EXPECT_NEAR(model.lik_N(), 5.01, 0.01);
    EXPECT_NEAR(model.lik_M(), 0.0089, 0.0001);
    EXPECT_NEAR(model.lik_S(), 1.3e-22, 0.1e-22);
    EXPECT_EQ(g.het_type, "NOASE");
    EXPECT_NEAR(g.p_het, 0.881, 0.001);
    EXPECT_FALSE(g.is_hom(10));
}

TEST(BetaModel, NoCountedBasesLeavesProbabilityUnset) {
    BetaModel model(0, 0);
    genotype g;
    g.n_reads = 0;
    model.calculate_beta_phet(g);
    EXPECT_EQ(g.p_het, -1.0);
    EXPECT_EQ(g.het_type, "NA");
    // A depth of 0 meets a minimum of 0, and the unset -1 then counts as homozygous instead of
    // throwing.
    EXPECT_TRUE(g.is_hom(0));
}

TEST(Genotype, DepthThresholdAndUnfilledCalls) {
    genotype g;
    // n_reads has not been set yet, and each question must throw rather than answer from defaults.
    EXPECT_THROW(g.is_hom(10), std::runtime_error);
    EXPECT_THROW(g.is_somatic_het(10), std::runtime_error);
    EXPECT_THROW(g.is_germline_het(10), std::runtime_error);
    g.n_reads = 9;
    g.p_het = 0.9;
    EXPECT_FALSE(g.is_somatic_het(10));
    g.n_reads = 10;
    EXPECT_TRUE(g.is_somatic_het(10));
    EXPECT_FALSE(g.is_hom(10));
    // Both limits include 0.5, so a genotype exactly there is heterozygous and homozygous at once.
    g.p_het = 0.5;
    EXPECT_TRUE(g.is_germline_het(10));
    EXPECT_TRUE(g.is_hom(10));
}

TEST(VcfRecordLine, ExampleLineAndReset) {
    VcfRecord record;
    record.chr = "chr1";
    record.pos = 12345;
    record.ref = "G";
    record.alt = "A";
    record.p_het_dna = 0.871234;
    record.p_hom_rna = 0.95;
    record.set_somatic_region("chr1:12000-12000");
    record.ase_model = "STRONGASE";
    std::ostringstream out;
    record.print_line(out);
    EXPECT_EQ(out.str(), "chr1\t12345\t.\tG\tA\t.\tPASS\tSOMATIC_VARIANT=chr1:12000-12000;P_HET_DNA=0.871234;"
                         "P_HOM_RNA=0.95;ASE_MODEL=STRONGASE\n");
    // A reused record must not carry values over into the next line, so the markers NA and -1 have
    // to return.
    record.reset();
    EXPECT_EQ(record.construct_info(), "SOMATIC_VARIANT=NA;P_HET_DNA=-1;P_HOM_RNA=-1;ASE_MODEL=NA");
    EXPECT_EQ(record.pos, 0u);
}

}  // namespace
