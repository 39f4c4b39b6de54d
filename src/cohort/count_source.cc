#include "cohort/count_source.h"

#include <algorithm>
#include <stdexcept>

#include "utils/common.h"

namespace {

const char* const kTableKeyColumns = "chrom\tintron_start\tintron_end\tstrand";

// The fields of a tab-separated text.
std::vector<std::string> split_tabs(std::string_view text) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        const size_t tab = text.find('\t', from);
        fields.emplace_back(text.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
        if (tab == std::string_view::npos) {
            return fields;
        }
        from = tab + 1;
    }
}

// Cuts the text at its first tab: the field before it, and the rest after it
// (npos-free: an empty rest when there is no tab, with `found` false).
std::string_view take_field(std::string_view& rest, bool& found) {
    const size_t tab = rest.find('\t');
    found = tab != std::string_view::npos;
    const std::string_view field = rest.substr(0, tab);
    rest = found ? rest.substr(tab + 1) : std::string_view();
    return field;
}

}  // namespace

CountSource::CountSource(const std::string& path, Kind kind, const ReferenceOrder& reference)
    : kind_(kind), reference_(&reference), lines_(path) {}

CountSource CountSource::intron_table(const std::string& path, const std::string& sample,
                                      const ReferenceOrder& reference) {
    CountSource source(path, Kind::intron_table, reference);
    source.samples_.push_back(sample);
    source.read_table_header();
    return source;
}

CountSource CountSource::partial_merge(const std::string& path, const ReferenceOrder& reference) {
    CountSource source(path, Kind::partial_merge, reference);
    source.read_partial_header();
    return source;
}

void CountSource::fail(const std::string& cause) const {
    throw std::runtime_error(path() + ":" + std::to_string(line_number()) + ": " + cause);
}

void CountSource::read_table_header() {
    std::string_view line;
    if (!lines_.next(line)) {
        throw std::runtime_error(path() + ": empty file, expected an intron table header");
    }
    const std::string expected = std::string(kTableKeyColumns) + "\treads";
    const std::vector<std::string> header = split_tabs(line);
    if (line.substr(0, expected.size()) != expected || (line.size() > expected.size() && line[expected.size()] != '\t')) {
        throw std::runtime_error(path() + ": not an intron table (its header does not begin with \"chrom intron_start "
                                          "intron_end strand reads\")");
    }
    annotation_names_.assign(header.begin() + 5, header.end());
}

void CountSource::read_partial_header() {
    std::string_view line;
    if (!lines_.next(line) || line != kPartialMergeMagic) {
        throw std::runtime_error(path() + ": not a partial merge of this version (its first line is not \"" +
                                 std::string(kPartialMergeMagic) + "\")");
    }
    if (!lines_.next(line)) {
        fail("the partial merge ends before its sample list");
    }
    std::vector<std::string> fields = split_tabs(line);
    if (fields.size() < 2 || fields[0] != kPartialSamplesPrefix) {
        fail("expected the sample list (\"##samples\" and the names)");
    }
    samples_.assign(fields.begin() + 1, fields.end());
    if (!lines_.next(line)) {
        fail("the partial merge ends before its column header");
    }
    fields = split_tabs(line);
    const std::string key = std::string("#") + kTableKeyColumns;
    if (line.substr(0, key.size()) != key || fields.size() < 5 || fields.back() != "counts") {
        fail("expected the column header \"#chrom intron_start intron_end strand ... counts\"");
    }
    annotation_names_.assign(fields.begin() + 4, fields.end() - 1);
}

bool CountSource::advance() {
    std::string_view line;
    if (!lines_.next(line)) {
        return false;
    }
    read_annotation_and_counts(read_key(line));
    return true;
}

