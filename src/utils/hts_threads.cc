/*
 * Turns one environment setting into htslib worker threads: attach and make_pool both size their
 * workers from configured, whose total includes the calling thread, so a setting of 4 asks htslib
 * for 3.
 */
#include "utils/hts_threads.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

namespace hts_threads {

namespace {

int read_setting() {
    const char* text = std::getenv("QUILLMAR_THREADS");
    if (text == nullptr || *text == '\0') {
        return 1;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // An overflowing number shows in errno, which strtol never clears itself, hence the reset
    // above; trailing text, such as the x in 8x, shows in *end.
    if (errno != 0 || *end != '\0' || value < 1 || value > 1024) {
        std::cerr << "\nWarning: QUILLMAR_THREADS must be a whole number from 1 to 1024, not \"" << text
                  << "\"; using 1 thread.\n";
        return 1;
    }
    return static_cast<int>(value);
}

}  // namespace

int configured() {
    static const int threads = read_setting();
    return threads;
}

void attach(htsFile* file) {
    const int threads = configured();
    if (file != nullptr && threads > 1) {
        // A failure leaves the file single-threaded, which reads the same bytes.
        hts_set_threads(file, threads - 1);
    }
}

HtsTpoolPtr make_pool() {
    const int threads = configured();
    return HtsTpoolPtr(threads > 1 ? hts_tpool_init(threads - 1) : nullptr);
}

}  // namespace hts_threads
