/*
 * Looks for allele-specific expression near somatic variants: polymorphisms that are heterozygous
 * in the tumor DNA but homozygous in the tumor RNA. Polymorphisms are first filed by chromosome
 * and bin, then each somatic record gets a DNA pileup whose callback, on a heterozygous call,
 * builds a window from nearby transcripts and examines the polymorphisms in it. Each of those gets
 * an RNA pileup and, if homozygous there, a DNA pileup. The callbacks fill one shared output
 * record, written only when both tests pass, and store their calls in maps keyed by region text so
 * that later windows do not repeat them. Options must be parsed before run(), whose setup order
 * matters.
 */
#include "cis-ase/cis_ase_identifier.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iostream>
#include <stdexcept>

#include "utils/batched_stderr.h"
#include "utils/common.h"
#include "utils/hts_threads.h"
#include "utils/fasta_index.h"
#include "utils/output_guard.h"
#include "utils/vcf_reading.h"

namespace {

// Returns the whole REF allele, which may be several bases long; commentary lines print only its
// first character, while the output record takes all of it. The record's alleles must already be
// unpacked.
const char* reference_letter(const bcf1_t* rec) { return rec->d.allele[0]; }

// Turns a 0-based pileup position into one-base region text, so pos 99 gives position 100 at both
// ends. The result is also the key of rna_snps_ and dna_snps_, so it must be spelled exactly as
// process_snps_in_window spells its regions, or finished positions would not be recognized.
std::string column_region(bcf_hdr_t* hdr, const bcf1_t* rec, int pos) {
    return common::create_region_string(bcf_hdr_id2name(hdr, rec->rid), pos + 1, pos + 1);
}

// The pileup engine counts positions in int: a variant past the largest one
// would be looked up at a negative position.
void require_pileup_position(const std::string& path, const std::string& chrom, int64_t pos) {
    // pos is 0-based and 64 bits wide, so adding 1 cannot wrap here. A pos of 2147483646 (position
    // 2147483647) still passes; the next one throws.
    if (pos + 1 > INT32_MAX) {
        throw std::runtime_error("Unable to read a record from " + path + ": the record at " + chrom + ":" +
                                 std::to_string(pos + 1) + " lies past position " + std::to_string(INT32_MAX) +
                                 ", the largest the pileup handles.\n");
    }
}

// Every field, the last included, is followed by a tab and no newline is written, so callers end
// the line themselves.
void print_bed(std::ostream& out, const BED& bed) {
    out << bed.chrom << "\t" << bed.start << "\t" << bed.end << "\t" << bed.score << "\t" << bed.strand << "\t";
    for (const auto& field : bed.fields) {
        out << field << "\t";
    }
}

}  // namespace

// The key under which polymorphisms are filed and looked up; both sides must build it here for the
// lookup to match.
std::string construct_chrom_bin_index(const std::string& chrom, uint32_t bin) {
    return chrom + ":" + common::num_to_str(bin);
}

// Lists the finest-level bins from the one holding start to the one holding end, both included.
// With bins of 16,384 bases, start 16000 and end 33000 shift to 0 and 2, giving three consecutive
// bins. If end lies in an earlier bin than start, the list is empty.
std::vector<uint32_t> get_bins_in_region(uint32_t start, uint32_t end) {
    std::vector<uint32_t> bins;
    const uint32_t first = _binOffsetsExtended[0] + (start >> _binFirstShift);
    const uint32_t last = _binOffsetsExtended[0] + (end >> _binFirstShift);
    for (uint32_t bin = first; bin <= last; ++bin) {
        bins.push_back(bin);
    }
    return bins;
}

// After a completed run the file is already closed by check_output_written; it is still open here
// when run() was left by an exception after opening it.
CisAseIdentifier::~CisAseIdentifier() {
    if (ofs_.is_open()) {
        ofs_.close();
    }
}

