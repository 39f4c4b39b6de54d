/*
 * Turns the base counts of a pileup site into the probability of a balanced allele fraction, and
 * that probability into het or hom answers. The binomial functions integrate a Beta posterior
 * taken straight from the counts, while BetaModel also weighs three hypotheses and sets het_type.
 * Callers fill n_reads themselves, and the genotype queries throw while it is still -1.
 */
#include "cis-ase/beta_model.h"

#include <Rmath.h>

#include <iostream>
#include <stdexcept>

namespace {

void require_filled(const genotype& g) {
    if (g.n_reads == -1) {
        throw std::runtime_error("Uninitialized genotype!");
    }
}

// P(lower < f < upper) for f ~ Beta(alt + 1, ref + 1), with (when report is
// set) the diagnostics line that shows the tails below tail_low and above
// tail_high.
double binomial_band(const bcf_call_t& bc, double lower, double upper, double tail_low, double tail_high,
                     bool report) {
    const int ref = ref_count(bc);
    const int alt = alt_count(bc);
    // The cast makes the addition unsigned, so the largest int count cannot overflow. With 5 ref
    // and 5 alt bases both shapes are 6, and the band 0.4 to 0.6 holds about 0.507, just enough
    // for MIN_HET_PROB.
    const double a = static_cast<double>(static_cast<uint32_t>(alt) + 1);
    const double b = static_cast<double>(static_cast<uint32_t>(ref) + 1);
    const double p_het = pbeta(upper, a, b, 1, 0) - pbeta(lower, a, b, 1, 0);
    if (!report) {
        return p_het;
    }
    const double lo = pbeta(tail_low, a, b, 1, 0);
    const double hi = pbeta(tail_high, a, b, 0, 0);
    std::cerr << "inside beta " << ref << "\t" << alt << "\t" << p_het << "\t" << lo << "\t" << hi << "\t"
              << p_het << std::endl;
    return p_het;
}

}  // namespace

bool genotype::is_somatic_het(unsigned int min_depth) const {
    require_filled(*this);
    return p_het >= MIN_HET_PROB && static_cast<unsigned int>(n_reads) >= min_depth;
}

bool genotype::is_germline_het(unsigned int min_depth) const {
    return is_somatic_het(min_depth);
}

bool genotype::is_hom(unsigned int min_depth) const {
    require_filled(*this);
    // A p_het left at -1 gives 1 - (-1) = 2 and passes the first test, so the depth test is what
    // turns shallow sites away.
    return 1 - p_het >= MIN_HOM_PROB && static_cast<unsigned int>(n_reads) >= min_depth;
}

int ref_count(const bcf_call_t& bc) { return static_cast<int>(bc.anno[0] + bc.anno[1]); }

int alt_count(const bcf_call_t& bc) { return static_cast<int>(bc.anno[2] + bc.anno[3]); }

void calculate_binomial_germline_phet(const bcf_call_t& bc, genotype& g, bool report) {
    g.p_het = binomial_band(bc, 0.4, 0.6, 0.1, 0.9, report);
}

void calculate_binomial_somatic_phet(const bcf_call_t& bc, genotype& g) {
    g.p_het = binomial_band(bc, 0.2, 0.8, 0.25, 0.75, true);
}

float BetaModel::allele_fraction() const {
    return static_cast<float>(alt_count_) / static_cast<float>(ref_count_ + alt_count_);
}

// Each hypothesis is symmetric: an excess of either allele counts alike.
void BetaModel::calc_S_lik() {
    const double f = allele_fraction();
    // At f = 1 the two densities are 80 and 0, so this gives 40, while the other two hypotheses
    // give 0.
    lik_S_ = static_cast<float>((dbeta(f, S_alpha, S_beta, 0) + dbeta(f, S_beta, S_alpha, 0)) / 2);
}

void BetaModel::calc_M_lik() {
    const double f = allele_fraction();
    lik_M_ = static_cast<float>((dbeta(f, M_alpha, M_beta, 0) + dbeta(f, M_beta, M_alpha, 0)) / 2);
}

void BetaModel::calc_N_lik() {
    const double f = allele_fraction();
    lik_N_ = static_cast<float>((dbeta(f, N_alpha, N_beta, 0) + dbeta(f, N_beta, N_alpha, 0)) / 2);
}

void BetaModel::calculate_posteriors() {
    // The likelihoods start at 0, so calling this before the three calc methods throws.
    if ((lik_S_ + lik_M_) + lik_N_ == 0.0f) {
        throw std::runtime_error("All likelihoods zero, unable to calculate posterior for beta model\n");
    }
    // Equal priors: the posteriors are the normalised likelihoods.
    const float total = (lik_M_ + lik_N_) + lik_S_;
    pp_M_ = lik_M_ / total;
    pp_S_ = lik_S_ / total;
    pp_N_ = lik_N_ / total;
}

void BetaModel::calculate_beta_phet(genotype& g) {
    // Without counted bases the allele fraction would be 0/0.
    if (ref_count_ + alt_count_ <= 0) {
        g.p_het = -1.0;
        return;
    }
    calc_S_lik();
    calc_M_lik();
    calc_N_lik();
    calculate_posteriors();
    // A tie between M and S goes to MODASE; a tie of N with the leader falls through to NOASE.
    if (pp_M_ >= pp_S_ && pp_M_ > pp_N_) {
        g.het_type = "MODASE";
    } else if (pp_S_ > pp_M_ && pp_S_ > pp_N_) {
        g.het_type = "STRONGASE";
    } else {
        g.het_type = "NOASE";
    }
    // The label above plays no part here: 10 ref and 0 alt bases give Beta(20, 30), whose mean 0.4
    // is the edge of the band.
    const double a = alt_count_ + N_alpha;
    const double b = ref_count_ + N_beta;
    g.p_het = pbeta(0.6, a, b, 1, 0) - pbeta(0.4, a, b, 1, 0);
}
