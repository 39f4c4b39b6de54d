/*
 * Turns merged rows into compressed tables by intron, a sparse matrix and a partial merge, and
 * writes a plain sample list. A caller gives each writer its rows in order and then calls finish()
 * once; a writer appends a row to its file's pending text and reports it, which lets the file
 * write out full pieces. The two tables by intron share IndexedTable, which also tells the tabix
 * index where each row ends in the uncompressed text. The sparse matrix gets its header last, and
 * the partial merge has the layout that CountSource reads back.
 */
#include "cohort/cohort_writers.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "utils/common.h"

namespace {

// The text of the header lines is always this long, so that its block has
// one size whatever the counts in it.
constexpr size_t kMatrixMarketHeaderLength = 192;
// gzip header with the BGZF extra field (18), stored-block header (5), text,
// CRC and length (8).
constexpr size_t kMatrixMarketHeaderBlockLength = 18 + 5 + kMatrixMarketHeaderLength + 8;

void append_names(std::string& text, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        text += '\t';
        text += name;
    }
}

// The header line of a table by intron: the key columns, the annotation's
// and the table's own.
std::string table_header(const std::vector<std::string>& annotation_names, const std::vector<std::string>& columns) {
    // The leading '#' is the mark by which the index configuration knows a header line.
    std::string text = "#";
    text += kIntronKeyColumns;
    append_names(text, annotation_names);
    append_names(text, columns);
    text += '\n';
    return text;
}

// The key and the annotation of a row, as the tables start their lines.
void append_key_and_annotation(std::string& text, const CohortRow& row) {
    text += *row.chrom;
    text += '\t';
    common::append_decimal(text, row.key.start);
    text += '\t';
    common::append_decimal(text, row.key.end);
    text += '\t';
    text.append(row.key.strand);
    // An annotation brings its own inner tabs. When it is empty no tab may be added, or the line
    // would have one field more than the header.
    if (!row.annotation.empty()) {
        text += '\t';
        text += row.annotation;
    }
}

void put_le16(std::string& bytes, uint32_t value) {
    bytes += static_cast<char>(value & 0xff);
    bytes += static_cast<char>((value >> 8) & 0xff);
}

// The low half goes first: 0x12345678 becomes the bytes 78 56 34 12.
void put_le32(std::string& bytes, uint32_t value) {
    put_le16(bytes, value & 0xffff);
    put_le16(bytes, value >> 16);
}

// A BGZF block holding text as one stored (uncompressed) deflate block.
std::string stored_bgzf_block(const std::string& text) {
    const size_t block_length = 18 + 5 + text.size() + 8;
    std::string bytes = {'\x1f', '\x8b', '\x08', '\x04', 0, 0, 0, 0, 0, '\xff', 6, 0, 'B', 'C', 2, 0};
    // BGZF stores the block's length less one in 16 bits, so the text can have at most 65505
    // bytes. The 192 bytes of the matrix header make a block of 223, stored as 222.
    put_le16(bytes, static_cast<uint32_t>(block_length - 1));
    bytes += '\x01';  // the final block, stored
    put_le16(bytes, static_cast<uint32_t>(text.size()));
    // A stored block repeats its length as the one's complement: 0x00c0 (192) is followed by
    // 0xff3f.
    put_le16(bytes, static_cast<uint32_t>(~text.size() & 0xffff));
    bytes += text;
    const auto crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()),
                           static_cast<uInt>(text.size()));
    put_le32(bytes, static_cast<uint32_t>(crc));
    put_le32(bytes, static_cast<uint32_t>(text.size()));
    return bytes;
}

void write_at_start(const std::string& path, const std::string& bytes) {
    // Opened without O_TRUNC, so the compressed entries behind the first bytes stay.
    const int fd = ::open(path.c_str(), O_WRONLY);
    const bool written = fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    if ((fd >= 0 && ::close(fd) != 0) || !written) {
        throw std::runtime_error("Unable to write to " + path);
    }
}

}  // namespace

// index_ takes its path from file_, so file_ has to stay declared before it.
IndexedTable::IndexedTable(OutputFiles& outputs, const std::string& final_path, hts_tpool* pool,
                           const std::string& header, uint64_t longest_sequence)
    : outputs_(outputs),
      final_path_(final_path),
      file_(outputs.add(final_path), pool),
      index_(file_.path()) {
    // The limit is 536870912: a longest sequence of exactly that length still gets a .tbi, one
    // base more does not.
    if (longest_sequence > kLargestTbiEnd) {
        index_.give_up();
    }
    file_.text() += header;
    index_.header_written(file_.text_size());
}

void IndexedTable::finish() {
    // The table is closed first because a CSI is built by reading the finished file back.
    file_.close();
    // The index gave up when a position (or the reference's longest
    // sequence) passed what a .tbi holds.
    const bool tbi = index_.usable();
    const std::string index_path = outputs_.add(final_path_ + (tbi ? ".tbi" : ".csi"));
    if (tbi) {
        index_.save(index_path);
    } else {
        write_csi_index(file_.path(), index_path);
    }
    outputs_.supersede(final_path_ + (tbi ? ".csi" : ".tbi"));
}

// Three samples give a buffer of 3 * 21 + 1 = 64 characters. write() relies on that size for its
// tabs, zeros and line break without checking it.
DenseMatrixWriter::DenseMatrixWriter(OutputFiles& outputs, const std::string& final_path, hts_tpool* pool,
                                     const std::vector<std::string>& annotation_names,
                                     const std::vector<std::string>& samples, uint64_t longest_sequence)
    : table_(outputs, final_path, pool, table_header(annotation_names, samples), longest_sequence),
      columns_(samples.size()),
      counts_text_(samples.size() * 21 + 1) {}