std::string_view CountSource::read_key(std::string_view line) {
    std::string_view rest = line;
    bool more = false;
    const std::string_view chrom = take_field(rest, more);
    const std::string_view start = more ? take_field(rest, more) : std::string_view();
    const std::string_view end = more ? take_field(rest, more) : std::string_view();
    const std::string_view strand = more ? take_field(rest, more) : std::string_view();
    if (!more) {
        fail("fewer columns than the header has");
    }
    if (chrom != last_chrom_ || last_chrom_.empty()) {
        if (!reference_->find(chrom, last_rank_)) {
            fail("chromosome " + std::string(chrom) + " is not in the reference index " + reference_->path());
        }
        last_chrom_ = std::string(chrom);
    }
    key_.rank = last_rank_;
    key_.start = read_number(start, "intron start");
    key_.end = read_number(end, "intron end");
    key_.strand = strand;
    if (key_.end <= key_.start) {
        fail("intron end " + std::to_string(key_.end) + " is not past its start " + std::to_string(key_.start));
    }
    if (strand.empty()) {
        fail("empty strand");
    }
    check_order();
    return rest;
}

void CountSource::check_order() {
    if (has_previous_) {
        previous_.strand = previous_strand_;
        const int order = compare_keys(previous_, key_);
        if (order == 0) {
            fail("intron " + intron_text(last_chrom_, key_) + " listed twice");
        }
        if (order > 0) {
            fail("intron " + intron_text(reference_->name(key_.rank), key_) + " comes after " +
                 intron_text(reference_->name(previous_.rank), previous_) +
                 ": the rows are not sorted by reference order, start, end and strand");
        }
    }
    has_previous_ = true;
    previous_ = key_;
    previous_strand_.assign(key_.strand);
}

void CountSource::read_annotation_and_counts(std::string_view rest) {
    // The reads come before the annotation in an intron table, the counts
    // after it in a partial merge.
    std::string_view counts;
    bool has_annotation = false;
    if (kind_ == Kind::intron_table) {
        counts = take_field(rest, has_annotation);
        annotation_ = rest;
    } else {
        const size_t tab = rest.rfind('\t');
        has_annotation = tab != std::string_view::npos;
        counts = has_annotation ? rest.substr(tab + 1) : rest;
        annotation_ = has_annotation ? rest.substr(0, tab) : std::string_view();
    }
    const size_t fields =
        has_annotation ? static_cast<size_t>(std::count(annotation_.begin(), annotation_.end(), '\t')) + 1 : 0;
    if (fields != annotation_names_.size()) {
        fail(std::to_string(fields + 5) + " columns, the header has " + std::to_string(annotation_names_.size() + 5));
    }
    counts_.clear();
    if (kind_ == Kind::intron_table) {
        read_table_reads(counts);
    } else {
        read_partial_counts(counts);
    }
}

uint64_t CountSource::read_number(std::string_view text, const char* what) const {
    uint64_t value = 0;
    if (!common::parse_whole_number(text, UINT64_MAX, value)) {
        fail(std::string(what) + " '" + std::string(text) + "' is not a whole number");
    }
    return value;
}

void CountSource::read_table_reads(std::string_view text) {
    const uint64_t reads = read_number(text, "read count");
    if (reads > 0) {
        counts_.push_back({0, reads});
    }
}

void CountSource::read_partial_counts(std::string_view text) {
    if (text == "NA") {
        return;
    }
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        const std::string_view pair = text.substr(from, comma == std::string_view::npos ? comma : comma - from);
        const size_t colon = pair.find(':');
        if (colon == std::string_view::npos) {
            fail("count '" + std::string(pair) + "' is not column:reads");
        }
        const uint64_t column = read_number(pair.substr(0, colon), "column");
        const uint64_t reads = read_number(pair.substr(colon + 1), "read count");
        if (column < 1 || column > samples_.size() || (!counts_.empty() && column <= counts_.back().column + 1)) {
            fail("column " + std::to_string(column) + " is out of order or beyond the " +
                 std::to_string(samples_.size()) + " samples");
        }
        if (reads == 0) {
            fail("a count of 0 reads is listed");
        }
        counts_.push_back({static_cast<uint32_t>(column - 1), reads});
        if (comma == std::string_view::npos) {
            return;
        }
        from = comma + 1;
    }
}
