#pragma once

// Per-sample base summary of one pileup column and the combination of the
// samples into one site result and one site record.
//
// Nucleotides come in two codings here: htslib's 4-bit codes (seq_nt16_table:
// A 1, C 2, G 4, T 8, N 15, "=" 0) and the 2-bit indices of seq_nt16_int
// (A 0, C 1, G 2, T 3, anything else 4).

#include <memory>

#include <htslib/sam.h>
#include <htslib/vcf.h>

// Settings of the per-sample step, one per pileup set.
struct bcf_callaux_t {
    int capQ = 60;       // cap on the mapping quality before it limits a base quality
    int min_baseQ = 0;   // bases below this base quality are not counted
};

// Summary of one sample at one column; overwritten at every column.
struct bcf_callret1_t {
    float qsum[4] = {0, 0, 0, 0};  // A, C, G, T: sums of the capped qualities of counted bases
    // Counted bases: [0] ref forward, [1] ref reverse, [2] non-ref forward,
    // [3] non-ref reverse. Whole numbers in double precision because the
    // combination adds them across samples that way.
    double anno[4] = {0, 0, 0, 0};
};

// The site result of one column, combined over the samples.
struct bcf_call_t {
    int tid = 0;
    int pos = 0;
    bcf_hdr_t* bcf_hdr = nullptr;  // header the record is filled against (not owned)
    int ori_ref = 0;               // 2-bit reference index, 4 for anything but A, C, G, T
    int a[5] = {-1, -1, -1, -1, -1};  // allele codes, reference first; unused entries -1
    int n_alleles = 0;
    int unseen = -1;               // index in a of the "<*>" placeholder, or -1
    double anno[4] = {0, 0, 0, 0}; // the samples' anno added up
    unsigned int depth = 0;        // counted bases over all samples
};

// New settings with capQ 60 and the given minimum base quality. The first
// argument is accepted for the familiar call shape and has no effect.
bcf_callaux_t* bcf_call_init(double theta, int min_baseQ);
// Releases settings made by bcf_call_init; null does nothing.
void bcf_call_destroy(bcf_callaux_t* bca);

struct BcfCallauxDeleter {
    void operator()(bcf_callaux_t* bca) const { bcf_call_destroy(bca); }
};
using BcfCallauxPtr = std::unique_ptr<bcf_callaux_t, BcfCallauxDeleter>;

// Summarises the n pileup entries of one sample against the 4-bit reference
// code ref_code into r. Returns the number of counted bases, or -1 (with r
// reset) when n is 0.
int bcf_call_glfgen(int n, const bam_pileup1_t* pl, int ref_code, const bcf_callaux_t* bca,
                    bcf_callret1_t* r);

// Combines n per-sample summaries into call (tid and pos are left as the
// caller set them): reference, ordered alleles, pooled counts, depth. Returns 0.
int bcf_call_combine(int n, const bcf_callret1_t* calls, const bcf_callaux_t* bca, int ref_code,
                     bcf_call_t* call);

// Fills the cleared record rec from call: sequence, position, quality 0 and
// the allele list. fmt_flag, bca and ref are not used (callers pass 0 and
// nulls). Returns 0, or -1 when htslib cannot store the alleles.
int bcf_call2bcf(const bcf_call_t* call, bcf1_t* rec, const bcf_callret1_t* calls, int fmt_flag,
                 const bcf_callaux_t* bca, const char* ref);
