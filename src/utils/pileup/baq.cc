#include "utils/pileup/baq.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

const kpa_par_t kpa_par_def = {0.001f, 0.1f, 10};

float g_qual2prob[256];

namespace {

const double kInsertionEmission = 0.25;
const double kMismatchShare = 0.33333333333;  // a wrong base is any of the other three

void fill_qual2prob_once() {
    if (g_qual2prob[0] == 0) {
        for (int i = 0; i < 256; ++i) {
            g_qual2prob[i] = static_cast<float>(std::pow(10, -i / 10.));
        }
    }
}

// The forward and backward values of the band, row by row. Row i keeps the
// reference positions max(i - bw, 1) .. min(i + bw, l_ref) as cells of three
// values (match, insertion, deletion), with one zero cell on either side so
// that a neighbour outside the band reads as 0 without a test. The storage is
// reused from read to read without clearing: the recursions write every cell
// of the band before reading it, so only the two guard cells of each row are
// zeroed here.
class BandMatrix {
  public:
    BandMatrix(std::vector<double>& storage, int l_query, int l_ref, int bw)
        : bw_(bw), l_ref_(l_ref), cells_(std::min(2 * bw + 1, l_ref) + 2) {
        const size_t size = static_cast<size_t>(l_query + 1) * cells_ * 3;
        if (storage.size() < size) {
            storage.resize(size);
        }
        values_ = storage.data();
        for (int i = 1; i <= l_query; ++i) {
            std::fill(at(i, first_k(i) - 1), at(i, first_k(i)), 0.0);
            std::fill(at(i, last_k(i) + 1), at(i, last_k(i) + 2), 0.0);
        }
    }

    int first_k(int i) const { return std::max(i - bw_, 1); }
    int last_k(int i) const { return std::min(i + bw_, l_ref_); }
    double* at(int i, int k) { return origin(i) + k * 3; }
    // Where reference position 0 of row i would be, so that position k is at
    // origin + 3k; it stays inside the matrix because the band starts late
    // only in later rows.
    double* origin(int i) {
        return values_ + (static_cast<size_t>(i) * cells_ + 1) * 3 - static_cast<size_t>(first_k(i)) * 3;
    }
    // Every value of row i inside the band [first_k(i), last_k].
    void scale_row(int i, int last_k, double factor) {
        for (double* v = at(i, first_k(i)); v < at(i, last_k) + 3; ++v) {
            *v *= factor;
        }
    }
    void divide_row(int i, int last_k, double divisor) {
        for (double* v = at(i, first_k(i)); v < at(i, last_k) + 3; ++v) {
            *v /= divisor;
        }
    }

  private:
    int bw_;
    int l_ref_;
    int cells_;
    double* values_ = nullptr;
};

// Work arrays of the realignment, kept from read to read.
struct BaqWorkspace {
    std::vector<double> forward, backward, scale;
    std::vector<float> error;
    std::vector<uint8_t> window, query, q, baq, left, right, lowered;
    std::vector<int> state;
    std::vector<char> zq_text;
};

BaqWorkspace& workspace() {
    thread_local BaqWorkspace work;
    return work;
}

// v holds at least n elements; what it held before is not cleared.
template <class T>
T* at_least(std::vector<T>& v, size_t n) {
    if (v.size() < n) {
        v.resize(n);
    }
    return v.data();
}

// Match emissions of one query base against each kind of reference base;
// an N on either side says nothing.
class Emission {
  public:
    Emission(uint8_t base, double error)
        : base_(base), value_{error * kMismatchShare, 1 - error, 1., 1.} {}
    double operator()(uint8_t ref_base) const {
        return value_[(ref_base == base_) | ((ref_base > 3 || base_ > 3) << 1)];
    }

  private:
    uint8_t base_;
    double value_[4];
};

}  // namespace

