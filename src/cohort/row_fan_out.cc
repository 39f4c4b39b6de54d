/*
 * Passes each row of a merge to a set of sinks, either directly or through a ring of batches with
 * one thread per sink. The merge fills a row, add() counts it, and a full batch is published; each
 * sink thread walks the ring in publishing order by its own count of batches taken. One mutex and
 * one condition variable guard the published count, the readers left per batch and the closing
 * flags. A run ends with finish() or fail(), which join the threads.
 */
#include "cohort/row_fan_out.h"

RowFanOut::RowFanOut(const std::vector<std::unique_ptr<RowSink>>& sinks, bool threaded)
    : sinks_(sinks), threaded_(threaded && !sinks.empty()), batches_(threaded_ ? kBatches : 1) {
    for (Batch& batch : batches_) {
        batch.rows.resize(threaded_ ? kBatchRows : 1);
    }
    if (!threaded_) {
        return;
    }
    threads_.reserve(sinks_.size());
    try {
        for (const auto& sink : sinks_) {
            threads_.emplace_back(&RowFanOut::write_all, this, std::ref(*sink));
        }
    } catch (...) {
        // A thread could not be started. The destructor does not run for an object whose
        // constructor throws, so the threads already running are stopped and joined here;
        // destroying a joinable std::thread would end the program.
        stop(std::current_exception());
        close_and_join();
        throw;
    }
}

RowFanOut::~RowFanOut() {
    if (!threads_.empty()) {
        stop(nullptr);
        close_and_join();
    }
}

bool RowFanOut::batch_full(const Batch& batch) const {
    // With 1000 counts a row, a batch is full after 66 rows (66000 counts against a limit of
    // 65536), long before its 512 rows.
    return batch.size == batch.rows.size() || filling_counts_ >= kBatchCounts;
}

void RowFanOut::add() {
    if (!threaded_) {
        for (const auto& sink : sinks_) {
            sink->write(batches_[0].rows[0]);
        }
        return;
    }
    Batch& batch = batches_[filling_];
    filling_counts_ += batch.rows[batch.size].counts.size();
    ++batch.size;
    if (batch_full(batch)) {
        publish();
        take_free_batch();
    }
}

void RowFanOut::publish() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the same lock as the published count, so no sink can take the batch before its
        // reader count is in place.
        batches_[filling_].readers = sinks_.size();
        ++published_;
    }
    changed_.notify_all();
}

void RowFanOut::take_free_batch() {
    filling_ = (filling_ + 1) % kBatches;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return batches_[filling_].readers == 0 || stopping_; });
    if (stopping_) {
        std::rethrow_exception(error_);
    }
    batches_[filling_].size = 0;
    filling_counts_ = 0;
}

void RowFanOut::finish() {
    if (!threaded_) {
        for (const auto& sink : sinks_) {
            sink->finish();
        }
        return;
    }
    if (batches_[filling_].size > 0) {
        publish();
    }
    close_and_join();
    if (error_) {
        std::rethrow_exception(error_);
    }
}

void RowFanOut::fail(std::exception_ptr merge_error) {
    if (threaded_) {
        bool publishing = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            merge_failed_ = true;
            publishing = !stopping_ && batches_[filling_].size > 0;
        }
        if (publishing) {
            publish();
        }
        close_and_join();
        if (error_) {
            std::rethrow_exception(error_);
        }
    }
    std::rethrow_exception(merge_error);
}

RowFanOut::Batch* RowFanOut::next_batch(uint64_t taken) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return published_ > taken || closed_ || stopping_; });
    // Batches already published are still handed out after closing; a stop drops them.
    if (stopping_ || published_ <= taken) {
        return nullptr;
    }
    return &batches_[taken % kBatches];
}

void RowFanOut::done_with(Batch& batch) {
    bool freed = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        freed = --batch.readers == 0;
    }
    if (freed) {
        changed_.notify_all();
    }
}

void RowFanOut::write_all(RowSink& sink) {
    try {
        for (uint64_t taken = 0;; ++taken) {
            Batch* batch = next_batch(taken);
            if (batch == nullptr) {
                break;
            }
            for (size_t i = 0; i < batch->size; ++i) {
                sink.write(batch->rows[i]);
            }
            done_with(*batch);
        }
        // A merge that failed closes the fan-out without finishing it: its
        // outputs stay incomplete, as they would on one thread.
        if (finishing()) {
            sink.finish();
        }
    } catch (...) {
        // An exception that left the thread's function would end the program, so it is kept for
        // the merge's thread to rethrow.
        stop(std::current_exception());
    }
}

bool RowFanOut::finishing() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !stopping_ && !merge_failed_;
}

void RowFanOut::stop(std::exception_ptr error) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!error_) {
            error_ = error;
        }
        stopping_ = true;
    }
    changed_.notify_all();
}

void RowFanOut::close_and_join() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    // Joined without the lock, which the sink threads need to leave their waits.
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    threads_.clear();
}
