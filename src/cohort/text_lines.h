#pragma once

// Lines of a text file that may be plain, gzip or BGZF (htslib tells them
// apart), read in blocks without copying each line. A merge reads hundreds
// of these in turn, so the buffer is kept small enough that all of them
// stay in the processor's cache.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/hts_handles.h"

class TextLines {
  public:
    // Throws "Unable to open <path>: <cause>" when the file cannot be opened,
    // and refuses a BGZF file that lacks its end-of-file block.
    explicit TextLines(const std::string& path);

    // The next line without its line break (a CR before it and a byte-order
    // mark before the first line are dropped too), valid until the next call;
    // false at the end of the file. Throws for a read error and for a last
    // line without a line break (a cut-off file).
    bool next(std::string_view& line);
    // 1-based number of the line next() gave last.
    uint64_t line_number() const { return line_number_; }
    const std::string& path() const { return path_; }

  private:
    // Moves the unread rest to the front and reads more after it; false when
    // the file has nothing more.
    bool refill();

    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    // Reads into the buffer from whichever of the two is open: plain text
    // goes straight from the file, without htslib's block buffer between.
    ssize_t read(char* into, size_t size);

    std::string path_;
    BgzfPtr compressed_;
    std::unique_ptr<std::FILE, FileCloser> plain_;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    uint64_t line_number_ = 0;
};
