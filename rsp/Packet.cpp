/*
 * Converts between reply payloads and the bytes on the wire, in both directions. Going out, Server
 * passes a payload through escape_binary, run_length_encode and frame, in that order, since the
 * encoder copies a bare `*` unchanged and the checksum must cover the bytes as sent. Coming in,
 * PacketReader is fed one byte at a time, keeps its place between calls, and returns an Input when
 * a packet or control byte is complete, its payload still escaped. The conversions hold no state,
 * and the decoders and parsers return nullopt on malformed text instead of a partial result.
 */
#include "Packet.h"

#include <algorithm>

namespace mvx::rsp {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// A run of N identical characters is sent as the character, `*` and the character (N - 1 + 29).
constexpr std::size_t kMinRepeat = 3;  // shorter runs gain nothing
// Counts 3 to 97 map to the characters 32 (space) to 126, so the count character is always
// printable.
constexpr std::size_t kMaxRepeat = 97; // count character '~'
constexpr char kRepeatBias = 29;

std::optional<std::uint8_t> hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    return std::nullopt;
}

// Escaped data holds these characters only as the `}` that opens a pair, which must stay next to
// the byte it escapes.
bool may_repeat(char c) {
    return !needs_escape(c);
}

} // namespace

// Sum modulo 256. The cast to unsigned keeps bytes above 0x7f from being added as negative values
// where char is signed.
std::uint8_t checksum(std::string_view payload) {
    std::uint8_t sum = 0;
    for (char c : payload) {
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    }
    return sum;
}

std::string escape_binary(std::span<const std::uint8_t> data) {
    std::string out;
    out.reserve(data.size());
    for (std::uint8_t byte : data) {
        const char c = static_cast<char>(byte);
        if (needs_escape(c)) {
            out.push_back('}');
            // For example `#` (0x23) goes out as `}` 0x03, and `}` (0x7d) as `}` 0x5d.
            out.push_back(static_cast<char>(byte ^ 0x20u));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string escape_binary(std::string_view data) {
    return escape_binary(
        std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::optional<std::vector<std::uint8_t>> unescape_binary(std::string_view data) {
    std::vector<std::uint8_t> out;
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '}') {
            // Steps onto the escaped byte, so the loop does not see it again as data; a final `}`
            // has no such byte.
            if (++i == data.size()) {
                return std::nullopt;
            }
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(data[i]) ^ 0x20u));
        } else {
            out.push_back(static_cast<std::uint8_t>(data[i]));
        }
    }
    return out;
}

std::string run_length_encode(std::string_view payload) {
    std::string out;
    out.reserve(payload.size());
    std::size_t i = 0;
    while (i < payload.size()) {
        const char c = payload[i];
        std::size_t run = 1;
        while (i + run < payload.size() && payload[i + run] == c) {
            ++run;
        }
        out.push_back(c);
        std::size_t left = run - 1; // copies still to send after the first
        // A run of 101 leaves 100 copies: `*~` takes 97 and a second `*` with a space takes the
        // last 3. That works because the decoder repeats whatever character its output ends with.
        while (may_repeat(c) && left >= kMinRepeat) {
            std::size_t repeat = std::min(left, kMaxRepeat);
            // The count is sent as a character: never one that frames a packet or escapes.
            while (needs_escape(static_cast<char>(repeat + kRepeatBias))) {
                --repeat;
            }
            out.push_back('*');
            out.push_back(static_cast<char>(repeat + kRepeatBias));
            left -= repeat;
        }
        out.append(left, c);
        i += run;
    }
    return out;
}

std::optional<std::string> run_length_decode(std::string_view payload) {
    std::string out;
    for (std::size_t i = 0; i < payload.size(); ++i) {
        if (payload[i] != '*') {
            out.push_back(payload[i]);
            continue;
        }
        if (out.empty() || i + 1 == payload.size()) {
            return std::nullopt;
        }
        // Read as unsigned and kept in an int, so a character below 29 gives a negative count that
        // the range check rejects, not a huge one.
        const int repeat = static_cast<unsigned char>(payload[++i]) - kRepeatBias;
        if (repeat < static_cast<int>(kMinRepeat) || repeat > static_cast<int>(kMaxRepeat)) {
            return std::nullopt;
        }
        out.append(static_cast<std::size_t>(repeat), out.back());
    }
    return out;
}

std::vector<std::string> console_packets(std::string_view text) {
    // Two hex digits a character, after the `O`.
    constexpr std::size_t kTextPerPacket = (kMaxPayload - 1) / 2;
    std::vector<std::string> packets;
    // 2047 characters become 4094 digits, 4095 bytes with the `O`. Empty text yields no packet.
    for (std::size_t at = 0; at < text.size(); at += kTextPerPacket) {
        packets.push_back("O" + to_hex(text.substr(at, kTextPerPacket)));
    }
    return packets;
}

std::string frame(std::string_view payload) {
    const std::uint8_t sum = checksum(payload);
    std::string out;
    // Four extra bytes: `$`, `#` and two checksum digits.
    out.reserve(payload.size() + 4);
    out.push_back('$');
    out.append(payload);
    out.push_back('#');
    out.push_back(kHexDigits[sum >> 4]);
    out.push_back(kHexDigits[sum & 0xfu]);
    return out;
}

std::string to_hex(std::span<const std::uint8_t> data) {
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t byte : data) {
        out.push_back(kHexDigits[byte >> 4]);
        out.push_back(kHexDigits[byte & 0xfu]);
    }
    return out;
}

