/*
 * Finds the splice junctions near the splice-relevant variants of a VCF and writes those that the
 * annotation does not already know as a table, optionally also as BED12. Option parsing fills in
 * the paths and the window size, which the search then relies on. For each relevant variant a
 * window is searched, from cached junctions where possible and otherwise by a region query. Both
 * routes store an intron once, under its intron id, and attach the current variant to it as an
 * index into the list of searched variants. After the last variant the collected introns are
 * sorted, annotated and printed.
 */
#include "cis-splice-effects/cis_splice_effects_identifier.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "junctions/junctions_annotator.h"
#include "cis-splice-effects/window_junction_cache.h"
#include "junctions/junctions_extractor.h"
#include "utils/batched_stderr.h"
#include "utils/common.h"
#include "utils/output_guard.h"

namespace {

// With exon windows (-w 0) a later variant's window may start before an
// earlier one's; records are kept this far back to serve it from memory.
constexpr hts_pos_t kExonWindowReach = hts_pos_t(1) << 21;

// Orders as (start, end) does.
uint64_t interval_key(CHRPOS start, CHRPOS end) { return (static_cast<uint64_t>(start) << 32) | end; }

}  // namespace

// Takes the stream as an argument so that -h can collect the text in a string while errors send it
// to the standard error.
int CisSpliceEffectsIdentifier::usage(std::ostream& out) const {
    out << "\nUsage:\t\t"
        << "quillmar cis-splice-effects identify [options] variants.vcf"
        << " alignments.bam ref.fa annotations.gtf"
        << "\nOptions:"
        << "\t"
        << "-o STR Output file containing the aberrant splice junctions with annotations. [STDOUT]"
        << "\n\t\t"
        << "-v STR Output file containing variants annotated as splice relevant (VCF format)."
        << "\n\t\t"
        << "-w INT\tWindow size in b.p to identify splicing events in. "
        << "\n\t\t\t"
        << "The tool identifies events in variant.start +/- w basepairs."
        << "\n\t\t\t"
        << "Default behaviour is to look at the window between previous and next exons."
        << "\n\t\t"
        << "-j STR Output file containing the aberrant junctions in BED12 format."
        << "\n";
    return 0;
}

