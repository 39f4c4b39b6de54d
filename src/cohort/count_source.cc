/*
 * Reads one sample's intron table or a partial merge, checks its lines and hands out the rows one
 * at a time through advance(). The factories read the header; after that, lines are parsed a chunk
 * at a time into next_, on a pool worker when read_ahead() was given a pool, while the caller
 * walks through current_. take_next_chunk() swaps the two, and the busy flag in parsing_ says who
 * may touch next_ and the parser's state. An error met while parsing waits in its chunk, so the
 * rows before it are still served. The strand, annotation and counts on show point into current_
 * and hold until advance() moves to another chunk.
 */
#include "cohort/count_source.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "utils/common.h"

namespace {

// A key's numbers, not its strand's view, taken from the packed pair alone:
// right after the parse, a copy of the fields would read in one load what
// was stored in pieces (rank and start, the view's halves), which stalls the
// processor at every line until those stores are done.
void copy_numbers(const IntronKey& from, IntronKey& to) {
    // high has the rank above the start, and low has the end in its upper half: rank 2, start 100
    // and end 250 give a high of 0x200000064 and a low >> 32 of 250. The target's strand stays as
    // it was, so a caller that needs it has to set it.
    to.high = from.high;
    to.low = from.low;
    to.rank = static_cast<uint32_t>(to.high >> 32);
    to.start = static_cast<uint32_t>(to.high);
    to.end = static_cast<uint32_t>(to.low >> 32);
}

// The fields of a tab-separated text.
std::vector<std::string> split_tabs(std::string_view text) {
    // A text with n tabs gives n + 1 fields, empty ones included: an empty text gives one empty
    // field, and a tab at the end adds one.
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

}  // namespace

// The reference is kept by address, so it has to outlive the source.
CountSource::CountSource(const std::string& path, Kind kind, const ReferenceOrder& reference)
    : kind_(kind), reference_(&reference), lines_(path) {}

CountSource CountSource::intron_table(const std::string& path, const std::string& sample,
                                      const ReferenceOrder& reference) {
    CountSource source(path, Kind::intron_table, reference);
    // The sample's name comes from the caller, not from the table; it is the source's only column,
    // number 0.
    source.samples_.push_back(sample);
    source.read_table_header();
    return source;
}

CountSource CountSource::partial_merge(const std::string& path, const ReferenceOrder& reference) {
    CountSource source(path, Kind::partial_merge, reference);
    source.read_partial_header();
    return source;
}

// The line named is the one the parser read last, which may be well ahead of the row on show; that
// row's own number is in line_number_.
void CountSource::fail(const std::string& cause) const {
    throw std::runtime_error(path() + ":" + std::to_string(lines_.line_number()) + ": " + cause);
}

void CountSource::read_table_header() {
    std::string_view line;
    if (!lines_.next(line)) {
        throw std::runtime_error(path() + ": empty file, expected an intron table header");
    }
    const std::string expected = std::string(kIntronKeyColumns) + "\treads";
    const std::vector<std::string> header = split_tabs(line);
    // The prefix must be followed by a tab or by nothing, so a fifth column called reads2 is not
    // taken for reads.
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
    const std::string key = std::string("#") + kIntronKeyColumns;
    if (line.substr(0, key.size()) != key || fields.size() < 5 || fields.back() != "counts") {
        fail("expected the column header \"#chrom intron_start intron_end strand ... counts\"");
    }
    // The names between the four key fields and the closing counts column are the annotation's; a
    // header of just five fields has none.
    annotation_names_.assign(fields.begin() + 4, fields.end() - 1);
}

CountSource::~CountSource() {
    // A running worker holds this source's address and writes into its chunk, so nothing may be
    // torn down before it is done.
    if (parsing_) {
        wait_for_parsing();
    }
}

// Workers are handed the address of this source, so it must not be moved once reading ahead has
// begun.
void CountSource::read_ahead(hts_tpool* pool, size_t chunk_text) {
    chunk_text_ = chunk_text;
    current_ = std::make_unique<Chunk>();  // before the first row: empty
    if (pool != nullptr) {
        // One job at a time: a source's chunks are parsed in order.
        queue_.reset(hts_tpool_process_init(pool, 1, 1));
    }
    // Without a pool, or when no queue could be made, parsing_ stays null and the chunks are
    // parsed on the caller's thread.
    if (queue_) {
        pool_ = pool;
        parsing_ = std::make_unique<Parsing>();
    }
    next_ = std::make_unique<Chunk>();
    start_parsing_next();
}

bool CountSource::advance() {
    if (!current_) {
        read_ahead(nullptr, chunk_text_);
    }
    ++position_;
    // A loop, because a chunk can be empty: the one set up by read_ahead() is, and so is the last
    // one when the file ends just where the chunk before it was full.
    while (position_ >= current_->rows.size()) {
        // Looked at only when the chunk's rows are used up, so the rows before a bad line come out
        // first. A further call throws the same error again.
        if (current_->error) {
            std::rethrow_exception(current_->error);
        }
        if (!next_) {
            // The end rank is packed too, so that the packed pair agrees with it. Calls after the
            // end return false again.
            key_ = IntronKey();
            key_.rank = kEndOfRowsRank;
            key_.pack();
            counts_ = SampleCounts();
            return false;
        }
        take_next_chunk();
    }
    const Chunk::Row& row = current_->rows[position_];
    // A row stores only where its counts end: with ends 2 and 5 in the first two rows, the second
    // one owns entries 2 to 4.
    show_row(row, position_ == 0 ? 0 : current_->rows[position_ - 1].counts_end);
    return true;
}

void CountSource::show_row(const Chunk::Row& row, uint32_t counts_begin) {
    const char* text = current_->text.data();
    copy_numbers(row.key, key_);
    key_.strand = std::string_view(text + row.strand_at, row.strand_size);
    annotation_ = std::string_view(text + row.annotation_at, row.annotation_size);
    const SampleCount* counts = current_->counts.data();
    counts_ = SampleCounts{counts + counts_begin, counts + row.counts_end};
    line_number_ = row.line;
    // A worker wrote the chunk, so its rows are in another core's cache;
    // the merge comes back to this source only after the other sources'
    // rows between, time enough to fetch what it reads next: the row after
    // next, and the text and counts of the next row, whose place is read
    // from that row, fetched the time before (reading a row not yet fetched
    // would wait for it here).
    const size_t rows = current_->rows.size();
    if (position_ + 2 < rows) {
        __builtin_prefetch(&current_->rows[position_ + 2]);
    }
    if (position_ + 1 < rows) {
        const Chunk::Row& next = current_->rows[position_ + 1];
        __builtin_prefetch(text + next.strand_at);
        __builtin_prefetch(text + next.annotation_at);
        __builtin_prefetch(counts + row.counts_end);
    }
}

void CountSource::take_next_chunk() {
    // The worker may still be filling next_, so the wait comes before the swap. The swap gives the
    // used chunk back for refilling, which ends the life of the views into it.
    wait_for_parsing();
    std::swap(current_, next_);
    position_ = 0;
    if (current_->last || current_->error) {
        // Nothing follows: the file is done or has failed.
        next_.reset();
        return;
    }
    start_parsing_next();
}

void CountSource::start_parsing_next() {
    if (!parsing_) {
        parse_chunk(*next_);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(parsing_->mutex);
        // Set before the dispatch: otherwise a quick worker's false could be overwritten, and the
        // next wait would never end.
        parsing_->busy = true;
    }
    if (hts_tpool_dispatch(pool_, queue_.get(), &CountSource::parse_on_worker, this) != 0) {
        // Parsed here instead: the same rows, only without the worker.
        parse_chunk(*next_);
        const std::lock_guard<std::mutex> lock(parsing_->mutex);
        parsing_->busy = false;
    }
}

void* CountSource::parse_on_worker(void* arg) {
    auto* source = static_cast<CountSource*>(arg);
    // Parsed without holding the lock: while busy is true, the merge's thread leaves next_ and the
    // parser's state alone.
    source->parse_chunk(*source->next_);
    // Under the lock: once it is released the merge may end the source.
    const std::lock_guard<std::mutex> lock(source->parsing_->mutex);
    source->parsing_->busy = false;
    source->parsing_->done.notify_one();
    return nullptr;
}

void CountSource::wait_for_parsing() {
    if (parsing_) {
        std::unique_lock<std::mutex> lock(parsing_->mutex);
        // The condition is tested before sleeping, so a worker that finished earlier is not
        // missed. Taking the mutex also makes what it wrote to the chunk visible here.
        parsing_->done.wait(lock, [this] { return !parsing_->busy; });
    }
}

void CountSource::parse_chunk(Chunk& chunk) {
    chunk.text.clear();
    chunk.rows.clear();
    chunk.counts.clear();
    chunk.error = nullptr;
    chunk.last = false;
    // Runs on a worker, where nothing may be thrown: the error waits in the
    // chunk for the merge to reach it.
    try {
        // A chunk ends with the line that reaches the limit: with a limit of 100 bytes and lines
        // of 40 it takes three. The limit has to be above 0, or chunks would stay empty without
        // one ever being the last.
        while (chunk.text.size() < chunk_text_) {
            if (!parse_line()) {
                chunk.last = true;
                return;
            }
            append_parsed(chunk);
        }
    } catch (...) {
        chunk.error = std::current_exception();
    }
}

void CountSource::append_parsed(Chunk& chunk) const {
    Chunk::Row row;
    copy_numbers(parsed_key_, row.key);
    row.strand_size = static_cast<uint32_t>(parsed_key_.strand.size());
    row.line = lines_.line_number();
    const size_t at = chunk.text.size();
    // Offsets are kept instead of pointers because the text may move as it grows: a strand 20
    // bytes into a line that lands at 500 is at 520. They have 32 bits, which bounds the text a
    // chunk may hold.
    row.strand_at = static_cast<uint32_t>(at + (parsed_key_.strand.data() - line_.data()));
    // An empty annotation may be a view of nothing, whose address cannot be measured against the
    // line's.
    row.annotation_at = static_cast<uint32_t>(
        parsed_annotation_.empty() ? at : at + (parsed_annotation_.data() - line_.data()));
    row.annotation_size = static_cast<uint32_t>(parsed_annotation_.size());
    chunk.text.append(line_);
    chunk.counts.insert(chunk.counts.end(), parsed_counts_.begin(), parsed_counts_.end());
    row.counts_end = static_cast<uint32_t>(chunk.counts.size());
    chunk.rows.push_back(row);
}

bool CountSource::parse_line() {
    if (!lines_.next(line_)) {
        return false;
    }
    const char* cursor = line_.data();
    const char* const end = cursor + line_.size();
    // Leaves the cursor past the strand's tab, so the rest begins at the fifth field. The parsed
    // views point into line_, so append_parsed() has to copy the line before the next one is read.
    read_key(cursor, end);
    const std::string_view rest(cursor, static_cast<size_t>(end - cursor));
    parsed_counts_.clear();
    if (kind_ == Kind::intron_table) {
        read_table_rest(rest);
    } else {
        read_partial_rest(rest);
    }
    return true;
}

std::string_view CountSource::next_field(const char*& cursor, const char* end) const {
    const char* start = cursor;
    while (cursor < end && *cursor != '\t') {
        ++cursor;
    }
    // Every key field has another column after it, so a line that ends here without a tab has too
    // few.
    if (cursor == end) {
        fail_on_columns();
    }
    const std::string_view field(start, static_cast<size_t>(cursor - start));
    ++cursor;
    return field;
}

void CountSource::read_table_rest(std::string_view rest) {
    // The reads, then the annotation columns.
    const size_t tab = annotation_names_.empty() ? std::string_view::npos : rest.find('\t');
    parsed_annotation_ = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
    check_annotation_columns(tab, tab == std::string_view::npos ? rest : parsed_annotation_);
    // For a rest of 7, tab, x, tab, y the reads are 7 and the annotation is x, tab, y. Without
    // annotation columns tab is npos, and the whole rest is the number.
    read_table_reads(rest.substr(0, tab));
}

void CountSource::read_partial_rest(std::string_view rest) {
    // The annotation columns, then the counts.
    const size_t tab = annotation_names_.empty() ? std::string_view::npos : rest.rfind('\t');
    // The split is at the last tab, since the annotation may have tabs of its own while the counts
    // have none.
    parsed_annotation_ = tab == std::string_view::npos ? std::string_view() : rest.substr(0, tab);
    check_annotation_columns(tab, tab == std::string_view::npos ? rest : parsed_annotation_);
    read_partial_counts(tab == std::string_view::npos ? rest : rest.substr(tab + 1));
}

void CountSource::check_annotation_columns(size_t separator, std::string_view text) const {
    // Without annotation columns the text is the one field that ends the
    // line, so it has no tab either.
    if (!annotation_names_.empty() && separator == std::string_view::npos) {
        fail_on_columns();
    }
    const size_t tabs = static_cast<size_t>(std::count(text.begin(), text.end(), '\t'));
    // Three annotation columns are separated by two tabs; with no such columns, a tab means a
    // field too many.
    if (tabs != (annotation_names_.empty() ? 0 : annotation_names_.size() - 1)) {
        fail_on_columns();
    }
}

void CountSource::fail_on_columns() const {
    const auto columns = std::count(line_.begin(), line_.end(), '\t') + 1;
    // The 5 stands for the four key fields and the reads or counts.
    fail(std::to_string(columns) + " columns, the header has " + std::to_string(annotation_names_.size() + 5));
}

uint32_t CountSource::read_coordinate(std::string_view text, const char* what) const {
    uint64_t value = 0;
    if (!common::parse_whole_number(text, UINT32_MAX, value)) {
        fail(std::string(what) + " '" + std::string(text) + "' is not a whole number from 0 to 4294967295");
    }
    return static_cast<uint32_t>(value);
}

void CountSource::read_key(const char*& cursor, const char* end) {
    const std::string_view chrom = next_field(cursor, end);
    // Sorted rows stay on one chromosome for long stretches, so the reference is asked only when
    // the name changes. The test for empty sends an empty first field through the lookup, where it
    // would otherwise match a name not yet set.
    if (chrom != last_chrom_ || last_chrom_.empty()) {
        if (!reference_->find(chrom, last_rank_)) {
            fail("chromosome " + std::string(chrom) + " is not in the reference index " + reference_->path());
        }
        last_chrom_ = std::string(chrom);
    }
    parsed_key_.rank = last_rank_;
    parsed_key_.start = read_coordinate(next_field(cursor, end), "intron start");
    parsed_key_.end = read_coordinate(next_field(cursor, end), "intron end");
    parsed_key_.strand = next_field(cursor, end);
    // An intron of no length is refused as well: 100 to 100 fails, 100 to 101 passes.
    if (parsed_key_.end <= parsed_key_.start) {
        fail("intron end " + std::to_string(parsed_key_.end) + " is not past its start " + std::to_string(parsed_key_.start));
    }
    if (parsed_key_.strand.empty()) {
        fail("empty strand");
    }
    // Packed before check_order(), which copies the packed pair into previous_ for the next row.
    parsed_key_.pack();
    check_order();
}

void CountSource::check_order() {
    // The previous key belongs to the source and not to a chunk, so the order is checked across
    // chunk borders too.
    if (has_previous_) {
        // The previous line is gone: its strand is in the packed key, or,
        // when longer than that holds, in previous_strand_ (the only case in
        // which the comparison reads the text).
        previous_.strand = previous_strand_;
        const int order = compare_keys(previous_, parsed_key_);
        std::string strand;
        // A low byte under 4 marks a strand short enough for the packed key; it is unpacked only
        // for the error text. The string is declared outside this block because previous_.strand
        // views it until fail() has built its message.
        if (order >= 0 && (previous_.low & 0xff) < 4) {
            strand = previous_.packed_strand();
            previous_.strand = strand;
        }
        if (order == 0) {
            fail("intron " + intron_text(last_chrom_, parsed_key_) + " listed twice");
        }
        if (order > 0) {
            // The two rows may lie on different chromosomes, so each name is looked up by its
            // rank.
            fail("intron " + intron_text(reference_->name(parsed_key_.rank), parsed_key_) + " comes after " +
                 intron_text(reference_->name(previous_.rank), previous_) +
                 ": the rows are not sorted by reference order, start, end and strand");
        }
    }
    has_previous_ = true;
    copy_numbers(parsed_key_, previous_);  // its strand is previous_strand_'s when needed
    // Copied, since the view ends with the line. After a shorter strand previous_strand_ may still
    // hold an older row's text, which the comparison then does not read.
    if (parsed_key_.strand.size() >= 4) {
        previous_strand_.assign(parsed_key_.strand);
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
    // A row with 0 reads is kept, with an empty list of counts.
    if (reads > 0) {
        append_count(parsed_counts_, 0, reads);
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
        // Columns are 1-based in the text and 0-based once stored, so the last stored one plus 1
        // is the last one read: after 3:2, another 3 or a 2 fails. The writers' walk over the
        // columns needs this strict ascent.
        if (column < 1 || column > samples_.size() || (!parsed_counts_.empty() && column <= parsed_counts_.back().column + 1)) {
            fail("column " + std::to_string(column) + " is out of order or beyond the " +
                 std::to_string(samples_.size()) + " samples");
        }
        // read_table_reads() leaves zeros out, so with this check the counts from either kind of
        // file are above 0.
        if (reads == 0) {
            fail("a count of 0 reads is listed");
        }
        append_count(parsed_counts_, static_cast<uint32_t>(column - 1), reads);
        if (comma == std::string_view::npos) {
            return;
        }
        // A comma at the end of the text leaves an empty pair for the next turn, which fails for
        // want of a colon.
        from = comma + 1;
    }
}