namespace {

// kpa_glocal, except that a base whose q would reach floor_q (at most 99)
// may get floor_q instead: the realignment of a read whose qualities are all
// at most floor_q cannot tell the two apart, and the logarithm is left out.
int kpa_glocal_floored(const uint8_t* ref, int l_ref, const uint8_t* query, int l_query, const uint8_t* iqual,
                       const kpa_par_t* c, int* state, uint8_t* q, int floor_q) {
    if (l_ref <= 0 || l_query <= 0) {
        return 0;
    }
    int bw = std::max(l_ref, l_query);
    if (bw > c->bw) {
        bw = c->bw;
    }
    if (bw < std::abs(l_ref - l_query)) {
        bw = std::abs(l_ref - l_query);
    }
    auto last_k = [bw, l_ref](int i) { return std::min(i + bw, l_ref); };

    fill_qual2prob_once();
    BaqWorkspace& work = workspace();
    float* qual = at_least(work.error, l_query);
    for (int i = 0; i < l_query; ++i) {
        qual[i] = g_qual2prob[iqual ? iqual[i] : 30];
    }
    // Match emission of query base i against reference base k (both 1-based).
    auto emission = [&](int i, int k) { return Emission(query[i - 1], qual[i - 1])(ref[k - 1]); };

    // Transitions; the d and e terms stay in single precision as the
    // parameters are.
    const double sM = 1. / (2 * l_query + 2);
    const double sI = sM;
    const double MM = (1 - c->d - c->d) * (1 - sM);
    const double MI = c->d * (1 - sM);
    const double MD = MI;
    const double IM = (1 - c->e) * (1 - sI);
    const double II = c->e * (1 - sI);
    const double DM = 1 - c->e;
    const double DD = c->e;
    const double bM = (1 - c->d) / l_ref;
    const double bI = c->d / l_ref;

    BandMatrix f(work.forward, l_query, l_ref, bw);
    BandMatrix b(work.backward, l_query, l_ref, bw);
    double* s = at_least(work.scale, l_query + 2);

    // Forward. Each row is scaled to sum 1 to keep the values in range; the
    // scale factors come back in the backward pass.
    {
        double sum = 0.;
        for (int k = 1; k <= last_k(1); ++k) {
            double* cell = f.at(1, k);
            cell[0] = emission(1, k) * bM;
            cell[1] = kInsertionEmission * bI;
            cell[2] = 0.;
            sum += cell[0] + cell[1];
        }
        s[1] = sum;
        f.divide_row(1, last_k(1), sum);
    }
    for (int i = 2; i <= l_query; ++i) {
        double* row = f.origin(i);
        const double* above = f.origin(i - 1);
        const Emission e(query[i - 1], qual[i - 1]);
        double sum = 0.;
        for (int k = f.first_k(i); k <= last_k(i); ++k) {
            double* cell = row + k * 3;
            const double* diag = above + (k - 1) * 3;
            const double* up = above + k * 3;
            const double* left = cell - 3;
            cell[0] = e(ref[k - 1]) * (MM * diag[0] + IM * diag[1] + DM * diag[2]);
            cell[1] = kInsertionEmission * (MI * up[0] + II * up[1]);
            cell[2] = MD * left[0] + DD * left[2];
            sum += cell[0] + cell[1] + cell[2];
        }
        s[i] = sum;
        f.scale_row(i, last_k(i), 1. / sum);
    }
    {
        double sum = 0.;
        for (int k = f.first_k(l_query); k <= last_k(l_query); ++k) {
            const double* cell = f.at(l_query, k);
            sum += cell[0] * sM + cell[1] * sI;
        }
        s[l_query + 1] = sum;
    }

    // Backward, with the forward scale factors.
    for (int k = b.first_k(l_query); k <= last_k(l_query); ++k) {
        double* cell = b.at(l_query, k);
        cell[0] = sM / s[l_query] / s[l_query + 1];
        cell[1] = sI / s[l_query] / s[l_query + 1];
        cell[2] = 0.;
    }
    for (int i = l_query - 1; i >= 1; --i) {
        double* row = b.origin(i);
        const double* below = b.origin(i + 1);
        const Emission e(query[i], qual[i]);
        // Row 1 is entered from outside the band, never through a deletion.
        const bool first_row = i == 1;
        for (int k = last_k(i); k >= b.first_k(i); --k) {
            double* cell = row + k * 3;
            const double* down = below + k * 3;
            const double* right = cell + 3;
            const double x = k >= l_ref ? 0. : e(ref[k]) * down[3];
            cell[0] = x * MM + kInsertionEmission * MI * down[1] + MD * right[2];
            cell[1] = x * IM + kInsertionEmission * II * down[1];
            const double deletion = x * DM + DD * right[2];
            cell[2] = first_row ? deletion * 0. : deletion;
        }
        b.scale_row(i, last_k(i), 1. / s[i]);
    }

    // Most probable state of each query base and its posterior. The rows
    // are independent of one another, so two are worked through side by side,
    // which keeps both rows' running sums in flight at once.
    // An error probability below this surely gives a phred value of at least
    // floor_q (a margin of a millionth, far above the rounding of the formula).
    const double surely_floor = floor_q > 0 ? std::exp((.499 - floor_q) / 4.343) * (1 - 1e-6) : 0.;
    auto finish = [&](int i, double sum, double best, int best_state) {
        const double posterior = sum > 0 ? best / sum : 0.;
        if (state) {
            state[i - 1] = best_state;
        }
        if (q) {
            const double error = 1. - posterior;
            if (error < surely_floor) {
                q[i - 1] = static_cast<uint8_t>(floor_q);
                return;
            }
            // A certain placement (posterior 1) is infinitely good: capped like any value above 100.
            const double phred = -4.343 * std::log(error) + .499;
            q[i - 1] = phred < 101. ? static_cast<uint8_t>(static_cast<int>(phred)) : 99;
        }
    };
    auto visit = [](const double* fc, const double* bc, int k, double& sum, double& best, int& best_state) {
        for (int kind = 0; kind < 2; ++kind) {
            const double z = fc[kind] * bc[kind];
            if (z > best) {
                best = z;
                best_state = (k - 1) << 2 | kind;
            }
            sum += z;
        }
    };
    int i = 1;
    for (; i + 1 <= l_query; i += 2) {
        double sum0 = 0., best0 = 0., sum1 = 0., best1 = 0.;
        int state0 = -1, state1 = -1;
        const int first0 = f.first_k(i), last0 = last_k(i);
        const int first1 = f.first_k(i + 1), last1 = last_k(i + 1);
        int k0 = first0, k1 = first1;
        while (k0 <= last0 && k1 <= last1) {
            visit(f.at(i, k0), b.at(i, k0), k0, sum0, best0, state0);
            visit(f.at(i + 1, k1), b.at(i + 1, k1), k1, sum1, best1, state1);
            ++k0;
            ++k1;
        }
        for (; k0 <= last0; ++k0) {
            visit(f.at(i, k0), b.at(i, k0), k0, sum0, best0, state0);
        }
        for (; k1 <= last1; ++k1) {
            visit(f.at(i + 1, k1), b.at(i + 1, k1), k1, sum1, best1, state1);
        }
        finish(i, sum0, best0, state0);
        finish(i + 1, sum1, best1, state1);
    }
    for (; i <= l_query; ++i) {
        double sum = 0., best = 0.;
        int best_state = -1;
        for (int k = f.first_k(i); k <= last_k(i); ++k) {
            visit(f.at(i, k), b.at(i, k), k, sum, best, best_state);
        }
        finish(i, sum, best, best_state);
    }
    return 0;
}

}  // namespace