int CisAseIdentifier::usage(std::ostream& out) const {
    out << "\nUsage:\t\t"
        << "quillmar cis-ase identify [options] somatic_variants.vcf polymorphism.vcf"
        << " tumor_dna_alignments.bam tumor_rna_alignments.bam ref.fa annotations.gtf"
        << "\nOptions:"
        << "\t"
        << "-o STR Output file containing the ase variants in VCF format. [STDOUT]"
        << "\n\t\t"
        << "-d INT Minimum total read-depth for a somatic/ASE variant. [10]"
        << "\n\t\t"
        << "-w INT Window around a somatic variant to look for transcripts. ASE variants "
        << "will be in these transcripts[1000]"
        << "\n\t\t"
        << "-B Use the binomial model for modeling ASE in RNAseq(uses the beta model by default)"
        << "\n\t\t"
        << "-E Look at all polymorphisms for ASE, not just exonic."
        << "\n";
    return 0;
}

int CisAseIdentifier::parse_options(int argc, char* argv[]) {
    // getopt keeps its position in a global, so it is reset to let a second parse in the same
    // process start from the first argument.
    optind = 1;
    // A rejected option and a numeric option without a whole number in range fail alike.
    auto reject = [this] {
        usage(std::cerr);
        throw std::runtime_error("\nError parsing inputs!(1)");
    };
    // option_number gets reject as its failure handler, so a bad number ends in the same usage
    // text and exception as an unknown option.
    auto number = [&](char option) { return common::option_number(argv[0], option, optarg, reject); };
    int c;
    while ((c = getopt(argc, argv, "Bd:Eo:w:h")) != -1) {
        switch (c) {
            case 'o': output_file_ = optarg; break;
            case 'd': min_depth_ = number('d'); break;
            case 'w': transcript_variant_window_ = number('w'); break;
            case 'B': use_binomial_model_ = true; break;
            // "NA" switches off the annotation filter in annotate_exonic_polymorphisms, so
            // polymorphisms outside exons are kept too.
            case 'E': relevant_poly_annot_ = "NA"; break;
            case 'h':
                usage(std::cerr);
                throw common::cmdline_help_exception("");
            default: reject();
        }
    }
    // The six paths are taken together or not at all. With one to five of them optind stays below
    // argc, and with seven or more some are left over, so both cases fail the check that follows.
    if (argc - optind >= 6) {
        somatic_vcf_ = argv[optind++];
        poly_vcf_ = argv[optind++];
        tumor_dna_ = argv[optind++];
        tumor_rna_ = argv[optind++];
        ref_ = argv[optind++];
        gtf_ = argv[optind++];
        gtf_parser_.set_gtffile(gtf_);
    }
    if (optind < argc || somatic_vcf_ == "NA" || tumor_dna_ == "NA" || tumor_rna_ == "NA" || ref_ == "NA" ||
        gtf_ == "NA") {
        usage(std::cerr);
        throw std::runtime_error("\nError parsing inputs!(2)\n");
    }
    // Checked before anything is opened, because opening the output truncates it and would destroy
    // an input of the same name.
    common::refuse_outputs_over_inputs({output_file_}, {somatic_vcf_, poly_vcf_, tumor_dna_, tumor_rna_, ref_, gtf_});
    std::cerr << "\nSomatic variants: " << somatic_vcf_ << "\nPolymorphisms: " << poly_vcf_
              << "\nTumor DNA: " << tumor_dna_ << "\nTumor RNA: " << tumor_rna_
              << "\nReference fasta file: " << ref_ << "\nAnnotation file: " << gtf_
              << "\nMinimum read-depth for variants: " << min_depth_
              << "\nWindow around somatic-variants to look for transcripts: " << transcript_variant_window_;
    if (use_binomial_model_) {
        std::cerr << "\nUsing the binomial model for modeling RNAseq ASE";
    }
    if (output_file_ != "NA") {
        std::cerr << "\nWriting VCF output to " << output_file_;
    }
    std::cerr << std::endl;
    return 0;
}

