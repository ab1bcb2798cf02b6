// Thumb code for the decoder tests, written as the halfwords a disassembly lists.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace mvx::bench {

// The bytes of `hw` in memory order: each halfword little-endian.
inline std::vector<std::uint8_t> halfwords(std::span<const std::uint16_t> hw) {
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t h : hw) {
        bytes.push_back(static_cast<std::uint8_t>(h));
        bytes.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    return bytes;
}
inline std::vector<std::uint8_t> halfwords(std::initializer_list<std::uint16_t> hw) {
    return halfwords(std::span(hw.begin(), hw.size()));
}

} // namespace mvx::bench