void DenseMatrixWriter::write(const CohortRow& row) {
    std::string& text = table_.text();
    append_key_and_annotation(text, row);
    // Most cells are 0: the counts are written into a buffer of the row's
    // largest length rather than appended one by one.
    char* const start = counts_text_.data();
    char* out = start;
    auto count = row.counts.begin();
    for (size_t column = 0; column < columns_; ++column) {
        *out++ = '\t';
        // One cursor walks the sparse counts beside the columns, which works because they ascend
        // without duplicates; a count for a column already passed would hold the cursor and turn
        // the rest into 0. With three samples and the single count 7 in column 1, the cells are 0,
        // 7, 0.
        if (count != row.counts.end() && count->column == column) {
            out = std::to_chars(out, start + counts_text_.size(), count->reads).ptr;
            ++count;
        } else {
            *out++ = '0';
        }
    }
    *out++ = '\n';
    text.append(start, static_cast<size_t>(out - start));
    table_.written(row);
}

void DenseMatrixWriter::finish() { table_.finish(); }

RowTableWriter::RowTableWriter(OutputFiles& outputs, const std::string& final_path, hts_tpool* pool,
                               const std::vector<std::string>& annotation_names, uint64_t longest_sequence)
    : table_(outputs, final_path, pool, table_header(annotation_names, {"row", "samples_with_reads", "total_reads"}),
             longest_sequence) {}

void RowTableWriter::write(const CohortRow& row) {
    uint64_t total = 0;
    for (const SampleCount& count : row.counts) {
        // Summed before any text is appended, so a row whose total overflows leaves no
        // half-written line.
        if (__builtin_add_overflow(total, count.reads, &total)) {
            throw std::runtime_error("The reads of intron " + intron_text(*row.chrom, row.key) +
                                     " add up to more than 18446744073709551615");
        }
    }
    std::string& text = table_.text();
    append_key_and_annotation(text, row);
    text += '\t';
    common::append_decimal(text, row.number);
    text += '\t';
    // This is the number of samples with reads as long as no listed count is 0.
    common::append_decimal(text, row.counts.size());
    text += '\t';
    common::append_decimal(text, total);
    text += '\n';
    table_.written(row);
}

void RowTableWriter::finish() { table_.finish(); }

// The fixed parts take 123 of the 192 characters, which leaves 69 for the size line; its longest
// form, three numbers of 20 digits, needs 63. For 3 rows, 2 columns and 4 entries that line has 6
// characters and the padding is 63.
std::string matrix_market_header(uint64_t rows, uint64_t columns, uint64_t entries) {
    const std::string banner = "%%MatrixMarket matrix coordinate integer general\n";
    const std::string comment = "% rows: the rows of junctions.tsv.gz; columns: the samples of samples.tsv";
    const std::string size_line =
        std::to_string(rows) + " " + std::to_string(columns) + " " + std::to_string(entries) + "\n";
    // Spaces at the end of the comment line make up the fixed length.
    const size_t padding = kMatrixMarketHeaderLength - banner.size() - comment.size() - 1 - size_line.size();
    return banner + comment + std::string(padding, ' ') + "\n" + size_line;
}

// The room must be exactly as long as the block finish() writes: a shorter block would leave zeros
// before the entries, a longer one would overwrite them.
MatrixMarketWriter::MatrixMarketWriter(const std::string& path, hts_tpool* pool, size_t columns)
    : file_(path, pool, kMatrixMarketHeaderBlockLength), columns_(columns) {}

void MatrixMarketWriter::write(const CohortRow& row) {
    // A row without counts adds no entry line but still counts as a row of the matrix.
    ++rows_;
    std::string& text = file_.text();
    for (const SampleCount& count : row.counts) {
        common::append_decimal(text, row.number);
        text += ' ';
        common::append_decimal(text, count.column + 1);
        text += ' ';
        common::append_decimal(text, count.reads);
        text += '\n';
    }
    entries_ += row.counts.size();
    file_.written();
}

void MatrixMarketWriter::finish() {
    file_.close();
    write_at_start(file_.path(), stored_bgzf_block(matrix_market_header(rows_, columns_, entries_)));
}

PartialMergeWriter::PartialMergeWriter(const std::string& path, hts_tpool* pool,
                                       const std::vector<std::string>& annotation_names,
                                       const std::vector<std::string>& samples)
    : file_(path, pool) {
    // CountSource::read_partial_header() expects these three lines in this order, the last one
    // ending in the counts column.
    std::string& text = file_.text();
    text += kPartialMergeMagic;
    text += '\n';
    text += kPartialSamplesPrefix;
    append_names(text, samples);
    text += "\n#";
    text += kIntronKeyColumns;
    append_names(text, annotation_names);
    text += "\tcounts\n";
}

void PartialMergeWriter::write(const CohortRow& row) {
    std::string& text = file_.text();
    append_key_and_annotation(text, row);
    text += '\t';
    // The reader takes NA for no counts; it would refuse an empty field.
    if (row.counts.empty()) {
        text += "NA";
    }
    for (size_t i = 0; i < row.counts.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        // Columns 0 and 2 with 5 and 2 reads come out as 1:5,3:2.
        common::append_decimal(text, row.counts[i].column + 1);
        text += ':';
        common::append_decimal(text, row.counts[i].reads);
    }
    text += '\n';
    file_.written();
}

void PartialMergeWriter::finish() { file_.close(); }

void write_sample_list(const std::string& path, const std::vector<std::string>& samples) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("Unable to open " + path + ": " + std::strerror(errno));
    }
    out << "sample\n";
    for (const auto& sample : samples) {
        out << sample << '\n';
    }
    // Closed before the check, so that errors met while the buffered names are written out are
    // seen too.
    out.close();
    if (!out) {
        throw std::runtime_error("Unable to write to " + path);
    }
}
