// A terminal device that libserialport does not list, such as the bench's pseudo-terminal,
// set up through termios as the console's line: raw, 57600 baud, 8N1, no flow control.
#pragma once

#include "Interrupt.h"
#include "SerialLine.h"

namespace zorvan {

class TerminalLine final : public Line {
  public:
    // Throws LineError; its waits end at once for a signal `interrupt` watches.
    TerminalLine(const std::string& path, const InterruptWatch* interrupt);
    ~TerminalLine() override;
    TerminalLine(const TerminalLine&) = delete;
    TerminalLine& operator=(const TerminalLine&) = delete;

    std::size_t read_some(std::span<std::uint8_t> into, std::chrono::milliseconds timeout) override;
    void write_byte(std::uint8_t byte, std::chrono::milliseconds timeout) override;

  private:
    bool ready(short events, std::chrono::milliseconds timeout);
    std::string path_; // as shown in messages
    const InterruptWatch* interrupt_;
    int fd_ = -1;
};

} // namespace zorvan