int kpa_glocal(const uint8_t* ref, int l_ref, const uint8_t* query, int l_query, const uint8_t* iqual,
               const kpa_par_t* c, int* state, uint8_t* q) {
    return kpa_glocal_floored(ref, l_ref, query, l_query, iqual, c, state, q, 0);
}

namespace {

bool is_match_op(int op) {
    return op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF;
}

// Converts a stored BQ field (qualities not yet lowered, lowering kept as
// 64 + amount) into applied qualities with a ZQ field. Returns the status of
// bam_prob_realn_core.
int apply_stored_bq(bam1_t* b, uint8_t* bq) {
    const int l_qseq = b->core.l_qseq;
    const char* text = bam_aux2Z(bq);
    // A BQ that is not one character per base cannot be applied; reading it
    // anyway would run past the field.
    if (text == nullptr || strlen(text) < static_cast<size_t>(l_qseq)) {
        return -1;
    }
    uint8_t* qual = bam_get_qual(b);
    const uint8_t* stored = reinterpret_cast<const uint8_t*>(text);
    for (int i = 0; i < l_qseq; ++i) {
        qual[i] = qual[i] + 64 < stored[i] ? 0 : qual[i] - (stored[i] - 64);
    }
    bq[-2] = 'Z';  // the field's name is the two bytes before its type
    return 0;
}

}  // namespace

