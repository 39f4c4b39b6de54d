#pragma once

// The pileup driver: runs pileups over an indexed alignment file one region at
// a time and hands every column, summarised per sample and combined into a
// site result and a site record, to a callback.
//
// A pileup set (mpileup_conf_misc) is opened once and run many times, each
// run over a new region. Sets are independent of one another, so a callback
// may run another set from inside a run (the ASE search runs the RNA and the
// DNA sets from inside the somatic set's callback). A set must not be run
// from inside its own run.
//
// Every failure of set-up or of a run is fatal: the message goes to the
// standard error stream and the process ends with status 1.
//
// Typical use, from a class Finder with a member
//     bool on_column(bcf_hdr_t* hdr, int tid, int pos, const bcf_call_t& site, bcf1_t* rec);
//
//     mpileup_conf_misc set;            // a member of Finder
//     mmc_init1(set, bam_path);
//     mplp_conf_t conf;                 // flag, min_baseQ, max_depth, fai, fai_fname
//     mpileup_init1(bam_path, &conf, set);
//     set_mpileup_conf_region(conf, "chr1:100-100");
//     bool answer = mpileup_run(&conf, &Finder::on_column, *this, set);
//     release_mpileup_conf_region(conf);

#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <htslib/faidx.h>
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <htslib/vcf.h>

#include "utils/hts_handles.h"
#include "utils/pileup/bam2bcf.h"

// Bits of mplp_conf_t::flag; no other bit has an effect.
const int MPLP_CALL_SITES = 0x1;  // summarise every column and call the callback
const int MPLP_NO_ORPHAN = 0x8;   // drop paired reads whose proper-pair flag is clear
const int MPLP_REALN = 0x10;      // apply base alignment quality to every read

struct mplp_ref_t;

// The configuration of a pileup set; one may be shared by several sets whose
// runs follow one another. The FASTA index and its path belong to the caller.
struct mplp_conf_t {
    int flag = 0;
    int min_baseQ = 0;
    int max_depth = 0;           // reads per input file that feed one column
    std::string reg;             // region text "chr:start-end" of the next run (a private copy)
    const char* fai_fname = nullptr;  // reference path handed to each input (CRAM decoding)
    faidx_t* fai = nullptr;      // reference sequences for base alignment quality and the reference base
    htsFormat ga = {};           // input-format options; all zero detects the format from the file
    // When set, the sets opened with this configuration fetch their reference
    // sequences through this cache instead of their own, so that several sets
    // over the same genome hold one copy of it. Belongs to the caller.
    mplp_ref_t* ref_cache = nullptr;
};

// Reader state of one input file.
struct mplp_aux_t {
    HtsFilePtr fp;
    HtsItrPtr iter;                   // region iterator of the current run
    sam_hdr_t* h = nullptr;           // the set's header (owned by the set)
    mplp_ref_t* ref = nullptr;        // the set's reference cache
    const mplp_conf_t* conf = nullptr;
};

// Two most recently used reference sequences, shared by all inputs of a set
// (or of several sets); slot 0 is the most recent. An empty slot has id -1.
// Slots are matched by sequence name, since the sets sharing a cache may
// number the sequences of their headers differently.
struct mplp_ref_t {
    HtsCharBuffer ref[2];
    int ref_id[2] = {-1, -1};
    int ref_len[2] = {0, 0};
    std::string name[2];
};

// What a run over one single-position region gives: whether a column came
// and, when one did, its site result.
struct mplp_site_column {
    bool has_column = false;
    bcf_call_t bc;
};

// A column regrouped by sample; the entries are htslib's, copied whole.
struct mplp_pileup_t {
    int n = 0;
    std::vector<int> n_plp;  // entries per sample
    std::vector<int> m_plp;  // capacity per sample
    std::vector<std::vector<bam_pileup1_t>> plp;
};

// The sample table: each set holds one sample, named by its alignment path
// and registered under that path as its key.
struct bam_sample_t {
    int n = 0;
    int m = 0;
    std::vector<std::string> smpl;
    std::map<std::string, int, std::less<>> rg2smid;
    std::map<std::string, int, std::less<>> sm2id;
};

bam_sample_t* bam_smpl_init();
// Adds the pair (key fn, sample fn); nothing happens when the key is known. Returns 0.
int bam_smpl_add(bam_sample_t* sm, const char* fn);
// The sample index registered under key, or -1.
int bam_smpl_rg2smid(const bam_sample_t* sm, const char* key);
void bam_smpl_destroy(bam_sample_t* sm);

struct BamSampleDeleter {
    void operator()(bam_sample_t* sm) const { bam_smpl_destroy(sm); }
};
using BamSamplePtr = std::unique_ptr<bam_sample_t, BamSampleDeleter>;

// One pileup set: everything kept between its runs. It owns every buffer and
// handle it points to; neither copied nor moved (its parts point at each other).
struct mpileup_conf_misc {
    mpileup_conf_misc();
    mpileup_conf_misc(const mpileup_conf_misc&) = delete;
    mpileup_conf_misc& operator=(const mpileup_conf_misc&) = delete;

