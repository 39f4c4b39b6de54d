#pragma once

// The tables the cohort merge writes, one writer per table, each fed the
// rows in order:
// - DenseMatrixWriter: junction_counts.tsv.gz, one read count per sample;
// - RowTableWriter: junctions.tsv.gz, the rows of the sparse matrix;
// - MatrixMarketWriter: junction_counts.mtx.gz, the sparse read counts;
// - PartialMergeWriter: a group's merge, for a later merge to read.
// The BGZF tables with a header line beginning with '#' are tabix-indexed.
// All of them compress on the pool they are given (null: on the caller's
// thread).

#include <cstdint>
#include <string>
#include <vector>

#include "cohort/bgzf_text_file.h"
#include "cohort/cohort_row.h"
#include "cohort/output_files.h"
#include "cohort/streaming_tabix_index.h"

// A BGZF table of rows by intron, written among the outputs under final_path
// after its header line, and indexed by tabix: its index, a .tbi built as
// the rows are written, or a CSI built from the table where a .tbi cannot
// hold its positions, joins the outputs once the table is complete, and
// supersedes one of the other kind that an earlier run left there.
class IndexedTable {
  public:
    // longest_sequence: of the reference; a reference with a sequence past
    // what a .tbi holds gets a CSI index whatever the rows, so that the
    // index's name follows from the reference alone.
    IndexedTable(OutputFiles& outputs, const std::string& final_path, hts_tpool* pool, const std::string& header,
                 uint64_t longest_sequence);
    std::string& text() { return file_.text(); }
    // After each row's line.
    void written(const CohortRow& row) {
        index_.row_written(row.chrom, row.key.start, row.key.end, file_.text_size());
        file_.written();
    }
    void finish();

  private:
    OutputFiles& outputs_;
    std::string final_path_;
    BgzfTextFile file_;
    StreamingTabixIndex index_;
};

class DenseMatrixWriter : public RowSink {
  public:
    DenseMatrixWriter(OutputFiles& outputs, const std::string& final_path, hts_tpool* pool,
                      const std::vector<std::string>& annotation_names, const std::vector<std::string>& samples,
                      uint64_t longest_sequence);
    void write(const CohortRow& row) override;
    void finish() override;

  private:
    IndexedTable table_;
    size_t columns_;
    // Room for a row's counts: a tab and up to 20 digits each, and the line break.
    std::vector<char> counts_text_;
};

class RowTableWriter : public RowSink {
  public:
    RowTableWriter(OutputFiles& outputs, const std::string& final_path, hts_tpool* pool,
                   const std::vector<std::string>& annotation_names, uint64_t longest_sequence);
    void write(const CohortRow& row) override;
    void finish() override;

  private:
    IndexedTable table_;
};

// The counts of the size line are known only after the last row, while the
// format wants them first: the entries are compressed after room left at the
// start of the file, and the header, of a fixed length, fills that room at
// the end as a BGZF block of its own (stored, not deflated, so that its
// compressed length is fixed too).
class MatrixMarketWriter : public RowSink {
  public:
    MatrixMarketWriter(const std::string& path, hts_tpool* pool, size_t columns);
    void write(const CohortRow& row) override;
    void finish() override;

  private:
    BgzfTextFile file_;
    size_t columns_;
    uint64_t rows_ = 0;
    uint64_t entries_ = 0;
};

class PartialMergeWriter : public RowSink {
  public:
    PartialMergeWriter(const std::string& path, hts_tpool* pool, const std::vector<std::string>& annotation_names,
                       const std::vector<std::string>& samples);
    void write(const CohortRow& row) override;
    void finish() override;

  private:
    BgzfTextFile file_;
};

// samples.tsv: the header "sample", then the samples in column order.
void write_sample_list(const std::string& path, const std::vector<std::string>& samples);

// The text of the Matrix Market header for the given size line, padded to
// its fixed length.
std::string matrix_market_header(uint64_t rows, uint64_t columns, uint64_t entries);
