// FNV-1a, 64 bits: the state file's checksum and its image key, and a script's key in a
// board state. Each byte is folded in by a xor and a multiplication by an odd number, both
// one-to-one, so two inputs that differ in any one byte never hash alike.
#pragma once

#include <cstdint>
#include <span>

namespace mvx::bench {

constexpr std::uint64_t kFnvOffset = 0xCBF29CE484222325ull;

// `bytes` folded into `hash` (kFnvOffset to start).
constexpr std::uint64_t fnv1a(std::span<const std::uint8_t> bytes,
                              std::uint64_t hash = kFnvOffset) {
    for (const std::uint8_t b : bytes) {
        hash = (hash ^ b) * 0x100000001B3ull;
    }
    return hash;
}

// A number's `width` bytes, little-endian, folded into `hash`.
constexpr std::uint64_t fnv1a_number(std::uint64_t value, unsigned width, std::uint64_t hash) {
    for (unsigned i = 0; i < width; ++i) {
        hash = (hash ^ static_cast<std::uint8_t>(value >> (8 * i))) * 0x100000001B3ull;
    }
    return hash;
}

} // namespace mvx::bench
