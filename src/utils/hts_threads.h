#pragma once

// Decompression threads for htslib inputs (and BGZF outputs), sized by the
// environment variable QUILLMAR_THREADS: the total number of threads a run
// may use, 1 (the default) meaning none besides the main one. The bytes read
// or written do not depend on it.

#include <htslib/hts.h>

#include "utils/hts_handles.h"

namespace hts_threads {

// The value of QUILLMAR_THREADS, read once. A value that is not a whole
// number from 1 to 1024 gets one warning on standard error and counts as 1.
int configured();

// Gives the file a pool of configured() - 1 worker threads when that is more
// than none (htslib owns the pool and ends it with the file). Fails only when
// htslib cannot start the threads, which leaves the file usable as it was.
void attach(htsFile* file);

// A pool of configured() - 1 workers for the caller to share among all the
// BGZF files of a run (bgzf_thread_pool), or null when that is none or htslib
// cannot start them; either way the files hold the same bytes. One pool for
// all keeps the run at the threads it was given however many files it
// writes, and lets a busy output use the workers an idle one leaves.
HtsTpoolPtr make_pool();

}  // namespace hts_threads
