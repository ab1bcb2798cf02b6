// The UART log (--uart-log): one line per event on the console line, with its emulated time
// (the format: docs/console.md#the-uart-log). Each line is flushed as it is written, so that
// a client can follow the file while the bench runs (the pty test's driver paces its replies
// by the "wait" lines).
#pragma once

#include "bench/console/ConsoleEndpoint.h"

#include <cstdio>
#include <string>

namespace mvx::console {

class ConsoleLog {
  public:
    // Opens `path` for writing; throws std::runtime_error naming the file if it cannot.
    explicit ConsoleLog(const std::string& path);
    ~ConsoleLog();
    ConsoleLog(const ConsoleLog&) = delete;
    ConsoleLog& operator=(const ConsoleLog&) = delete;

    void firmware_sent(Cycles at, std::uint8_t byte);
    void host_queued(Cycles at, std::uint8_t byte, model::LineFault fault);
    void landed(Cycles at, std::uint8_t byte, bool firmware_waiting, bool overrun,
                model::LineFault fault);
    void modem_set(Cycles at, std::uint8_t inputs);
    void wait_began(Cycles at);
    void note(Cycles at, const std::string& text);

  private:
    void line(Cycles at, const char* event, const std::string& rest);
    std::FILE* file_;
};

} // namespace mvx::console