int bam_prob_realn_core(bam1_t* b, const char* ref, int ref_len, int flag) {
    if (flag != 3) {
        return -1;
    }
    const bam1_core_t* c = &b->core;
    if ((c->flag & BAM_FUNMAP) || c->l_qseq <= 0 || bam_get_qual(b)[0] == 0xff) {
        return -1;
    }

    uint8_t* bq = bam_aux_get(b, "BQ");
    uint8_t* zq = bam_aux_get(b, "ZQ");
    if (bq && zq) {
        bam_aux_del(b, zq);
        zq = nullptr;
        bq = bam_aux_get(b, "BQ");  // the deletion may have moved it
    }
    if (zq) {
        return -3;
    }
    if (bq) {
        return apply_stored_bq(b, bq);
    }

    const int l_qseq = c->l_qseq;
    const uint32_t* cigar = bam_get_cigar(b);
    int64_t x = c->pos, xb = -1, xe = -1;
    int y = 0, yb = -1, ye = -1;
    for (uint32_t k = 0; k < c->n_cigar; ++k) {
        const int op = bam_cigar_op(cigar[k]);
        const int l = bam_cigar_oplen(cigar[k]);
        if (is_match_op(op)) {
            if (yb < 0) {
                yb = y;
                xb = x;
            }
            ye = y + l;
            xe = x + l;
            x += l;
            y += l;
        } else if (op == BAM_CINS || op == BAM_CSOFT_CLIP) {
            y += l;
        } else if (op == BAM_CDEL) {
            x += l;
        } else if (op == BAM_CREF_SKIP) {
            return -1;  // spliced reads keep their qualities
        }
    }
    // Without an aligned base there is nothing to realign, and a CIGAR that
    // consumes more bases than the read has would index past it.
    if (yb < 0 || y > l_qseq) {
        return -1;
    }

    int bw = 7;
    const int64_t gap = std::llabs((xe - xb) - (ye - yb));
    if (gap > bw) {
        bw = static_cast<int>(gap + 3);
    }
    xb -= yb + bw / 2;
    if (xb < 0) {
        xb = 0;
    }
    xe += l_qseq - ye + bw / 2;
    if (xe - xb - l_qseq > bw) {
        xb += (xe - xb - l_qseq - bw) / 2;
        xe -= (xe - xb - l_qseq - bw) / 2;
    }

    BaqWorkspace& work = workspace();
    uint8_t* window = at_least(work.window, xe > xb ? static_cast<size_t>(xe - xb) : 0);
    int l_ref = 0;
    for (int64_t i = xb; i < xe; ++i) {
        if (i >= ref_len || ref[i] == '\0') {
            break;
        }
        window[l_ref++] = seq_nt16_int[seq_nt16_table[static_cast<unsigned char>(ref[i])]];
    }
    const uint8_t* seq = bam_get_seq(b);
    uint8_t* query = at_least(work.query, l_qseq);
    for (int i = 0; i < l_qseq; ++i) {
        query[i] = seq_nt16_int[bam_seqi(seq, i)];
    }
    const uint8_t* qual = bam_get_qual(b);
    int* state = at_least(work.state, l_qseq);
    uint8_t* q = at_least(work.q, l_qseq);
    if (l_ref == 0) {
        // Nothing to align against: every base is off the CIGAR's placement.
        std::fill(state, state + l_qseq, 0);
        std::fill(q, q + l_qseq, 0);
    }
    const kpa_par_t par = {0.001f, 0.1f, bw};
    // A base's lowered quality is the smaller of its own and the block's
    // smoothed values, so values at or above every quality of the read all
    // act alike.
    const int highest = *std::max_element(qual, qual + l_qseq);
    kpa_glocal_floored(window, l_ref, query, l_qseq, qual, &par, state, q, highest <= 99 ? highest : 0);

    // Extended BAQ: a base keeps the HMM's confidence only where the HMM put it
    // where the CIGAR does, and each aligned block is smoothed so that a dip
    // spreads to the block's edge on the side where it lies.
    uint8_t* baq = at_least(work.baq, l_qseq);
    std::copy(qual, qual + l_qseq, baq);
    uint8_t* left = at_least(work.left, l_qseq);
    uint8_t* right = at_least(work.right, l_qseq);
    x = c->pos;
    y = 0;
    for (uint32_t k = 0; k < c->n_cigar; ++k) {
        const int op = bam_cigar_op(cigar[k]);
        const int l = bam_cigar_oplen(cigar[k]);
        if (is_match_op(op)) {
            if (l == 0) {
                continue;
            }
            for (int i = y; i < y + l; ++i) {
                const bool on_cigar = state[i] >= 0 && (state[i] & 3) == 0 && (state[i] >> 2) == x - xb + (i - y);
                baq[i] = on_cigar ? q[i] : 0;
            }
            left[y] = baq[y];
            for (int i = y + 1; i < y + l; ++i) {
                left[i] = std::max(baq[i], left[i - 1]);
            }
            right[y + l - 1] = baq[y + l - 1];
            for (int i = y + l - 2; i >= y; --i) {
                right[i] = std::max(baq[i], right[i + 1]);
            }
            for (int i = y; i < y + l; ++i) {
                baq[i] = std::min(left[i], right[i]);
            }
            x += l;
            y += l;
        } else if (op == BAM_CINS || op == BAM_CSOFT_CLIP) {
            y += l;
        } else if (op == BAM_CDEL) {
            x += l;
        }
    }

    uint8_t* lowered = at_least(work.lowered, l_qseq);
    char* zq_text = at_least(work.zq_text, l_qseq + 1);
    zq_text[l_qseq] = '\0';
    for (int i = 0; i < l_qseq; ++i) {
        const int lowering = qual[i] <= baq[i] ? 0 : qual[i] - baq[i];
        lowered[i] = static_cast<uint8_t>(qual[i] - lowering);
        zq_text[i] = static_cast<char>(64 + lowering);
    }
    // Appending may move the record's data, so the qualities are written after it.
    if (bam_aux_append(b, "ZQ", 'Z', l_qseq + 1, reinterpret_cast<const uint8_t*>(zq_text)) < 0) {
        return -1;
    }
    std::copy(lowered, lowered + l_qseq, bam_get_qual(b));
    return 0;
}
