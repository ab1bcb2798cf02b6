/*
 * Opens the line to the board and moves bytes over it. open_line picks the kind of line by whether
 * libserialport knows the path; SerialLine then sets the port up once and polls its descriptor
 * through wait_on_line before each transfer. The transfers themselves are non-blocking, so the
 * time limit and the reaction to a signal both come from that poll.
 */
#include "SerialLine.h"

#include "LineWait.h"
#include "ReadableText.h"
#include "TerminalLine.h"

#include <fmt/format.h>
#include <libserialport.h>

namespace zorvan {

namespace {

// Copies the message before freeing it, since libserialport allocates it for the caller.
std::string last_error() {
    char* message = sp_last_error_message();
    std::string text = message != nullptr ? message : "unknown error";
    sp_free_error_message(message);
    return text;
}

// Only SP_ERR_FAIL comes with a message from the system; the other negative results are reported
// as "refused".
void check(sp_return result, const std::string& path, const char* what) {
    if (result < 0) {
        throw LineError(fmt::format("{}: cannot {}: {}", path, what,
                                    result == SP_ERR_FAIL ? last_error() : "refused"));
    }
}

constexpr const char* kHangUp = "the port has gone (is the adapter unplugged?)";

} // namespace

std::unique_ptr<Line> open_line(const std::string& path, const InterruptWatch* interrupt) {
    sp_port* port = nullptr;
    const sp_return found = sp_get_port_by_name(path.c_str(), &port);
    if (found == SP_ERR_ARG) { // not a port libserialport knows: a pseudo-terminal, say
        return std::make_unique<TerminalLine>(path, interrupt);
    }
    check(found, mvx::text::readable_text(path), "find the port");
    // The SerialLine takes the port over and frees it, also when its constructor throws.
    return std::make_unique<SerialLine>(path, port, interrupt);
}

SerialLine::SerialLine(const std::string& path, sp_port* port, const InterruptWatch* interrupt)
    : path_(mvx::text::readable_text(path)), port_(port), interrupt_(interrupt) {
    // A constructor that throws gets no destructor call, so the port is closed and freed here
    // before the error goes on.
    try {
        check(sp_open(port_, SP_MODE_READ_WRITE), path_, "open the port");
        check(sp_set_baudrate(port_, kConsoleBaud), path_, "set 57600 baud");
        check(sp_set_bits(port_, 8), path_, "set 8 data bits");
        check(sp_set_parity(port_, SP_PARITY_NONE), path_, "set no parity");
        check(sp_set_stopbits(port_, 1), path_, "set 1 stop bit");
        check(sp_set_flowcontrol(port_, SP_FLOWCONTROL_NONE), path_, "turn flow control off");
        check(sp_get_port_handle(port_, &fd_), path_, "reach the port's descriptor");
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

// Returns 0 when the wait ends without a byte, which includes a poll cut short by EINTR; callers
// must take 0 as "nothing yet", not as the end of the line.
std::size_t SerialLine::read_some(std::span<std::uint8_t> into, std::chrono::milliseconds timeout) {
    if (wait_on_line(fd_, POLLIN, timeout, interrupt_, path_, kHangUp) == 0) {
        return 0;
    }
    const int got = sp_nonblocking_read(port_, into.data(), into.size());
    if (got < 0) {
        throw LineError(fmt::format("{}: reading failed: {}", path_, last_error()));
    }
    return static_cast<std::size_t>(got);
}

void SerialLine::write_byte(std::uint8_t byte, std::chrono::milliseconds timeout) {
    // Without room on the line nothing is written and put stays 0, which ends in the same
    // LineError below as a write that took no byte.
    const int put = wait_on_line(fd_, POLLOUT, timeout, interrupt_, path_, kHangUp) != 0
                        ? sp_nonblocking_write(port_, &byte, 1)
                        : 0;
    if (put < 0) {
        throw LineError(fmt::format("{}: writing failed: {}", path_, last_error()));
    }
    if (put != 1) {
        throw LineError(fmt::format("{}: the byte could not be sent within {} ms (is the line "
                                    "held by flow control?)",
                                    path_, timeout.count()));
    }
}

} // namespace zorvan
