#include "utils/process_exit.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<common::ExitHandler> installed_handler{nullptr};

}  // namespace

namespace common {

void exit_process(int status) {
    const ExitHandler handler = installed_handler.load();
    if (handler != nullptr) {
        handler(status);
    }
    std::exit(status);
}

ExitHandler set_exit_handler(ExitHandler handler) { return installed_handler.exchange(handler); }

}  // namespace common
