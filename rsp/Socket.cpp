/*
 * Opens IPv4 TCP sockets for listening and connecting, accepts connections, sends data and waits
 * for input. A listener from listen_tcp goes to accept_waiting, whose connection then goes to
 * send_all and wait_readable. Failure to listen, or a malformed address, throws; the other calls
 * report failure through their return value. A socket is handed to a FileDescriptor as soon as it
 * exists, so early returns and throws close it.
 */
#include "Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace mvx::rsp {

namespace {

// A debugger that stops reading for this long is taken as gone.
constexpr timeval kSendTimeout{5, 0};

std::system_error socket_error(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}

sockaddr_in ipv4Address(const std::string& host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Only dotted numeric addresses pass: "localhost" is refused, since no name lookup is done.
    // inet_pton returns 0 for such text without setting errno, so EINVAL is set for socket_error
    // to pick up.
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        errno = EINVAL;
        throw socket_error("'" + host + "' is not an IPv4 address");
    }
    return address;
}

} // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this check a self-move would close the descriptor and end up empty. Otherwise the
    // old descriptor is closed first, and release() empties the source so that one owner remains
    // to close the new one.
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int FileDescriptor::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::reset() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FileDescriptor listen_tcp(const std::string& host, std::uint16_t port) {
    const sockaddr_in address = ipv4Address(host, port);
    // Non-blocking, so that accept_waiting returns at once when no connection is queued.
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) {
        throw socket_error("socket");
    }
    // Lets bind succeed after a restart while old connections on the port are still in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const std::string where = host + ":" + std::to_string(port);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw socket_error("cannot listen on " + where);
    }
    if (::listen(socket.get(), 2) != 0) {
        throw socket_error("cannot listen on " + where);
    }
    return socket;
}

// After listen_tcp with port 0 this is how to learn which port the system chose; 0 means the query
// failed.
std::uint16_t local_port(const FileDescriptor& socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

std::string peer_address(const FileDescriptor& socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    char text[INET_ADDRSTRLEN] = {};
    if (::getpeername(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) {
        return "";
    }
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

FileDescriptor accept_waiting(const FileDescriptor& listener) {
    // The connection itself stays blocking, as SOCK_NONBLOCK is not passed here. send_all relies
    // on that: a full send buffer makes it wait for up to kSendTimeout instead of failing
    // immediately.
    FileDescriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
        return connection;
    }
    const int yes = 1;
    // Packets are small and each waits for an answer: send them at once.
    ::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
    return connection;
}

FileDescriptor connect_tcp(const std::string& host, std::uint16_t port) {
    const sockaddr_in address = ipv4Address(host, port);
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
    return socket;
}

bool send_all(const FileDescriptor& socket, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process. A send may take only part: of 100 bytes with 60 taken, the loop goes on
        // with the last 40. The time-out applies to each send, and on false some bytes may already
        // have gone out.
        const ssize_t sent = ::send(socket.get(), data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

WaitResult wait_readable(const FileDescriptor& first, const FileDescriptor& second,
                         std::chrono::milliseconds timeout, bool& firstReady, bool& secondReady) {
    pollfd fds[2] = {{first.get(), POLLIN, 0}, {second.get(), POLLIN, 0}};
    const nfds_t count = second ? 2 : 1;
    firstReady = secondReady = false;
    const int ready = ::poll(fds, count, static_cast<int>(timeout.count()));
    if (ready < 0) {
        return errno == EINTR ? WaitResult::Interrupted : WaitResult::Failed;
    }
    if (ready == 0) {
        return WaitResult::Timeout;
    }
    // A hang-up or error on the first descriptor counts as ready, so the caller's next read finds
    // out about it; the second counts only when it has input.
    firstReady = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    secondReady = count == 2 && (fds[1].revents & POLLIN) != 0;
    return WaitResult::Ready;
}

} // namespace mvx::rsp
