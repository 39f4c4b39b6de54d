#pragma once

// The rows of a merge handed to each of its sinks. With threads, every sink
// formats and writes on a thread of its own while the merge reads on: the
// rows go in batches that all the sinks read in place, and the last one to be
// done with a batch frees it for the merge to fill again, so nothing is
// copied per sink, no row is allocated anew, and the merge waits only when
// the slowest sink is a whole ring of batches behind. On one thread the rows
// go straight to the sinks as they come. The sinks see the same rows in the
// same order either way, so they write the same bytes.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cohort/cohort_row.h"

class RowFanOut {
  public:
    RowFanOut(const std::vector<std::unique_ptr<RowSink>>& sinks, bool threaded);
    RowFanOut(const RowFanOut&) = delete;
    RowFanOut& operator=(const RowFanOut&) = delete;
    // Stops the threads of a fan-out that was not finished (the merge
    // failed) and joins them; what the sinks wrote is left incomplete.
    ~RowFanOut();

    // The row to fill next, reused: its strings and vectors keep their room.
    CohortRow& row() { return batches_[filling_].rows[batches_[filling_].size]; }
    // The row from row() is complete.
    void add();
    // Hands on the last rows, has every sink finish its output, and joins
    // the threads. Throws the first error of a sink.
    void finish();
    // The merge failed while filling row(): has the sinks write the rows
    // before it, as they would have on one thread, then joins the threads
    // and throws the error of a sink that failed on one of those rows, else
    // merge_error. So a run fails with the same message on any number of
    // threads (only the row table's overflowing read total fails a sink for
    // a reason of the input's).
    [[noreturn]] void fail(std::exception_ptr merge_error);

  private:
    struct Batch {
        std::vector<CohortRow> rows;
        size_t size = 0;
        // Sinks that have yet to write the batch; 0 when it is free.
        size_t readers = 0;
    };

    // The batch is handed to the sinks once it holds this many rows or, for a
    // cohort of many samples, this many counts, which bounds its memory.
    static constexpr size_t kBatchRows = 512;
    static constexpr size_t kBatchCounts = size_t{1} << 16;
    static constexpr size_t kBatches = 4;

    bool batch_full(const Batch& batch) const;
    // Gives the batch being filled to the sinks.
    void publish();
    // Waits for the next batch of the ring to be free and fills it from now.
    void take_free_batch();
    void write_all(RowSink& sink);
    // Waits for the next batch after `taken`; null when there is none.
    Batch* next_batch(uint64_t taken);
    void done_with(Batch& batch);
    // Whether a sink that has written every row should complete its output.
    bool finishing();
    void stop(std::exception_ptr error);
    void close_and_join();

    const std::vector<std::unique_ptr<RowSink>>& sinks_;
    bool threaded_;
    std::vector<Batch> batches_;
    size_t filling_ = 0;
    size_t filling_counts_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t published_ = 0;
    bool closed_ = false;
    bool stopping_ = false;
    bool merge_failed_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> threads_;
};
