#include "bench/console/PtyConsole.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace mvx::console {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(fmt::format("console: {}: {}", what, std::strerror(errno)));
}

int open_master() {
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        fail("cannot open a pseudo-terminal");
    }
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        fail("cannot unlock the pseudo-terminal");
    }
    return fd;
}

// Raw bytes both ways, at the console's rate (the rate only informs the client; the pty
// itself moves bytes at any speed). Opening and closing the slave once also leaves the
// master in its hung-up state until a client opens the slave, which is how the console
// tells whether anyone is connected.
void set_raw_line(const std::string& slave) {
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        fail(fmt::format("cannot open {}", slave));
    }
    termios mode = {};
    ::tcgetattr(fd, &mode);
    ::cfmakeraw(&mode);
    ::cfsetispeed(&mode, B57600);
    ::cfsetospeed(&mode, B57600);
    ::tcsetattr(fd, TCSANOW, &mode);
    ::close(fd);
}

// Two benches given the same link would take it from each other. The lock file beside the
// link is held (flock) for as long as the bench runs and released by the kernel however it
// ends, so a second bench is refused while the first runs, and a link found while holding
// the lock is one left by a run that was killed. The lock file itself stays.
int lock_link(const std::string& link) {
    const std::string path = link + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        fail(fmt::format("cannot make the lock file {}", path));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char owner[32] = {};
        const ssize_t got = ::pread(fd, owner, sizeof owner - 1, 0);
        ::close(fd);
        const std::string pid = got > 0 ? std::string(owner, static_cast<std::size_t>(got)) : "";
        throw std::runtime_error(fmt::format(
            "console: {} is in use by another bench{}; end that run or give another --link", link,
            pid.empty() ? "" : " (process " + pid + ")"));
    }
    // The number is only for the message of a refused second bench, which names no process
    // when it is missing.
    const std::string pid = std::to_string(::getpid());
    const bool noted = ::ftruncate(fd, 0) == 0 &&
                       ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
    static_cast<void>(noted);
    return fd;
}

void make_link(const std::string& slave, const std::string& link) {
    struct stat existing = {};
    if (::lstat(link.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) {
            errno = EEXIST;
            fail(fmt::format("{} exists and is not a link; not replacing it", link));
        }
        ::unlink(link.c_str()); // a link left by a run that was killed: the lock is ours
    }
    if (::symlink(slave.c_str(), link.c_str()) != 0) {
        fail(fmt::format("cannot link {} to {}", link, slave));
    }
}

} // namespace

PtyConsole::PtyConsole(std::optional<std::string> link_path, const std::atomic<bool>* stop)
    : PtyConsole(open_master(), std::move(link_path), stop) {}

PtyConsole::PtyConsole(int master_fd, std::optional<std::string> link_path,
                       const std::atomic<bool>* stop)
    : InteractiveConsole(master_fd, master_fd, stop), master_fd_(master_fd) {
    try {
        const char* name = ::ptsname(master_fd_);
        if (name == nullptr) {
            fail("cannot name the pseudo-terminal");
        }
        slave_path_ = name;
        set_raw_line(slave_path_);
        if (link_path) {
            lock_fd_ = lock_link(*link_path);
            make_link(slave_path_, *link_path);
            link_path_ = std::move(link_path);
        }
    } catch (...) {
        if (lock_fd_ >= 0) {
            ::close(lock_fd_);
        }
        ::close(master_fd_);
        throw;
    }
    std::printf("console: %s\n", slave_path_.c_str());
    std::fflush(stdout);
    if (link_path_) {
        std::fprintf(stderr, "console: linked at %s\n", link_path_->c_str());
    }
}

PtyConsole::~PtyConsole() {
    if (link_path_) {
        // Remove the link only if it is still ours.
        char target[256] = {};
        const ssize_t size = ::readlink(link_path_->c_str(), target, sizeof target - 1);
        if (size > 0 && slave_path_ == std::string(target, static_cast<std::size_t>(size))) {
            ::unlink(link_path_->c_str());
        }
        ::close(lock_fd_); // after the link is gone, so the next bench finds none of ours
    }
    ::close(master_fd_);
}

std::string PtyConsole::never_ran() const {
    if (terminal_seen()) {
        return "";
    }
    return fmt::format("no terminal ever opened the console ({})",
                       link_path_ ? *link_path_ : slave_path_);
}

bool PtyConsole::terminal_connected() {
    pollfd fd = {master_fd_, 0, 0};
    return ::poll(&fd, 1, 0) >= 0 && (fd.revents & POLLHUP) == 0;
}

} // namespace mvx::console
