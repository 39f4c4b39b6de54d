#include "utils/pileup/mpileup.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <string_view>

#include <htslib/kstring.h>

#include "utils/alignment_index.h"
#include "utils/hts_checks.h"
#include "utils/hts_threads.h"
#include "utils/pileup/baq.h"

namespace {

// The engine's failures end the process: its callers (the ASE search) have no
// way to carry on without the pileup.
[[noreturn]] void pileup_fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    exit(1);
}

int clamp_to_int(hts_pos_t value) {
    if (value > INT_MAX) {
        return INT_MAX;
    }
    return value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

}  // namespace

bam_sample_t* bam_smpl_init() {
    return new bam_sample_t;
}

int bam_smpl_add(bam_sample_t* sm, const char* fn) {
    if (sm->rg2smid.find(fn) != sm->rg2smid.end()) {
        return 0;
    }
    auto sample = sm->sm2id.find(fn);
    int id;
    if (sample == sm->sm2id.end()) {
        id = sm->n++;
        sm->smpl.emplace_back(fn);
        sm->m = static_cast<int>(sm->smpl.capacity());
        sm->sm2id.emplace(fn, id);
    } else {
        id = sample->second;
    }
    sm->rg2smid.emplace(fn, id);
    return 0;
}

int bam_smpl_rg2smid(const bam_sample_t* sm, const char* key) {
    auto found = sm->rg2smid.find(key);
    return found == sm->rg2smid.end() ? -1 : found->second;
}

void bam_smpl_destroy(bam_sample_t* sm) {
    delete sm;
}

mpileup_conf_misc::mpileup_conf_misc()
    : file_names(1), data(1), n_plp(1, 0), plp(1, nullptr), bcr(1), bcf_hdr(bcf_hdr_init("w")),
      sm(bam_smpl_init()), bcf_rec(bcf_init()) {
    if (!bcf_hdr || !bcf_rec) {
        pileup_fatal("[%s] out of memory\n", "mpileup_conf_misc");
    }
    gplp.n = n_samples;
    gplp.n_plp.assign(n_samples, 0);
    gplp.m_plp.assign(n_samples, 0);
    gplp.plp.resize(n_samples);
    bc.bcf_hdr = bcf_hdr.get();
}

int mmc_init1(mpileup_conf_misc& mmc, const std::string& path) {
    mmc.file_names[0] = path;
    return bam_smpl_add(mmc.sm.get(), path.c_str());
}

int mpileup_init1(const char* bam, mplp_conf_t* conf, mpileup_conf_misc& mmc) {
    if (mmc.file_names[0].empty()) {
        mmc_init1(mmc, bam);
    }
    mmc.bca.reset(bcf_call_init(-1.0, conf->min_baseQ));
    mmc.max_depth = conf->max_depth;
    init_likelihoods(conf, mmc);
    mmc.is_initialized = true;
    return 0;
}

