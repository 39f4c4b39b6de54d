/*
 * Ends the process through a replaceable handler, first flushing each stream that a live
 * FlushOnExit has registered in a mutex-guarded list.
 */
#include "utils/process_exit.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <vector>

namespace {

std::atomic<common::ExitHandler> installed_handler{nullptr};

std::mutex flushed_mutex;
std::vector<std::ostream*>& flushed_on_exit() {
    static std::vector<std::ostream*> streams;
    return streams;
}

}  // namespace

namespace common {

void exit_process(int status) {
    {
        std::lock_guard<std::mutex> lock(flushed_mutex);
        for (std::ostream* out : flushed_on_exit()) {
            out->flush();
        }
    }
    // The lock is released by now, so a handler, or a static destructor run by std::exit, can
    // destroy a FlushOnExit without locking the mutex twice.
    const ExitHandler handler = installed_handler.load();
    if (handler != nullptr) {
        handler(status);
    }
    std::exit(status);
}

ExitHandler set_exit_handler(ExitHandler handler) { return installed_handler.exchange(handler); }

FlushOnExit::FlushOnExit(std::ostream& out) : out_(&out) {
    std::lock_guard<std::mutex> lock(flushed_mutex);
    flushed_on_exit().push_back(out_);
}

FlushOnExit::~FlushOnExit() {
    std::lock_guard<std::mutex> lock(flushed_mutex);
    auto& streams = flushed_on_exit();
    // Erases one entry only: with two guards on one stream, the survivor's entry still gets it
    // flushed.
    streams.erase(std::find(streams.begin(), streams.end(), out_));
}

}  // namespace common
