// The Cortex-M3 address map as the Mirvex uses it, in one place for the device header, the
// register models, the emulator and the reports: the peripheral region and its bit-band
// alias, the system control space with the interrupt controller's words, and the access
// widths of the bus. Flash and RAM come from startup/MemoryLayout.cmake (MirvexMemory.h).
//
// Only constants and constexpr functions: including this costs the image nothing.
#pragma once

#include <cstdint>

namespace mvx::map {

// A range of addresses [base, base + size); size > 0 and base + size <= 2^32.
struct Region {
    std::uint32_t base;
    std::uint32_t size;

    constexpr std::uint64_t end() const { return std::uint64_t{base} + size; }
    constexpr bool contains(std::uint32_t address) const { return address - base < size; }
    // Every byte of [start, start + length) lies inside; a length of 0 is inside nowhere, and
    // no length wraps around to pass.
    constexpr bool contains(std::uint64_t start, std::uint64_t length) const {
        return length != 0 && start >= base && start <= end() && length <= end() - start;
    }
};

// The peripheral region the emulator hands to the board: every register block lies in it.
inline constexpr Region kPeripheral{0x40000000u, 0x02000000u};
// The part of it whose bits have alias words (1 MiB), and the alias words (32 MiB).
inline constexpr Region kBitBandTarget{0x40000000u, 0x00100000u};
inline constexpr Region kBitBandAlias{0x42000000u, 0x02000000u};
// System control space: the interrupt controller's words sit in it.
inline constexpr Region kSystemControl{0xE000E000u, 0x1000u};

// The interrupt controller's words (MVX_NVIC_TypeDef in Mirvex.h) start with set-enable
// word 0, interrupts 0 to 31: bring-up's last act is a write to it.
inline constexpr std::uint32_t kNvicBase = 0xE000E100u;
inline constexpr std::uint32_t kNvicSetEnable0 = kNvicBase;

// ---------------------------------------------------------------------------------------------
// Bit-band: alias = 0x42000000 + (address - 0x40000000) x 32 + bit x 4
// ---------------------------------------------------------------------------------------------
// Alias word of bit `bit` counted from `address` (bit may pass 7: bit 9 of a 16-bit register
// is bit 1 of its second byte, the same word either way).
constexpr std::uint32_t bit_band_alias(std::uint32_t address, unsigned bit) {
    return kBitBandAlias.base + (address - kBitBandTarget.base) * 32u + bit * 4u;
}

constexpr bool is_bit_band_alias(std::uint32_t address) {
    return kBitBandAlias.contains(address);
}
// Alias words are whole words; any other address inside the alias region is no alias word.
constexpr bool is_alias_word(std::uint32_t address) {
    return is_bit_band_alias(address) && address % 4u == 0;
}

// Where an alias word points: a byte of the peripheral region and a bit 0 to 7 of it.
struct AliasedBit {
    std::uint32_t byte;
    unsigned bit;
    constexpr bool operator==(const AliasedBit&) const = default;
};

// For an alias address (is_bit_band_alias); the low two address bits are ignored.
constexpr AliasedBit aliased_bit(std::uint32_t alias) {
    const std::uint32_t offset = alias - kBitBandAlias.base;
    return {kBitBandTarget.base + offset / 32u, (offset / 4u) % 8u};
}

// ---------------------------------------------------------------------------------------------
// Access widths
// ---------------------------------------------------------------------------------------------
constexpr bool is_access_width(unsigned width) {
    return width == 8 || width == 16 || width == 32;
}
// The low `width` bits set (all 32 from 32 on); width_mask(0) is 0.
constexpr std::uint32_t width_mask(unsigned width) {
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
}

static_assert(kBitBandAlias.size == kBitBandTarget.size * 32u);
static_assert(bit_band_alias(kBitBandTarget.base + kBitBandTarget.size - 1, 7) + 4u ==
              kBitBandAlias.end());
static_assert(aliased_bit(bit_band_alias(0x40002588u, 5)) == AliasedBit{0x40002588u, 5});
static_assert(kSystemControl.contains(kNvicBase));

} // namespace mvx::map
