#include "variants/variants_annotator.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <htslib/hfile.h>

#include "utils/common.h"
#include "utils/hts_threads.h"
#include "utils/output_guard.h"
#include "utils/vcf_reading.h"
#include "variants/vcf_info_encoding.h"

const std::string non_splice_region_annotation_string = "NA";

namespace {

const char* const kNonSpliceRegion = "non_splice_region";

const std::pair<const char*, const char*> kInfoDefinitions[] = {
    {"genes", "##INFO=<ID=genes,Number=1,Type=String,Description=\"The Variant falls in the splice region of these genes\">"},
    {"transcripts", "##INFO=<ID=transcripts,Number=1,Type=String,Description=\"The Variant falls in the splice region of these transcripts\">"},
    {"distances", "##INFO=<ID=distances,Number=1,Type=String,Description=\"Vector of Min(Distance from start/end of exon in the transcript.)\">"},
    {"annotations", "##INFO=<ID=annotations,Number=1,Type=String,Description=\"Does the variant fall in exonic/intronic splicing related space in the transcript.\">"},
};

}  // namespace

// A transcript's exons in left-to-right genomic order, over the list as the
// model stores it (ascending on "+", descending on "-"), without copying.
class GenomicExons {
  public:
    GenomicExons(const std::vector<Exon>& exons, bool stored_ascending)
        : exons_(exons), ascending_(stored_ascending) {}
    size_t size() const { return exons_.size(); }
    const Exon& operator[](size_t j) const { return ascending_ ? exons_[j] : exons_[exons_.size() - 1 - j]; }
    const Exon& front() const { return (*this)[0]; }
    const Exon& back() const { return (*this)[size() - 1]; }

  private:
    const std::vector<Exon>& exons_;
    bool ascending_;
};

VariantsAnnotator::VariantsAnnotator() : vcf_record_(bcf_init()) {}

VariantsAnnotator::VariantsAnnotator(std::string vcf_f, GtfParser gp1, std::string vcf_out)
    : vcf_(std::move(vcf_f)), gtffile_(""), gtf_(std::move(gp1)), vcf_out_(std::move(vcf_out)),
      vcf_record_(bcf_init()) {}

VariantsAnnotator::VariantsAnnotator(std::string vcf_f, GtfParser gp1, bool all_exonic, bool all_intronic)
    : vcf_(std::move(vcf_f)), gtffile_(""), gtf_(std::move(gp1)), all_intronic_space_(all_intronic),
      all_exonic_space_(all_exonic), vcf_record_(bcf_init()) {}

VariantsAnnotator::~VariantsAnnotator() { cleanup(); }

int VariantsAnnotator::usage(std::ostream& out) const {
    out << "\nUsage:\t\t"
        << "quillmar variants annotate [options] variants.vcf annotations.gtf"
        << "\n\t\t"
        << "-e INT\tMaximum distance from the start/end of an exon \n\t\t\tto annotate a variant as relevant to splicing, the variant \n\t\t\tis in exonic space, i.e a coding variant. [3]"
        << "\n\t\t"
        << "-i INT\tMaximum distance from the start/end of an exon \n\t\t\tto annotate a variant as relevant to splicing, the variant \n\t\t\tis in intronic space. [2]"
        << "\n\t\t"
        << "-I\tAnnotate variants in intronic space within a transcript(not to be used with -i)."
        << "\n\t\t"
        << "-E\tAnnotate variants in exonic space within a transcript(not to be used with -e)."
        << "\n\t\t"
        << "-o\tFile to write output to. [STDOUT]"
        << "\n\t\t"
        << "-S\tDon't skip single exon transcripts."
        << "\n";
    return 0;
}

int VariantsAnnotator::parse_options(int argc, char* argv[]) {
    optind = 1;
    // A rejected option and a numeric option without a whole number in range fail alike.
    auto reject = [this] {
        usage(std::cout);
        throw std::runtime_error("\nError parsing inputs!(1)\n");
    };
    auto number = [&](char option) { return common::option_number(argv[0], option, optarg, reject); };
    int c;
    while ((c = getopt(argc, argv, "e:Ehi:Io:S")) != -1) {
        switch (c) {
            case 'e': exonic_min_distance_ = number('e'); break;
            case 'i': intronic_min_distance_ = number('i'); break;
            case 'E': all_exonic_space_ = true; break;
            case 'I': all_intronic_space_ = true; break;
            case 'o': vcf_out_ = optarg; break;
            case 'S': skip_single_exon_genes_ = false; break;
            case 'h': {
                std::ostringstream help;
                usage(help);
                throw common::cmdline_help_exception(help.str());
            }
            default: reject();
        }
    }
    if (argc - optind != 2) {
        usage(std::cout);
        throw std::runtime_error("\nError parsing inputs!(2)\n");
    }
    vcf_ = argv[optind++];
    gtffile_ = argv[optind++];
    if (vcf_ == "NA" || gtffile_ == "NA") {
        usage(std::cout);
        throw std::runtime_error("\nError parsing inputs!(2)\n");
    }
    gtf_.set_gtffile(gtffile_);
    common::refuse_outputs_over_inputs({vcf_out_}, {vcf_, gtffile_});
    std::cerr << "\nVariant file: " << vcf_ << "\nGTF file: " << gtffile_ << "\nOutput vcf file: " << vcf_out_;
    if (!all_intronic_space_) {
        std::cerr << "\nIntronic min distance: " << intronic_min_distance_;
    }
    if (!all_exonic_space_) {
        std::cerr << "\nExonic min distance: " << exonic_min_distance_;
    }
    if (!skip_single_exon_genes_) {
        std::cerr << "\nNot skipping single exon genes.";
    }
    if (vcf_out_ != "NA") {
        std::cerr << "\nOutput file: " << vcf_out_;
    }
    std::cerr << std::endl;
    return 0;
}

