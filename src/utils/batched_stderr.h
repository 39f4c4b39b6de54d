#pragma once

#include <ios>

namespace common {

// While alive, the standard error stream is fully buffered: what is written
// to it, through std::cerr or C stdio (htslib's messages among it), collects
// in one buffer in the order it was written and goes out a block at a time
// instead of a write call per message. Leaving the scope, normally or by an
// exception, writes out what is held and makes the stream unbuffered again;
// std::exit writes it out as well, as it does every stdio stream. Nested
// scopes share the outermost one's buffer.
class BatchedStandardError {
  public:
    BatchedStandardError();
    ~BatchedStandardError();
    BatchedStandardError(const BatchedStandardError&) = delete;
    BatchedStandardError& operator=(const BatchedStandardError&) = delete;

  private:
    bool outermost_ = false;
    bool unit_buffered_ = false;
};

}  // namespace common
