#include "utils/bedtools/gzstream.h"

#include <cstring>

gzstreambuf::gzstreambuf() {
    setg(buffer + kPutbackSize, buffer + kPutbackSize, buffer + kPutbackSize);
}

gzstreambuf::~gzstreambuf() { close(); }

gzstreambuf* gzstreambuf::open(const char* name, int open_mode) {
    if (is_open()) {
        return nullptr;
    }
    // Appending, positioning at the end and writing make no sense for a
    // stream that is only ever decompressed.
    if ((open_mode & (std::ios::ate | std::ios::app | std::ios::out)) || !(open_mode & std::ios::in)) {
        return nullptr;
    }
    mode = open_mode;
    file = gzopen(name, "rb");
    if (file == nullptr) {
        return nullptr;
    }
    opened = true;
    name_ = name;
    read_error_.clear();
    setg(buffer + kPutbackSize, buffer + kPutbackSize, buffer + kPutbackSize);
    return this;
}

gzstreambuf* gzstreambuf::close() {
    if (!is_open()) {
        return nullptr;
    }
    opened = false;
    const int status = gzclose(file);
    file = nullptr;
    return status == Z_OK ? this : nullptr;
}

gzstreambuf::int_type gzstreambuf::underflow() {
    if (gptr() && gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (!is_open() || read_failed()) {
        return traits_type::eof();
    }
    int putback = static_cast<int>(gptr() - eback());
    if (putback > kPutbackSize) {
        putback = kPutbackSize;
    }
    std::memmove(buffer + (kPutbackSize - putback), gptr() - putback, static_cast<size_t>(putback));

    const int count = gzread(file, buffer + kPutbackSize, bufferSize - kPutbackSize);
    if (count <= 0) {
        // zlib ends a cut-off stream with a zero count and keeps the reason;
        // remember it so that the reader does not take the damage for the end.
        int errnum = Z_OK;
        const char* message = gzerror(file, &errnum);
        if (count < 0 || errnum != Z_OK) {
            read_error_ = (message != nullptr && *message != '\0') ? message : "damaged gzip data";
            // zlib puts the path in front; the reader names the file itself.
            const std::string prefix = name_ + ": ";
            if (read_error_.compare(0, prefix.size(), prefix) == 0) {
                read_error_.erase(0, prefix.size());
            }
        }
        return traits_type::eof();
    }
    setg(buffer + (kPutbackSize - putback), buffer + kPutbackSize, buffer + kPutbackSize + count);
    return traits_type::to_int_type(*gptr());
}

gzstreambase::gzstreambase(const char* name, int open_mode) {
    init(&buf);
    open(name, open_mode);
}

gzstreambase::~gzstreambase() { buf.close(); }

void gzstreambase::open(const char* name, int open_mode) {
    if (!buf.open(name, open_mode)) {
        clear(rdstate() | std::ios::badbit);
    }
}

void gzstreambase::close() {
    if (buf.is_open() && !buf.close()) {
        clear(rdstate() | std::ios::badbit);
    }
}