// The order carries dependencies: the gene model must be loaded before the polymorphisms are
// classified with it, and the FASTA index must exist before mpileup_init_all stores a raw pointer
// to it. The search needs both the filed polymorphisms and the initialized pileup sets.
void CisAseIdentifier::run() {
    mmc_init_all();
    ref_fai_ = common::load_fasta_index(ref_);
    if (!ref_fai_) {
        throw std::runtime_error("Unable to open reference FASTA " + ref_ +
                                 (common::file_exists(ref_) ? ": it could not be read as FASTA, or its index (.fai) "
                                                              "could not be built beside it.\n"
                                                            : ": there is no such file.\n"));
    }
    gtf_parser_.load();
    open_output();
    annotate_exonic_polymorphisms();
    // The polymorphisms were read once, for the index: reading them again
    // would fail on a pipe, whose records are gone, and block on a named one.
    open_somatic_vcf();
    mpileup_init_all();
    VcfRecord::print_header(ofs_);
    identify_ase();
    check_output_written();
    cleanup();
}

// For standard output ofs_ has no file of its own open; check_output_written relies on that to
// choose between closing and flushing.
void CisAseIdentifier::open_output() {
    if (!common::is_standard_output(output_file_)) {
        ofs_.open(output_file_);
        if (!ofs_.is_open()) {
            throw std::runtime_error("Unable to open " + output_file_);
        }
    } else {
        common::copy_stream(std::cout, ofs_);
    }
}

void CisAseIdentifier::check_output_written() {
    // Lines are written unflushed: a full disk shows only when the rest is
    // written out, at the close of a file or the flush of the standard output.
    if (ofs_.is_open()) {
        ofs_.close();
    } else {
        ofs_.flush();
    }
    // A failed close or flush leaves its mark in the stream state, so this test has to come after
    // them.
    common::require_written(ofs_, output_file_);
}

// The pileup configurations still hold the raw pointer to the index released here, so no pileup
// may run afterwards unless mpileup_init_all is called again with a newly loaded index.
void CisAseIdentifier::cleanup() {
    somatic_vcf_header_.reset();
    somatic_vcf_fh_.reset();
    somatic_vcf_record_.reset();
    ref_fai_.reset();
}

// The tumor DNA gets two separate sets because the germline pileups run inside the callback of a
// somatic pileup that is still in progress. Sharing one set would disturb the outer run.
void CisAseIdentifier::mmc_init_all() {
    mmc_init1(germline_dna_mmc_, tumor_dna_);
    mmc_init1(somatic_dna_mmc_, tumor_dna_);
    mmc_init1(germline_rna_mmc_, tumor_rna_);
}

// Two configurations are needed for the same nesting: run_pileup sets and releases the region in
// its configuration, which would pull the region from under the outer somatic run. The RNA and
// germline DNA sets can share germline_conf_, since their runs follow one another. The
// configurations borrow ref_'s text, the index and ref_cache_, so these must outlive the pileups
// and ref_ must not change.
void CisAseIdentifier::mpileup_init_all() {
    for (mplp_conf_t* conf : {&somatic_conf_, &germline_conf_}) {
        conf->flag = MPLP_CALL_SITES | MPLP_NO_ORPHAN | MPLP_REALN;
        conf->min_baseQ = 13;
        conf->max_depth = 250;
        conf->fai_fname = ref_.c_str();
        conf->fai = ref_fai_.get();
        conf->ref_cache = &ref_cache_;
    }
    mpileup_init1(tumor_dna_.c_str(), &germline_conf_, germline_dna_mmc_);
    mpileup_init1(tumor_rna_.c_str(), &germline_conf_, germline_rna_mmc_);
    mpileup_init1(tumor_dna_.c_str(), &somatic_conf_, somatic_dna_mmc_);
}

// Files the 0-based start of each wanted polymorphism under its chromosome and finest-level bin: a
// start of 20000 shifts to 1 and goes under the second bin of that level. Records at the same
// position are each filed, and process_snps_in_window copes with the repeats.
void CisAseIdentifier::annotate_exonic_polymorphisms() {
    // The annotator borrows the model for the classification and hands it
    // back, so that the model is not held twice.
    VariantsAnnotator annotator(poly_vcf_, std::move(gtf_parser_), true, false);
    annotator.open_vcf_in();
    while (annotator.read_next_record()) {
        AnnotatedVariant variant = annotator.annotate_record_with_transcripts();
        // A record at POS 0 (end 0) has no base to pile up.
        if (variant.end == 0 ||
            (relevant_poly_annot_ != "NA" && variant.annotation.find(relevant_poly_annot_) == std::string::npos)) {
            continue;
        }
        require_pileup_position(poly_vcf_, variant.chrom, variant.start);
        const std::string key =
            construct_chrom_bin_index(variant.chrom, _binOffsetsExtended[0] + (variant.start >> _binFirstShift));
        bin_to_exonic_variants_[key].push_back(variant.start);
    }
    // Until this line gtf_parser_ is moved-from, so nothing in the loop may query it;
    // get_relevant_window depends on its return.
    gtf_parser_ = annotator.release_gtf_parser();
    // The number printed counts bins that hold a polymorphism, not the polymorphisms themselves.
    std::cerr << "Size of vector is " << bin_to_exonic_variants_.size() << "\n";
}

