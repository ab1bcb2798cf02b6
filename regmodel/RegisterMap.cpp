/*
 * Names the register behind a bus address, trying a direct match before a bit-band alias, and
 * gives an empty string if neither fits.
 */
#include "RegisterMap.h"

namespace mvx::regs {

std::string access_label(std::uint32_t address, host::Dir dir) {
    if (const auto r = register_at(address, dir)) {
        return std::string(r->block->name) + "." + r->reg->name;
    }
    if (map::is_alias_word(address)) {
        const map::AliasedBit target = map::aliased_bit(address);
        if (const auto r = register_holding(target.byte)) {
            // Byte 1 of the register and bit 3 give bit 11.
            const unsigned bit = (target.byte - r->address()) * 8 + target.bit;
            return std::string(r->block->name) + "." + r->reg->name + " bit " +
                   std::to_string(bit) + " (bit-band)";
        }
    }
    return {};
}

} // namespace mvx::regs
