/*
 * Opens a terminal device, makes it a raw 57600 baud line through termios and moves bytes over it
 * with a limit on each wait. The descriptor is non-blocking, so reading and writing both wait in
 * one poll() helper and then make a single system call. Silence within the time allowed is an
 * ordinary result of 0 for a reader but a LineError for a writer, and error texts begin with the
 * device path.
 */
#include "TerminalLine.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace zorvan {

namespace {

std::string reason() {
    return std::strerror(errno);
}

} // namespace

TerminalLine::TerminalLine(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throw LineError(fmt::format("{}: cannot open the port: {}", path, reason()));
    }
    termios mode = {};
    if (::tcgetattr(fd_, &mode) != 0) {
        // The reason is taken before close(), which may overwrite errno. The close is done by hand
        // because the destructor does not run when a constructor throws.
        const std::string why = errno == ENOTTY ? "not a serial port or terminal" : reason();
        ::close(fd_);
        throw LineError(fmt::format("{}: {}", path, why));
    }
    ::cfmakeraw(&mode);
    mode.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    mode.c_cflag |= CS8 | CLOCAL | CREAD;
    // cfmakeraw() leaves IXOFF and IXANY as they were, so software flow control is switched off
    // here in full.
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    ::cfsetispeed(&mode, B57600);
    ::cfsetospeed(&mode, B57600);
    if (::tcsetattr(fd_, TCSANOW, &mode) != 0) {
        const std::string why = reason();
        ::close(fd_);
        throw LineError(fmt::format("{}: cannot set 57600 baud 8N1: {}", path, why));
    }
}

TerminalLine::~TerminalLine() {
    ::close(fd_);
}

bool TerminalLine::ready(short events, std::chrono::milliseconds timeout) {
    pollfd p = {fd_, events, 0};
    // poll() takes a negative timeout as "wait forever", so one is raised to 0, which only looks
    // at the present state.
    const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, timeout.count())));
    if (n < 0 && errno != EINTR) {
        throw LineError(fmt::format("{}: waiting on the line failed: {}", path_, reason()));
    }
    if (n > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0) {
        throw LineError(fmt::format("{}: the line failed", path_));
    }
    return n > 0;
}

std::size_t TerminalLine::read_some(std::span<std::uint8_t> into,
                                    std::chrono::milliseconds timeout) {
    if (!ready(POLLIN, timeout)) {
        return 0;
    }
    const ssize_t got = ::read(fd_, into.data(), into.size());
    if (got < 0) {
        // Readiness may have passed by the time of the read; that and a signal both count as no
        // data yet.
        if (errno == EAGAIN || errno == EINTR) {
            return 0;
        }
        if (errno == EIO) { // a pseudo-terminal whose other end has gone
            throw LineError(fmt::format("{}: the other end of the line has closed", path_));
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