int init_likelihoods(mplp_conf_t* conf, mpileup_conf_misc& mmc) {
    mmc.idx.reset();
    for (int i = 0; i < mmc.n_samples; ++i) {
        mplp_aux_t& input = mmc.data[i];
        const char* path = mmc.file_names[i].c_str();
        // Read through its index: a pipe would block the opening, or give
        // its bytes once.
        const std::string not_regular = not_regular_file_message(path);
        if (!not_regular.empty()) {
            pileup_fatal("[%s] failed to open %s: %s", "init_likelihoods", path, not_regular.c_str());
        }
        input.fp.reset(hts_open_format(path, "rb", &conf->ga));
        if (!input.fp) {
            const int error = errno;
            pileup_fatal("[%s] failed to open %s: %s\n", "init_likelihoods", path, strerror(error));
        }
        if (recognised_as_other_than_alignments(input.fp.get())) {
            pileup_fatal("[%s] fail to read the header of %s\n%s", "init_likelihoods", path,
                         not_alignment_file_message(path).c_str());
        }
        if (alignments_end_marker_missing(input.fp.get())) {
            pileup_fatal("[%s] %s is truncated: its end-of-file marker is missing\n", "init_likelihoods", path);
        }
        hts_threads::attach(input.fp.get());
        if (hts_set_opt(input.fp.get(), CRAM_OPT_DECODE_MD, 0) != 0) {
            pileup_fatal("Failed to set CRAM_OPT_DECODE_MD value\n");
        }
        if (conf->fai_fname && hts_set_fai_filename(input.fp.get(), conf->fai_fname) != 0) {
            const int error = errno;
            pileup_fatal("[%s] failed to process %s: %s\n", "init_likelihoods", conf->fai_fname, strerror(error));
        }
        input.conf = conf;
        input.ref = conf->ref_cache ? conf->ref_cache : &mmc.mp_ref;
        SamHdrPtr header(sam_hdr_read(input.fp.get()));
        if (!header) {
            pileup_fatal("[%s] fail to read the header of %s\n", "init_likelihoods", path);
        }
        // Later inputs are read against the first input's header.
        if (i == 0) {
            mmc.h = std::move(header);
        }
        input.h = mmc.h.get();
    }
    kstring_t line = {0, 0, nullptr};
    for (int tid = 0; tid < sam_hdr_nref(mmc.h.get()); ++tid) {
        line.l = 0;
        ksprintf(&line, "##contig=<ID=%s,length=%d>", sam_hdr_tid2name(mmc.h.get(), tid),
                 static_cast<int>(sam_hdr_tid2len(mmc.h.get(), tid)));
        if (bcf_hdr_append(mmc.bcf_hdr.get(), line.s) < 0) {
            pileup_fatal("[%s] cannot add %s to the site header\n", "init_likelihoods", line.s);
        }
    }
    free(line.s);
    if (bcf_hdr_sync(mmc.bcf_hdr.get()) < 0) {
        pileup_fatal("[%s] cannot build the site header\n", "init_likelihoods");
    }
    return 0;
}

void set_mpileup_conf_region(mplp_conf_t& conf, const std::string& region) {
    conf.reg = region;
}

void release_mpileup_conf_region(mplp_conf_t& conf) {
    conf.reg.clear();
    conf.reg.shrink_to_fit();
}

namespace {

void load_index(mpileup_conf_misc& mmc) {
    if (!mmc.idx) {
        const char* path = mmc.file_names[0].c_str();
        mmc.idx.reset(sam_index_load(mmc.data[0].fp.get(), path));
        if (!mmc.idx) {
            pileup_fatal("[%s] fail to load index for %s\n", "set_data_iter", path);
        }
        const std::string misfit = index_misfit(path, mmc.idx.get());
        if (!misfit.empty()) {
            pileup_fatal("[%s] %s", "set_data_iter", misfit_index_message(path, misfit).c_str());
        }
    }
}

}  // namespace

int set_data_iter(const mplp_conf_t* conf, mpileup_conf_misc& mmc) {
    mplp_aux_t& input = mmc.data[0];
    const char* path = mmc.file_names[0].c_str();
    load_index(mmc);
    input.iter.reset(sam_itr_querys(mmc.idx.get(), input.h, conf->reg.c_str()));
    if (!input.iter) {
        pileup_fatal("[E::%s] fail to parse region '%s' with %s\n", "set_data_iter", conf->reg.c_str(), path);
    }
    // A region without an end runs to the end of the sequence.
    mmc.beg0 = clamp_to_int(input.iter->beg);
    mmc.end0 = clamp_to_int(input.iter->end);
    return 0;
}

int mplp_get_ref(mplp_aux_t* reader, int tid, char** ref, int* ref_len) {
    mplp_ref_t* cache = reader->ref;
    const char* name = sam_hdr_tid2name(reader->h, tid);
    auto holds = [cache, name](int slot) { return cache->ref_id[slot] >= 0 && name && cache->name[slot] == name; };
    if (holds(0)) {
        *ref = cache->ref[0].get();
        *ref_len = cache->ref_len[0];
        return 1;
    }
    if (holds(1)) {
        std::swap(cache->ref[0], cache->ref[1]);
        std::swap(cache->ref_id[0], cache->ref_id[1]);
        std::swap(cache->ref_len[0], cache->ref_len[1]);
        std::swap(cache->name[0], cache->name[1]);
        *ref = cache->ref[0].get();
        *ref_len = cache->ref_len[0];
        return 1;
    }
    cache->ref[1] = std::move(cache->ref[0]);
    cache->ref_id[1] = cache->ref_id[0];
    cache->ref_len[1] = cache->ref_len[0];
    std::swap(cache->name[1], cache->name[0]);
    int len = 0;
    char* seq = nullptr;
    if (reader->conf->fai && name) {
        seq = faidx_fetch_seq(reader->conf->fai, name, 0, INT_MAX, &len);
    }
    // A sequence the index lists but the file cannot supply (a damaged FASTA
    // beside a stale index) must not pass for an unknown one, whose columns
    // would silently get the reference base N.
    if (!seq && name && reader->conf->fai && faidx_has_seq(reader->conf->fai, name)) {
        pileup_fatal("[%s] failed to read %s from the reference FASTA; it may be truncated or its index stale\n",
                     "mplp_get_ref", name);
    }
    cache->ref[0].reset(seq);
    if (!seq) {
        cache->ref_id[0] = -1;
        cache->ref_len[0] = 0;
        cache->name[0].clear();
        *ref = nullptr;
        return 0;
    }
    cache->ref_id[0] = tid;
    cache->ref_len[0] = len;
    cache->name[0] = name;
    *ref = seq;
    *ref_len = len;
    return 1;
}

