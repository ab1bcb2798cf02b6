// The register seam: every peripheral register of the device header is a Register<T>.
//
// On the Mirvex (MIRVEX_TARGET defined) a Register<T> is nothing but a volatile T at the
// register's fixed address, so each access is one load or store of the register's own width.
//
// On the host the same object is never dereferenced: its own address *is* the Mirvex
// address, and every access is handed to the bus that the host seam has attached
// (regmodel/). A compound assignment is one read followed by one write, visibly, so the
// same driver sources run unchanged against a recording bus or a peripheral model.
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

template <typename T> class Register {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);

public:
    Register() = delete;
    Register(const Register&) = delete;
    Register& operator=(const Register&) = delete;

    T read() const {
#ifdef MIRVEX_TARGET
        return value_;
#else
        return static_cast<T>(seam::bus_read(address(), kWidth));
#endif
    }

    void write(T value) {
#ifdef MIRVEX_TARGET
        value_ = value;
#else
        seam::bus_write(address(), kWidth, value);
#endif
    }

    operator T() const { return read(); }
    Register& operator=(T value) {
        write(value);
        return *this;
    }
    Register& operator|=(T bits) {
        write(static_cast<T>(read() | bits));
        return *this;
    }
    Register& operator&=(T bits) {
        write(static_cast<T>(read() & bits));
        return *this;
    }
    Register& operator^=(T bits) {
        write(static_cast<T>(read() ^ bits));
        return *this;
    }

private:
    static constexpr unsigned kWidth = sizeof(T) * 8;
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

static_assert(sizeof(Reg8) == 1 && sizeof(Reg16) == 2 && sizeof(Reg32) == 4);

} // namespace mvx
