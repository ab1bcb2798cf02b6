// One register access as the host side records it: the recording bus of the unit tests logs
// these, and the emulated board reports them to the bench with the core cycle they happened
// at. One type, so a log of either can be compared, printed and named the same way.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace mvx::seam {

enum class Dir : std::uint8_t { Read, Write };

struct BusAccess {
    Dir dir;
    std::uint32_t address;
    unsigned width; // 8, 16 or 32
    std::uint32_t value;
    std::uint64_t at = 0; // core cycle of the access; 0 on a bus that keeps no time
    bool operator==(const BusAccess&) const = default;
};

// An expected read or write, for stating sequences briefly (at cycle 0).
BusAccess R(std::uint32_t address, unsigned width, std::uint32_t value);
BusAccess W(std::uint32_t address, unsigned width, std::uint32_t value);

// "W16 0x40004010 = 0x09C3": direction, width, address, value in width/4 hex digits; an
// access with a time gets " at cycle N" after it.
std::ostream& operator<<(std::ostream& os, const BusAccess& access);

} // namespace mvx::seam
