#include "junctions/junctions_annotator.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "utils/bedtools/lineFileUtilities.h"
#include "utils/common.h"
#include "utils/fasta_index.h"
#include "utils/hts_checks.h"
#include "utils/output_guard.h"

namespace {

template <typename Set>
void append_joined(std::string& text, const Set& entries) {
    if (entries.empty()) {
        text += "NA";
        return;
    }
    bool first = true;
    for (const auto& entry : entries) {
        if (!first) {
            text += ',';
        }
        text += entry;
        first = false;
    }
}

// "chrom:from-to", the region text htslib parses.
std::string region_text(const std::string& chrom, CHRPOS from, CHRPOS to) {
    return chrom + ":" + common::num_to_str<CHRPOS>(from) + "-" + common::num_to_str<CHRPOS>(to);
}

std::string upper_case(std::string bases) {
    for (char& base : bases) {
        base = static_cast<char>(std::toupper(static_cast<unsigned char>(base)));
    }
    return bases;
}

}  // namespace

AnnotatedJunction::AnnotatedJunction(const Junction& j1) {
    chrom = j1.chrom;
    start = j1.start;
    end = j1.end + 1;
    name = j1.name;
    score = j1.score;
    strand = j1.strand;
    fields = j1.fields;
    reset();
}

void AnnotatedJunction::reset() {
    anchor = "N";
    annotation.clear();
    splice_site.clear();
    known_donor = false;
    known_acceptor = false;
    known_junction = false;
    transcripts_overlap.clear();
    genes_overlap.clear();
    exons_skipped.clear();
    acceptors_skipped.clear();
    donors_skipped.clear();
}

void AnnotatedJunction::print_header(std::ostream& out, bool variant_info_exists) {
    out << "chrom\tstart\tend\tname\tscore\tstrand\tsplice_site\tacceptors_skipped\texons_skipped"
        << "\tdonors_skipped\tanchor\tknown_donor\tknown_acceptor\tknown_junction\tgenes\ttranscripts";
    if (variant_info_exists) {
        out << "\tvariant_info";
    }
    out << "\n";
}

