/*
 * Packs a board state, with its header and checksum, into one run of bytes on disk, and unpacks it
 * again only after a chain of checks. The writer builds the whole file in memory, then takes it
 * through a temporary file, a sync, a close and a rename. The reader loads the whole file and
 * tests it in an order that matters: each test makes sure of the bytes or lengths the next ones
 * rely on. Both sides share the little-endian helpers and the image hash, and report failure by
 * throwing through one function.
 */
#include "bench/run/StateFile.h"

#include "InputFile.h"
#include "ReadableText.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mvx::bench {

namespace {

// The file, every number little-endian:
//
//   offset  size  what
//        0     8  the mark "MVXSTATE"
//        8     4  the format version, kStateFileVersion
//       12     8  the image's hash (image_hash)
//       20     8  the state's emulated time, in cycles
//       28     8  the state's position: instructions retired
//       36     8  the payload's length N
//       44     N  the payload: the state's bytes (model::StateWriter's sections)
//   44 + N     8  the checksum: FNV-1a 64 over every byte before it (Fnv1a.h: no file with
//                 any one byte changed passes it)
constexpr std::array<std::uint8_t, 8> kMark{'M', 'V', 'X', 'S', 'T', 'A', 'T', 'E'};
// 8 + 4 + 8 + 8 + 8 + 8. The reader's literal offsets (8, 12, 20, 28, 36) follow the same layout
// and must change with it.
constexpr std::size_t kHeaderBytes = 44; // mark, version, image hash, time, position, length
constexpr std::size_t kChecksumBytes = 8;

// Lowest byte first, whatever the host's byte order: 0x0102 in 4 bytes goes out as 02 01 00 00.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Does no bounds check: the caller must know that `at + bytes` lies within `in`.
std::uint64_t get(std::span<const std::uint8_t> in, std::size_t at, unsigned bytes) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        // Widened before the shift, since the last byte of an 8-byte field moves up by 56 bits,
        // too far for an int.
        value |= std::uint64_t{in[at + i]} << (8 * i);
    }
    return value;
}

[[noreturn]] void refuse(StateFileRefusal why, const std::string& path, const std::string& reason) {
    throw StateFileError(why, text::readable_text(path) + ": " + reason);
}

// Closes the descriptor and removes the temporary file unless it was renamed into place.
struct TemporaryFile {
    std::string path;
    int fd = -1;
    bool kept = false;
    // Also runs when a failed step throws, so an abandoned write closes and removes its own file.
    ~TemporaryFile() {
        if (fd >= 0) {
            ::close(fd);
        }
        if (!kept) {
            ::unlink(path.c_str());
        }
    }
};

} // namespace

// Each call continues from the hash before it, so the order of chunks counts. Hashing the length
// too keeps apart images that split the same bytes differently, say 2 + 3 and 3 + 2.
std::uint64_t image_hash(const Image& image) {
    std::uint64_t hash = kFnvOffset;
    for (const LoadChunk& chunk : image.chunks()) {
        hash = fnv1a_number(chunk.address, 4, hash);
        hash = fnv1a_number(chunk.bytes.size(), 4, hash);
        hash = fnv1a(chunk.bytes, hash);
    }
    return hash;
}