// Fills the paths and the window size or throws; there is no error return. The options come first,
// then the four positional files, then the checks that need both.
int CisSpliceEffectsIdentifier::parse_options(int argc, char* argv[]) {
    // getopt keeps its position in a global, so the scan is set back to the first argument in case
    // another parse ran earlier in the process.
    optind = 1;
    // A rejected option and a numeric option without a whole number in range fail alike.
    auto reject = [this] {
        usage(std::cerr);
        throw std::runtime_error("\nError parsing inputs!(1)");
    };
    auto number = [&](char option) { return common::option_number(argv[0], option, optarg, reject); };
    int c;
    while ((c = getopt(argc, argv, "o:w:v:j:h")) != -1) {
        switch (c) {
            case 'o': output_file_ = optarg; break;
            case 'v': annotated_variant_file_ = optarg; break;
            case 'w': window_size_ = number('w'); break;
            case 'j': output_junctions_bed_ = optarg; break;
            case 'h': {
                // The help text travels inside the exception, so asking for help leaves this
                // method without checking the positional files.
                std::ostringstream help;
                usage(help);
                throw common::cmdline_help_exception(help.str());
            }
            // getopt returns '?' for an unknown option and for one that lacks its argument; both
            // end here.
            default: reject();
        }
    }
    // optind now points at the first argument that is not an option. With "identify -w 100 a.vcf
    // b.bam c.fa d.gtf" argc is 7 and optind is 3, which leaves the four files required.
    if (argc - optind != 4) {
        usage(std::cerr);
        throw std::runtime_error("\nError parsing inputs!(2)\n");
    }
    vcf_ = argv[optind++];
    bam_ = argv[optind++];
    ref_ = argv[optind++];
    gtf_ = argv[optind++];
    // "NA" marks a path that was not set, so an input literally called NA is refused too.
    if (vcf_ == "NA" || bam_ == "NA" || ref_ == "NA" || gtf_ == "NA") {
        usage(std::cerr);
        throw std::runtime_error("\nError parsing inputs!(2)\n");
    }
    // The table goes to the standard output unless -o names a file; two
    // outputs there would run into each other.
    if (common::is_standard_output(output_file_) + (output_junctions_bed_ == "-") +
            (annotated_variant_file_ == "-") > 1) {
        usage(std::cerr);
        throw std::runtime_error(
            "\nOnly one output can go to the standard output: the table (-o, the default), the junctions BED12 (-j) "
            "or the annotated variants (-v).\n");
    }
    // Both checks run before any output is opened: opening a file for writing truncates it, which
    // would destroy an input given as an output by mistake.
    file_qc();
    common::refuse_outputs_over_inputs({output_file_, output_junctions_bed_, annotated_variant_file_},
                                       {vcf_, bam_, ref_, gtf_});
    std::cerr << "\nVariant file: " << vcf_ << "\nAlignment file: " << bam_
              << "\nReference fasta file: " << ref_ << "\nAnnotation file: " << gtf_;
    // A size of 0 selects the exon-based window of each variant, so there is no single size to
    // report.
    if (window_size_ != 0) {
        std::cerr << "\nWindow size: " << window_size_;
    }
    if (output_file_ != "NA") {
        std::cerr << "\nOutput file: " << output_file_;
    }
    if (output_junctions_bed_ != "NA") {
        std::cerr << "\nOutput junctions BED file: " << output_junctions_bed_;
    }
    if (annotated_variant_file_ != "NA") {
        std::cerr << "\nAnnotated variants file: " << annotated_variant_file_;
        // identify() goes by this flag, not by the path, when it decides whether to open, fill and
        // close the annotated VCF.
        write_annotated_variants_ = true;
    }
    std::cerr << std::endl;
    return 0;
}

// Stops at the first input that cannot be found, in command-line order, and names its role and
// path in the error.
void CisSpliceEffectsIdentifier::file_qc() const {
    const std::pair<const char*, const std::string*> inputs[] = {
        {"variant file", &vcf_}, {"alignment file", &bam_}, {"reference FASTA", &ref_}, {"annotation", &gtf_}};
    for (const auto& input : inputs) {
        if (!common::file_exists(*input.second)) {
            // errno is saved before usage() prints, since the output calls may overwrite it.
            const int cause = errno;
            usage(std::cout);
            throw std::runtime_error("\nPlease make sure input files exist.\nThe " + std::string(input.first) + " " +
                                     *input.second + " cannot be found (" + std::strerror(cause) + ").\n");
        }
    }
}

// The window as a (start, end) pair: the variant widened by window_size_ on both sides, or the
// exon bounds found by the annotation when the size is 0. A variant at 1000-1001 with size 100
// gives 900-1101.
std::pair<CHRPOS, CHRPOS> CisSpliceEffectsIdentifier::window_bounds(const AnnotatedVariant& variant) const {
    if (window_size_ != 0) {
        // The end stops at the last coordinate instead of wrapping past it.
        const uint64_t end = static_cast<uint64_t>(variant.end) + window_size_;
        // The subtraction is unsigned and would wrap to a huge start near the beginning of a
        // contig; a variant at 80 with size 100 starts at 0 instead.
        return {variant.start > window_size_ ? variant.start - window_size_ : 0,
                static_cast<CHRPOS>(std::min<uint64_t>(end, UINT32_MAX))};
    }
    return {variant.cis_effect_start, variant.cis_effect_end};
}

