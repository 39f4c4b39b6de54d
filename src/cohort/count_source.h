#pragma once

// One input of the cohort merge, read one row at a time: either one sample's
// intron table (the reads of one sample per intron) or a partial merge that an
// earlier run wrote for a group of samples (every sample's reads per intron).
// Both are sorted by intron key; the source checks that as it reads.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cohort/intron_key.h"
#include "cohort/reference_order.h"
#include "cohort/text_lines.h"
#include "utils/hts_handles.h"

// Reads of one sample: its column (0-based, within the source or the cohort)
// and a count above zero.
struct SampleCount {
    uint32_t column = 0;
    uint64_t reads = 0;
};

// Appends a count where it stays: one built first and copied in would be
// read back in one piece right after being written in two, a stall the
// processor pays at every row.
inline void append_count(std::vector<SampleCount>& counts, uint32_t column, uint64_t reads) {
    SampleCount& count = counts.emplace_back();
    count.column = column;
    count.reads = reads;
}

// The counts of a row, in place.
struct SampleCounts {
    const SampleCount* first = nullptr;
    const SampleCount* last = nullptr;
    const SampleCount* begin() const { return first; }
    const SampleCount* end() const { return last; }
    size_t size() const { return static_cast<size_t>(last - first); }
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
    // From the first advance() on, the rows are parsed a chunk at a time, and
    // with a pool (null: none) the next chunk is parsed on its workers while
    // the rows of this one are taken: a merge of hundreds of inputs spends
    // most of its time parsing them. The rows and the errors, and the row an
    // error stops at, are the same either way. A chunk holds about
    // chunk_text bytes of lines. Call before the first advance(), once the
    // source is where it stays: a worker holds its address.
    void read_ahead(hts_tpool* pool, size_t chunk_text);
    CountSource(CountSource&&) = default;
    // Waits for a chunk still being parsed.
    ~CountSource();

    const std::vector<std::string>& samples() const { return samples_; }
    const std::vector<std::string>& annotation_names() const { return annotation_names_; }
    const std::string& path() const { return lines_.path(); }
    // The line of the current row.
    uint64_t line_number() const { return line_number_; }

    // The current row, valid until the next advance(): the key, the
    // annotation columns as one tab-joined text, and the samples with reads
    // (columns within this source, ascending; a count of 0 is no entry).
    const IntronKey& key() const { return key_; }
    std::string_view annotation() const { return annotation_; }
    SampleCounts counts() const { return counts_; }

  private:
    enum class Kind { intron_table, partial_merge };
    CountSource(const std::string& path, Kind kind, const ReferenceOrder& reference);

    // Parsed rows, their text held here: the lines are gone once read on.
    struct Chunk {
        struct Row {
            IntronKey key;  // its strand left empty: at strand_at in text
            uint32_t strand_at = 0;
            uint32_t strand_size = 0;
            uint32_t annotation_at = 0;
            uint32_t annotation_size = 0;
            uint32_t counts_end = 0;
            uint64_t line = 0;
        };
        std::string text;
        std::vector<Row> rows;
        std::vector<SampleCount> counts;
        // The error that ended the parse after the rows, or the end of the file.
        std::exception_ptr error;
        bool last = false;
    };
    // A chunk parsed on a worker and the merge waiting for it.
    struct Parsing {
        std::mutex mutex;
        std::condition_variable done;
        bool busy = false;
    };

    void parse_chunk(Chunk& chunk);
    static void* parse_on_worker(void* source);
    // The chunk after the current one, parsed on this thread or waited for.
    void take_next_chunk();
    void start_parsing_next();
    void wait_for_parsing();
    void show_row(const Chunk::Row& row, uint32_t counts_begin);
    // The line just parsed, appended to the chunk.
    void append_parsed(Chunk& chunk) const;
    // Reads and parses the next line; false at the end of the file.
    bool parse_line();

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
    std::vector<std::string> samples_;
    std::vector<std::string> annotation_names_;

    // The row taken: in current_, at position_. What the merge's thread
    // changes and what a worker changes lie on cache lines of their own
    // (alignas): sharing one would stall both at every row.
    alignas(64) IntronKey key_;
    std::string_view annotation_;
    SampleCounts counts_;
    uint64_t line_number_ = 0;
    std::unique_ptr<Chunk> current_;
    std::unique_ptr<Chunk> next_;
    size_t position_ = 0;
    size_t chunk_text_ = 16 * 1024;
    hts_tpool* pool_ = nullptr;
    HtsTpoolProcessPtr queue_;
    std::unique_ptr<Parsing> parsing_;

    // What the parse is at, on whichever thread parses: the file, the line,
    // its row, and the row before, which the next must come after.
    alignas(64) TextLines lines_;
    std::string_view line_;
    IntronKey parsed_key_;
    std::string_view parsed_annotation_;
    std::vector<SampleCount> parsed_counts_;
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
