#include "cohort/bgzf_text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <htslib/tbx.h>

#include "utils/hts_threads.h"

namespace {

[[noreturn]] void fail_to_open(const std::string& path) {
    throw std::runtime_error("Unable to open " + path + ": " + std::strerror(errno != 0 ? errno : EIO));
}

// Writes all of the bytes, or fails.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

}  // namespace

BgzfTextFile::BgzfTextFile(const std::string& path, hts_tpool* pool, size_t reserved) : path_(path) {
    errno = 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        fail_to_open(path);
    }
    const std::vector<char> zeros(reserved);
    if (!write_all(fd, zeros.data(), zeros.size())) {
        ::close(fd);
        fail();
    }
    // From here on the BGZF handle owns the descriptor. Level 1: these
    // tables compress nearly as well as at bgzip's default level (the sparse
    // matrix within 2%, the dense one within about 10%) in a third of the time.
    file_.reset(bgzf_dopen(fd, "w1"));
    if (!file_) {
        ::close(fd);
        fail_to_open(path);
    }
    if (pool != nullptr) {
        // Without the threads the same bytes are written, only slower.
        bgzf_thread_pool(file_.get(), pool, 256);
    }
    pending_.reserve(kPieceSize + (64 << 10));
}

void BgzfTextFile::fail() const { throw std::runtime_error("Unable to write to " + path_); }

void BgzfTextFile::flush() {
    if (!pending_.empty() && bgzf_write(file_.get(), pending_.data(), pending_.size()) < 0) {
        fail();
    }
    flushed_ += pending_.size();
    pending_.clear();
}

void BgzfTextFile::close() {
    flush();
    if (bgzf_close(file_.release()) != 0) {
        fail();
    }
}

void write_csi_index(const std::string& path, const std::string& index_path) {
    // Preset, sequence, start and end columns, header character, lines to skip.
    const tbx_conf_t conf = {TBX_GENERIC | TBX_UCSC, 1, 2, 3, '#', 0};
    // A minimum shift of 14, the finest bin size: the CSI that `tabix -C` writes.
    const int min_shift = 14;
    const int threads = hts_threads::configured();
    if (tbx_index_build3(path.c_str(), index_path.c_str(), min_shift, threads > 1 ? threads - 1 : 0, &conf) != 0) {
        throw std::runtime_error("Unable to write the tabix index " + index_path + " of " + path);
    }
}