// Builds the "chrom:start-end" text of the window, such as "chr1:900-1101". The result refers to
// region_, which the next call overwrites, so it must be used before the following variant's
// region is built.
const std::string& CisSpliceEffectsIdentifier::variant_region(const AnnotatedVariant& variant) {
    const auto bounds = window_bounds(variant);
    std::string& region = region_;
    region.assign(variant.chrom);
    region += ':';
    common::append_decimal(region, bounds.first);
    region += '-';
    common::append_decimal(region, bounds.second);
    return region;
}

// Decides whether an intron counts for the variant; both search routes apply it, because reads
// that overlap the window can carry junctions reaching beyond it. With a fixed size both distances
// are measured from variant.start: for size 100, a junction end at distance 100 passes but a
// junction start at distance 100 does not. With exon windows both edges are inclusive.
bool CisSpliceEffectsIdentifier::junction_in_window(CHRPOS start, CHRPOS end,
                                                    const AnnotatedVariant& variant) const {
    if (window_size_ != 0) {
        // The start must lie strictly inside the window, the end may touch its edge.
        return common::coordinate_diff(variant.start, start) < window_size_ &&
               common::coordinate_diff(variant.start, end) <= window_size_;
    }
    return start >= variant.cis_effect_start && end <= variant.cis_effect_end;
}

