#pragma once

// Pieces the fuzz targets share: surviving the readers' deliberate process
// exit, an in-memory file the readers can open by path, gzip packing of the
// input, and a stream that swallows output.

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>

#include "utils/process_exit.h"

namespace fuzzing {

// Thrown instead of ending the process: bad input that the readers answer
// with a message and exit status 1 is an expected outcome, not a finding.
struct ProcessExit {
    int status;
};

[[noreturn]] inline void throw_process_exit(int status) { throw ProcessExit{status}; }

inline void survive_process_exit() { common::set_exit_handler(throw_process_exit); }

// One memory-backed file per process, rewritten for every input; readers open
// it again through its /proc path, so nothing touches the disk.
class ScratchFile {
  public:
    ScratchFile() {
        fd_ = memfd_create("fuzz-input", 0);
        if (fd_ < 0) {
            perror("memfd_create");
            abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    const std::string& write(const std::string& bytes) {
        if (ftruncate(fd_, 0) != 0 ||
            (!bytes.empty() && pwrite(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))) {
            perror("scratch file");
            abort();
        }
        return path_;
    }

  private:
    int fd_ = -1;
    std::string path_;
};

// The bytes as a complete gzip stream.
inline std::string gzip(const std::string& text) {
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        abort();
    }
    std::string packed(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(&packed[0]);
    stream.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        abort();
    }
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed;
}

// How a text input reaches the reader, chosen by the first two input bytes.
// The first picks (counted from the digit '0', so that seeds stay text):
// 0 as it is, 1 gzip-compressed, 2 compressed and cut off, 3 compressed with
// one byte damaged, 4 behind a bare gzip magic number. The second says where
// to cut or damage, in 256ths of the compressed size.
inline std::string packed_input(const uint8_t* data, size_t size) {
    if (size < 2) {
        return std::string(reinterpret_cast<const char*>(data), size);
    }
    const uint8_t mode = static_cast<uint8_t>(data[0] - '0') % 5;
    const uint8_t knob = data[1];
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    switch (mode) {
        case 1: return gzip(text);
        case 2: {
            std::string packed = gzip(text);
            packed.resize(packed.size() * knob / 256);
            return packed;
        }
        case 3: {
            std::string packed = gzip(text);
            const size_t at = 10 + (packed.size() - 10) * knob / 256;  // past the fixed header
            if (at < packed.size()) {
                packed[at] = static_cast<char>(packed[at] ^ (knob | 1));
            }
            return packed;
        }
        case 4: return std::string("\x1f\x8b", 2) + text;
        default: return text;
    }
}

// Accepts everything, so that formatting code still runs.
class NullBuffer : public std::streambuf {
  protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

class NullStream : public std::ostream {
  public:
    NullStream() : std::ostream(&buffer_) {}

  private:
    NullBuffer buffer_;
};

}  // namespace fuzzing