void AnnotatedJunction::print(std::ostream& out, bool variant_info_exists) const {
    // The line is built whole and written once: a stream insertion per
    // field costs more than the line's text.
    std::string line;
    line.reserve(128 + variant_info.size());
    line += chrom;
    line += '\t';
    common::append_decimal(line, start);
    line += '\t';
    common::append_decimal(line, end);
    for (const std::string* text : {&name, &score, &strand, &splice_site}) {
        line += '\t';
        line += *text;
    }
    for (const size_t count : {acceptors_skipped.size(), exons_skipped.size(), donors_skipped.size()}) {
        line += '\t';
        common::append_decimal(line, count);
    }
    line += '\t';
    line += anchor;
    for (const bool known : {known_donor, known_acceptor, known_junction}) {
        line += '\t';
        line += known ? '1' : '0';
    }
    line += '\t';
    append_joined(line, genes_overlap);
    line += '\t';
    append_joined(line, transcripts_overlap);
    if (variant_info_exists) {
        line += '\t';
        line += variant_info;
    }
    line += '\n';
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

int JunctionsAnnotator::usage(std::ostream& out) const {
    out << "\nUsage:\t\t"
        << "quillmar junctions annotate [options] junctions.bed ref.fa annotations.gtf"
        << "\nOptions:\t"
        << "-E include single exon genes"
        << "\n\t\t"
        << "-o Output file"
        << "\n";
    return 0;
}

int JunctionsAnnotator::parse_options(int argc, char* argv[]) {
    optind = 1;
    int c;
    while ((c = getopt(argc, argv, "Eo:h")) != -1) {
        switch (c) {
            case 'E': skip_single_exon_genes_ = false; break;
            case 'o': output_file_ = optarg; break;
            case 'h': {
                std::ostringstream help;
                usage(help);
                throw common::cmdline_help_exception(help.str());
            }
            default:
                usage(std::cerr);
                throw std::runtime_error("\nError parsing inputs!(1)");
        }
    }
    if (argc - optind == 3) {
        junctions_.bedFile = argv[optind++];
        ref_ = argv[optind++];
        gtf_.set_gtffile(argv[optind++]);
    }
    if (optind != argc || ref_ == "NA" || junctions_.bedFile.empty() || gtf_.gtffile().empty()) {
        usage(std::cerr);
        throw std::runtime_error("\nError parsing inputs!(2)");
    }
    common::refuse_outputs_over_inputs({output_file_}, {junctions_.bedFile, ref_, gtf_.gtffile()});
    std::cerr << "\nReference: " << ref_;
    std::cerr << "\nGTF: " << gtf_.gtffile();
    std::cerr << "\nJunctions: " << junctions_.bedFile;
    if (skip_single_exon_genes_) {
        std::cerr << "\nSkipping single exon genes.";
    }
    if (output_file_ != "NA") {
        std::cerr << "\nOutput file: " << output_file_;
    }
    std::cerr << std::endl << std::endl;
    return 0;
}

void JunctionsAnnotator::open_junctions() {
    junctions_.expectedContent = "a BED12 text file (the junctions that junctions extract writes)";
    junctions_.Open();
}

void JunctionsAnnotator::close_junctions() { junctions_.Close(); }

bool JunctionsAnnotator::get_single_junction(BED& line) {
    // Blank, comment and track lines hold no junction wherever they stand
    // (files joined with cat carry a header line in the middle); only the
    // end of the input ends the junctions.
    junctions_._status = BED_INVALID;
    while (junctions_.GetNextBed(line)) {
        if (junctions_._status == BED_VALID) {
            return true;
        }
    }
    return false;
}

void JunctionsAnnotator::adjust_junction_ends(BED& line) {
    const auto not_bed12 = [&](const std::string& cause) {
        return std::runtime_error("BED line not in BED12 format. start: " + line.chrom + ":" +
                                  common::num_to_str(line.start) + " (line " + std::to_string(junctions_._lineNum) +
                                  " of " + junctions_.sourceName() + ": " + cause + ")");
    };
    if (line.fields.size() != 12) {
        throw not_bed12(std::to_string(line.fields.size()) + " fields where BED12 has 12");
    }
    if (line.fields[10].empty()) {
        throw not_bed12("the block sizes (column 11) are empty");
    }
    std::vector<std::string> size_texts;
    Tokenize(line.fields[10], size_texts, ',');
    // Both anchors are needed: the first moves the start, the second the end.
    if (size_texts.size() < 2) {
        throw not_bed12("one block size where a junction has two anchors");
    }
    const std::vector<uint64_t> block_sizes = check_blocks(line.fields, size_texts);
    line.start += static_cast<CHRPOS>(block_sizes[0]);
    line.end = line.end - static_cast<CHRPOS>(block_sizes[1]) + 1;
}

// The numbers of a BED12 line must be whole numbers and its blocks must tile
// the feature as the format defines them: strtol would read "116x" as 116 and
// ":255" as 0, and a block longer than the feature would wrap the junction end
// past 2^32. Gives the block sizes.
std::vector<uint64_t> JunctionsAnnotator::check_blocks(const std::vector<std::string>& fields,
                                                       const std::vector<std::string>& size_texts) const {
    const std::string where =
        "Malformed BED12 line " + std::to_string(junctions_._lineNum) + " of " + junctions_.sourceName() + ": ";
    auto fail = [&where](const std::string& what) { throw std::runtime_error(where + what + "."); };
    const uint64_t limit = 2147483647;
    const std::string range = " is not a whole number from 0 to 2147483647";
    auto number = [&](const std::string& text, const std::string& what) {
        uint64_t value = 0;
        if (!common::parse_whole_number(text, limit, value)) {
            fail(what + range);
        }
        return value;
    };
    const uint64_t start = number(fields[1], "the start (column 2)");
    const uint64_t end = number(fields[2], "the end (column 3)");
    if (start > end) {
        fail("the start (column 2) is after the end (column 3)");
    }
    const uint64_t count = number(fields[9], "the block count (column 10)");
    std::vector<std::string> start_texts;
    Tokenize(fields[11], start_texts, ',');
    const std::pair<size_t, const char*> listed[] = {{size_texts.size(), "sizes (column 11)"},
                                                     {start_texts.size(), "starts (column 12)"}};
    for (const auto& list : listed) {
        if (list.first != count) {
            fail("the block count (column 10) is " + std::to_string(count) + ", but the block " + list.second +
                 " list " + std::to_string(list.first));
        }
    }
    std::vector<uint64_t> sizes, starts;
    for (size_t i = 0; i < count; ++i) {
        const std::string block = std::to_string(i + 1);
        sizes.push_back(number(size_texts[i], "block size " + block + " (column 11)"));
        starts.push_back(number(start_texts[i], "block start " + block + " (column 12)"));
    }
    const uint64_t length = end - start;
    if (starts[0] != 0) {
        fail("the first block start (column 12) is not 0");
    }
    for (size_t i = 0; i < count; ++i) {
        const std::string block = "block " + std::to_string(i + 1) + " (columns 11 and 12)";
        // An empty anchor puts the junction end at the feature start, and
        // the motif window before it would wrap below position 0.
        if (sizes[i] == 0) {
            fail("block size " + std::to_string(i + 1) + " (column 11) is 0");
        }
        if (i > 0 && starts[i] < starts[i - 1] + sizes[i - 1]) {
            fail(block + " begins before block " + std::to_string(i) + " ends");
        }
        if (starts[i] + sizes[i] > length) {
            fail(block + " ends past the end of the feature (columns 2 and 3)");
        }
    }
    if (starts[count - 1] + sizes[count - 1] != length) {
        fail("the last block (columns 11 and 12) ends before the end of the feature (columns 2 and 3)");
    }
    return sizes;
}

void JunctionsAnnotator::load_reference(const std::string& region) {
    if (ref_index_) {
        return;
    }
    ref_index_ = common::load_fasta_index(ref_, &unreadable_sequences_);
    if (!ref_index_) {
        throw std::runtime_error("Unable to extract FASTA sequence for position " + region + ": the reference " +
                                 ref_ + " cannot be loaded as an indexed FASTA.\n");
    }
}

void JunctionsAnnotator::require_motif_on_sequence(const AnnotatedJunction& junction) {
    const std::string& chrom = junction.chrom;
    const std::string donor_side = region_text(chrom, junction.start + 1, junction.start + 2);
    load_reference(donor_side);
    // An unknown sequence is named by the fetch itself.
    if (!faidx_has_seq(ref_index_.get(), chrom.c_str())) {
        return;
    }
    const auto unreadable = unreadable_sequences_.find(chrom);
    if (unreadable != unreadable_sequences_.end()) {
        throw std::runtime_error("Unable to extract FASTA sequence for position " + donor_side + ": " +
                                 unreadable->second);
    }
    // Cut at the end of the sequence, the motif would read as "GT-A" or "-".
    const int64_t length = faidx_seq_len(ref_index_.get(), chrom.c_str());
    const bool donor_side_past = uint64_t(junction.start) + 2 > uint64_t(length);
    if (!donor_side_past && uint64_t(junction.end) - 1 <= uint64_t(length)) {
        return;
    }
    const std::string region = donor_side_past ? donor_side : region_text(chrom, junction.end - 2, junction.end - 1);
    throw std::runtime_error("Unable to extract FASTA sequence for position " + region + ": the sequence " + chrom +
                             " of the reference " + ref_ + " is " + std::to_string(length) +
                             " bases long, and the junction " + chrom + ":" + std::to_string(junction.start) + "-" +
                             std::to_string(junction.end) + " reaches past its end.\n");
}

std::string JunctionsAnnotator::get_reference_sequence(const std::string& region) {
    load_reference(region);
    // A chromosome the FASTA lacks is the usual cause (the junctions and the
    // reference name chromosomes differently); asked for anyway, htslib
    // would fail with a line of its own and no word of the cause here.
    const std::string chrom = region.substr(0, region.rfind(':'));
    if (!faidx_has_seq(ref_index_.get(), chrom.c_str())) {
        throw std::runtime_error("Unable to extract FASTA sequence for position " + region + ": the reference " +
                                 ref_ + " has no sequence named " + chrom + ".\n");
    }
    int length = 0;
    HtsCharBuffer bases(fai_fetch(ref_index_.get(), region.c_str(), &length));
    if (!bases) {
        throw std::runtime_error("Unable to extract FASTA sequence for position " + region);
    }
    return std::string(bases.get(), length > 0 ? static_cast<size_t>(length) : 0);
}

bool JunctionsAnnotator::read_bases_by_name(const std::string& chrom, CHRPOS from, CHRPOS to, std::string& bases) {
    // The first read goes through the region text, which loads the index.
    if (!ref_index_) {
        return false;
    }
    const faidx_t* index = ref_index_.get();
    if (colon_in_reference_names_ < 0) {
        colon_in_reference_names_ = 0;
        for (int i = 0; i < faidx_nseq(index) && colon_in_reference_names_ == 0; ++i) {
            colon_in_reference_names_ = std::strchr(faidx_iseq(index, i), ':') != nullptr ? 1 : 0;
        }
    }
    // The text parses as chrom and the two numbers unless the whole text
    // could be a name (one with a colon), chrom opens the braced form, or the
    // numbers are out of order or 0.
    if (colon_in_reference_names_ != 0 || chrom.empty() || chrom[0] == '{' || from == 0 || from > to) {
        return false;
    }
    // Near the end of a sequence the region text is cut short by rules of
    // its own; those reads take the text path.
    const int length = faidx_seq_len(index, chrom.c_str());
    if (length <= 0 || to > static_cast<CHRPOS>(length)) {
        return false;
    }
    // A read that fails is repeated through the text, which reports it;
    // this one must not report it too.
    hts_pos_t read = 0;
    HtsCharBuffer fetched;
    {
        const HtslibLogSilenced quiet;
        fetched.reset(faidx_fetch_seq64(index, chrom.c_str(), from - 1, to - 1, &read));
    }
    if (!fetched || read != static_cast<hts_pos_t>(to - from) + 1) {
        return false;
    }
    bases.assign(fetched.get(), static_cast<size_t>(read));
    return true;
}

std::string JunctionsAnnotator::region_bases(const std::string& chrom, CHRPOS from, CHRPOS to) {
    std::string bases;
    if (read_bases_by_name(chrom, from, to, bases)) {
        return bases;
    }
    return get_reference_sequence(region_text(chrom, from, to));
}

void JunctionsAnnotator::get_splice_site(AnnotatedJunction& junction) {
    require_motif_on_sequence(junction);
    // Soft-masked (lower-case) bases are bases like any other: upper-cased
    // before orienting, since rev_comp would turn them into N.
    const std::string seq1 =
        upper_case(region_bases(junction.chrom, junction.start + 1, junction.start + 2));
    const std::string seq2 = upper_case(region_bases(junction.chrom, junction.end - 2, junction.end - 1));
    if (junction.strand == "-") {
        junction.splice_site = common::rev_comp(seq2) + "-" + common::rev_comp(seq1);
    } else {
        junction.splice_site = seq1 + "-" + seq2;
    }
}

void JunctionsAnnotator::load_gtf() { gtf_.load(); }

void JunctionsAnnotator::annotate_junction_with_gtf(AnnotatedJunction& junction) {
    const TranscriptBins* bins = gtf_.transcript_bins(junction.chrom);
    naming_.note(junction.chrom, bins != nullptr);
    BIN start_bin = junction.start >> _binFirstShift;
    BIN end_bin = (junction.end - 1) >> _binFirstShift;
    for (BINLEVEL level = 0; level < _binLevels; ++level) {
        const BIN offset = _binOffsetsExtended[level];
        for (BIN bin = offset + start_bin; bin <= offset + end_bin; ++bin) {
            for (const TranscriptRef& transcript : GtfParser::transcripts_in_bin(bins, bin)) {
                // A span that does not reach the junction changes nothing on
                // either strand; skip it without visiting the exons.
                if (transcript.span_start > junction.end || transcript.span_end < junction.start) {
                    continue;
                }
                check_for_overlap(*transcript.id, *transcript.exons, *transcript.strand, *transcript.gene, junction);
            }
        }
        start_bin >>= _binNextShift;
        end_bin >>= _binNextShift;
    }
}

void JunctionsAnnotator::check_for_overlap(const std::string& transcript_id, AnnotatedJunction& junction) {
    check_for_overlap(transcript_id, gtf_.get_exons_from_transcript(transcript_id),
                      gtf_.get_strand_from_transcript(transcript_id), gtf_.get_gene_from_transcript(transcript_id),
                      junction);
}

void JunctionsAnnotator::check_for_overlap(const std::string& transcript_id, const std::vector<Exon>& exons,
                                           const std::string& transcript_strand, const std::string& gene,
                                           AnnotatedJunction& junction) {
    if (exons.empty()) {
        throw std::runtime_error("Unexpected error. No exons for transcript " + transcript_id);
    }
    if (transcript_strand != junction.strand) {
        return;
    }
    bool overlap = false;
    if (transcript_strand == "+") {
        overlap = overlap_ps(exons, junction);
    } else if (transcript_strand == "-") {
        overlap = overlap_ns(exons, junction);
    }
    if (overlap) {
        junction.transcripts_overlap.insert(transcript_id);
        junction.genes_overlap.insert(gene);
    }
}

namespace {

// What one exon within the junction's reach adds, on either strand: the
// skipped sets take exon starts as donors and exon ends as acceptors whatever
// the strand, while the known sites follow the direction of transcription.
void examine_exon(const Exon& exon, bool plus_strand, AnnotatedJunction& junction) {
    if (junction.start < exon.start && exon.end < junction.end) {
        // The set holds the exon's feature name, which every exon of the
        // model shares: it tells whether any exon is skipped, not how many.
        junction.exons_skipped.insert("exon");
    }
    if (exon.start > junction.start) {
        junction.donors_skipped.insert(exon.start);
    }
    if (exon.end < junction.end) {
        junction.acceptors_skipped.insert(exon.end);
    }
    const bool upstream_end_meets = exon.end == junction.start;
    const bool downstream_start_meets = exon.start == junction.end;
    if (plus_strand ? upstream_end_meets : downstream_start_meets) {
        junction.known_donor = true;
    }
    if (plus_strand ? downstream_start_meets : upstream_end_meets) {
        junction.known_acceptor = true;
    }
}

}  // namespace

// Exons ascend by start. The known-site tests look along the direction of
// transcription; the skipped sets take exon starts as donors and exon ends as
// acceptors on both strands.
bool JunctionsAnnotator::overlap_ps(const std::vector<Exon>& exons, AnnotatedJunction& junction) {
    const size_t n = exons.size();
    if (n == 0 || (skip_single_exon_genes_ && n == 1)) {
        return false;
    }
    if (exons[0].start > junction.end || exons[n - 1].end < junction.start) {
        return false;
    }
    bool junction_start = false;
    for (size_t i = 0; i < n; ++i) {
        const Exon& exon = exons[i];
        const bool has_next = i + 1 < n;
        if (exon.end == junction.start && has_next && exons[i + 1].start == junction.end) {
            junction.known_donor = true;
            junction.known_acceptor = true;
            junction.known_junction = true;
        } else if (junction_start || exon.end >= junction.start) {
            examine_exon(exon, true, junction);
            junction_start = true;
        }
        if (!has_next || exons[i + 1].start > junction.end) {
            break;
        }
    }
    annotate_anchor(junction);
    return junction.anchor != "N";
}

// Exons descend by start: the mirror image of overlap_ps.
bool JunctionsAnnotator::overlap_ns(const std::vector<Exon>& exons, AnnotatedJunction& junction) {
    const size_t n = exons.size();
    if (n == 0 || (skip_single_exon_genes_ && n == 1)) {
        return false;
    }
    if (exons[0].end < junction.start || exons[n - 1].start > junction.end) {
        return false;
    }
    bool junction_start = false;
    for (size_t i = 0; i < n; ++i) {
        const Exon& exon = exons[i];
        const bool has_next = i + 1 < n;
        if (exon.start == junction.end && has_next && exons[i + 1].end == junction.start) {
            junction.known_donor = true;
            junction.known_acceptor = true;
            junction.known_junction = true;
        } else if (junction_start || exon.start <= junction.end) {
            examine_exon(exon, false, junction);
            junction_start = true;
        }
        if (!has_next || exons[i + 1].end < junction.start) {
            break;
        }
    }
    annotate_anchor(junction);
    return junction.anchor != "N";
}

void JunctionsAnnotator::annotate_anchor(AnnotatedJunction& junction) {
    junction.anchor = "N";
    if (junction.known_junction) {
        junction.anchor = "DA";
    } else if (junction.known_donor && junction.known_acceptor) {
        junction.anchor = "NDA";
    } else if (junction.known_donor) {
        junction.anchor = "D";
    } else if (junction.known_acceptor) {
        junction.anchor = "A";
    }
}

void JunctionsAnnotator::warn_if_no_chromosome_matched() {
    naming_.warn_if_nothing_matched(gtf_, "the junctions in " + junctions_.sourceName(), std::cerr);
}

void JunctionsAnnotator::index_known_junctions(const std::string& chrom) {
    known_chrom_ = chrom;
    known_indexed_ = true;
    known_plus_.clear();
    known_minus_.clear();
    // Every transcript the bins hold for the chromosome: a walk over the
    // bins of a junction visits each one whose span holds the junction.
    const TranscriptBins* bins = gtf_.transcript_bins(chrom);
    if (bins == nullptr) {
        return;
    }
    for (const auto& list : bins->lists) {
        for (const TranscriptRef& transcript : list) {
            const std::vector<Exon>& exons = *transcript.exons;
            const bool plus = *transcript.strand == "+";
            if (!plus && *transcript.strand != "-") {
                continue;
            }
            // The pairs overlap_ps and overlap_ns call a known junction.
            for (size_t i = 0; i + 1 < exons.size(); ++i) {
                const CHRPOS start = plus ? exons[i].end : exons[i + 1].end;
                const CHRPOS end = plus ? exons[i + 1].start : exons[i].start;
                (plus ? known_plus_ : known_minus_).push_back((static_cast<uint64_t>(start) << 32) | end);
            }
        }
    }
    for (std::vector<uint64_t>* known : {&known_plus_, &known_minus_}) {
        std::sort(known->begin(), known->end());
        known->erase(std::unique(known->begin(), known->end()), known->end());
    }
}

bool JunctionsAnnotator::is_known_junction(const AnnotatedJunction& junction) {
    const bool plus = junction.strand == "+";
    if (!plus && junction.strand != "-") {
        return false;
    }
    if (junction.start >= junction.end) {
        // Overlapping exons can frame such a span in ways the walk judges
        // by their order: it is asked itself.
        AnnotatedJunction walked(junction);
        walked.reset();
        annotate_junction_with_gtf(walked);
        return walked.anchor == "DA";
    }
    if (!known_indexed_ || junction.chrom != known_chrom_) {
        index_known_junctions(junction.chrom);
    }
    const std::vector<uint64_t>& known = plus ? known_plus_ : known_minus_;
    return std::binary_search(known.begin(), known.end(),
                              (static_cast<uint64_t>(junction.start) << 32) | junction.end);
}

void JunctionsAnnotator::set_ofstream_object(std::ofstream& out) {
    if (!common::is_standard_output(output_file_)) {
        ofs_.open(output_file_.c_str(), std::ios::out | std::ios::trunc);
        if (!ofs_.is_open()) {
            throw std::runtime_error("Unable to open " + output_file_);
        }
        common::copy_stream(ofs_, out);
    } else {
        common::copy_stream(std::cout, out);
    }
}

void JunctionsAnnotator::close_ofstream() {
    if (ofs_.is_open()) {
        ofs_.close();
    }
}

void JunctionsAnnotator::check_output_written(const std::ostream& out) const {
    if (!out || ofs_.fail()) {
        throw std::runtime_error("Unable to write the annotated junctions to " +
                                 (common::is_standard_output(output_file_) ? std::string("the standard output")
                                                                           : output_file_) +
                                 ".");
    }
}