void CisSpliceEffectsIdentifier::log_variant(const AnnotatedVariant& variant, const std::string& region) {
    // Built in a buffer kept from one variant to the next.
    std::string& text = commentary_;
    text.assign("\n\nVariant ");
    text += variant.chrom;
    text += '\t';
    common::append_decimal(text, variant.start);
    text += '\t';
    common::append_decimal(text, variant.end);
    text += '\t';
    text += variant.score;
    text += '\t';
    text += variant.strand;
    text += '\t';
    for (const auto& field : variant.fields) {
        text += field;
        text += '\t';
    }
    text += "\nVariant region is ";
    text += region;
    // The message goes out in a single write; it opens with line breaks instead of ending in one,
    // so whatever follows must start its own line.
    std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Collects the junctions of one variant's window. The cache is tried first; the region query is
// the fallback when the region text cannot be matched to plain coordinates, the cache does not
// load the window, or the cached entries leave a tie.
void CisSpliceEffectsIdentifier::search_window(IndexedAlignments& alignments, WindowJunctionCache& cache,
                                               const AnnotatedVariant& variant, const std::string& region) {
    sam_hdr_t* header = alignments.header.get();
    // Neighbouring variants usually share a contig, so the header lookup is repeated only when the
    // name changes.
    if (variant.chrom != window_chrom_) {
        window_chrom_ = variant.chrom;
        window_tid_ = sam_hdr_name2tid(header, variant.chrom.c_str());
    }
    const int tid = window_tid_;
    if (tid == -1) {
        // A contig of the variants that the alignments lack (chrM, a decoy,
        // "21" against "chr21") has no junctions to find; the others still do.
        if (missing_contigs_.insert(variant.chrom).second) {
            std::cerr << "\nWarning: contig " << variant.chrom << " is not in the alignments " << bam_
                      << "; skipping its variants.\n";
        }
        // Counted for each variant, although the warning appears once per contig. identify()
        // compares the two counters to tell a run with nothing searchable from one that merely
        // skipped some variants.
        ++windows_skipped_;
        return;
    }
    ++windows_searched_;
    // This must come before anything is collected: add_variant() takes the last element as the
    // current variant.
    searched_variants_.push_back(VariantPosition{variant.chrom, variant.start, variant.end});
    // The window as the region query reads its text: 1-based start, end
    // included. A name with a colon is left to the library's own parse (it
    // may read the colon as the start of the range); a text the query would
    // refuse (start after end, or end 0, which reads as the end of the
    // contig) goes to the query itself.
    const auto bounds = window_bounds(variant);
    // Starts out equal to tid, so the comparison further down can fail only when sam_parse_region
    // reads the name as a different contig.
    int region_tid = tid;
    // Turns the 1-based inclusive window into a 0-based half-open one: 900-1101 becomes beg 899
    // and end 1101, which covers the same bases.
    hts_pos_t beg = static_cast<hts_pos_t>(bounds.first) - 1;
    hts_pos_t end = bounds.second;
    const bool parsed =
        variant.chrom.find(':') == std::string::npos
            ? bounds.second != 0 && bounds.first <= bounds.second
            : sam_parse_region(header, region.c_str(), &region_tid, &beg, &end, HTS_PARSE_THOUSANDS_SEP) != nullptr;
    const auto in_window = [this, &variant](CHRPOS start, CHRPOS end) {
        return junction_in_window(start, end, variant);
    };
    // The order of the conditions matters: the window is loaded only for coordinates known to
    // match the region text, and collect_from_cache reads what load_window has just prepared. If
    // it returns false, the query below repeats the window in full.
    if (use_window_cache_ && parsed && region_tid == tid && cache.load_window(tid, beg, end, in_window) &&
        collect_from_cache(cache, variant)) {
        return;
    }
    // The scan reads through the same open alignments that the cache was built on, so it runs
    // under the cache's control.
    cache.query_elsewhere([&] { collect_junctions(alignments, cache, variant, region); });
}

// The slower route: extracts the junctions of the region afresh from the open alignments and keeps
// those inside the window. The intron id comes from the cache, so an intron met by this route and
// by the cached one shares a single entry.
void CisSpliceEffectsIdentifier::collect_junctions(IndexedAlignments& alignments, WindowJunctionCache& cache,
                                                   const AnnotatedVariant& variant, const std::string& region) {
    JunctionsExtractor extractor(bam_, region);
    extractor.identify_junctions_from_BAM(alignments);
    for (const auto& junction : extractor.get_all_junctions()) {
        if (junction_in_window(junction.start, junction.end, variant)) {
            // The first junction collected for an intron is the one kept.
            const int tid = sam_hdr_name2tid(alignments.header.get(), junction.chrom.c_str());
            add_variant(collect(junction, cache.intron_id(tid, junction.start, junction.end)));
        }
    }
}

// The variant list of an intron already collected, or nullptr. collected_by_intron_ holds the
// position in collected_ plus one, which leaves 0 to mean that the intron has no entry; ids past
// the end of the table have none either.
CisSpliceEffectsIdentifier::VariantSet* CisSpliceEffectsIdentifier::collected_variants(uint32_t intron) {
    return intron < collected_by_intron_.size() && collected_by_intron_[intron] != 0
               ? &collected_[collected_by_intron_[intron] - 1].variants
               : nullptr;
}

// Returns the variant list of the intron, creating its entry at the first call. If intron 7 is the
// first one collected, the table grows to 8 slots, slot 7 becomes 1 and the entry is
// collected_[0]. A later call for intron 7 returns that entry and ignores the junction passed in.
CisSpliceEffectsIdentifier::VariantSet& CisSpliceEffectsIdentifier::collect(const Junction& junction,
                                                                           uint32_t intron) {
    if (collected_by_intron_.size() <= intron) {
        collected_by_intron_.resize(intron + 1, 0);
    }
    // The reference stays valid because the table is resized above and not touched again before
    // the return.
    uint32_t& entry = collected_by_intron_[intron];
    if (entry == 0) {
        // Contig names are stored once and numbered in order of first appearance, so an entry
        // carries a small number instead of a string. The number is the name's position in
        // collected_chroms_.
        auto chrom = collected_chrom_ids_.find(junction.chrom);
        if (chrom == collected_chrom_ids_.end()) {
            chrom = collected_chrom_ids_.emplace(junction.chrom, static_cast<uint32_t>(collected_chroms_.size())).first;
            collected_chroms_.push_back(junction.chrom);
        }
        collected_.push_back(collected_form(junction, chrom->second));
        // Taken after the push, so the size is already the position plus one.
        entry = static_cast<uint32_t>(collected_.size());
    }
    return collected_[entry - 1].variants;
}

// Packs a junction into the compact form kept for the whole run. Fields that junction_of() can
// rebuild are not stored, so they are checked here: a junction that would not come back unchanged
// throws instead of being altered silently.
CisSpliceEffectsIdentifier::CollectedJunction CisSpliceEffectsIdentifier::collected_form(const Junction& junction,
                                                                                        uint32_t chrom) const {
    // The 0 holds the place of name_number, which is set below once the name has been read.
    CollectedJunction collected{VariantSet(), chrom, junction.start, junction.end, junction.thick_start,
                                junction.thick_end, junction.read_count, 0, junction.strand.empty() ? '\0' : junction.strand[0],
                                junction.has_left_min_anchor, junction.has_right_min_anchor};
    const std::string& name = junction.name;
    // from_chars leaves its target alone when it finds no digits or the number overflows. This
    // start value then survives, exceeds UINT32_MAX and makes the check below throw; a name of
    // four characters or fewer ends the same way.
    uint64_t number = UINT64_MAX;
    if (name.size() > 4) {
        // Skips the four-character prefix and reads the digits after it, so "00000012" gives 12.
        // Reading stops at the first non-digit; such a tail is caught below, where the name
        // rebuilt from the number must equal the original.
        std::from_chars(name.data() + 4, name.data() + name.size(), number);
    }
    // May cut off high bits, but a number too large for 32 bits is rejected before the entry is
    // returned.
    collected.name_number = static_cast<uint32_t>(number);
    static const Junction kPlain;
    std::string rebuilt_name;
    append_junction_name(rebuilt_name, collected.name_number);
    if (number > UINT32_MAX || junction.strand.size() != 1 || !junction.fields.empty() ||
        junction.color != kPlain.color || junction.nblocks != kPlain.nblocks ||
        junction.score != common::num_to_str(junction.read_count) || rebuilt_name != name) {
        throw std::logic_error("A collected junction of unexpected form: " + junction.chrom + ":" +
                               common::num_to_str(junction.start) + "-" + common::num_to_str(junction.end) + " " +
                               name);
    }
    return collected;
}

// The inverse of collected_form(). Colour, block count and extra fields keep the defaults of a new
// Junction, which collected_form() has verified to be right for the entry.
Junction CisSpliceEffectsIdentifier::junction_of(const CollectedJunction& collected) const {
    Junction junction;
    junction.chrom = collected_chroms_[collected.chrom];
    junction.start = collected.start;
    junction.end = collected.end;
    junction.thick_start = collected.thick_start;
    junction.thick_end = collected.thick_end;
    junction.read_count = collected.read_count;
    junction.score = common::num_to_str(collected.read_count);
    // append_junction_name adds to the string, so any default name has to go first.
    junction.name.clear();
    append_junction_name(junction.name, collected.name_number);
    junction.strand = std::string(1, collected.strand);
    junction.has_left_min_anchor = collected.has_left_min_anchor;
    junction.has_right_min_anchor = collected.has_right_min_anchor;
    return junction;
}

// Orders the entries by contig name, then start, then end. Names compare as text, so chr10 comes
// before chr2. The pointers lead into collected_, so nothing may be collected while they are in
// use.
std::vector<const CisSpliceEffectsIdentifier::CollectedJunction*> CisSpliceEffectsIdentifier::collected_in_table_order()
    const {
    // Each contig gets its rank among the sorted names, which lets the large sort compare integers
    // instead of strings. For collected_chroms_ {chr2, chr10}, by_name becomes {1, 0} and
    // chrom_rank {1, 0}: chr10 ranks 0 and chr2 ranks 1.
    std::vector<uint32_t> chrom_rank(collected_chroms_.size());
    {
        std::vector<uint32_t> by_name(collected_chroms_.size());
        for (size_t i = 0; i < by_name.size(); ++i) {
            by_name[i] = static_cast<uint32_t>(i);
        }
        std::sort(by_name.begin(), by_name.end(),
                  [this](uint32_t a, uint32_t b) { return collected_chroms_[a] < collected_chroms_[b]; });
        for (size_t i = 0; i < by_name.size(); ++i) {
            chrom_rank[by_name[i]] = static_cast<uint32_t>(i);
        }
    }
    struct Place {
        uint32_t chrom_rank;
        uint64_t interval;
        const CollectedJunction* entry;
    };
    std::vector<Place> places;
    places.reserve(collected_.size());
    for (const CollectedJunction& entry : collected_) {
        places.push_back(Place{chrom_rank[entry.chrom], interval_key(entry.start, entry.end), &entry});
    }
    // Places are distinct: the order is total.
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        return a.chrom_rank != b.chrom_rank ? a.chrom_rank < b.chrom_rank : a.interval < b.interval;
    });
    std::vector<const CollectedJunction*> order;
    order.reserve(places.size());
    for (const Place& place : places) {
        order.push_back(place.entry);
    }
    return order;
}