void CisAseIdentifier::open_somatic_vcf() {
    // Cleared so that the message below cannot report an error left over from an earlier call.
    errno = 0;
    somatic_vcf_fh_.reset(hts_open(somatic_vcf_.c_str(), "r"));
    if (!somatic_vcf_fh_) {
        throw std::runtime_error(unopenable_vcf_message(somatic_vcf_, errno));
    }
    hts_threads::attach(somatic_vcf_fh_.get());
    somatic_vcf_header_.reset(bcf_hdr_read(somatic_vcf_fh_.get()));
    if (!somatic_vcf_header_) {
        throw std::runtime_error(unreadable_vcf_header_message(somatic_vcf_));
    }
    require_complete_vcf(somatic_vcf_fh_.get(), somatic_vcf_);
    somatic_vcf_record_.reset(bcf_init());
}

// Runs one pileup over a one-base region and passes on the callback's verdict, which is how the
// process_ methods steer the search. The region belongs to the configuration only between the set
// and release calls.
bool CisAseIdentifier::run_pileup(mpileup_conf_misc& mmc, mplp_conf_t& conf, const std::string& region,
                                  mpileup_callback_t<CisAseIdentifier> callback) {
    set_mpileup_conf_region(conf, region);
    const bool answer = mpileup_run(&conf, callback, *this, mmc);
    release_mpileup_conf_region(conf);
    return answer;
}

// Besides answering, this warns about a missing contig and remembers the file for
// nothing_examined_message. Code that only wants to look, such as unexamined_polymorphisms, asks
// the header directly instead.
bool CisAseIdentifier::lists_contig(const mpileup_conf_misc& mmc, const std::string& chrom) {
    if (sam_hdr_name2tid(mmc.h.get(), chrom.c_str()) >= 0) {
        return true;
    }
    warn_unlisted("alignments " + mmc.file_names[0], chrom);
    return false;
}

void CisAseIdentifier::warn_unlisted(const std::string& file, const std::string& chrom) {
    // The pair of file and contig is stored once, so a thousand variants on one missing contig
    // give a single warning. The same contig missing from another file is warned about separately.
    if (unlisted_contigs_.emplace(file, chrom).second) {
        std::cerr << "Warning: contig " << chrom << " is not in the " << file << "; skipping its variants."
                  << std::endl;
    }
    // Each file is kept once, in order of first trouble, which is the order the final message
    // names them in.
    if (std::find(lacking_files_.begin(), lacking_files_.end(), file) == lacking_files_.end()) {
        lacking_files_.push_back(file);
    }
}

// The checks stop at the first file lacking the contig, so a contig missing from both alignments
// is reported for the DNA only.
bool CisAseIdentifier::examinable_contig(const std::string& chrom) {
    // Without the contig in the RNA no polymorphism could be called there,
    // and without its bases every pileup would compare against N.
    if (!lists_contig(somatic_dna_mmc_, chrom) || !lists_contig(germline_rna_mmc_, chrom)) {
        return false;
    }
    if (faidx_has_seq(ref_fai_.get(), chrom.c_str()) == 0) {
        warn_unlisted("reference FASTA " + ref_, chrom);
        return false;
    }
    return true;
}

