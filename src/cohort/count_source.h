#pragma once

// One input of the cohort merge, read one row at a time: either one sample's
// intron table (the reads of one sample per intron) or a partial merge that an
// earlier run wrote for a group of samples (every sample's reads per intron).
// Both are sorted by intron key; the source checks that as it reads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cohort/intron_key.h"
#include "cohort/reference_order.h"
#include "cohort/text_lines.h"

// Reads of one sample: its column (0-based, within the source or the cohort)
// and a count above zero.
struct SampleCount {
    uint32_t column = 0;
    uint64_t reads = 0;
};

class CountSource {
  public:
    // An intron table: header "chrom intron_start intron_end strand reads"
    // followed by the annotation columns. Its one column is `sample`.
    static CountSource intron_table(const std::string& path, const std::string& sample,
                                    const ReferenceOrder& reference);
    // A partial merge, which names its own samples.
    static CountSource partial_merge(const std::string& path, const ReferenceOrder& reference);

    // Reads the next row; false at the end, where the key's rank becomes
    // kEndOfRowsRank. Throws, naming the file and line, for a malformed row and
    // one that does not come after the previous one.
    bool advance();

    const std::vector<std::string>& samples() const { return samples_; }
    const std::vector<std::string>& annotation_names() const { return annotation_names_; }
    const std::string& path() const { return lines_.path(); }
    uint64_t line_number() const { return lines_.line_number(); }

    // The current row, valid until the next advance(): the key, the
    // annotation columns as one tab-joined text, and the samples with reads
    // (columns within this source, ascending; a count of 0 is no entry).
    const IntronKey& key() const { return key_; }
    std::string_view annotation() const { return annotation_; }
    const std::vector<SampleCount>& counts() const { return counts_; }

  private:
    enum class Kind { intron_table, partial_merge };
    CountSource(const std::string& path, Kind kind, const ReferenceOrder& reference);

    void read_table_header();
    void read_partial_header();
    [[noreturn]] void fail(const std::string& cause) const;
    // The field at the cursor, which moves past the tab after it; fails
    // when the line ends first.
    std::string_view next_field(const char*& cursor, const char* end) const;
    void read_key(const char*& cursor, const char* end);
    uint32_t read_coordinate(std::string_view text, const char* what) const;
    // What follows the key: reads and annotation, or annotation and counts.
    void read_table_rest(std::string_view rest);
    void read_partial_rest(std::string_view rest);
    // Fails unless the annotation has the header's columns; separator is
    // where the tab between it and the reads or counts was found.
    void check_annotation_columns(size_t separator, std::string_view text) const;
    [[noreturn]] void fail_on_columns() const;
    void check_order();
    void read_table_reads(std::string_view text);
    void read_partial_counts(std::string_view text);
    uint64_t read_number(std::string_view text, const char* what) const;

    Kind kind_;
    const ReferenceOrder* reference_;
    TextLines lines_;
    std::vector<std::string> samples_;
    std::vector<std::string> annotation_names_;
    std::string_view line_;
    IntronKey key_;
    std::string_view annotation_;
    std::vector<SampleCount> counts_;
    // The previous row's key, its strand kept in previous_strand_.
    bool has_previous_ = false;
    IntronKey previous_;
    std::string previous_strand_;
    // The chromosome of the previous row and its rank: rows come in runs of
    // one chromosome, so the reference is searched once per run.
    std::string last_chrom_;
    uint32_t last_rank_ = 0;
};

// Header texts of a partial merge.
inline constexpr const char* kPartialMergeMagic = "##quillmar partial junction merge\t1";
inline constexpr const char* kPartialSamplesPrefix = "##samples";