// Collects the loaded window's junctions, or returns false when the cache cannot tell which entry
// of an intron to keep. By then the variant may have joined introns collected earlier; the region
// query that follows adds it again, and add_variant() drops the repeat. No new intron is stored
// before the decision.
bool CisSpliceEffectsIdentifier::collect_from_cache(WindowJunctionCache& cache, const AnnotatedVariant& variant) {
    // A junction collected before keeps what it was collected with; only the
    // variant joins it. The others are new to the set.
    std::vector<uint32_t> fresh;
    for (uint32_t key : cache.window_keys()) {
        const CHRPOS start = cache.intron_start(key);
        const CHRPOS end = cache.intron_end(key);
        if (!junction_in_window(start, end, variant)) {
            continue;
        }
        if (VariantSet* collected = collected_variants(cache.intron_of(key))) {
            add_variant(*collected);
        } else {
            fresh.push_back(key);
        }
    }
    // Of one intron seen on several strands the set keeps the entry that the
    // sorted table lists first (by thick start, then thick end). Entries equal
    // in both are left in an order only the sort itself decides: such a
    // window is scanned by its region query instead.
    std::sort(fresh.begin(), fresh.end(), [&cache](uint32_t a, uint32_t b) {
        return std::make_tuple(cache.intron_of(a), cache.thick_start(a), cache.thick_end(a)) <
               std::make_tuple(cache.intron_of(b), cache.thick_start(b), cache.thick_end(b));
    });
    // Only a tie between the first two entries of an intron matters, since just the first is kept.
    // Thick bounds (10,50) and (10,50) return false; (8,50), (10,50), (10,50) pass because the
    // leading entry is unique. The test on fresh[i - 2] makes sure that the pair really opens its
    // intron's group.
    for (size_t i = 1; i < fresh.size(); ++i) {
        const uint32_t first = fresh[i - 1];
        const uint32_t next = fresh[i];
        if (cache.intron_of(first) == cache.intron_of(next) && cache.thick_start(first) == cache.thick_start(next) &&
            cache.thick_end(first) == cache.thick_end(next) &&
            (i == 1 || cache.intron_of(fresh[i - 2]) != cache.intron_of(first))) {
            return false;
        }
    }
    // Written only once the cached answer is final, after the last point where the region query
    // could take over.
    cache.write_messages(std::cerr);
    for (size_t i = 0; i < fresh.size(); ++i) {
        const uint32_t key = fresh[i];
        // Sorting put the entries of an intron side by side with the one to keep in front, so the
        // rest are passed over.
        if (i > 0 && cache.intron_of(fresh[i - 1]) == cache.intron_of(key)) {
            continue;
        }
        const Junction junction =
            cache.junction(key, get_junction_name(static_cast<int>(cache.name_number(key))));
        add_variant(collect(junction, cache.intron_of(key)));
    }
    return true;
}

