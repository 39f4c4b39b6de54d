#pragma once

// Base alignment quality: a banded probabilistic realignment of a read
// against the reference around its mapped position, which lowers the quality
// of every base whose placement is uncertain (typically next to an indel or a
// cluster of mismatches).

#include <cstdint>

#include <htslib/sam.h>

// Gap-open probability d, gap-extension probability e and band width bw.
struct kpa_par_t {
    float d;
    float e;
    int bw;
};

extern const kpa_par_t kpa_par_def;  // d 0.001, e 0.1, bw 10

// Phred quality to error probability, 10^(-i/10); filled on first use.
extern float g_qual2prob[256];

// Glocal pair HMM: the whole query (l_query bases, 2-bit codes, 4 for N)
// against any part of the reference window (l_ref bases, same coding), within
// a band around the diagonal. iqual holds the query's phred qualities, or null
// for quality 30 everywhere. For every query base, state receives
// (window offset) * 4 + kind (0 match, 1 insertion), -1 when no state has any
// probability, and q the phred probability that the state is wrong (at most
// 99). Nothing is written when either length is not positive. Returns 0.
int kpa_glocal(const uint8_t* ref, int l_ref, const uint8_t* query, int l_query, const uint8_t* iqual,
               const kpa_par_t* c, int* state, uint8_t* q);

// Applies base alignment quality to read b against the reference sequence ref
// of length ref_len. Only mode 3 is implemented (apply the result to the
// qualities, extended smoothing); other modes are refused with -1.
// Returns 0 when the qualities were lowered (or converted from a stored BQ
// field), -1 when the read is left alone (unmapped, no bases or qualities,
// spliced, no aligned base), -3 when it already carries applied values (ZQ).
int bam_prob_realn_core(bam1_t* b, const char* ref, int ref_len, int flag);
