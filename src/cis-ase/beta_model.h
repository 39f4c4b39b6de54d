#pragma once

#include <string>

#include "utils/pileup/bam2bcf.h"

// A call is heterozygous when p_het reaches MIN_HET_PROB, homozygous when
// 1 - p_het reaches MIN_HOM_PROB.
const double MIN_HET_PROB = 0.5;
const double MIN_HOM_PROB = 0.5;

// Beta shapes of the three hypotheses about RNA allele fractions: no
// imbalance, moderate imbalance and strong imbalance (mirrored in use).
const int N_alpha = 20, N_beta = 20;
const int M_alpha = 36, M_beta = 12;
const int S_alpha = 80, S_beta = 1;

// The result of one genotype call.
struct genotype {
    double p_het = -1.0;       // probability of a heterozygous allele fraction; -1 when not computed
    int n_reads = -1;          // the site's depth; -1 only when never filled
    std::string het_type = "NA";  // "NOASE", "MODASE" or "STRONGASE" from the beta model

    bool is_somatic_het(unsigned int min_depth) const;
    bool is_germline_het(unsigned int min_depth) const;
    bool is_hom(unsigned int min_depth) const;
};

// Reference-matching and other counted bases of a site result.
int ref_count(const bcf_call_t& bc);
int alt_count(const bcf_call_t& bc);

// Posterior mass of the allele fraction in [0.4, 0.6] under a uniform prior;
// writes the "inside beta " diagnostics line unless report is false.
void calculate_binomial_germline_phet(const bcf_call_t& bc, genotype& g, bool report = true);
// The same for a somatic variant, with the wider band [0.2, 0.8].
void calculate_binomial_somatic_phet(const bcf_call_t& bc, genotype& g);

// Three-hypothesis model of RNA counts: which of no, moderate or strong
// imbalance explains the allele fraction best, and how likely a balanced
// (heterozygous) fraction is once the counts are added to the balanced prior.
class BetaModel {
  public:
    BetaModel(int ref_count, int alt_count) : ref_count_(ref_count), alt_count_(alt_count) {}
    explicit BetaModel(const bcf_call_t& bc) : BetaModel(ref_count(bc), alt_count(bc)) {}

    void calc_S_lik();
    void calc_M_lik();
    void calc_N_lik();
    void calculate_posteriors();
    // Fills p_het and het_type; p_het stays -1 without counted bases.
    void calculate_beta_phet(genotype& g);

    float lik_N() const { return lik_N_; }
    float lik_M() const { return lik_M_; }
    float lik_S() const { return lik_S_; }

  private:
    float allele_fraction() const;

    int ref_count_;
    int alt_count_;
    float lik_N_ = 0, lik_M_ = 0, lik_S_ = 0;
    float pp_S_ = 0, pp_N_ = 0, pp_M_ = 0;
};