// Runs the whole job and needs parse_options() to have succeeded. The loaded annotation has one
// owner at a time: it moves into the variants annotator and, after the last record, on to
// annotate_junctions().
void CisSpliceEffectsIdentifier::identify() {
    GtfParser gp1(gtf_);
    gp1.load();
    VariantsAnnotator va(vcf_, std::move(gp1), annotated_variant_file_);
    va.open_vcf_in();
    if (write_annotated_variants_) {
        va.open_vcf_out();
    }
    // Opened at the first window and kept for all of them.
    std::unique_ptr<IndexedAlignments> alignments;
    // Declared after the alignments it is built on, so it is destroyed before them.
    std::unique_ptr<WindowJunctionCache> cache;
    {
    // The commentary, the warnings and htslib's messages of the variants go
    // out in blocks, in the order written.
    const common::BatchedStandardError batched;
    AnnotatedVariant variant;
    while (va.read_next_record()) {
        va.annotate_record_with_transcripts(variant);
        // Variants outside the splice regions are dropped before the log, the annotated VCF and
        // the search.
        if (variant.annotation == non_splice_region_annotation_string) {
            continue;
        }
        const std::string& region = variant_region(variant);
        log_variant(variant, region);
        if (write_annotated_variants_) {
            va.write_annotation_output(variant);
        }
        // The alignments are not opened at all if no variant is splice relevant.
        if (!alignments) {
            alignments = std::make_unique<IndexedAlignments>(IndexedAlignments::open(bam_, ref_));
            // Fixed windows move forward with sorted variants; exon windows
            // may reach back.
            cache = std::make_unique<WindowJunctionCache>(*alignments, bam_,
                                                          window_size_ == 0 ? kExonWindowReach : 0);
        }
        search_window(*alignments, *cache, variant, region);
    }
    }
    if (write_annotated_variants_) {
        va.close_output();
    }
    // Fails only if every relevant variant was skipped for its contig. With no relevant variants
    // both counters are 0, and the run goes on to a table holding just the header. Throwing here
    // comes before the table and the BED file are opened.
    if (windows_searched_ == 0 && windows_skipped_ > 0) {
        throw std::runtime_error("No variant's contig is in the alignments " + bam_ + ".\n");
    }
    annotate_junctions(va.release_gtf_parser());
}