// Expects at least one lacking file, which holds when identify_ase calls it: every variant counted
// but not searched has put one there. Three files A, B and C are joined as "A, the B or the C",
// two as "A or the B".
std::string CisAseIdentifier::nothing_examined_message() const {
    if (lacking_files_.size() == 1) {
        return "No variant's contig is in the " + lacking_files_[0] + ".\n";
    }
    std::string files;
    for (size_t i = 0; i < lacking_files_.size(); ++i) {
        files += (i == 0 ? "" : i + 1 == lacking_files_.size() ? " or the " : ", the ") + lacking_files_[i];
    }
    return "No variant could be examined: the contig of each is missing from the " + files + ".\n";
}

// Drives the search, one somatic record at a time. The pileup's answer is ignored because
// process_somatic_het does all further work, output included, inside the run.
void CisAseIdentifier::identify_ase() {
    // Each commentary line ends with std::endl, which flushes it: a line goes
    // out in one write instead of one per piece, in order with what the pileup
    // engine and htslib write there directly.
    common::BatchedStandardError commentary;
    size_t variants = 0;
    size_t searched = 0;
    // A damaged record throws here: the search must not take it for the end.
    while (read_vcf_record(somatic_vcf_fh_.get(), somatic_vcf_header_.get(), somatic_vcf_record_.get(),
                           somatic_vcf_)) {
        const bcf1_t* record = somatic_vcf_record_.get();
        const std::string chrom = bcf_hdr_id2name(somatic_vcf_header_.get(), record->rid);
        if (record->pos < 0) {
            // POS 0 stands for a telomere: there is no base to pile up, and
            // htslib reads the region text of position 0 as the whole contig.
            std::cerr << "Warning: the record at " << chrom << ":0 in " << somatic_vcf_
                      << " names no base of its contig; skipping it." << std::endl;
            continue;
        }
        require_pileup_position(somatic_vcf_, chrom, record->pos);
        const std::string region = common::create_region_string(chrom.c_str(), record->pos + 1, record->pos + 1);
        std::cerr << "\n" << "somatic region is " << region << std::endl;
        // Counted only after the position checks, so records at POS 0 do not count. A file without
        // records, or with only such ones, therefore ends normally, while one whose counted
        // variants all sit on missing contigs fails after the loop.
        ++variants;
        if (!examinable_contig(chrom)) {
            continue;
        }
        ++searched;
        run_pileup(somatic_dna_mmc_, somatic_conf_, region, &CisAseIdentifier::process_somatic_het);
    }
    if (variants > 0 && searched == 0) {
        throw std::runtime_error(nothing_examined_message());
    }
}

// The depth is recorded even when it is too low for a call. With a minimum of 10, a site of depth
// 9 returns n_reads 9 and p_het still -1, which marks it as not computed.
genotype CisAseIdentifier::call_somatic_genotype_dna(const bcf_call_t& bc) const {
    genotype g;
    g.n_reads = static_cast<int>(bc.depth);
    if (bc.depth >= min_depth_) {
        calculate_binomial_somatic_phet(bc, g);
    }
    return g;
}

// Handles low depth like the somatic call but uses the narrower allele-fraction band for germline
// variants.
genotype CisAseIdentifier::call_germline_genotype_dna(const bcf_call_t& bc) const {
    genotype g;
    g.n_reads = static_cast<int>(bc.depth);
    if (bc.depth >= min_depth_) {
        calculate_binomial_germline_phet(bc, g);
    }
    return g;
}

// The report flag reaches only the binomial model, which writes a diagnostics line; may_be_rna_hom
// passes false so that its trial call does not write that line in addition to the real run.
genotype CisAseIdentifier::call_genotype_rna(const bcf_call_t& bc, bool report) const {
    genotype g;
    g.n_reads = static_cast<int>(bc.depth);
    if (bc.depth < min_depth_) {
        return g;
    }
    if (use_binomial_model_) {
        calculate_binomial_germline_phet(bc, g, report);
    } else {
        BetaModel(bc).calculate_beta_phet(g);
    }
    return g;
}

