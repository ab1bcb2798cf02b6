// TCP sockets for the debug server, each owned by one FileDescriptor that closes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace mvx::rsp {

class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset();

  private:
    int fd_ = -1;
};

// Listens on an IPv4 address ("127.0.0.1" keeps the port to this machine); port 0 takes a free
// one. Throws std::system_error with the address in its message on failure.
FileDescriptor listen_tcp(const std::string& host, std::uint16_t port);
std::uint16_t local_port(const FileDescriptor& socket);
// "address:port" of the other end, for messages ("" when it cannot be had).
std::string peer_address(const FileDescriptor& socket);
// A waiting connection, or an empty descriptor when none is waiting.
FileDescriptor accept_waiting(const FileDescriptor& listener);
// For tests and tools: a connection to host:port, empty on failure.
FileDescriptor connect_tcp(const std::string& host, std::uint16_t port);

// Writes everything, false when the peer is gone or does not take the bytes within the
// socket's send time-out.
bool send_all(const FileDescriptor& socket, std::string_view data);

enum class WaitResult { Ready, Timeout, Interrupted, Failed };
// Waits for bytes on one or two descriptors (second may be empty); a signal ends the wait early.
WaitResult wait_readable(const FileDescriptor& first, const FileDescriptor& second,
                         std::chrono::milliseconds timeout, bool& firstReady, bool& secondReady);

} // namespace mvx::rsp
