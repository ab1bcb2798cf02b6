// Reading Thumb code as the core fetches it: little-endian halfwords, and the rule that
// tells a 32-bit encoding from a 16-bit one by its first halfword.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mvx::bench {

inline std::uint16_t halfword(std::span<const std::uint8_t> code, std::size_t at) {
    return static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
}

// 0b11101, 0b11110 and 0b11111 in bits 15:11 start a 32-bit instruction.
constexpr bool starts_32bit_encoding(std::uint16_t first) {
    return (first >> 11) >= 0b11101;
}

} // namespace mvx::bench