// Callback of the somatic pileup. On a heterozygous call it runs the whole polymorphism search
// before returning, so the RNA and germline DNA pileups are nested within this one.
bool CisAseIdentifier::process_somatic_het(bcf_hdr_t* hdr, int tid, int pos, const bcf_call_t& bc, bcf1_t* rec) {
    (void)tid;
    const genotype g = call_somatic_genotype_dna(bc);
    const bool het = g.is_somatic_het(min_depth_);
    if (!het) {
        std::cerr << "Somatic variant is hom" << std::endl;
        return false;
    }
    const std::string chr = bcf_hdr_id2name(hdr, rec->rid);
    std::cerr << "\n" << "Somatic het. " << chr << " " << pos + 1 << " " << g.p_het << " "
              << reference_letter(rec)[0] << std::endl;
    const BED window = get_relevant_window(chr, static_cast<uint32_t>(pos));
    std::cerr << "\n" << "Window is ";
    print_bed(std::cerr, window);
    std::cerr << "\n" << std::endl;
    process_snps_in_window(column_region(hdr, rec, pos), window);
    return true;
}

// Widens a window from the variant's own position to the outer ends of every transcript that the
// variant is within reach of. A transcript can be filed at any bin level depending on its extent,
// so all levels are searched: position 1,000,000 is in window 61 at the finest level and, eight
// times coarser, in window 7 at the next. Without a matching transcript, start and end both stay
// at pos.
BED CisAseIdentifier::get_relevant_window(const std::string& chr, uint32_t pos) {
    CHRPOS start = pos;
    CHRPOS end = pos;
    // The window at each level, shifted level by level (a shift by the full
    // 32 bits at the top level would be undefined).
    BIN window = pos >> _binFirstShift;
    for (BINLEVEL level = 0; level < _binLevels; ++level, window >>= _binNextShift) {
        const BIN bin = _binOffsetsExtended[level] + window;
        for (const TranscriptRef& transcript : gtf_parser_.transcripts_in_bin(chr, bin)) {
            const std::vector<Exon>& exons = *transcript.exons;
            if (exons.empty() ||
                !is_variant_within_transcript_window(exons, pos, *transcript.strand, transcript_variant_window_)) {
                continue;
            }
            // Both the first and the last exon are compared, so the result is right whether the
            // exons are sorted upwards or downwards.
            start = std::min({start, exons.front().start, exons.back().start});
            end = std::max({end, exons.front().end, exons.back().end});
        }
    }
    return BED(chr, start, end);
}

// Returns true when the RNA call of this position is already stored, and repeats its outcome in
// the commentary without writing another output line. A position whose RNA pileup had no column
// was never stored, so it is run again.
bool CisAseIdentifier::report_already_analyzed(const std::string& snp_region) {
    const auto rna = rna_snps_.find(snp_region);
    if (rna == rna_snps_.end()) {
        return false;
    }
    std::cerr << "\n" << "Variant in map - already analyzed\n";
    // In rna_snps_ this flag means "not homozygous in the RNA", as process_rna_hom sets it; only
    // in dna_snps_ does it speak of the DNA.
    if (rna->second.is_het_dna) {
        std::cerr << "rna not hom" << std::endl;
        return true;
    }
    std::cerr << "rna is hom, now running DNA snp-mpileup" << std::endl;
    const auto dna = dna_snps_.find(snp_region);
    // An RNA-homozygous position may have no DNA entry, because its DNA pileup never reached the
    // callback; then no DNA verdict is printed.
    if (dna != dna_snps_.end()) {
        if (dna->second.is_het_dna) {
            std::cerr << "DNA is het. potential ASE " << snp_region << std::endl;
        } else {
            std::cerr << "DNA not het" << std::endl;
        }
    }
    return true;
}

// Returns 0-based starts, bin by bin and in filing order within a bin, repeats included.
std::vector<CHRPOS> CisAseIdentifier::polymorphisms_in_window(const BED& window) const {
    // A bin holds 16,384 bases: the polymorphisms filed under the bins that
    // the window touches include those of other genes beside it. The bounds
    // are the transcripts' GTF numbers, 1-based and inclusive, as the
    // commentary prints them.
    std::vector<CHRPOS> starts;
    for (const uint32_t bin : get_bins_in_region(window.start, window.end)) {
        const auto entry = bin_to_exonic_variants_.find(construct_chrom_bin_index(window.chrom, bin));
        if (entry == bin_to_exonic_variants_.end()) {
            continue;
        }
        for (const CHRPOS start : entry->second) {
            // Converted to 1-based in 64 bits before comparing. For a window of 1000 to 2000,
            // start 999 becomes 1000 and is kept, while start 2000 becomes 2001 and is dropped.
            const uint64_t position = static_cast<uint64_t>(start) + 1;
            if (position >= window.start && position <= window.end) {
                starts.push_back(start);
            }
        }
    }
    return starts;
}