namespace {

enum class ReadFate { kept, dropped, past_reference };

// What the read filter does with one record of input, realignment included;
// *ref_len receives the length of the read's reference sequence when known.
ReadFate filter_read(mplp_aux_t* input, bam1_t* b, int* ref_len) {
    if (b->core.tid < 0 || (b->core.flag & BAM_FUNMAP)) {
        return ReadFate::dropped;
    }
    // A record stored without its bases (SEQ "*") has no base, and no
    // quality, at any column its CIGAR covers: there is nothing to count.
    if (b->core.l_qseq <= 0) {
        return ReadFate::dropped;
    }
    char* ref = nullptr;
    const bool have_ref = mplp_get_ref(input, b->core.tid, &ref, ref_len) != 0;
    if (have_ref && b->core.pos >= *ref_len) {
        return ReadFate::past_reference;
    }
    const uint16_t flag = b->core.flag;
    if ((input->conf->flag & MPLP_NO_ORPHAN) && (flag & BAM_FPAIRED) && !(flag & BAM_FPROPER_PAIR)) {
        return ReadFate::dropped;
    }
    // After the orphan test: realigning a read that is then dropped is wasted work.
    if (have_ref && (input->conf->flag & MPLP_REALN)) {
        bam_prob_realn_core(b, ref, *ref_len, 3);
    }
    return ReadFate::kept;
}

}  // namespace

int mplp_func(void* data, bam1_t* b) {
    mplp_aux_t* input = static_cast<mplp_aux_t*>(data);
    while (true) {
        const int status = sam_itr_next(input->fp.get(), input->iter.get(), b);
        if (status < 0) {
            return status;
        }
        int ref_len = 0;
        const ReadFate fate = filter_read(input, b, &ref_len);
        if (fate == ReadFate::past_reference) {
            fprintf(stderr, "[%s] Skipping because %d is outside of %d [ref:%d]\n", "mplp_func",
                    static_cast<int>(b->core.pos), ref_len, b->core.tid);
        }
        if (fate == ReadFate::kept) {
            return status;
        }
    }
}

int group_smpl(mplp_pileup_t* m, const bam_sample_t* sm, std::string* buf, int n,
               const std::vector<std::string>& fn, const int* n_plp, const bam_pileup1_t* const* plp) {
    for (int j = 0; j < m->n; ++j) {
        m->n_plp[j] = 0;
    }
    for (int i = 0; i < n; ++i) {
        // The read-group tag plays no part: every read of an input belongs to
        // the sample registered under the input's path.
        buf->assign(fn[i]);
        const int id = bam_smpl_rg2smid(sm, buf->c_str());
        if (id < 0 || id >= m->n) {
            pileup_fatal("[%s] no sample is registered for %s\n", "group_smpl", fn[i].c_str());
        }
        for (int j = 0; j < n_plp[i]; ++j) {
            if (m->n_plp[id] == m->m_plp[id]) {
                m->m_plp[id] = m->m_plp[id] ? m->m_plp[id] * 2 : 8;
                m->plp[id].resize(m->m_plp[id]);
            }
            m->plp[id][m->n_plp[id]++] = plp[i][j];
        }
    }
    return 0;
}

