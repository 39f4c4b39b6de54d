#include "cohort/streaming_tabix_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <htslib/tbx.h>

#include "cohort/bgzf_text_file.h"

namespace {

// A BGZF block: an 18-byte header whose last two bytes are the block's size
// less one, the deflated data, the CRC and the uncompressed size.
constexpr size_t kBlockHeader = 18;
// The .tbi layout of tabix: 14-bit finest bins, 5 levels.
constexpr int kTbiMinShift = 14;
constexpr int kTbiLevels = 5;
// Rows between two looks at the file: a few blocks' worth.
constexpr size_t kRowsBetweenLooks = 4096;

uint32_t little_endian(const unsigned char* bytes, size_t count) {
    uint32_t value = 0;
    for (size_t i = count; i-- > 0;) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

bool read_at(int fd, unsigned char* into, size_t size, uint64_t offset) {
    return ::pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

}  // namespace

StreamingTabixIndex::StreamingTabixIndex(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY);
    if (fd_ < 0) {
        throw std::runtime_error("Unable to open " + path + ": " + std::strerror(errno));
    }
}

StreamingTabixIndex::~StreamingTabixIndex() { ::close(fd_); }

void StreamingTabixIndex::fail() const { throw std::runtime_error("Unable to index " + path_); }

void StreamingTabixIndex::header_written(uint64_t text_end) {
    if (usable_) {
        pending_.push_back({-1, 0, 0, text_end});
    }
}

void StreamingTabixIndex::give_up() {
    usable_ = false;
    pending_.clear();
    index_.reset();
}

void StreamingTabixIndex::row_written(const std::string* chrom, uint32_t start, uint32_t end, uint64_t text_end) {
    if (!usable_) {
        return;
    }
    if (end > kLargestTbiEnd) {
        give_up();
        return;
    }
    if (chrom != last_chrom_) {
        last_chrom_ = chrom;
        names_.push_back(*chrom);
        last_tid_ = static_cast<int>(names_.size()) - 1;
    }
    pending_.push_back({last_tid_, start, end, text_end});
    if (++rows_since_look_ == kRowsBetweenLooks) {
        rows_since_look_ = 0;
        read_blocks();
        place_rows(false);
    }
}

void StreamingTabixIndex::read_blocks() {
    struct stat info;
    if (::fstat(fd_, &info) != 0) {
        fail();
    }
    const auto size = static_cast<uint64_t>(info.st_size);
    unsigned char header[kBlockHeader];
    unsigned char trailer[4];
    while (next_address_ + kBlockHeader <= size) {
        if (!read_at(fd_, header, kBlockHeader, next_address_) || header[0] != 0x1f || header[1] != 0x8b) {
            fail();
        }
        const uint64_t length = little_endian(header + 16, 2) + uint64_t{1};
        if (next_address_ + length > size) {
            return;  // not all on disk yet
        }
        if (!read_at(fd_, trailer, 4, next_address_ + length - 4)) {
            fail();
        }
        blocks_.push_back({next_address_, text_read_});
        text_read_ += little_endian(trailer, 4);
        next_address_ += length;
    }
}

uint64_t StreamingTabixIndex::virtual_offset(uint64_t text_end) {
    // Where a reader stands after the line: a line that ends its block
    // leaves it at the start of the next, as htslib's reader moves on.
    while (block_ + 1 < blocks_.size() && blocks_[block_ + 1].text_start <= text_end) {
        ++block_;
    }
    const Block& block = blocks_[block_];
    return (block.address << 16) | (text_end - block.text_start);
}

void StreamingTabixIndex::place_rows(bool complete) {
    while (!pending_.empty()) {
        const Pending& row = pending_.front();
        // The block after the row's end must be known too (see above), or the
        // file complete, its end-of-file block included.
        if (blocks_.empty() || (!complete && row.text_end >= text_read_)) {
            return;
        }
        const uint64_t offset = virtual_offset(row.text_end);
        if (row.tid < 0) {
            index_.reset(hts_idx_init(0, HTS_FMT_TBI, offset, kTbiMinShift, kTbiLevels));
            if (!index_) {
                fail();
            }
        } else if (hts_idx_push(index_.get(), row.tid, row.start, row.end, offset, 1) != 0) {
            fail();
        }
        pending_.pop_front();
    }
}

void StreamingTabixIndex::save(const std::string& index_path) {
    read_blocks();
    place_rows(true);
    if (blocks_.empty() || !index_ || hts_idx_finish(index_.get(), virtual_offset(text_read_)) != 0) {
        fail();
    }
    // The meta block of tabix: its settings (preset, sequence, start and
    // end columns, header character, lines to skip), then the sequence
    // names, each ending in NUL, with their total length first.
    const tbx_conf_t conf = {TBX_GENERIC | TBX_UCSC, 1, 2, 3, '#', 0};
    std::string names;
    for (const std::string& name : names_) {
        names += name;
        names += '\0';
    }
    const int32_t fields[7] = {conf.preset, conf.sc, conf.bc, conf.ec, conf.meta_char, conf.line_skip,
                               static_cast<int32_t>(names.size())};
    std::string meta(reinterpret_cast<const char*>(fields), sizeof(fields));
    meta += names;
    if (hts_idx_set_meta(index_.get(), static_cast<uint32_t>(meta.size()),
                         reinterpret_cast<uint8_t*>(meta.data()), 1) != 0 ||
        hts_idx_save_as(index_.get(), path_.c_str(), index_path.c_str(), HTS_FMT_TBI) != 0) {
        throw std::runtime_error("Unable to write the tabix index " + index_path + " of " + path_);
    }
}
