#include "cohort/text_lines.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "utils/common.h"
#include "utils/hts_checks.h"

namespace {

// Large enough that a read costs little next to the parsing of its lines,
// small enough that the buffers of hundreds of inputs stay in the cache.
constexpr size_t kReadSize = 16 * 1024;

}  // namespace

TextLines::TextLines(const std::string& path) : path_(path), buffer_(kReadSize) {
    errno = 0;
    compressed_.reset(bgzf_open(path.c_str(), "r"));
    if (!compressed_) {
        throw std::runtime_error("Unable to open " + path + (errno != 0 ? ": " + std::string(std::strerror(errno)) : ""));
    }
    if (bgzf_file_lacks_end_marker(path)) {
        throw std::runtime_error(path + ": " + kBgzfEndBlockMissing);
    }
    // A pipe cannot be opened again: what htslib read to tell the format
    // would be lost. It stays with htslib.
    struct stat info;
    if (!compressed_->is_compressed && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        plain_.reset(std::fopen(path.c_str(), "rb"));
        if (!plain_) {
            throw std::runtime_error("Unable to open " + path + ": " + std::strerror(errno));
        }
        // The buffer here is the only one.
        std::setvbuf(plain_.get(), nullptr, _IONBF, 0);
        compressed_.reset();
    }
}

ssize_t TextLines::read(char* into, size_t size) {
    if (compressed_) {
        return bgzf_read(compressed_.get(), into, size);
    }
    const size_t got = std::fread(into, 1, size, plain_.get());
    return got == 0 && std::ferror(plain_.get()) ? -1 : static_cast<ssize_t>(got);
}

bool TextLines::refill() {
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size()) {
        // A line longer than the buffer (a partial merge's sample list).
        buffer_.resize(buffer_.size() * 2);
    }
    const ssize_t got = read(buffer_.data() + end_, buffer_.size() - end_);
    if (got < 0) {
        throw std::runtime_error("Error reading " + path_ + ": the file is truncated or corrupt");
    }
    end_ += static_cast<size_t>(got);
    return got > 0;
}

bool TextLines::next(std::string_view& line) {
    size_t searched = begin_;
    for (;;) {
        const char* data = buffer_.data();
        const void* found = std::memchr(data + searched, '\n', end_ - searched);
        if (found != nullptr) {
            const size_t stop = static_cast<size_t>(static_cast<const char*>(found) - data);
            const std::string_view whole(data + begin_, stop - begin_);
            begin_ = stop + 1;
            ++line_number_;
            // Tables saved on Windows end their lines with CR LF, and some
            // editors begin the text with a byte-order mark: either would
            // stick to a field (the last annotation, the header's first name).
            line = common::line_content(whole, line_number_ == 1);
            return true;
        }
        const size_t scanned = end_ - begin_;
        if (!refill()) {
            if (begin_ == end_) {
                return false;
            }
            throw std::runtime_error(path_ + ":" + std::to_string(line_number_ + 1) +
                                     ": the last line has no line break: the file is truncated");
        }
        searched = begin_ + scanned;
    }
}