namespace {

void require_idle(const mpileup_conf_misc& mmc, const char* who) {
    if (!mmc.is_initialized) {
        pileup_fatal("[%s] the pileup set of %s has not been opened\n", who, mmc.file_names[0].c_str());
    }
    if (mmc.iter) {
        pileup_fatal("[%s] the pileup set of %s is already running\n", who, mmc.file_names[0].c_str());
    }
}

BamMplpPtr start_pileup(mpileup_conf_misc& mmc, bam_plp_auto_f reader, void** inputs) {
    BamMplpPtr pileup(bam_mplp_init(mmc.n_samples, reader, inputs));
    if (!pileup) {
        pileup_fatal("[%s] cannot start the pileup of %s\n", "mpileup_run", mmc.file_names[0].c_str());
    }
    bam_mplp_set_maxcnt(pileup.get(), mmc.max_depth);
    if (bam_mplp_init_overlaps(pileup.get()) < 0) {
        pileup_fatal("[%s] cannot start the pileup of %s\n", "mpileup_run", mmc.file_names[0].c_str());
    }
    return pileup;
}

// The site result of the current column (mmc.tid, mmc.pos, mmc.n_plp, mmc.plp) into mmc.bc.
void summarise_column(mpileup_conf_misc& mmc) {
    mplp_get_ref(&mmc.data[0], mmc.tid, &mmc.ref, &mmc.ref_len);
    group_smpl(&mmc.gplp, mmc.sm.get(), &mmc.buf, mmc.n_samples, mmc.file_names, mmc.n_plp.data(), mmc.plp.data());
    const char base = (mmc.ref && mmc.pos < mmc.ref_len) ? mmc.ref[mmc.pos] : 'N';
    const int ref_code = seq_nt16_table[static_cast<unsigned char>(base)];
    for (int i = 0; i < mmc.gplp.n; ++i) {
        bcf_call_glfgen(mmc.gplp.n_plp[i], mmc.gplp.plp[i].data(), ref_code, mmc.bca.get(), &mmc.bcr[i]);
    }
    mmc.bc.tid = mmc.tid;
    mmc.bc.pos = mmc.pos;
    bcf_call_combine(mmc.gplp.n, mmc.bcr.data(), mmc.bca.get(), ref_code, &mmc.bc);
}

bool call_back(const mpileup_column_fn& column, mpileup_conf_misc& mmc) {
    bcf_clear(mmc.bcf_rec.get());
    if (bcf_call2bcf(&mmc.bc, mmc.bcf_rec.get(), mmc.bcr.data(), 0, nullptr, nullptr) < 0) {
        pileup_fatal("[%s] cannot fill the site record at %d\n", "mpileup_run", mmc.pos + 1);
    }
    return column(mmc.bcf_hdr.get(), mmc.tid, mmc.pos, mmc.bc, mmc.bcf_rec.get());
}

}  // namespace

bool mpileup_run_columns(mplp_conf_t* conf, const mpileup_column_fn& column, mpileup_conf_misc& mmc) {
    require_idle(mmc, "mpileup_run");
    if (mmc.sites_conf == conf) {
        const auto prepared = mmc.sites.find(conf->reg);
        if (prepared != mmc.sites.end()) {
            if (!prepared->second.has_column) {
                return false;
            }
            fprintf(stderr, "Region within run_mpileup %s\n", conf->reg.c_str());
            if (!(conf->flag & MPLP_CALL_SITES)) {
                return false;
            }
            mmc.bc = prepared->second.bc;
            mmc.tid = mmc.bc.tid;
            mmc.pos = mmc.bc.pos;
            return call_back(column, mmc);
        }
    }
    set_data_iter(conf, mmc);

    std::vector<void*> inputs;
    for (auto& input : mmc.data) {
        inputs.push_back(&input);
    }
    mmc.iter = start_pileup(mmc, mplp_func, inputs.data());

    bool result = false;
    int status;
    while ((status = bam_mplp_auto(mmc.iter.get(), &mmc.tid, &mmc.pos, mmc.n_plp.data(), mmc.plp.data())) > 0) {
        // Reads that overlap the region also make columns outside it.
        if (mmc.pos < mmc.beg0) {
            continue;
        }
        // Columns come in order, and by the first one past the region the
        // pileup has read every record of the region's query: the rest (as
        // far as a read's reference skip reaches, which a damaged record can
        // put a hundred megabases away) can change nothing.
        if (mmc.pos >= mmc.end0) {
            break;
        }
        fprintf(stderr, "Region within run_mpileup %s\n", conf->reg.c_str());
        if (!(conf->flag & MPLP_CALL_SITES)) {
            continue;
        }
        summarise_column(mmc);
        result = call_back(column, mmc);
    }
    mmc.iter.reset();
    for (auto& input : mmc.data) {
        input.iter.reset();
    }
    // An input that fails to read (a truncated or corrupt file) must not pass
    // for one that simply ended.
    if (status < 0) {
        pileup_fatal("[%s] failed to read alignments from %s\n", "mpileup_run", mmc.file_names[0].c_str());
    }
    return result;
}