// Collects the regions worth preparing in one pass, leaving out positions whose RNA call is
// stored. If either alignment file lacks the contig the list is empty, and no warning is given
// here, so that it appears only when a run is actually due.
std::vector<std::string> CisAseIdentifier::unexamined_polymorphisms(const BED& window,
                                                                    const std::vector<CHRPOS>& starts) {
    std::vector<std::string> regions;
    if (sam_hdr_name2tid(germline_rna_mmc_.h.get(), window.chrom.c_str()) < 0 ||
        sam_hdr_name2tid(germline_dna_mmc_.h.get(), window.chrom.c_str()) < 0) {
        return regions;
    }
    for (const CHRPOS start : starts) {
        std::string region = common::create_region_string(window.chrom.c_str(), start + 1, start + 1);
        if (rna_snps_.count(region) == 0) {
            regions.push_back(std::move(region));
        }
    }
    return regions;
}

// Predicts from the prepared RNA column whether a DNA run may follow. It only selects what to
// prepare, so an unknown answer counts as true; the verdict itself comes from process_rna_hom.
bool CisAseIdentifier::may_be_rna_hom(const std::string& snp_region) const {
    const mplp_site_column* rna = mpileup_prepared_site(germline_rna_mmc_, snp_region);
    if (!rna) {
        return true;
    }
    // Without a column no homozygous call can be made, so no DNA run will follow.
    if (!rna->has_column) {
        return false;
    }
    try {
        return call_genotype_rna(rna->bc, false).is_hom(min_depth_);
    } catch (const std::runtime_error&) {
        return true;  // the run itself reports the failure
    }
}

// Examines a window's polymorphisms in order: RNA first, DNA only if the RNA is homozygous, and an
// output line only if the DNA is then heterozygous. That combination means the DNA carries both
// alleles while the RNA shows mainly one.
void CisAseIdentifier::process_snps_in_window(const std::string& somatic_region, const BED& window) {
    std::cerr << "\ninside process_snps ";
    print_bed(std::cerr, window);
    std::cerr << "\n" << std::endl;
    // The RNA runs of the window's polymorphisms, and then the DNA runs of
    // those that may be homozygous in the RNA, are served by one pass over
    // each set's records, prepared when the first run is due (so that
    // everything the runs write comes where it always did).
    const std::vector<CHRPOS> polymorphisms = polymorphisms_in_window(window);
    std::vector<std::string> unexamined;
    bool rna_prepared = false;
    bool dna_prepared = false;
    for (const CHRPOS start : polymorphisms) {
        const std::string snp_region = common::create_region_string(window.chrom.c_str(), start + 1, start + 1);
        std::cerr << "\n" << "snp region is " << snp_region << std::endl;
        // A position seen before (for an earlier window, or as another
        // record at the same position: a VCF split per allele) is only
        // reported. The polymorphisms after it are still to be examined.
        if (report_already_analyzed(snp_region)) {
            continue;
        }
        std::cerr << "running rna mpileup" << std::endl;
        // vcf_op_ is shared by the callbacks, so it is cleared for each polymorphism; otherwise
        // values from the previous one could reach the output line.
        vcf_op_.reset();
        vcf_op_.set_somatic_region(somatic_region);
        bool rna_hom = false;
        if (lists_contig(germline_rna_mmc_, window.chrom)) {
            if (!rna_prepared) {
                // Taken once per window, before its first RNA run stores a call, and kept for the
                // DNA step, which picks its candidates from the same list.
                unexamined = unexamined_polymorphisms(window, polymorphisms);
                mpileup_prepare_sites(&germline_conf_, germline_rna_mmc_, unexamined);
                rna_prepared = true;
            }
            rna_hom = run_pileup(germline_rna_mmc_, germline_conf_, snp_region, &CisAseIdentifier::process_rna_hom);
        }
        if (!rna_hom) {
            std::cerr << "rna not hom" << std::endl;
            continue;
        }
        std::cerr << "rna is hom, now running DNA snp-mpileup" << std::endl;
        bool dna_het = false;
        if (lists_contig(germline_dna_mmc_, window.chrom)) {
            if (!dna_prepared) {
                // The RNA columns of the whole list are prepared by now, so polymorphisms later in
                // the window can be judged before their own RNA runs.
                std::vector<std::string> maybe_hom;
                for (const auto& region : unexamined) {
                    if (may_be_rna_hom(region)) {
                        maybe_hom.push_back(region);
                    }
                }
                mpileup_prepare_sites(&germline_conf_, germline_dna_mmc_, maybe_hom);
                dna_prepared = true;
            }
            dna_het = run_pileup(germline_dna_mmc_, germline_conf_, snp_region,
                                 &CisAseIdentifier::process_germline_het);
        }
        if (dna_het) {
            std::cerr << "DNA is het. potential ASE " << snp_region << std::endl;
            vcf_op_.print_line(ofs_);
        } else {
            std::cerr << "DNA not het" << std::endl;
        }
    }
    // Prepared columns belong to this window only; the next one prepares its own.
    mpileup_forget_sites(germline_rna_mmc_);
    mpileup_forget_sites(germline_dna_mmc_);
}