void write_state_file(const std::string& path, const Image& image, const BoardState& state) {
    std::vector<std::uint8_t> file(kMark.begin(), kMark.end());
    put(file, kStateFileVersion, 4);
    put(file, image_hash(image), 8);
    put(file, state.at, 8);
    put(file, state.position, 8);
    put(file, state.bytes.size(), 8);
    file.insert(file.end(), state.bytes.begin(), state.bytes.end());
    // The hash is computed before put() appends anything, so it covers all bytes but its own.
    put(file, fnv1a(file), 8);

    // The errno text is formatted before the throw, so the cleanup during unwinding cannot change
    // it.
    const auto fail = [&](const char* doing) {
        refuse(StateFileRefusal::CannotWrite, path,
               fmt::format("cannot write the state: {}: {}", doing, std::strerror(errno)));
    };
    TemporaryFile temporary{fmt::format("{}.{}.tmp", path, ::getpid())};
    ::unlink(temporary.path.c_str()); // one left by a crashed run of the same process id
    temporary.fd =
        ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (temporary.fd < 0) {
        fail("cannot create a file beside it");
    }
    // write() may take fewer bytes than offered; `done` carries on from where it stopped.
    for (std::size_t done = 0; done < file.size();) {
        const ssize_t n = ::write(temporary.fd, file.data() + done, file.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, or the loop could spin without progress.
        if (n <= 0) {
            fail("write error");
        }
        done += static_cast<std::size_t>(n);
    }
    // On the disk before the name points at it: a crash must not leave the name on an empty file.
    if (::fsync(temporary.fd) != 0) {
        fail("write error");
    }
    // Given up before close(), so that the destructor cannot close the same number again, even
    // when close() reports an error.
    const int fd = std::exchange(temporary.fd, -1);
    if (::close(fd) != 0) {
        fail("write error");
    }
    if (::rename(temporary.path.c_str(), path.c_str()) != 0) {
        fail("cannot put it in place");
    }
    // The temporary name is gone after the rename, so there is nothing left to unlink.
    temporary.kept = true;
}

BoardState read_state_file(const std::string& path, const Image& image) {
    std::vector<char> read;
    try {
        read = elf::read_input_file(path, kMaxStateFileBytes, "state file");
    } catch (const elf::InputFileError& e) {
        // Its text is "<path>: <reason>", the path as given.
        const std::string_view what = e.what();
        // Drops the path and the ": " after it, because refuse() puts the escaped path in front
        // again. The min keeps substr from throwing on a shorter text.
        refuse(StateFileRefusal::Unreadable, path,
               std::string(what.substr(std::min(what.size(), path.size() + 2))));
    }
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(read.data()), read.size());
    if (bytes.empty()) {
        refuse(StateFileRefusal::NotAStateFile, path, "not a state file: it is empty");
    }
    if (bytes.size() < kMark.size() || !std::equal(kMark.begin(), kMark.end(), bytes.begin())) {
        refuse(StateFileRefusal::NotAStateFile, path,
               "not a state file: it does not begin with the bench's mark MVXSTATE");
    }
    // 12 bytes reach just past the version, which is judged before the full header length because
    // another version may have another layout.
    if (bytes.size() < 12) {
        refuse(
            StateFileRefusal::Truncated, path,
            fmt::format("truncated: {} bytes, the header alone is {}", bytes.size(), kHeaderBytes));
    }
    if (const auto version = get(bytes, 8, 4); version != kStateFileVersion) {
        refuse(StateFileRefusal::OtherVersion, path,
               fmt::format("a state file of format version {}; this bench reads version {}",
                           version, kStateFileVersion));
    }
    if (bytes.size() < kHeaderBytes + kChecksumBytes) {
        refuse(StateFileRefusal::Truncated, path,
               fmt::format("truncated: {} bytes, the header and checksum alone are {}",
                           bytes.size(), kHeaderBytes + kChecksumBytes));
    }
    const std::uint64_t length = get(bytes, 36, 8);
    // Cannot wrap below zero after the size test above: a file of 152 bytes leaves room for 100.
    const std::uint64_t room = bytes.size() - kHeaderBytes - kChecksumBytes;
    // Compared with the room rather than added to first, since a huge announced length would
    // overflow the sum. With room for 100, an announced 120 is refused as making 172.
    if (length > room) {
        refuse(StateFileRefusal::Truncated, path,
               fmt::format("truncated: {} bytes, its header announces {} bytes of state, "
                           "which would make {}",
                           bytes.size(), length,
                           length > kMaxStateFileBytes
                               ? "it larger than any state file"
                               : std::to_string(length + kHeaderBytes + kChecksumBytes)));
    }
    if (length < room) {
        refuse(StateFileRefusal::Corrupted, path,
               fmt::format("corrupted: {} bytes after the end its header gives", room - length));
    }
    // The length now equals the room, so exactly the 8 checksum bytes follow `end`.
    const std::size_t end = kHeaderBytes + length;
    if (fnv1a(bytes.first(end)) != get(bytes, end, 8)) {
        refuse(StateFileRefusal::Corrupted, path,
               "corrupted: its checksum does not match its contents");
    }
    // Tested after the checksum, so a damaged hash field is reported as corruption and not as
    // another image.
    if (const std::uint64_t hash = get(bytes, 12, 8); hash != image_hash(image)) {
        refuse(StateFileRefusal::OtherImage, path,
               fmt::format("saved on another image: its image's loadable bytes hash to "
                           "{:016X}, those of {} to {:016X}",
                           hash, text::readable_text(image.path()), image_hash(image)));
    }
    BoardState state;
    state.at = get(bytes, 20, 8);
    state.position = get(bytes, 28, 8);
    const auto payload = bytes.subspan(kHeaderBytes, length);
    // Copied out because `bytes` only views the local buffer, which ends with this call.
    state.bytes.assign(payload.begin(), payload.end());
    return state;
}

} // namespace mvx::bench
