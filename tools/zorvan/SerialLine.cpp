/*
 * Opens a line to the console and moves bytes over it with bounded waits. open_line picks the
 * implementation: a port that libserialport finds becomes a SerialLine, which owns the handle from
 * then on. Failures surface as LineError with the path in the message.
 */
#include "SerialLine.h"

#include "TerminalLine.h"

#include <fmt/format.h>
#include <libserialport.h>

namespace zorvan {

namespace {

// The text is copied first because libserialport allocates the message and it has to be freed
// here.
std::string last_error() {
    char* message = sp_last_error_message();
    std::string text = message != nullptr ? message : "unknown error";
    sp_free_error_message(message);
    return text;
}

// libserialport keeps a system error message only for SP_ERR_FAIL; its other codes get a fixed
// word.
void check(sp_return result, const std::string& path, const char* what) {
    if (result < 0) {
        throw LineError(fmt::format("{}: cannot {}: {}", path, what,
                                    result == SP_ERR_FAIL ? last_error() : "refused"));
    }
}

unsigned timeout_ms(std::chrono::milliseconds timeout) {
    // 0 would mean "wait for ever" to libserialport; every wait here has an end.
    return static_cast<unsigned>(std::max<std::int64_t>(1, timeout.count()));
}

} // namespace

std::unique_ptr<Line> open_line(const std::string& path) {
    sp_port* port = nullptr;
    const sp_return found = sp_get_port_by_name(path.c_str(), &port);
    if (found == SP_ERR_ARG) { // not a port libserialport knows: a pseudo-terminal, say
        return std::make_unique<TerminalLine>(path);
    }
    check(found, path, "find the port");
    return std::make_unique<SerialLine>(path, port);
}

// The destructor does not run when a constructor throws, so the catch block has to release the
// port itself. The port must be open before its parameters can be set.
SerialLine::SerialLine(const std::string& path, sp_port* port) : path_(path), port_(port) {
    try {
        check(sp_open(port_, SP_MODE_READ_WRITE), path, "open the port");
        check(sp_set_baudrate(port_, kConsoleBaud), path, "set 57600 baud");
        check(sp_set_bits(port_, 8), path, "set 8 data bits");
        check(sp_set_parity(port_, SP_PARITY_NONE), path, "set no parity");
        check(sp_set_stopbits(port_, 1), path, "set 1 stop bit");
        check(sp_set_flowcontrol(port_, SP_FLOWCONTROL_NONE), path, "turn flow control off");
    } catch (...) {
        sp_close(port_);
        sp_free_port(port_);
        throw;
    }
}

SerialLine::~SerialLine() {
    sp_close(port_);
    sp_free_port(port_);
}

std::size_t SerialLine::read_some(std::span<std::uint8_t> into, std::chrono::milliseconds timeout) {
    // Returns as soon as at least one byte is there instead of waiting to fill `into`; 0 means the
    // time ran out.
    const int got = sp_blocking_read_next(port_, into.data(), into.size(), timeout_ms(timeout));
    if (got < 0) {
        throw LineError(fmt::format("{}: reading failed: {}", path_, last_error()));
    }
    return static_cast<std::size_t>(got);
}

void SerialLine::write_byte(std::uint8_t byte, std::chrono::milliseconds timeout) {
    const int put = sp_blocking_write(port_, &byte, 1, timeout_ms(timeout));
    if (put < 0) {
        throw LineError(fmt::format("{}: writing failed: {}", path_, last_error()));
    }
    // A result of 0 is a time-out, not an error code, so it needs its own message.
    if (put != 1) {
        throw LineError(fmt::format("{}: the byte could not be sent within {} ms (is the line "
                                    "held by flow control?)",
                                    path_, timeout.count()));
    }
}

} // namespace zorvan