// Callback of the RNA pileup. It stores the call for later windows and fills the position, REF,
// model and RNA probability of the output record; process_germline_het adds the rest if the search
// gets that far.
bool CisAseIdentifier::process_rna_hom(bcf_hdr_t* hdr, int tid, int pos, const bcf_call_t& bc, bcf1_t* rec) {
    (void)tid;
    const std::string chr = bcf_hdr_id2name(hdr, rec->rid);
    const std::string key = column_region(hdr, rec, pos);
    const genotype g = call_genotype_rna(bc);
    locus_info& locus = rna_snps_[key];
    locus.p_het = g.p_het;
    vcf_op_.chr = chr;
    vcf_op_.pos = static_cast<CHRPOS>(pos + 1);
    vcf_op_.ref = reference_letter(rec);
    // A p_het of 0.03 gives 0.97 here, which reaches MIN_HOM_PROB and so counts as homozygous when
    // the depth suffices.
    vcf_op_.p_hom_rna = 1 - g.p_het;
    vcf_op_.ase_model = g.het_type;
    const bool hom = g.is_hom(min_depth_);
    locus.is_het_dna = !hom;
    std::cerr << (hom ? "RNA-hom" : "RNA variant is het") << std::endl;
    std::cerr << "total, max " << chr << " " << pos + 1 << " " << g.p_het << " " << g.het_type << " "
              << reference_letter(rec)[0] << std::endl;
    return hom;
}

// Callback of the germline DNA pileup, run only after process_rna_hom answered true for the same
// position. Its answer decides whether process_snps_in_window writes the record completed here.
bool CisAseIdentifier::process_germline_het(bcf_hdr_t* hdr, int tid, int pos, const bcf_call_t& bc,
                                            bcf1_t* rec) {
    (void)tid;
    const std::string chr = bcf_hdr_id2name(hdr, rec->rid);
    const std::string key = column_region(hdr, rec, pos);
    const genotype g = call_germline_genotype_dna(bc);
    locus_info& locus = dna_snps_[key];
    locus.p_het = g.p_het;
    // Allele 0 is the reference, so the first alternate is allele 1; further alternates are not
    // reported, and a record without one gives "NA".
    vcf_op_.alt = rec->n_allele > 1 ? rec->d.allele[1] : "NA";
    vcf_op_.p_het_dna = g.p_het;
    const bool het = g.is_germline_het(min_depth_);
    locus.is_het_dna = het;
    if (!het) {
        std::cerr << "Germline poly is hom" << std::endl;
    }
    std::cerr << "total, max " << chr << " " << pos + 1 << " " << g.p_het << " " << reference_letter(rec)[0]
              << std::endl;
    return het;
}
