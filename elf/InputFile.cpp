#include "InputFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvx::elf {
namespace {

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
    throw InputFileError(path, reason);
}

std::string why_not_opened(int error) {
    switch (error) {
    case ENOENT:
        return "no such file";
    case EACCES:
        return "cannot read it: permission denied";
    case ENOTDIR:
        return "no such file (a part of the path is not a directory)";
    case ELOOP:
        return "cannot open it: too many symbolic links";
    default:
        return std::string("cannot open it: ") + std::strerror(error);
    }
}

// Empty for a regular file, otherwise what the file is instead.
std::string not_regular(const struct stat& info) {
    if (S_ISREG(info.st_mode)) {
        return "";
    }
    if (S_ISDIR(info.st_mode)) {
        return "a directory";
    }
    if (S_ISFIFO(info.st_mode)) {
        return "a FIFO (named pipe)";
    }
    if (S_ISCHR(info.st_mode)) {
        return "a character device";
    }
    if (S_ISBLK(info.st_mode)) {
        return "a block device";
    }
    if (S_ISSOCK(info.st_mode)) {
        return "a socket";
    }
    return "not a regular file";
}

// "a script", "an ELF image".
std::string with_article(std::string_view what) {
    const bool vowel =
        !what.empty() && std::string_view("AEIOUaeiou").find(what[0]) != std::string_view::npos;
    return (vowel ? "an " : "a ") + std::string(what);
}

void check(const std::string& path, const struct stat& info, std::uint64_t max_bytes,
           std::string_view what) {
    if (const std::string kind = not_regular(info); !kind.empty()) {
        fail(path, kind + ", not a regular file; give the " + std::string(what) + " as a file");
    }
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        fail(path, std::to_string(info.st_size) + " bytes, larger than the " +
                       std::to_string(max_bytes) + " bytes " + with_article(what) + " may have");
    }
}

// Closes the descriptor on normal return and when a later check or read throws.
struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
};

} // namespace

std::vector<char> read_input_file(const std::string& path, std::uint64_t max_bytes,
                                  std::string_view what) {
    // Look before opening: opening a FIFO for reading would wait for a writer.
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0) {
        fail(path, why_not_opened(errno));
    }
    check(path, info, max_bytes, what);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        fail(path, why_not_opened(errno));
    }
    const Descriptor guard{fd};
    if (::fstat(fd, &info) != 0) {
        fail(path, std::string("cannot read it: ") + std::strerror(errno));
    }
    check(path, info, max_bytes, what); // the file may have been swapped since the look

    std::vector<char> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (bytes.size() > max_bytes) {
                fail(path, "grew beyond the " + std::to_string(max_bytes) + " bytes " +
                               with_article(what) + " may have while being read");
            }
            bytes.resize(bytes.size() + 4096);
        }
        const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(path, std::string("read error: ") + std::strerror(errno));
        }
        used += static_cast<std::size_t>(got);
    }
    if (used > max_bytes) {
        fail(path, "grew beyond the " + std::to_string(max_bytes) + " bytes " + with_article(what) +
                       " may have while being read");
    }
    bytes.resize(used);
    return bytes;
}

} // namespace mvx::elf
