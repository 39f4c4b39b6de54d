#include "utils/pileup/bam2bcf.h"

#include <algorithm>
#include <string>

bcf_callaux_t* bcf_call_init(double /*theta*/, int min_baseQ) {
    bcf_callaux_t* bca = new bcf_callaux_t;
    bca->min_baseQ = min_baseQ;
    return bca;
}

void bcf_call_destroy(bcf_callaux_t* bca) {
    delete bca;
}

namespace {

// A mapping quality of 255 means "not available"; it counts as a modest 20
// rather than as a perfect placement.
const int kUnavailableMapq = 255;
const int kUnavailableMapqValue = 20;

}  // namespace

int bcf_call_glfgen(int n, const bam_pileup1_t* pl, int ref_code, const bcf_callaux_t* bca,
                    bcf_callret1_t* r) {
    *r = bcf_callret1_t();
    const int ref4 = seq_nt16_int[ref_code & 0xf];
    if (n == 0) {
        return -1;
    }
    int counted = 0;
    for (int i = 0; i < n; ++i) {
        const bam_pileup1_t* p = pl + i;
        if (p->is_del || p->is_refskip || (p->b->core.flag & BAM_FUNMAP)) {
            continue;
        }
        const int mapQ = p->b->core.qual == kUnavailableMapq ? kUnavailableMapqValue : p->b->core.qual;
        const int baseQ = bam_get_qual(p->b)[p->qpos];
        // The threshold looks at the base quality itself, before any capping.
        if (baseQ < bca->min_baseQ) {
            continue;
        }
        int q = std::min(baseQ, std::min(mapQ, bca->capQ));
        q = std::max(4, std::min(63, q));
        int base = bam_seqi(bam_get_seq(p->b), p->qpos);
        if (base == 0) {  // "=" stands for the reference base
            base = ref_code & 0xf;
        }
        const int b = seq_nt16_int[base];
        const int is_diff = (ref4 < 4 && b == ref4) ? 0 : 1;
        if (b <= 3) {
            r->qsum[b] += q;
        }
        r->anno[2 * is_diff + (bam_is_rev(p->b) ? 1 : 0)] += 1;
        ++counted;
    }
    return counted;
}

int bcf_call_combine(int n, const bcf_callret1_t* calls, const bcf_callaux_t* /*bca*/, int ref_code,
                     bcf_call_t* call) {
    call->ori_ref = seq_nt16_int[ref_code & 0xf];
    const int ref4 = std::min(call->ori_ref, 4);

    // Each sample's qualities enter as shares of its own total, so that a deep
    // sample cannot drown a shallow one in the allele order.
    float qs[4] = {0, 0, 0, 0};
    for (int s = 0; s < n; ++s) {
        const float* qsum = calls[s].qsum;
        const float total = qsum[0] + qsum[1] + qsum[2] + qsum[3];
        if (total == 0) {
            continue;
        }
        for (int j = 0; j < 4; ++j) {
            qs[j] += qsum[j] / total;
        }
    }
    int order[4] = {0, 1, 2, 3};
    std::stable_sort(order, order + 4, [&qs](int x, int y) { return qs[x] < qs[y]; });

    for (int& allele : call->a) {
        allele = -1;
    }
    call->a[0] = ref4;
    call->unseen = -1;
    int count = 1;
    int walk = 3;
    for (; walk >= 0; --walk) {
        const int j = order[walk];
        if (j == ref4) {
            continue;
        }
        if (qs[j] == 0) {
            break;
        }
        call->a[count++] = j;
    }
    // The best unseen nucleotide stands in as "<*>" so that the record always
    // offers an alternative.
    if (walk >= 0 && ((ref4 < 4 && count < 4) || (ref4 == 4 && count < 5))) {
        call->unseen = count;
        call->a[count++] = order[walk];
    }
    call->n_alleles = count;

    double depth = 0;
    for (int k = 0; k < 4; ++k) {
        call->anno[k] = 0;
        for (int s = 0; s < n; ++s) {
            call->anno[k] += calls[s].anno[k];
        }
        depth += call->anno[k];
    }
    call->depth = static_cast<unsigned int>(depth);
    return 0;
}

int bcf_call2bcf(const bcf_call_t* call, bcf1_t* rec, const bcf_callret1_t* /*calls*/, int /*fmt_flag*/,
                 const bcf_callaux_t* /*bca*/, const char* /*ref*/) {
    rec->rid = call->tid;
    rec->pos = call->pos;
    rec->qual = 0;
    std::string alleles(1, "ACGTN"[call->ori_ref]);
    for (int i = 1; i <= 4 && call->a[i] >= 0; ++i) {
        alleles += ',';
        if (i == call->unseen) {
            alleles += "<*>";
        } else {
            alleles += "ACGT"[call->a[i]];
        }
    }
    return bcf_update_alleles_str(call->bcf_hdr, rec, alleles.c_str()) < 0 ? -1 : 0;
}
