/*
 * Builds expected accesses for tests and prints an access as one line of text.
 */
#include "BusAccess.h"

#include <iomanip>
#include <ostream>

namespace mvx::seam {

BusAccess R(std::uint32_t address, unsigned width, std::uint32_t value) {
    return {Dir::Read, address, width, value};
}
BusAccess W(std::uint32_t address, unsigned width, std::uint32_t value) {
    return {Dir::Write, address, width, value};
}

std::ostream& operator<<(std::ostream& os, const BusAccess& access) {
    // std::hex, std::uppercase and the fill would otherwise stick to the caller's stream. The
    // field width needs no saving, as each output resets it. Value digits come from the access
    // width: (16 + 3) / 4 gives 4.
    const auto flags = os.flags();
    const auto fill = os.fill();
    os << (access.dir == Dir::Read ? 'R' : 'W') << std::dec << access.width << " 0x" << std::hex
       << std::uppercase << std::setfill('0') << std::setw(8) << access.address << " = 0x"
       << std::setw(static_cast<int>((access.width + 3) / 4)) << access.value;
    if (access.at != 0) {
        os << std::dec << " at cycle " << access.at;
    }
    os.flags(flags);
    os.fill(fill);
    return os;
}

} // namespace mvx::seam
