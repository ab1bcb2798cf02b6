// Framing of the debugger's remote protocol: `$payload#cs` packets, the `}` escape of binary
// data, run-length encoding of replies, hex helpers, and a byte-by-byte reader that never holds
// more than one bounded packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mvx::rsp {

// Largest payload taken in or sent out; advertised to the debugger as PacketSize.
constexpr std::size_t kMaxPayload = 4096;
constexpr char kInterruptByte = '\x03';

std::uint8_t checksum(std::string_view payload);

// Bytes that cannot appear bare inside a packet: they are sent as `}` then the byte ^ 0x20.
constexpr bool needs_escape(char c) {
    return c == '$' || c == '#' || c == '}' || c == '*';
}
std::string escape_binary(std::span<const std::uint8_t> data);
std::string escape_binary(std::string_view data);
// Undoes escape_binary; nullopt when the data ends inside an escape.
std::optional<std::vector<std::uint8_t>> unescape_binary(std::string_view data);

// Replaces runs of one character by `c*N` (N = repeat count + 29), never with a count that
// would read as `#` or `$`, and never runs of characters that take part in the framing.
std::string run_length_encode(std::string_view payload);
// Expands `c*N`; nullopt for a `*` with nothing before it or no count after it.
std::optional<std::string> run_length_decode(std::string_view payload);

// Text for the debugger's console as `O` packets, hex encoded, each within kMaxPayload.
std::vector<std::string> console_packets(std::string_view text);

// `$payload#cs`, payload taken as it is (escape binary data first).
std::string frame(std::string_view payload);

std::string to_hex(std::span<const std::uint8_t> data);
std::string to_hex(std::string_view text);
std::string to_hex32_little_endian(std::uint32_t value);
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex);
std::optional<std::uint32_t> parse_hex32(std::string_view hex);
std::optional<std::uint32_t> parse_hex32_little_endian(std::string_view hex);

// What the reader found in the byte stream.
enum class InputKind {
    Packet,      // a whole packet with a good checksum; payload holds it
    BadChecksum, // a whole packet whose checksum does not match
    Oversize,    // a packet longer than kMaxPayload: dropped, its end consumed
    Ack,         // '+'
    Nack,        // '-'
    Interrupt,   // 0x03 outside a packet
};

struct Input {
    InputKind kind;
    std::string payload;
};

// Feed it bytes as they arrive; it reports each packet or control byte once complete.
// Bytes between packets that mean nothing are dropped; a `$` inside a packet starts over,
// since the debugger resends a packet whole.
class PacketReader {
  public:
    std::optional<Input> feed(char byte);
    bool in_packet() const { return state_ != State::Idle; }
    void reset();

  private:
    enum class State { Idle, Payload, Checksum1, Checksum2 };
    State state_ = State::Idle;
    std::string payload_;
    bool oversize_ = false;
    std::uint8_t sum_ = 0;
    char checksumHigh_ = 0;
};

} // namespace mvx::rsp
