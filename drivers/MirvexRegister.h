// The register seam: every peripheral register of the device header is a Register<T, A>.
//
// On the Mirvex (MIRVEX_TARGET defined) a Register is nothing but a volatile T at the
// register's fixed address, so each access is one load or store of the register's own width.
//
// On the host the same object is never dereferenced: its own address *is* the Mirvex
// address, and every access is handed to the bus that the host seam has attached
// (seam/). A compound assignment is one read followed by one write, visibly, so the
// same driver sources run unchanged against a recording bus or a peripheral model.
//
// The access kind is part of the type, on both builds: a read-only register has no write
// and a write-only one no read, so the wrong access is a compile error, not a bus mystery.
#pragma once

#include <cstdint>

#ifndef MIRVEX_TARGET
namespace mvx::seam {
// Defined by the host register model; width is 8, 16 or 32 (bits).
std::uint32_t bus_read(std::uint32_t address, unsigned width);
void bus_write(std::uint32_t address, unsigned width, std::uint32_t value);
} // namespace mvx::seam
#endif

namespace mvx {

enum class Access : std::uint8_t { ReadWrite, ReadOnly, WriteOnly };

constexpr bool readable(Access a) {
    return a != Access::WriteOnly;
}
constexpr bool writable(Access a) {
    return a != Access::ReadOnly;
}

template <typename T, Access A = Access::ReadWrite> class Register {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);

  public:
    static constexpr Access kAccess = A;
    static constexpr unsigned kWidth = sizeof(T) * 8;

    Register() = delete;
    Register(const Register&) = delete;
    Register& operator=(const Register&) = delete;

    T read() const requires(readable(A)) { return load(); }

    void write(T value) requires(writable(A)) { store(value); }

    // A read of a write-only register: the device gives no defined value. Only for driver
    // functions that read back what they wrote; the name keeps each such read visible.
    T undefined_read() const requires(A == Access::WriteOnly) { return load(); }

    operator T() const requires(readable(A)) { return load(); }
    Register& operator=(T value) requires(writable(A)) {
        store(value);
        return *this;
    }
    Register& operator|=(T bits) requires(A == Access::ReadWrite) {
        store(static_cast<T>(load() | bits));
        return *this;
    }
    Register& operator&=(T bits) requires(A == Access::ReadWrite) {
        store(static_cast<T>(load() & bits));
        return *this;
    }
    Register& operator^=(T bits) requires(A == Access::ReadWrite) {
        store(static_cast<T>(load() ^ bits));
        return *this;
    }

  private:
    T load() const {
#ifdef MIRVEX_TARGET
        return value_;
#else
        return static_cast<T>(seam::bus_read(address(), kWidth));
#endif
    }
    void store(T value) {
#ifdef MIRVEX_TARGET
        value_ = value;
#else
        seam::bus_write(address(), kWidth, value);
#endif
    }

#ifdef MIRVEX_TARGET
    volatile T value_;
#else
    std::uint32_t address() const {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this));
    }
    T value_; // never touched on the host: the bus holds the state
#endif
};

using Reg8 = Register<std::uint8_t>;
using Reg16 = Register<std::uint16_t>;
using Reg32 = Register<std::uint32_t>;
using RoReg8 = Register<std::uint8_t, Access::ReadOnly>;
using RoReg16 = Register<std::uint16_t, Access::ReadOnly>;
using RoReg32 = Register<std::uint32_t, Access::ReadOnly>;
using WoReg8 = Register<std::uint8_t, Access::WriteOnly>;
using WoReg16 = Register<std::uint16_t, Access::WriteOnly>;
using WoReg32 = Register<std::uint32_t, Access::WriteOnly>;

static_assert(sizeof(Reg8) == 1 && sizeof(Reg16) == 2 && sizeof(Reg32) == 4);
static_assert(sizeof(RoReg16) == 2 && sizeof(WoReg8) == 1);

} // namespace mvx
