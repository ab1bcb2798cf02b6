// A log of the console line, one event per line with its emulated time:
//
//        cycle       seconds  event  byte
//      1360040      0.085002  tx     20 ' '
//      4650112      0.290632  wait            (a receive began waiting: ucWaitForRX 0 -> 1)
//      4650112      0.290632  host   12       (the host side queued a byte for the line)
//      4652890      0.290806  rx     12 waiting   (the byte landed in COMRX)
//      9301776      0.581361  host   00 break (a character with its fault: break, framing,
//      9304554      0.581535  rx     00 waiting break             parity)
//      9400000      0.587500  modem  30       (the host set CTS, DSR, RI, DCD: COMMSR bits 4-7)
//
// Lines are flushed as they are written, so a client can follow the file while the
// bench runs (the pty test's driver paces its replies by the "wait" lines).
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
