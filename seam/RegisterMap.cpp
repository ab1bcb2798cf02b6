/*
 * Turns an address into the name a trace shows: a register starting exactly there is tried first,
 * then a bit-band alias word, and empty text means neither matched.
 */
#include "RegisterMap.h"

namespace mvx::regs {

std::string label(const RegisterRef& r) {
    return std::string(r.block->name) + "." + r.reg->name;
}

std::string label(const RegisterBit& b) {
    return label(b.ref) + " bit " + std::to_string(b.bit) + " (bit-band)";
}

std::string access_label(std::uint32_t address, seam::Dir dir) {
    if (const auto r = register_at(address, dir)) {
        return label(*r);
    }
    if (map::is_alias_word(address)) {
        if (const auto b = aliased_register_bit(address)) {
            return label(*b);
        }
    }
    return {};
}

} // namespace mvx::regs
