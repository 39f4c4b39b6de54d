#pragma once

// An input stream over gzip-compressed files, read through zlib. Only reading
// is supported.

#include <zlib.h>

#include <istream>
#include <streambuf>
#include <string>

class gzstreambuf : public std::streambuf {
  public:
    gzstreambuf();
    ~gzstreambuf() override;
    gzstreambuf(const gzstreambuf&) = delete;
    gzstreambuf& operator=(const gzstreambuf&) = delete;

    bool is_open() const { return opened; }
    // Opens name for reading; null when zlib cannot open it or the mode asks
    // for anything but plain reading.
    gzstreambuf* open(const char* name, int open_mode);
    gzstreambuf* close();

    // True once zlib reported damaged or cut-off data; the stream then ends at
    // the damage, and read_error() says why.
    bool read_failed() const { return !read_error_.empty(); }
    const std::string& read_error() const { return read_error_; }

  protected:
    int_type underflow() override;

  private:
    // The first kPutbackSize bytes keep the end of the data already handed
    // out, so that a few characters can be put back.
    static const int kPutbackSize = 4;
    static const int bufferSize = 303;

    gzFile file = nullptr;
    char buffer[bufferSize];
    bool opened = false;
    int mode = 0;
    std::string name_;
    std::string read_error_;
};

class gzstreambase : virtual public std::ios {
  public:
    gzstreambase() { init(&buf); }
    gzstreambase(const char* name, int open_mode);
    ~gzstreambase() override;
    void open(const char* name, int open_mode);
    void close();
    gzstreambuf* rdbuf() { return &buf; }

  protected:
    gzstreambuf buf;
};

class igzstream : public gzstreambase, public std::istream {
  public:
    igzstream() : std::istream(&buf) {}
    explicit igzstream(const char* name, int open_mode = std::ios::in)
        : gzstreambase(name, open_mode), std::istream(&buf) {}
    gzstreambuf* rdbuf() { return gzstreambase::rdbuf(); }
    void open(const char* name, int open_mode = std::ios::in) { gzstreambase::open(name, open_mode); }
};