void VariantsAnnotator::load_gtf() {
    forget_walks();
    gtf_.load();
}

void VariantsAnnotator::open_vcf_in() {
    errno = 0;
    vcf_fh_in_.reset(hts_open(vcf_.c_str(), "r"));
    if (!vcf_fh_in_) {
        throw std::runtime_error(unopenable_vcf_message(vcf_, errno));
    }
    hts_threads::attach(vcf_fh_in_.get());
    vcf_header_in_.reset(bcf_hdr_read(vcf_fh_in_.get()));
    if (!vcf_header_in_) {
        throw std::runtime_error(unreadable_vcf_header_message(vcf_));
    }
    require_complete_vcf(vcf_fh_in_.get(), vcf_);
}

void VariantsAnnotator::open_vcf_out() {
    const char* path = vcf_out_ == "NA" ? "-" : vcf_out_.c_str();
    vcf_fh_out_.reset(hts_open(path, "w"));
    if (!vcf_fh_out_) {
        throw std::runtime_error("Unable to open output VCF file");
    }
    // Larger writes than the file system's block: the annotated VCF is more
    // than twice its input, and a write call per 4 KiB costs time of its own.
    // A refusal keeps the default buffer, which is only slower.
    (void)hts_set_opt(vcf_fh_out_.get(), HTS_OPT_BLOCK_SIZE, 1 << 20);
    // The definitions go into the input header as well, and records are
    // written against it: text VCF input may add contigs and tags to that
    // header while it is read, and a separate output dictionary would then
    // number them differently. The header written is the same either way.
    for (const auto& definition : kInfoDefinitions) {
        // An input that defines one of these keys otherwise (say as an
        // Integer) would leave the output header contradicting its values.
        bcf_hdr_remove(vcf_header_in_.get(), BCF_HL_INFO, definition.first);
        bcf_hdr_append(vcf_header_in_.get(), definition.second);
    }
    if (bcf_hdr_sync(vcf_header_in_.get()) < 0) {
        throw std::runtime_error("Unable to update info string");
    }
    for (size_t i = 0; i < 4; ++i) {
        info_ids_[i] = bcf_hdr_id2int(vcf_header_in_.get(), BCF_DT_ID, kInfoDefinitions[i].first);
    }
    vcf_header_out_.reset(bcf_hdr_dup(vcf_header_in_.get()));
    if (!vcf_header_out_ || bcf_hdr_write(vcf_fh_out_.get(), vcf_header_out_.get()) < 0) {
        throw std::runtime_error("Unable to write to output VCF file\n");
    }
}

bool VariantsAnnotator::read_next_record() {
    if (read_vcf_record(vcf_fh_in_.get(), vcf_header_in_.get(), vcf_record_.get(), vcf_)) {
        return true;
    }
    naming_.warn_if_nothing_matched(gtf_, "the variants in " + vcf_, std::cerr);
    return false;
}

void VariantsAnnotator::write_annotation_output(const AnnotatedVariant& variant) {
    bcf_hdr_t* header = vcf_header_in_.get();
    bcf1_t* record = vcf_record_.get();
    // htslib reads a line that lacks the sample columns of its header without
    // complaint, and only refuses to write it back: that is damage in the
    // input, not a failure of the output.
    if (record->n_sample != bcf_hdr_nsamples(header)) {
        throw std::runtime_error("Unable to read a record from " + vcf_ + ": the record at " +
                                 bcf_hdr_id2name(header, record->rid) + ":" + std::to_string(record->pos + 1) +
                                 " has " + std::to_string(record->n_sample) + " sample columns where the header names " +
                                 std::to_string(bcf_hdr_nsamples(header)) + ".\n");
    }
    const std::pair<const char*, const std::string*> values[] = {
        {"genes", &variant.overlapping_genes},
        {"transcripts", &variant.overlapping_transcripts},
        {"distances", &variant.overlapping_distances},
        {"annotations", &variant.annotation},
    };
    if (write_with_info_appended(values)) {
        return;
    }
    for (const auto& value : values) {
        if (bcf_update_info_string(header, record, value.first, value.second->c_str()) < 0) {
            throw std::runtime_error("Unable to update info string");
        }
    }
    if (bcf_write(vcf_fh_out_.get(), header, record) < 0) {
        throw std::runtime_error("Unable to write to output VCF file\n");
    }
}