std::string to_hex(std::string_view text) {
    return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Lowest byte first: 0x12345678 becomes "78563412".
std::string to_hex32_little_endian(std::uint32_t value) {
    const std::uint8_t bytes[] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return to_hex(bytes);
}

// Accepts both letter cases. Empty input gives an empty vector, not nullopt.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const auto high = hex_value(hex[i]);
        const auto low = hex_value(hex[i + 1]);
        if (!high || !low) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    return out;
}

std::optional<std::uint32_t> parse_hex32(std::string_view hex) {
    if (hex.empty()) {
        return std::nullopt;
    }
    // Leading zeros are allowed, more than 32 significant bits are not.
    while (hex.size() > 1 && hex.front() == '0') {
        hex.remove_prefix(1);
    }
    if (hex.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : hex) {
        const auto digit = hex_value(c);
        if (!digit) {
            return std::nullopt;
        }
        value = value << 4 | *digit;
    }
    return value;
}

std::optional<std::uint32_t> parse_hex32_little_endian(std::string_view hex) {
    if (hex.size() != 8) {
        return std::nullopt;
    }
    const auto bytes = from_hex(hex);
    if (!bytes) {
        return std::nullopt;
    }
    const auto& b = *bytes;
    // Each byte is widened before its shift; as an int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

// checksumHigh_ may stay stale, as Checksum1 sets it before Checksum2 reads it.
void PacketReader::reset() {
    state_ = State::Idle;
    payload_.clear();
    oversize_ = false;
    sum_ = 0;
}

std::optional<Input> PacketReader::feed(char byte) {
    switch (state_) {
    case State::Idle:
        switch (byte) {
        case '$':
            reset();
            state_ = State::Payload;
            return std::nullopt;
        case '+':
            return Input{InputKind::Ack, {}};
        case '-':
            return Input{InputKind::Nack, {}};
        // Matched only between packets: within a payload 0x03 is data, being what an escaped `#`
        // looks like.
        case kInterruptByte:
            return Input{InputKind::Interrupt, {}};
        default:
            return std::nullopt; // noise between packets
        }
    case State::Payload:
        if (byte == '$') {
            reset(); // the sender gave up on the last packet and starts anew
            state_ = State::Payload;
        } else if (byte == '#') {
            state_ = State::Checksum1;
        } else {
            sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(byte));
            // Past the limit bytes are dropped but the state stays, so the rest of the packet is
            // not mistaken for control bytes.
            if (payload_.size() < kMaxPayload) {
                payload_.push_back(byte);
            } else {
                oversize_ = true;
            }
        }
        return std::nullopt;
    case State::Checksum1:
        checksumHigh_ = byte;
        state_ = State::Checksum2;
        return std::nullopt;
    case State::Checksum2: {
        const char digits[] = {checksumHigh_, byte};
        const auto sent = from_hex(std::string_view(digits, 2));
        // Everything the result needs is taken out before reset() clears it for the next packet.
        Input input{InputKind::Packet, std::move(payload_)};
        const bool oversize = oversize_;
        const std::uint8_t sum = sum_;
        reset();
        // Tested before the checksum, so an oversized packet is never reported as BadChecksum,
        // which Server may answer with a `-` that asks for it again.
        if (oversize) {
            input.kind = InputKind::Oversize;
            input.payload.clear();
        } else if (!sent || (*sent)[0] != sum) {
            input.kind = InputKind::BadChecksum;
        }
        return input;
    }
    }
    return std::nullopt;
}

} // namespace mvx::rsp
