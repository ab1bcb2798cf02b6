// The serial line to the board at the console's 57600 baud, 8 data bits, no parity, 1 stop
// bit: a serial port through libserialport, or a pseudo-terminal (the bench's console), which
// libserialport does not list (it finds ports through sysfs, which has no entry for them).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

struct sp_port;

namespace zorvan {

class InterruptWatch;

class LineError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the dialogue needs of a line.
class Line {
  public:
    virtual ~Line() = default;
    // Waits at most `timeout` for a byte; returns how many came (0 when none did).
    virtual std::size_t read_some(std::span<std::uint8_t> into,
                                  std::chrono::milliseconds timeout) = 0;
    // Hands one byte to the line, waiting at most `timeout` for room (throws LineError).
    virtual void write_byte(std::uint8_t byte, std::chrono::milliseconds timeout) = 0;
};

constexpr int kConsoleBaud = 57600;

// Opens `path` through libserialport, or as a terminal device when libserialport does not
// know it; throws LineError naming the port and the reason. Every wait on the line ends at
// once, with Interrupted, for a signal that `interrupt` (if any) watches.
std::unique_ptr<Line> open_line(const std::string& path, const InterruptWatch* interrupt);

class SerialLine final : public Line {
  public:
    // Takes a port found by sp_get_port_by_name, opens and sets it up (throws LineError).
    SerialLine(const std::string& path, sp_port* port, const InterruptWatch* interrupt);
    ~SerialLine() override;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    std::size_t read_some(std::span<std::uint8_t> into, std::chrono::milliseconds timeout) override;
    void write_byte(std::uint8_t byte, std::chrono::milliseconds timeout) override;

  private:
    std::string path_; // as shown in messages
    sp_port* port_ = nullptr;
    int fd_ = -1; // the port's descriptor, for the waits
    const InterruptWatch* interrupt_;
};

} // namespace zorvan