bool VariantsAnnotator::write_with_info_appended(const std::pair<const char*, const std::string*> (&values)[4]) {
    // Setting four new string values and writing the record gives the line
    // htslib formats for the record as read, with the values added at the
    // end of its INFO column. Text output only,
    // and only where that holds plainly: none of the keys on the record
    // already, no control byte in a value (htslib prints some of them
    // otherwise).
    htsFile* out = vcf_fh_out_.get();
    if (out->format.compression != no_compression || (out->format.format != vcf && out->format.format != text_format)) {
        return false;
    }
    for (const auto& value : values) {
        for (const char c : *value.second) {
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
        }
    }
    formatted_.l = 0;
    if (vcf_format(vcf_header_in_.get(), vcf_record_.get(), &formatted_) != 0) {
        throw std::runtime_error("Unable to write to output VCF file\n");
    }
    const bcf1_t* record = vcf_record_.get();
    for (uint32_t i = 0; i < record->n_info; ++i) {
        for (const int id : info_ids_) {
            if (record->d.info[i].vptr != nullptr && record->d.info[i].key == id) {
                return false;
            }
        }
    }
    const std::string_view line(formatted_.s, formatted_.l);
    if (line.empty() || line.back() != '\n') {
        return false;
    }
    // INFO is the eighth column, the last one of a record without samples.
    size_t info_start = 0;
    size_t info_end = 0;
    if (record->n_sample == 0) {
        info_end = line.size() - 1;
        info_start = line.rfind('\t', info_end) + 1;
    } else {
        for (int column = 0; column < 7; ++column) {
            info_start = line.find('\t', info_start);
            if (info_start == std::string_view::npos) {
                return false;
            }
            ++info_start;
        }
        info_end = line.find('\t', info_start);
    }
    if (info_start == 0 || info_end == std::string_view::npos) {
        return false;
    }
    const std::string_view info = line.substr(info_start, info_end - info_start);
    // Through the output's buffer: the line up to its INFO column, the new
    // INFO column, and the rest of the line.
    output_line_.clear();
    bool empty = info == ".";
    if (!empty) {
        output_line_.append(info);
    }
    for (const auto& value : values) {
        if (!empty) {
            output_line_ += ';';
        }
        // An empty value leaves the key alone, as htslib writes it.
        output_line_ += value.first;
        if (!value.second->empty()) {
            output_line_ += '=';
            output_line_ += *value.second;
        }
        empty = false;
    }
    const std::string_view pieces[] = {line.substr(0, info_start), output_line_, line.substr(info_end)};
    for (const std::string_view piece : pieces) {
        if (hwrite(out->fp.hfile, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
            throw std::runtime_error("Unable to write to output VCF file\n");
        }
    }
    return true;
}

void VariantsAnnotator::annotate_vcf() {
    load_gtf();
    open_vcf_in();
    open_vcf_out();
    while (read_next_record()) {
        write_annotation_output(annotate_record_with_transcripts());
    }
    close_output();
}

void VariantsAnnotator::close_output() {
    // Buffered records reach the disk here; a full disk must not pass for success.
    if (hts_flush(vcf_fh_out_.get()) < 0 || hts_close(vcf_fh_out_.release()) < 0) {
        throw std::runtime_error("Unable to write to output VCF file\n");
    }
}

void VariantsAnnotator::cleanup() {
    free(formatted_.s);
    formatted_ = kstring_t{0, 0, nullptr};
    vcf_header_in_.reset();
    vcf_fh_in_.reset();
    vcf_header_out_.reset();
    vcf_fh_out_.reset();
    vcf_record_.reset();
}

namespace {

// From here on level-1 bin numbers repeat those of level 0 (see gtf_utils.h).
constexpr uint64_t kRepeatedBinNumbers = 4283170816u;

// The level getBin files the span [start, end) at.
BINLEVEL bin_level(CHRPOS start, CHRPOS end) {
    const CHRPOS last = end - 1;
    BIN shift = _binFirstShift;
    for (BINLEVEL level = 0; level + 1 < _binLevels; ++level) {
        if ((start >> shift) == (last >> shift)) {
            return level;
        }
        shift += _binNextShift;
    }
    return _binLevels - 1;
}

}  // namespace

namespace {

// The number of bases the record's reference allele spans (1 for a record
// without one). The END of a symbolic allele is not read: only the bases
// written as REF are the variant's.
CHRPOS reference_allele_length(bcf1_t* record) {
    if (bcf_unpack(record, BCF_UN_STR) < 0 || record->n_allele == 0 || record->d.allele[0] == nullptr) {
        return 1;
    }
    const size_t length = std::strlen(record->d.allele[0]);
    return length == 0 ? 1 : static_cast<CHRPOS>(std::min<size_t>(length, UINT32_MAX));
}

// The last base, 1-based, that the variant's reference allele spans.
CHRPOS last_base(const AnnotatedVariant& variant) {
    return static_cast<CHRPOS>(std::min<uint64_t>(uint64_t(variant.end) + variant.reference_length - 1, UINT32_MAX));
}

}  // namespace

bool VariantsAnnotator::skipped(const TranscriptRef& transcript) const {
    if (transcript.exon_count == 0) {
        throw std::runtime_error("Unexpected error. No exons for transcript " + *transcript.id);
    }
    return skip_single_exon_genes_ && transcript.exon_count == 1;
}

const TranscriptRef* VariantsAnnotator::last_met_in_walk(int rid, const std::string& chromosome, BIN first_bin,
                                                         BIN last_bin) {
    if (!last_met_.valid || last_met_.rid != rid || last_met_.first_bin != first_bin ||
        last_met_.last_bin != last_bin) {
        last_met_ = {true, rid, first_bin, last_bin, nullptr};
        const TranscriptBins* bins = gtf_.transcript_bins(chromosome);
        for (int level = _binLevels - 1; level >= 0 && last_met_.transcript == nullptr; --level) {
            const BIN shift = _binNextShift * static_cast<BIN>(level);
            for (BIN window = (last_bin >> shift) + 1; window-- > (first_bin >> shift);) {
                const auto& list = GtfParser::transcripts_in_bin(bins, _binOffsetsExtended[level] + window);
                for (auto it = list.rbegin(); it != list.rend(); ++it) {
                    if (!skipped(*it)) {
                        last_met_.transcript = &*it;
                        break;
                    }
                }
                if (last_met_.transcript != nullptr) {
                    break;
                }
            }
        }
    }
    return last_met_.transcript;
}

void VariantsAnnotator::start_sweep(Sweep& sweep, const std::string& chromosome) {
    const TranscriptBins* bins = gtf_.transcript_bins(chromosome);
    if (bins == nullptr) {
        return;
    }
    // The boundaries that are splice sites: in left-to-right order, the start
    // of every exon but the first and the end of every exon but the last.
    for (const std::vector<TranscriptRef>& list : bins->lists) {
        for (const TranscriptRef& transcript : list) {
            const std::string& strand = *transcript.strand;
            const GenomicExons exons(*transcript.exons, !(strand.size() == 1 && strand[0] == '-'));
            for (size_t j = 0; j + 1 < exons.size(); ++j) {
                sweep.splice_sites.push_back(exons[j].end);
                sweep.splice_sites.push_back(exons[j + 1].start);
            }
        }
    }
    std::sort(sweep.splice_sites.begin(), sweep.splice_sites.end());
    sweep.splice_sites.erase(std::unique(sweep.splice_sites.begin(), sweep.splice_sites.end()),
                             sweep.splice_sites.end());
    // Walk order: by level, then bin, then place in the bin's list.
    std::vector<std::pair<uint64_t, SweepEntry>> keyed;
    for (size_t i = 0; i < bins->bins.size(); ++i) {
        const std::vector<TranscriptRef>& list = bins->lists[i];
        for (size_t j = 0; j < list.size(); ++j) {
            const TranscriptRef& transcript = list[j];
            if (transcript.span_end >= kRepeatedBinNumbers - (uint64_t(1) << 20)) {
                sweep.usable = false;
                sweep.by_start.clear();
                return;
            }
            const BINLEVEL level = bin_level(transcript.span_start, transcript.span_end);
            const BIN window = bins->bins[i] - _binOffsetsExtended[level];
            keyed.push_back({(uint64_t(level) << 40) | (uint64_t(bins->bins[i]) << 20) | j,
                             {&transcript, 0, window, level}});
        }
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    sweep.by_start.reserve(keyed.size());
    for (size_t rank = 0; rank < keyed.size(); ++rank) {
        keyed[rank].second.rank = static_cast<uint32_t>(rank);
        sweep.by_start.push_back(keyed[rank].second);
    }
    std::stable_sort(sweep.by_start.begin(), sweep.by_start.end(), [](const SweepEntry& a, const SweepEntry& b) {
        return a.transcript->span_start < b.transcript->span_start;
    });
}

VariantsAnnotator::Sweep& VariantsAnnotator::sweep_of(int rid, const std::string& chromosome) {
    if (last_sweep_ != nullptr && last_sweep_rid_ == rid) {
        return *last_sweep_;
    }
    // One sweep per sequence, made when its first variant comes.
    const auto found = sweeps_.try_emplace(rid);
    if (found.second) {
        start_sweep(found.first->second, chromosome);
    }
    last_sweep_rid_ = rid;
    last_sweep_ = &found.first->second;
    return *last_sweep_;
}

bool VariantsAnnotator::near_a_splice_site(int rid, const std::string& chromosome, CHRPOS v, CHRPOS v_last) {
    Sweep& sweep = sweep_of(rid, chromosome);
    const std::vector<CHRPOS>& sites = sweep.splice_sites;
    const CHRPOS reach = std::max(exonic_min_distance_, intronic_min_distance_);
    const CHRPOS low = v > reach ? v - reach : 0;
    // The first site at or after low. Variants in coordinate order find it
    // at or a few places after the previous one's.
    size_t& at = sweep.site_at;
    if (low < sweep.site_low) {
        at = 0;
    }
    sweep.site_low = low;
    for (int step = 0; step < 4 && at < sites.size() && sites[at] < low; ++step) {
        ++at;
    }
    if (at < sites.size() && sites[at] < low) {
        at = static_cast<size_t>(std::lower_bound(sites.begin() + static_cast<std::ptrdiff_t>(at), sites.end(), low) -
                                 sites.begin());
    }
    return at != sites.size() && uint64_t(sites[at]) <= uint64_t(v_last) + reach;
}

void VariantsAnnotator::find_candidates(int rid, const std::string& chromosome, CHRPOS first, CHRPOS last,
                                        CHRPOS v, CHRPOS v_last) {
    const BIN first_bin = first >> _binFirstShift;
    const BIN last_bin = last >> _binFirstShift;
    Sweep& sweep = sweep_of(rid, chromosome);
    if (sweep.usable && v == v_last && v >= sweep.last_v && last < kRepeatedBinNumbers - (uint64_t(1) << 20)) {
        // Variants of one base in coordinate order: the transcripts whose
        // span holds the position come and go as it moves on. Each is taken
        // only where the walk reaches its bin. A longer reference allele
        // takes the walk below.
        sweep.last_v = v;
        // The active transcripts are kept in walk order.
        while (sweep.next < sweep.by_start.size() && sweep.by_start[sweep.next].transcript->span_start <= v) {
            const SweepEntry& entry = sweep.by_start[sweep.next++];
            sweep.active.insert(std::upper_bound(sweep.active.begin(), sweep.active.end(), entry,
                                                 [](const SweepEntry& a, const SweepEntry& b) { return a.rank < b.rank; }),
                                entry);
        }
        size_t kept = 0;
        for (size_t i = 0; i < sweep.active.size(); ++i) {
            if (sweep.active[i].transcript->span_end >= v) {
                sweep.active[kept++] = sweep.active[i];
            }
        }
        sweep.active.resize(kept);
        for (const SweepEntry& entry : sweep.active) {
            const BIN shift = _binFirstShift + _binNextShift * entry.level;
            const bool walked = entry.level == _binLevels - 1 ||
                                ((first >> shift) <= entry.window && entry.window <= (last >> shift));
            if (walked && !skipped(*entry.transcript)) {
                holding_.push_back(entry.transcript);
            }
        }
        return;
    }
    // Otherwise the walk itself; sorted variants mostly walk the bins of the
    // variant before them, so its transcripts are kept.
    if (!walk_.valid || walk_.rid != rid || walk_.first_bin != first_bin || walk_.last_bin != last_bin) {
        walk_.candidates.clear();
        const TranscriptBins* bins = gtf_.transcript_bins(chromosome);
        BIN start_bin = first_bin;
        BIN end_bin = last_bin;
        for (BINLEVEL level = 0; level < _binLevels; ++level) {
            const BIN offset = _binOffsetsExtended[level];
            for (BIN bin = offset + start_bin; bin <= offset + end_bin; ++bin) {
                for (const TranscriptRef& transcript : GtfParser::transcripts_in_bin(bins, bin)) {
                    walk_.candidates.push_back(&transcript);
                }
            }
            start_bin >>= _binNextShift;
            end_bin >>= _binNextShift;
        }
        walk_ = {true, rid, first_bin, last_bin, std::move(walk_.candidates)};
    }
    for (const TranscriptRef* transcript : walk_.candidates) {
        if (!skipped(*transcript) && transcript->span_start <= v_last && v <= transcript->span_end) {
            holding_.push_back(transcript);
        }
    }
}

void VariantsAnnotator::forget_walks() {
    walk_ = {};
    last_met_ = {};
    sweeps_.clear();
    last_sweep_ = nullptr;
}

AnnotatedVariant VariantsAnnotator::annotate_record_with_transcripts() {
    AnnotatedVariant variant;
    annotate_record_with_transcripts(variant);
    return variant;
}

void VariantsAnnotator::annotate_record_with_transcripts(AnnotatedVariant& variant) {
    const bcf1_t* record = vcf_record_.get();
    // POS 0 stands for a telomere and names no base of the sequence (htslib
    // reads it as -1): its end, the 1-based position, is 0, and it lies in
    // the splice region of no transcript.
    const bool on_sequence = record->pos >= 0;
    const CHRPOS position = on_sequence ? static_cast<CHRPOS>(record->pos) : 0;
    const CHRPOS reference_length = on_sequence ? reference_allele_length(vcf_record_.get()) : 1;
    // What AnnotatedVariant(chromosome, position, position + 1) holds, in
    // the buffers the variant already has.
    static const AnnotatedVariant fresh;
    variant.chrom.assign(bcf_hdr_id2name(vcf_header_in_.get(), record->rid));
    variant.start = position;
    variant.end = on_sequence ? position + 1 : 0;
    variant.name.clear();
    variant.score.clear();
    variant.strand.clear();
    variant.fields.clear();
    variant.other_idxs.clear();
    variant.zeroLength = fresh.zeroLength;
    variant.overlapping_genes.assign(fresh.overlapping_genes);
    variant.overlapping_transcripts.assign(fresh.overlapping_transcripts);
    variant.overlapping_distances.assign(fresh.overlapping_distances);
    variant.annotation.assign(fresh.annotation);
    variant.cis_effect_start = fresh.cis_effect_start;
    variant.cis_effect_end = fresh.cis_effect_end;
    variant.reference_length = reference_length;
    const std::string& chromosome = variant.chrom;
    if (record->rid != naming_rid_) {
        naming_rid_ = record->rid;
        naming_.note(chromosome, gtf_.transcript_bins(chromosome) != nullptr);
    }
    if (!on_sequence) {
        variant.annotation = non_splice_region_annotation_string;
        return;
    }

    // Each gene once, in the order of first match; the model holds one copy
    // of each name, but the name of no gene may also stand apart.
    genes_listed_.clear();
    bool matched = false;
    uint32_t last_distance = 0;

    // The bases the reference allele spans, 1-based, and the 0-based reach
    // of the bin walk around them.
    const CHRPOS v_last = last_base(variant);
    const CHRPOS first = position > intronic_min_distance_ ? position - intronic_min_distance_ : 0;
    const uint64_t last =
        std::min<uint64_t>(uint64_t(position) + (v_last - variant.end) + intronic_min_distance_, UINT32_MAX);
    // The transcripts of the bin walk over first..last whose span holds the
    // variant, in walk order, and the last transcript the walk meets: the
    // score is what that one's classification leaves.
    const TranscriptRef* last_met =
        last_met_in_walk(record->rid, chromosome, first >> _binFirstShift, static_cast<CHRPOS>(last) >> _binFirstShift);
    holding_.clear();
    // Away from every splice site of the sequence nothing can match (unless
    // a mode makes every exonic or intronic position count).
    if (all_exonic_space_ || all_intronic_space_ || near_a_splice_site(record->rid, chromosome, variant.end, v_last)) {
        find_candidates(record->rid, chromosome, first, static_cast<CHRPOS>(last), variant.end, v_last);
    }
    bool last_met_matched = false;
    std::string& genes = variant.overlapping_genes;
    std::string& distances = variant.overlapping_distances;
    std::string& transcripts = variant.overlapping_transcripts;
    std::string& annotations = variant.annotation;
    for (const TranscriptRef* candidate : holding_) {
        const TranscriptRef& transcript = *candidate;
        const std::string& strand = *transcript.strand;
        const bool plus = strand.size() == 1 && strand[0] == '+';
        if (!plus && !(strand.size() == 1 && strand[0] == '-')) {
            throw std::runtime_error("Unknown transcript strand.");
        }
        const SpliceMatch match = classify_against_exons(GenomicExons(*transcript.exons, plus), plus, variant);
        if (match.annotation == nullptr) {
            continue;
        }
        if (last_met != nullptr && transcript.id == last_met->id) {
            last_met_matched = true;
            last_distance = match.distance;
        }
        const std::string* gene = transcript.gene;
        if (!matched) {
            genes.clear();
            append_vcf_info_encoded(genes, *gene);
            distances.clear();
            transcripts.clear();
            append_vcf_info_encoded(transcripts, *transcript.id);
            annotations = match.annotation;
            genes_listed_.push_back(gene);
            matched = true;
        } else {
            transcripts += ',';
            append_vcf_info_encoded(transcripts, *transcript.id);
            distances += ',';
            annotations += ',';
            annotations += match.annotation;
            if (std::none_of(genes_listed_.begin(), genes_listed_.end(),
                             [gene](const std::string* listed) { return listed == gene || *listed == *gene; })) {
                genes_listed_.push_back(gene);
                genes += ',';
                append_vcf_info_encoded(genes, *gene);
            }
        }
        common::append_decimal(distances, match.distance);
    }
    if (!matched) {
        annotations = non_splice_region_annotation_string;
    }
    if (last_met != nullptr) {
        if (last_met_matched) {
            common::append_decimal(variant.score, last_distance);
        } else {
            variant.score = "-1";
        }
    }
}

void VariantsAnnotator::get_variant_overlaps_spliceregion(const std::vector<Exon>& exons, const std::string& strand,
                                                          AnnotatedVariant& variant) {
    if (strand == "+") {
        get_variant_overlaps_spliceregion_ps(exons, variant);
    } else if (strand == "-") {
        get_variant_overlaps_spliceregion_ns(exons, variant);
    } else {
        throw std::runtime_error("Unknown transcript strand.");
    }
}

void VariantsAnnotator::get_variant_overlaps_spliceregion_ps(const std::vector<Exon>& exons,
                                                             AnnotatedVariant& variant) {
    record_match(classify_against_exons(GenomicExons(exons, true), true, variant), variant);
}

void VariantsAnnotator::get_variant_overlaps_spliceregion_ns(const std::vector<Exon>& exons,
                                                             AnnotatedVariant& variant) {
    record_match(classify_against_exons(GenomicExons(exons, false), false, variant), variant);
}

void VariantsAnnotator::record_match(const SpliceMatch& match, AnnotatedVariant& variant) {
    variant.score = match.annotation == nullptr ? "-1" : common::num_to_str(match.distance);
    variant.annotation = match.annotation == nullptr ? kNonSpliceRegion : match.annotation;
}

VariantsAnnotator::SpliceMatch VariantsAnnotator::classify_against_exons(const GenomicExons& exons,
                                                                         bool upstream_is_left,
                                                                         AnnotatedVariant& variant) const {
    const CHRPOS v = variant.end;
    const CHRPOS v_last = last_base(variant);
    if (v_last < exons.front().start || v > exons.back().end) {
        return {};
    }
    // Each base belongs to the first exon or intron, left to right, that
    // holds it: past the ends of every exon before (exons may overlap). Of
    // the bases that match, the nearest to its boundary gives the class and
    // the distance (of equal ones the first in the direction of
    // transcription); each of them widens the window.
    SpliceMatch best;
    CHRPOS claimed_to = 0;  // the largest exon end so far
    for (size_t k = 0; k < exons.size() && exons[k].start <= v_last; ++k) {
        const Exon& exon = exons[k];
        const uint64_t exon_from = std::max<uint64_t>({exon.start, uint64_t(claimed_to) + 1, v});
        const uint64_t exon_to = std::min(exon.end, v_last);
        if (exon_from <= exon_to) {
            keep_nearer(classify_in_exon(exons, k, static_cast<CHRPOS>(exon_from), exon_to, variant),
                        upstream_is_left, best);
        }
        claimed_to = std::max(claimed_to, exon.end);
        if (k + 1 == exons.size()) {
            break;
        }
        const uint64_t intron_from = std::max<uint64_t>(uint64_t(claimed_to) + 1, v);
        const uint64_t intron_to = std::min<uint64_t>(uint64_t(exons[k + 1].start) - 1, v_last);
        if (exons[k + 1].start > 0 && intron_from <= intron_to) {
            keep_nearer(classify_in_intron(exons, k, static_cast<CHRPOS>(intron_from),
                                           static_cast<CHRPOS>(intron_to), upstream_is_left, variant),
                        upstream_is_left, best);
        }
    }
    return best;
}

void VariantsAnnotator::keep_nearer(const SpliceMatch& match, bool upstream_is_left, SpliceMatch& best) {
    if (match.annotation == nullptr) {
        return;
    }
    // Matches come left to right: on "-" the later of equal ones is the
    // first in the direction of transcription.
    if (best.annotation == nullptr || match.distance < best.distance ||
        (!upstream_is_left && match.distance == best.distance)) {
        best = match;
    }
}

namespace {

// Bases from..to, 1-based; empty when from > to.
struct BaseRange {
    int64_t from = 1;
    int64_t to = 0;
    bool empty() const { return from > to; }
};

// The bases of lo..hi at most reach past boundary, and at most reach before it.
BaseRange within_reach_after(CHRPOS boundary, uint32_t reach, CHRPOS lo, CHRPOS hi) {
    return {lo, std::min<int64_t>(hi, int64_t(boundary) + reach)};
}
BaseRange within_reach_before(CHRPOS boundary, uint32_t reach, CHRPOS lo, CHRPOS hi) {
    return {std::max<int64_t>(lo, int64_t(boundary) - reach), hi};
}

// The smallest distance to the nearer of two boundaries over the bases of a
// range (least at one of its ends); UINT32_MAX for an empty range.
uint32_t nearest_distance(CHRPOS low_boundary, CHRPOS high_boundary, const BaseRange& bases) {
    if (bases.empty()) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(std::min(bases.from - low_boundary, int64_t(high_boundary) - bases.to));
}

}  // namespace

VariantsAnnotator::SpliceMatch VariantsAnnotator::classify_in_exon(const GenomicExons& exons, size_t k, CHRPOS lo,
                                                                   CHRPOS hi, AnnotatedVariant& variant) const {
    const Exon& exon = exons[k];
    if (all_exonic_space_) {
        return {"exonic", nearest_distance(exon.start, exon.end, {lo, hi})};
    }
    // The transcript's own first start and last end are not splice sites.
    const BaseRange near_start =
        k != 0 ? within_reach_after(exon.start, exonic_min_distance_, lo, hi) : BaseRange{};
    const BaseRange near_end =
        k + 1 != exons.size() ? within_reach_before(exon.end, exonic_min_distance_, lo, hi) : BaseRange{};
    if (near_start.empty() && near_end.empty()) {
        return {};
    }
    widen_window(exons, k, variant);
    return {"splicing_exonic", std::min(nearest_distance(exon.start, exon.end, near_start),
                                        nearest_distance(exon.start, exon.end, near_end))};
}

VariantsAnnotator::SpliceMatch VariantsAnnotator::classify_in_intron(const GenomicExons& exons, size_t left,
                                                                     CHRPOS lo, CHRPOS hi, bool upstream_is_left,
                                                                     AnnotatedVariant& variant) const {
    const CHRPOS left_end = exons[left].end;
    const CHRPOS right_start = exons[left + 1].start;
    if (all_intronic_space_) {
        return {"intronic", nearest_distance(left_end, right_start, {lo, hi})};
    }
    const BaseRange near_left = within_reach_after(left_end, intronic_min_distance_, lo, hi);
    const BaseRange near_right = within_reach_before(right_start, intronic_min_distance_, lo, hi);
    if (near_left.empty() && near_right.empty()) {
        return {};
    }
    // Each base near one exon only widens the window around that exon; in
    // an intron short enough for a base to be near both, the upstream exon
    // in the direction of transcription sets it.
    const bool near_left_only = !near_left.empty() && (near_right.empty() || near_left.from < near_right.from);
    const bool near_right_only = !near_right.empty() && (near_left.empty() || near_right.to > near_left.to);
    const bool near_both = !near_left.empty() && !near_right.empty() && near_right.from <= near_left.to;
    if (near_left_only || (near_both && upstream_is_left)) {
        widen_window(exons, left, variant);
    }
    if (near_right_only || (near_both && !upstream_is_left)) {
        widen_window(exons, left + 1, variant);
    }
    return {"splicing_intronic", std::min(nearest_distance(left_end, right_start, near_left),
                                          nearest_distance(left_end, right_start, near_right))};
}

void VariantsAnnotator::widen_window(const GenomicExons& exons, size_t k,
                                     AnnotatedVariant& variant) const {
    const Exon& left_neighbour = k > 0 ? exons[k - 1] : exons[k];
    const Exon& right_neighbour = k + 1 < exons.size() ? exons[k + 1] : exons[k];
    variant.cis_effect_start = std::min(variant.cis_effect_start, left_neighbour.start);
    variant.cis_effect_end = std::max(variant.cis_effect_end, right_neighbour.end);
}

void VariantsAnnotator::set_variant_cis_effect_limits(const std::vector<Exon>& exons, const std::string& strand,
                                                      AnnotatedVariant& variant, uint32_t i) {
    if (strand == "-") {
        set_variant_cis_effect_limits_ns(exons, variant, i);
    } else {
        set_variant_cis_effect_limits_ps(exons, variant, i);
    }
}

void VariantsAnnotator::set_variant_cis_effect_limits_ps(const std::vector<Exon>& exons,
                                                         AnnotatedVariant& variant, uint32_t i) {
    widen_window(GenomicExons(exons, true), i, variant);
}

void VariantsAnnotator::set_variant_cis_effect_limits_ns(const std::vector<Exon>& exons,
                                                         AnnotatedVariant& variant, uint32_t i) {
    // Stored exon i of a "-" transcript is exon n - 1 - i from the left.
    widen_window(GenomicExons(exons, false), exons.size() - 1 - i, variant);
}
