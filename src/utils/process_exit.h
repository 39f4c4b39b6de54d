#pragma once

// The way out for readers that end the process on bad input, after their
// message. By default that is std::exit; a harness that feeds many inputs to
// the same process one after another (the fuzz targets) installs a handler
// that throws instead, so that an input which ends the process by design does
// not end the run.

#include <iosfwd>

namespace common {

typedef void (*ExitHandler)(int status);

// Hands status to the installed handler, and calls std::exit(status) when
// there is none or it returns.
[[noreturn]] void exit_process(int status);

// Installs handler (null restores plain std::exit) and returns the previous one.
ExitHandler set_exit_handler(ExitHandler handler);

// While alive, exit_process flushes out before it ends the process: outputs
// are written unflushed, line by line, and the lines written before a reader
// stops on a bad record must still reach the file (std::exit does not run the
// destructors of the streams that hold them).
class FlushOnExit {
  public:
    explicit FlushOnExit(std::ostream& out);
    ~FlushOnExit();
    FlushOnExit(const FlushOnExit&) = delete;
    FlushOnExit& operator=(const FlushOnExit&) = delete;

  private:
    std::ostream* out_;
};

}  // namespace common