namespace {

// Nearby positions share one pass; a pass never reads further between two of
// its positions than a region query of the second would start before it.
const hts_pos_t kSitePassGap = 16384;

// One pass over the records of a run of nearby positions of one sequence,
// with the bookkeeping that tells where it could differ from separate runs.
struct SitePass {
    mplp_aux_t* input = nullptr;
    hts_itr_t* iter = nullptr;
    std::vector<hts_pos_t> sites;   // ascending, distinct
    std::vector<char> doubtful;     // per site: leave it to a separate run
    int max_depth = 0;
    bool failed = false;
    // Ends of the reads handed to the pileup that may still be in its buffer.
    std::priority_queue<hts_pos_t, std::vector<hts_pos_t>, std::greater<hts_pos_t>> ends;
    // The reads handed to the pileup as (hash of the name, start, end):
    // overlapping mates are paired by name, so three or more reads of one
    // name may pair differently when other positions' reads are in the same
    // pileup. Names that share a hash only make more positions doubtful.
    struct NamedSpan {
        size_t name;
        hts_pos_t beg, end;
        bool operator<(const NamedSpan& other) const { return name < other.name; }
    };
    std::vector<NamedSpan> names;

    // Every span of a name met three times or more.
    void doubt_shared_names() {
        std::sort(names.begin(), names.end());
        for (size_t first = 0, last; first < names.size(); first = last) {
            for (last = first + 1; last < names.size() && names[last].name == names[first].name; ++last) {
            }
            for (size_t i = first; last - first > 2 && i < last; ++i) {
                doubt(names[i].beg, names[i].end);
            }
        }
    }

    // Index of the first site at or after pos.
    size_t first_site(hts_pos_t pos) const {
        return static_cast<size_t>(std::lower_bound(sites.begin(), sites.end(), pos) - sites.begin());
    }
    bool covers_site(hts_pos_t beg, hts_pos_t end) const {
        const size_t i = first_site(beg);
        return i < sites.size() && sites[i] < end;
    }
    void doubt(hts_pos_t beg, hts_pos_t end) {
        for (size_t i = first_site(beg); i < sites.size() && sites[i] < end; ++i) {
            doubtful[i] = 1;
        }
    }
};

// The read filter of a pass: mplp_func's, for the reads that a region query
// of one of the pass's positions would return (it overlaps the record's
// bam_endpos span), noting what a separate run could see differently.
int site_pass_read(void* data, bam1_t* b) {
    SitePass* pass = static_cast<SitePass*>(data);
    mplp_aux_t* input = pass->input;
    while (true) {
        const int status = sam_itr_next(input->fp.get(), pass->iter, b);
        if (status < 0) {
            pass->failed = status < -1;
            return status;
        }
        const hts_pos_t beg = b->core.pos;
        const hts_pos_t end = bam_endpos(b);
        if (!pass->covers_site(beg, end)) {
            continue;
        }
        int ref_len = 0;
        const ReadFate fate = filter_read(input, b, &ref_len);
        if (fate == ReadFate::past_reference) {
            pass->doubt(beg, end);  // each run writes its own message about the read
        }
        if (fate != ReadFate::kept) {
            continue;
        }
        // The pileup drops a read that starts at its current position when its
        // buffer already holds max_depth reads. It is at this read's start
        // only once it has passed every position before it, freeing the reads
        // that end there: what remains are earlier reads that reach the start,
        // and a separate run's buffer holds a subset of those.
        while (!pass->ends.empty() && pass->ends.top() < beg) {
            pass->ends.pop();
        }
        if (static_cast<int>(pass->ends.size()) >= pass->max_depth - 1) {
            pass->doubt(beg, end);
        }
        pass->ends.push(beg + bam_cigar2rlen(b->core.n_cigar, bam_get_cigar(b)));
        pass->names.push_back({std::hash<std::string_view>()(bam_get_qname(b)), beg, end});
        return status;
    }
}

// Runs one pass and files the outcome of every position not in doubt under its region text.
void run_site_pass(SitePass& pass, int tid, const std::vector<const std::string*>& regions, mpileup_conf_misc& mmc) {
    const mplp_conf_t* conf = mmc.sites_conf;
    HtsItrPtr iter(sam_itr_queryi(mmc.idx.get(), tid, pass.sites.front(), pass.sites.back() + 1));
    if (!iter) {
        return;
    }
    pass.iter = iter.get();
    pass.input = &mmc.data[0];
    pass.max_depth = mmc.max_depth;
    pass.doubtful.assign(pass.sites.size(), 0);
    std::vector<mplp_site_column> columns(pass.sites.size());
    void* inputs[1] = {&pass};
    mmc.iter = start_pileup(mmc, site_pass_read, inputs);
    int status;
    size_t next = 0;
    while ((status = bam_mplp_auto(mmc.iter.get(), &mmc.tid, &mmc.pos, mmc.n_plp.data(), mmc.plp.data())) > 0) {
        while (next < pass.sites.size() && pass.sites[next] < mmc.pos) {
            ++next;
        }
        if (next == pass.sites.size()) {
            break;  // past the last position, as in a separate run
        }
        if (pass.sites[next] != mmc.pos || mmc.tid != tid) {
            continue;
        }
        columns[next].has_column = true;
        if (conf->flag & MPLP_CALL_SITES) {
            summarise_column(mmc);
            columns[next].bc = mmc.bc;
        }
    }
    mmc.iter.reset();
    if (status < 0 || pass.failed) {
        return;  // the separate runs meet the failure where they always did
    }
    pass.doubt_shared_names();
    for (size_t i = 0; i < pass.sites.size(); ++i) {
        if (!pass.doubtful[i]) {
            mmc.sites[*regions[i]] = columns[i];
        }
    }
}

}  // namespace

