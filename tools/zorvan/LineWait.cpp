#include "LineWait.h"

#include "SerialLine.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace zorvan {

short wait_on_line(int fd, short events, std::chrono::milliseconds timeout,
                   const InterruptWatch* interrupt, const std::string& path, const char* hangup) {
    pollfd p[2] = {{fd, events, 0}, {interrupt != nullptr ? interrupt->fd() : -1, POLLIN, 0}};
    const int n = ::poll(p, 2, static_cast<int>(std::max<std::int64_t>(0, timeout.count())));
    if (interrupt != nullptr) {
        interrupt->check(); // a signal during the poll, whether or not it ended it
    }
    if (n < 0) {
        if (errno == EINTR) {
            return 0;
        }
        throw LineError(
            fmt::format("{}: waiting on the line failed: {}", path, std::strerror(errno)));
    }
    const short got = p[0].revents;
    if ((events & POLLIN) != 0 && (got & POLLIN) != 0) {
        return POLLIN; // bytes to read, even from a line that has gone: the read tells
    }
    if ((got & POLLHUP) != 0) {
        throw LineError(fmt::format("{}: {}", path, hangup));
    }
    if ((got & (POLLERR | POLLNVAL)) != 0) {
        throw LineError(fmt::format("{}: the line failed", path));
    }
    return static_cast<short>(got & events);
}

} // namespace zorvan