    std::vector<std::string> file_names;  // one path per input; empty until assigned
    int n_samples = 1;                    // number of input files
    std::vector<mplp_aux_t> data;
    int tid = 0;
    int pos = 0;
    std::vector<int> n_plp;               // the current column per input, as the pileup gives it
    std::vector<const bam_pileup1_t*> plp;
    int beg0 = 0;                         // the run's region, half-open
    int end0 = INT_MAX;
    char* ref = nullptr;                  // reference of the current column (in the cache), or null
    int ref_len = 0;
    int max_depth = 0;
    BamMplpPtr iter;                      // the pileup of the current run
    SamHdrPtr h;                          // header of input 0
    // Region index of input 0: loaded by the first run and kept while the set
    // is open, since a set typically makes thousands of one-position runs.
    HtsIdxPtr idx;
    BcfCallauxPtr bca;
    std::vector<bcf_callret1_t> bcr;      // per-sample summaries of the current column
    bcf_call_t bc;                        // combined site result of the current column
    BcfHdrPtr bcf_hdr;                    // header of the site record: one contig line per sequence
    std::string buf;                      // scratch for sample lookups
    mplp_pileup_t gplp;
    BamSamplePtr sm;
    mplp_ref_t mp_ref;
    BcfRecordPtr bcf_rec;                 // site record of the current column
    bool is_initialized = false;          // inputs opened
    // Columns of single-position regions gathered in advance (see
    // mpileup_prepare_sites), by region text, for runs with sites_conf.
    std::unordered_map<std::string, mplp_site_column> sites;
    const mplp_conf_t* sites_conf = nullptr;
};

// Gives the set its alignment file: file_names[0] = path, and the path is
// registered as the set's one sample. Returns 0.
int mmc_init1(mpileup_conf_misc& mmc, const std::string& path);

// Creates the set's per-sample settings from conf and opens its inputs. bam is
// the set's alignment path; it becomes the set's file when none was assigned.
int mpileup_init1(const char* bam, mplp_conf_t* conf, mpileup_conf_misc& mmc);

// Opens every input of the set (format detected, CRAM MD decoding off, the
// reference path handed over), reads the headers and writes the site-record
// header's contig lines.
int init_likelihoods(mplp_conf_t* conf, mpileup_conf_misc& mmc);

// conf.reg becomes a private copy of region; the release empties it again.
void set_mpileup_conf_region(mplp_conf_t& conf, const std::string& region);
void release_mpileup_conf_region(mplp_conf_t& conf);

// Positions input 0 on conf->reg and records the region as [beg0, end0).
int set_data_iter(const mplp_conf_t* conf, mpileup_conf_misc& mmc);

// The read filter handed to the pileup: the next usable read of one input
// (data is its mplp_aux_t), with base alignment quality applied. Returns the
// reader's status; negative ends the input.
int mplp_func(void* data, bam1_t* b);

// Reference sequence of tid through the input's cache: 1 with ref and
// ref_len set when found; 0 with ref null (ref_len untouched) when the FASTA
// cannot supply it.
int mplp_get_ref(mplp_aux_t* reader, int tid, char** ref, int* ref_len);

// Regroups the column (per input) by sample. Returns 0.
int group_smpl(mplp_pileup_t* m, const bam_sample_t* sm, std::string* buf, int n,
               const std::vector<std::string>& fn, const int* n_plp, const bam_pileup1_t* const* plp);

// Gathers in advance what runs of the set with conf over each of the given
// single-position regions ("chr:P-P") would give, so that those runs are
// served without reading the file again: the records over nearby positions
// are read, filtered and realigned once, in one pileup, instead of once per
// position. A position's column depends only on the records overlapping it
// and on the reference, except where the pileup's depth cap or its pairing
// of overlapping mates could see the other records of the pass; positions
// where that may happen (depth near the cap, a read name more than twice),
// positions with reads past the reference's end (whose message each run
// repeats), every position of a pass that fails to read, and CRAM inputs,
// are left to ordinary runs. Other regions are ignored. Replaces what an
// earlier call prepared.
void mpileup_prepare_sites(mplp_conf_t* conf, mpileup_conf_misc& mmc, const std::vector<std::string>& regions);
// The prepared outcome of a run over region, or null when it was not prepared.
const mplp_site_column* mpileup_prepared_site(const mpileup_conf_misc& mmc, const std::string& region);
void mpileup_forget_sites(mpileup_conf_misc& mmc);

// Column callback in its plain form: (site-record header, tid, 0-based
// position, site result, site record) -> answer.
using mpileup_column_fn = std::function<bool(bcf_hdr_t*, int, int, const bcf_call_t&, bcf1_t*)>;

// One run over conf->reg. Every column inside the region reaches the callback;
// the run returns the answer for the last one, false when there was none.
bool mpileup_run_columns(mplp_conf_t* conf, const mpileup_column_fn& column, mpileup_conf_misc& mmc);

// The column callback as a member function of the object that runs the
// pileups (in this program the ASE search). A template rather than one fixed
// class keeps the engine free of its user and lets tests bring their own
// small callback object.
template <class Owner>
using mpileup_callback_t = bool (Owner::*)(bcf_hdr_t* hdr, int tid, int pos, const bcf_call_t& site,
                                           bcf1_t* rec);

template <class Owner>
bool mpileup_run(mplp_conf_t* conf, mpileup_callback_t<Owner> fn, Owner& owner, mpileup_conf_misc& mmc) {
    return mpileup_run_columns(
        conf,
        [fn, &owner](bcf_hdr_t* hdr, int tid, int pos, const bcf_call_t& site, bcf1_t* rec) {
            return (owner.*fn)(hdr, tid, pos, site, rec);
        },
        mmc);
}