void mpileup_prepare_sites(mplp_conf_t* conf, mpileup_conf_misc& mmc, const std::vector<std::string>& regions) {
    require_idle(mmc, "mpileup_prepare_sites");
    mpileup_forget_sites(mmc);
    mmc.sites_conf = conf;
    // Only BAM: a CRAM container is filtered by its own region rules.
    if (mmc.n_samples != 1 || hts_get_format(mmc.data[0].fp.get())->format != bam) {
        return;
    }
    // By sequence and position; a region named twice is prepared once.
    std::map<std::pair<int, hts_pos_t>, const std::string*> wanted;
    for (const auto& region : regions) {
        int tid = -1;
        hts_pos_t beg = 0, end = 0;
        if (sam_parse_region(mmc.h.get(), region.c_str(), &tid, &beg, &end, HTS_PARSE_THOUSANDS_SEP) &&
            tid >= 0 && end == beg + 1) {
            wanted.emplace(std::make_pair(tid, beg), &region);
        }
    }
    if (wanted.empty()) {
        return;
    }
    load_index(mmc);
    // Each separate run writes htslib's messages about a sequence missing from
    // the FASTA, so those sequences are left to them.
    const faidx_t* fai = conf->fai;
    // htslib's messages of a failing pass would come before their time; the
    // separate runs that replace it write them where they belong.
    const HtslibLogSilenced quiet;
    auto site = wanted.begin();
    while (site != wanted.end()) {
        const int tid = site->first.first;
        SitePass pass;
        std::vector<const std::string*> names;
        for (; site != wanted.end() && site->first.first == tid &&
               (pass.sites.empty() || site->first.second - pass.sites.back() <= kSitePassGap);
             ++site) {
            pass.sites.push_back(site->first.second);
            names.push_back(site->second);
        }
        if (fai && !faidx_has_seq(fai, sam_hdr_tid2name(mmc.h.get(), tid))) {
            continue;
        }
        run_site_pass(pass, tid, names, mmc);
    }
}

const mplp_site_column* mpileup_prepared_site(const mpileup_conf_misc& mmc, const std::string& region) {
    const auto found = mmc.sites.find(region);
    return found == mmc.sites.end() ? nullptr : &found->second;
}

void mpileup_forget_sites(mpileup_conf_misc& mmc) {
    mmc.sites.clear();
    mmc.sites_conf = nullptr;
}
