/*
 * Opens a serial device through termios and moves bytes over it with bounded waits. The
 * constructor leaves a configured descriptor or throws; read_some and write_byte then call ready
 * before they touch it. A quiet line makes read_some return 0, while a closed far end or a failed
 * call is thrown as LineError with the readable path in front.
 */
#include "TerminalLine.h"

#include "LineWait.h"
#include "ReadableText.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace zorvan {

namespace {

// Reads errno, so call it before anything that may change errno, such as close.
std::string reason() {
    return std::strerror(errno);
}

constexpr const char* kHangUp = "the other end has closed the line";

} // namespace

TerminalLine::TerminalLine(const std::string& path, const InterruptWatch* interrupt)
    : path_(mvx::text::readable_text(path)), interrupt_(interrupt) {
    // O_NONBLOCK keeps open from waiting for a carrier, and leaves the waiting to ready. O_NOCTTY
    // keeps the port from becoming the process's controlling terminal.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throw LineError(fmt::format("{}: cannot open the port: {}", path_, reason()));
    }
    termios mode = {};
    if (::tcgetattr(fd_, &mode) != 0) {
        // The reason is saved before close can overwrite errno. A constructor that throws gets no
        // destructor call, so the descriptor is closed by hand.
        const std::string why = errno == ENOTTY ? "not a serial port or terminal" : reason();
        ::close(fd_);
        throw LineError(fmt::format("{}: {}", path_, why));
    }
    ::cfmakeraw(&mode);
    // CSIZE is a field of several bits: it must be cleared before CS8 is set.
    mode.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    mode.c_cflag |= CS8 | CLOCAL | CREAD;
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    ::cfsetispeed(&mode, B57600);
    ::cfsetospeed(&mode, B57600);
    if (::tcsetattr(fd_, TCSANOW, &mode) != 0) {
        const std::string why = reason();
        ::close(fd_);
        throw LineError(fmt::format("{}: cannot set 57600 baud 8N1: {}", path_, why));
    }
}

TerminalLine::~TerminalLine() {
    ::close(fd_);
}

bool TerminalLine::ready(short events, std::chrono::milliseconds timeout) {
    return wait_on_line(fd_, events, timeout, interrupt_, path_, kHangUp) != 0;
}

std::size_t TerminalLine::read_some(std::span<std::uint8_t> into,
                                    std::chrono::milliseconds timeout) {
    if (!ready(POLLIN, timeout)) {
        return 0;
    }
    const ssize_t got = ::read(fd_, into.data(), into.size());
    if (got ==
        0) { // readable yet empty: the end of the file, a pseudo-terminal whose other end has gone
        throw LineError(fmt::format("{}: {}", path_, kHangUp));
    }
    if (got < 0) {
        // Readiness is no promise of data; nothing to read, or a signal, counts as a quiet line.
        if (errno == EAGAIN || errno == EINTR) {
            return 0;
        }
        if (errno == EIO) { // a pseudo-terminal whose other end has gone
            throw LineError(fmt::format("{}: {}", path_, kHangUp));
        }
        throw LineError(fmt::format("{}: reading failed: {}", path_, reason()));
    }
    return static_cast<std::size_t>(got);
}

void TerminalLine::write_byte(std::uint8_t byte, std::chrono::milliseconds timeout) {
    if (!ready(POLLOUT, timeout)) {
        throw LineError(
            fmt::format("{}: the byte could not be sent within {} ms", path_, timeout.count()));
    }
    if (::write(fd_, &byte, 1) != 1) {
        throw LineError(fmt::format("{}: writing failed: {}", path_, reason()));
    }
}

} // namespace zorvan
