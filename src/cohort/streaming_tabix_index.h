#pragma once

// The .tbi index of a BGZF table built while the table is written, with the
// bytes `tabix` (and tbx_index_build3) would write after reading it back:
// reading back the dense matrix alone took the merge about as long as the
// rest of its end. An index entry needs the compressed address of the
// block its line ends in, known only once that block is compressed (on
// htslib's workers, in any order): the rows wait here, by their offset in
// the uncompressed text, until the block headers on disk place them. A row
// whose end is past what a .tbi holds gives up, as does a caller that knows
// beforehand that its positions may pass it: the caller then builds the CSI
// index from the finished table.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "utils/hts_handles.h"

class StreamingTabixIndex {
  public:
    // path: the BGZF file being written, read here for its block headers.
    explicit StreamingTabixIndex(const std::string& path);
    StreamingTabixIndex(const StreamingTabixIndex&) = delete;
    StreamingTabixIndex& operator=(const StreamingTabixIndex&) = delete;
    ~StreamingTabixIndex();

    // The header line ends at this offset of the uncompressed text.
    void header_written(uint64_t text_end);
    // A row of the sequence `chrom` (rows in runs of one sequence; the
    // address of the name identifies it), its line ending at text_end.
    void row_written(const std::string* chrom, uint32_t start, uint32_t end, uint64_t text_end);
    // Stops building: no .tbi can hold the table's positions.
    void give_up();
    // False once a row's end was past what a .tbi holds, or after give_up.
    bool usable() const { return usable_; }
    // After the table is closed: places the last rows and writes the index.
    void save(const std::string& index_path);

  private:
    struct Pending {
        int tid;  // -1: the header
        uint32_t start;
        uint32_t end;
        uint64_t text_end;
    };
    struct Block {
        uint64_t address;
        uint64_t text_start;
    };
    // Reads the headers of the blocks now complete on disk.
    void read_blocks();
    // Pushes the rows whose blocks are known (all of them once the file is
    // complete).
    void place_rows(bool complete);
    uint64_t virtual_offset(uint64_t text_end);
    [[noreturn]] void fail() const;

    std::string path_;
    int fd_ = -1;
    bool usable_ = true;
    std::deque<Pending> pending_;
    size_t rows_since_look_ = 0;
    std::vector<Block> blocks_;
    size_t block_ = 0;             // the block the last placed row ends in
    uint64_t next_address_ = 0;    // where the first unread block starts
    uint64_t text_read_ = 0;       // the uncompressed bytes of the blocks read
    HtsIdxPtr index_;
    const std::string* last_chrom_ = nullptr;
    int last_tid_ = -1;
    std::vector<std::string> names_;
};
