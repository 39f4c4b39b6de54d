#pragma once

// One owner type per htslib handle, so that every handle is released on every
// path, errors included. The whole tree uses these; do not write a second set.

#include <htslib/bgzf.h>
#include <htslib/faidx.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <htslib/thread_pool.h>
#include <htslib/vcf.h>

#include <memory>

struct HtsFileCloser { void operator()(htsFile* f) const { if (f) hts_close(f); } };
struct SamHdrDeleter { void operator()(sam_hdr_t* h) const { if (h) sam_hdr_destroy(h); } };
struct HtsIdxDeleter { void operator()(hts_idx_t* i) const { if (i) hts_idx_destroy(i); } };
struct HtsItrDeleter { void operator()(hts_itr_t* i) const { if (i) hts_itr_destroy(i); } };
struct BamRecordDeleter { void operator()(bam1_t* b) const { if (b) bam_destroy1(b); } };
struct FaidxDeleter { void operator()(faidx_t* f) const { if (f) fai_destroy(f); } };
struct BcfHdrDeleter { void operator()(bcf_hdr_t* h) const { if (h) bcf_hdr_destroy(h); } };
struct BcfRecordDeleter { void operator()(bcf1_t* r) const { if (r) bcf_destroy(r); } };
struct BgzfCloser { void operator()(BGZF* f) const { if (f) bgzf_close(f); } };
// Read only: a close of an input has nothing left to report.
struct HFileCloser { void operator()(hFILE* f) const { if (f) hclose_abruptly(f); } };
// Joins the workers; every file given the pool must be closed first.
struct HtsTpoolDeleter { void operator()(hts_tpool* p) const { if (p) hts_tpool_destroy(p); } };
struct HtsTpoolProcessDeleter { void operator()(hts_tpool_process* q) const { if (q) hts_tpool_process_destroy(q); } };
struct HtsFreeDeleter { void operator()(void* p) const { free(p); } };

using HtsFilePtr = std::unique_ptr<htsFile, HtsFileCloser>;
using SamHdrPtr = std::unique_ptr<sam_hdr_t, SamHdrDeleter>;
using HtsIdxPtr = std::unique_ptr<hts_idx_t, HtsIdxDeleter>;
using HtsItrPtr = std::unique_ptr<hts_itr_t, HtsItrDeleter>;
using BamRecordPtr = std::unique_ptr<bam1_t, BamRecordDeleter>;
using FaidxPtr = std::unique_ptr<faidx_t, FaidxDeleter>;
using BcfHdrPtr = std::unique_ptr<bcf_hdr_t, BcfHdrDeleter>;
using BcfRecordPtr = std::unique_ptr<bcf1_t, BcfRecordDeleter>;
using BgzfPtr = std::unique_ptr<BGZF, BgzfCloser>;
using HFilePtr = std::unique_ptr<hFILE, HFileCloser>;
using HtsTpoolPtr = std::unique_ptr<hts_tpool, HtsTpoolDeleter>;
// A queue of jobs on a pool: destroyed before the pool, once its jobs are done.
using HtsTpoolProcessPtr = std::unique_ptr<hts_tpool_process, HtsTpoolProcessDeleter>;
// Buffers htslib allocates with malloc for the caller (fai_fetch and the like).
using HtsCharBuffer = std::unique_ptr<char, HtsFreeDeleter>;

// The multi-file pileup (bam_mplp_t is a pointer to struct bam_mplp_s).
struct BamMplpDeleter { void operator()(bam_mplp_s* p) const { if (p) bam_mplp_destroy(p); } };
using BamMplpPtr = std::unique_ptr<bam_mplp_s, BamMplpDeleter>;
