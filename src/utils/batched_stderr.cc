#include "utils/batched_stderr.h"

#include <cstdio>
#include <iostream>

namespace common {

namespace {

// Static storage: std::exit flushes stdio after the destructors of objects
// with automatic storage are gone, and this buffer must still be there.
char held[1 << 14];
int depth = 0;

}  // namespace

BatchedStandardError::BatchedStandardError() {
    if (depth++ > 0) {
        return;
    }
    outermost_ = true;
    std::cerr.flush();
    std::fflush(stderr);
    // std::cerr writes through stdio; its unit buffering would flush the
    // shared buffer after every insertion.
    unit_buffered_ = (std::cerr.flags() & std::ios::unitbuf) != 0;
    std::cerr.unsetf(std::ios::unitbuf);
    std::setvbuf(stderr, held, _IOFBF, sizeof(held));
}

BatchedStandardError::~BatchedStandardError() {
    --depth;
    if (!outermost_) {
        return;
    }
    std::cerr.flush();
    std::fflush(stderr);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    if (unit_buffered_) {
        std::cerr.setf(std::ios::unitbuf);
    }
}

}  // namespace common
