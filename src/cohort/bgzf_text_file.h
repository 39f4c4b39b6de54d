#pragma once

// A text output compressed as BGZF, written in large pieces, on a pool of
// htslib's threads when QUILLMAR_THREADS allows more than one; and the tabix
// index of such a file.

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/hts_handles.h"

class BgzfTextFile {
  public:
    // Creates (or empties) path. The first `reserved` bytes are left as zeros
    // before the first block, for the caller to fill once the file is
    // complete. The blocks are compressed on the pool's workers when there
    // is a pool (see hts_threads::make_pool), which must outlive the file.
    // Throws "Unable to open <path>: <cause>".
    BgzfTextFile(const std::string& path, hts_tpool* pool, size_t reserved = 0);

    // Text appended here reaches the file in pieces of about a megabyte;
    // call written() after each addition.
    std::string& text() { return pending_; }
    void written() {
        if (pending_.size() >= kPieceSize) {
            flush();
        }
    }
    // The length of the text so far, uncompressed.
    uint64_t text_size() const { return flushed_ + pending_.size(); }
    // Writes the rest and the end-of-file block, and closes the file.
    void close();
    const std::string& path() const { return path_; }

  private:
    static constexpr size_t kPieceSize = 1 << 20;
    void flush();
    [[noreturn]] void fail() const;

    std::string path_;
    BgzfPtr file_;
    std::string pending_;
    uint64_t flushed_ = 0;
};

// A .tbi holds positions up to 2^29 only (its bins stop there): a table
// whose positions may pass that gets a CSI index instead, as `tabix -C`
// writes it.
inline constexpr uint64_t kLargestTbiEnd = uint64_t{1} << 29;

// Writes index_path, the CSI index of the BGZF table at path whose header
// line starts with '#': sequence in column 1, 0-based start in column 2, end
// in column 3 (as `tabix -C -s 1 -b 2 -e 3 -0` indexes it).
void write_csi_index(const std::string& path, const std::string& index_path);
