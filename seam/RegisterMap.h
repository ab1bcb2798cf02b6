// Host look-ups over the register declarations (MirvexRegisters.h, instances in Mirvex.h):
// a register by name within its block, the register an access reaches, and the name a trace
// or a report shows for an address, bit-band alias words included.
#pragma once

#include "BusAccess.h"
#include "Mirvex.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mvx::regs {

// The declaration named `name` in `block`. Used at compile time, an unknown name does not
// compile; at run time it throws std::out_of_range.
constexpr const RegisterDecl& find(std::span<const RegisterDecl> block, std::string_view name) {
    for (const RegisterDecl& r : block) {
        if (name == r.name) {
            return r;
        }
    }
    throw std::out_of_range("no register of that name in the block");
}

struct RegisterRef {
    const BlockDecl* block;
    const RegisterDecl* reg;
    constexpr std::uint32_t address() const { return block->base + reg->offset; }
    constexpr bool operator==(const RegisterRef&) const = default;
};

// The register that an access of direction `dir` at exactly `address` reaches: a read
// never reaches a write-only register, a write never a read-only one (COMRX is read where
// COMTX is written).
constexpr std::optional<RegisterRef> register_at(std::uint32_t address, seam::Dir dir,
                                                 std::span<const BlockDecl> blocks = kBlocks) {
    const Access unreachable = dir == seam::Dir::Read ? Access::WriteOnly : Access::ReadOnly;
    for (const BlockDecl& b : blocks) {
        for (const RegisterDecl& r : b.registers) {
            if (b.base + r.offset == address && r.access != unreachable) {
                return RegisterRef{&b, &r};
            }
        }
    }
    return std::nullopt;
}

// The register whose bytes include `byte_address`; of two at one address the readable one.
constexpr std::optional<RegisterRef> register_holding(std::uint32_t byte_address,
                                                      std::span<const BlockDecl> blocks = kBlocks) {
    std::optional<RegisterRef> found;
    for (const BlockDecl& b : blocks) {
        for (const RegisterDecl& r : b.registers) {
            const std::uint32_t start = b.base + r.offset;
            if (byte_address - start < r.width / 8 && (!found || readable(r.access))) {
                found = RegisterRef{&b, &r};
            }
        }
    }
    return found;
}

// The register holding the bit that a bit-band alias address stands for, and the bit's
// number within that register.
struct RegisterBit {
    RegisterRef ref;
    unsigned bit;
};
constexpr std::optional<RegisterBit> aliased_register_bit(std::uint32_t alias_address) {
    const map::AliasedBit target = map::aliased_bit(alias_address);
    const auto r = register_holding(target.byte);
    if (!r) {
        return std::nullopt;
    }
    return RegisterBit{*r, (target.byte - r->address()) * 8 + target.bit};
}

// "UART.COMTX"
std::string label(const RegisterRef& r);
// "WDT.T3CON bit 5 (bit-band)"
std::string label(const RegisterBit& b);

// "UART.COMTX" for a register, "WDT.T3CON bit 5 (bit-band)" for an alias word of one of its
// bits; empty where no declared register is reached.
std::string access_label(std::uint32_t address, seam::Dir dir);

} // namespace mvx::regs