// Names both the cached junctions, from their stored number, and the renumbered BED lines. The
// number must not be negative, as it is widened to an unsigned type.
std::string CisSpliceEffectsIdentifier::get_junction_name(int i) const {
    std::string name;
    append_junction_name(name, static_cast<uint64_t>(i));
    return name;
}

// Attaches the variant now being searched, and requires search_window() to have recorded it: with
// an empty list the subtraction would wrap. Indices are added in rising order, so comparing with
// the last one is enough to keep the list free of repeats.
void CisSpliceEffectsIdentifier::add_variant(VariantSet& variants) const {
    const uint32_t current = static_cast<uint32_t>(searched_variants_.size() - 1);
    if (variants.empty()) {
        // Overlapping windows reach a junction several times over.
        variants.reserve(4);
    } else if (variants.back() == current) {
        return;
    }
    variants.push_back(current);
}

// Builds the variant column, for example "chr1:100-101,chr1:250-251". Different indices can stand
// for the same position when several records share it, so repeats are removed here by value.
std::string CisSpliceEffectsIdentifier::variant_info(const VariantSet& variants) const {
    // Ordered by chromosome, start and end, each position once.
    std::vector<const VariantPosition*> positions;
    positions.reserve(variants.size());
    for (uint32_t index : variants) {
        positions.push_back(&searched_variants_[index]);
    }
    // The tuple holds references into the stored positions, not into the local pointer, so it can
    // be returned and compared without copying the names.
    const auto key = [](const VariantPosition* v) { return std::tie(v->chrom, v->start, v->end); };
    std::sort(positions.begin(), positions.end(),
              [&key](const VariantPosition* a, const VariantPosition* b) { return key(a) < key(b); });
    // std::unique removes only neighbouring repeats, which is why the sort comes first.
    positions.erase(std::unique(positions.begin(), positions.end(),
                                [&key](const VariantPosition* a, const VariantPosition* b) { return key(a) == key(b); }),
                    positions.end());
    std::string info;
    for (const VariantPosition* variant : positions) {
        if (!info.empty()) {
            info += ',';
        }
        info += variant->chrom;
        info += ':';
        common::append_decimal(info, variant->start);
        info += '-';
        common::append_decimal(info, variant->end);
    }
    return info;
}

