#include "ReadableText.h"

#include <cstddef>
#include <cstdint>

namespace mvx::text {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s` that stands for a printable
// character, or 0. The C1 controls (U+0080 to U+009F) are left out: a terminal may take
// them as the start of an escape sequence.
std::size_t utf8_sequence(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    auto continues = [&](std::size_t i, std::uint8_t lo = 0x80, std::uint8_t hi = 0xBF) {
        return i < s.size() && byte(i) >= lo && byte(i) <= hi;
    };
    const std::uint8_t b = byte(0);
    if (b == 0xC2) {
        return continues(1, 0xA0) ? 2 : 0; // no C1 control
    }
    if (b >= 0xC3 && b <= 0xDF) {
        return continues(1) ? 2 : 0;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        const std::uint8_t lo = b == 0xE0 ? 0xA0 : 0x80; // no overlong form
        const std::uint8_t hi = b == 0xED ? 0x9F : 0xBF; // no surrogate
        return continues(1, lo, hi) && continues(2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const std::uint8_t lo = b == 0xF0 ? 0x90 : 0x80;
        const std::uint8_t hi = b == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
        return continues(1, lo, hi) && continues(2) && continues(3) ? 4 : 0;
    }
    return 0;
}

} // namespace

std::string readable_text(std::string_view bytes) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (b >= 0x20 && b < 0x7F) {
            s += static_cast<char>(b);
            ++i;
        } else if (const std::size_t n = utf8_sequence(bytes.substr(i)); n != 0) {
            s += bytes.substr(i, n);
            i += n;
        } else {
            s += "\\x";
            s += kHex[b >> 4];
            s += kHex[b & 0xF];
            ++i;
        }
    }
    return s;
}

} // namespace mvx::text
