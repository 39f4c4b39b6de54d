// Benchmark driver: one pileup set over a BAM, one single-position run per
// line of a sites file ("chrom<TAB>pos", 1-based), with the settings the ASE
// search uses. Writes "chrom pos ref_fwd ref_rev other_fwd other_rev" per
// position that had a column, so the counts can be set beside the peer's.
//
// usage: pileup_bench_driver <reads.bam> <ref.fa> <sites.tsv> <out.tsv>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "utils/common.h"
#include "utils/pileup/mpileup.h"

namespace {

class SiteCounter {
  public:
    explicit SiteCounter(std::ostream& out) : out_(out) {}
    bool on_column(bcf_hdr_t* hdr, int, int pos, const bcf_call_t& site, bcf1_t* rec) {
        out_ << bcf_hdr_id2name(hdr, rec->rid) << '\t' << pos + 1 << '\t' << site.anno[0] << '\t' << site.anno[1]
             << '\t' << site.anno[2] << '\t' << site.anno[3] << '\n';
        ++columns;
        return site.depth > 0;
    }
    long columns = 0;

  private:
    std::ostream& out_;
};

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 5) {
        std::cerr << "usage: pileup_bench_driver <reads.bam> <ref.fa> <sites.tsv> <out.tsv>\n";
        return 1;
    }
    const std::string bam = argv[1], fasta = argv[2];
    std::ifstream sites(argv[3]);
    std::ofstream out(argv[4]);
    FaidxPtr fai(fai_load(fasta.c_str()));
    if (!sites || !out || !fai) {
        std::cerr << "cannot open the inputs\n";
        return 1;
    }
    mplp_conf_t conf;
    conf.flag = MPLP_CALL_SITES | MPLP_NO_ORPHAN | MPLP_REALN;
    conf.min_baseQ = 13;
    conf.max_depth = 250;
    conf.fai = fai.get();
    conf.fai_fname = fasta.c_str();
    mpileup_conf_misc set;
    mmc_init1(set, bam);
    mpileup_init1(bam.c_str(), &conf, set);

    SiteCounter counter(out);
    std::string chrom;
    int pos;
    long runs = 0, answered = 0;
    while (sites >> chrom >> pos) {
        set_mpileup_conf_region(conf, common::create_region_string(chrom.c_str(), pos, pos));
        answered += mpileup_run(&conf, &SiteCounter::on_column, counter, set);
        release_mpileup_conf_region(conf);
        ++runs;
    }
    std::cout << runs << " runs, " << counter.columns << " columns, " << answered << " with counted bases\n";
    return 0;
}