// Writes the table and, if asked for, the BED file, in sorted order. The streams are opened first,
// so the header appears even when no junction was collected.
void CisSpliceEffectsIdentifier::annotate_junctions(GtfParser gp1) {
    JunctionsAnnotator ja1(ref_, std::move(gp1));
    set_ostream();
    AnnotatedJunction::print_header(ofs_, true);
    int count = 0;
    for (const CollectedJunction* entry : collected_in_table_order()) {
        const Junction collected = junction_of(*entry);
        AnnotatedJunction line(collected);
        ja1.get_splice_site(line);
        // Known junctions are left out; telling them apart takes no walk
        // over the transcripts.
        if (ja1.is_known_junction(line)) {
            continue;
        }
        ja1.annotate_junction_with_gtf(line);
        if (output_junctions_bed_ != "NA") {
            Junction renamed = collected;
            // BED names are numbered from 1 over the junctions actually written, leaving no gaps
            // for the known ones. The table line is built from the collected junction, not from
            // this renamed copy.
            renamed.name = get_junction_name(++count);
            renamed.print(ofs_junctions_bed_);
        }
        line.variant_info = variant_info(entry->variants);
        line.print(ofs_, true);
    }
    // The lines went out unflushed: closing (or, for the standard output,
    // flushing) writes what is still buffered, and a failure there loses
    // output as much as a failed line.
    close_ostream();
    check_output_written();
}

// Opens the outputs or points them at the standard output. A borrowed std::cout leaves the stream
// without an open file of its own, and close_ostream() relies on that to tell the two cases apart.
void CisSpliceEffectsIdentifier::set_ostream() {
    if (!common::is_standard_output(output_file_)) {
        ofs_.open(output_file_);
        if (!ofs_.is_open()) {
            throw std::runtime_error("Unable to open " + output_file_);
        }
    } else {
        common::copy_stream(std::cout, ofs_);
    }
    // "-" means the standard output, "NA" means no BED file, and anything else is a path.
    if (output_junctions_bed_ == "-") {
        common::copy_stream(std::cout, ofs_junctions_bed_);
    } else if (output_junctions_bed_ != "NA") {
        ofs_junctions_bed_.open(output_junctions_bed_);
        if (!ofs_junctions_bed_.is_open()) {
            throw std::runtime_error("Unable to open " + output_junctions_bed_);
        }
    }
}

// Has to run after close_ostream(), since a failure to write the last buffered lines shows in the
// stream state only then.
void CisSpliceEffectsIdentifier::check_output_written() const {
    common::require_written(ofs_, output_file_);
    if (output_junctions_bed_ != "NA") {
        common::require_written(ofs_junctions_bed_, output_junctions_bed_);
    }
}

// Files are closed, while a borrowed standard output is only flushed, because it belongs to the
// whole program. Without a BED output the last flush falls on a stream that was never opened;
// check_output_written() does not look at its state.
void CisSpliceEffectsIdentifier::close_ostream() {
    if (ofs_.is_open()) {
        ofs_.close();
    } else {
        ofs_.flush();
    }
    if (ofs_junctions_bed_.is_open()) {
        ofs_junctions_bed_.close();
    } else {
        ofs_junctions_bed_.flush();
    }
}
