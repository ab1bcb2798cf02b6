#include "GpioPort.h"

#include "Mirvex.h"

#include <array>
#include <cstddef>

namespace mvx::model {
namespace {
constexpr std::uint32_t kGpCon = offsetof(MVX_GPIO_TypeDef, GPCON);
constexpr std::uint32_t kGpOen = offsetof(MVX_GPIO_TypeDef, GPOEN);
constexpr std::uint32_t kGpPul = offsetof(MVX_GPIO_TypeDef, GPPUL);
constexpr std::uint32_t kGpOce = offsetof(MVX_GPIO_TypeDef, GPOCE);
constexpr std::uint32_t kGpIn = offsetof(MVX_GPIO_TypeDef, GPIN);
constexpr std::uint32_t kGpOut = offsetof(MVX_GPIO_TypeDef, GPOUT);
constexpr std::uint32_t kGpSet = offsetof(MVX_GPIO_TypeDef, GPSET);
constexpr std::uint32_t kGpClr = offsetof(MVX_GPIO_TypeDef, GPCLR);
constexpr std::uint32_t kGpTgl = offsetof(MVX_GPIO_TypeDef, GPTGL);

constexpr std::array kRegisters{
    RegisterInfo{"GPCON", kGpCon, 16, RegAccess::ReadWrite},
    RegisterInfo{"GPOEN", kGpOen, 8, RegAccess::ReadWrite},
    RegisterInfo{"GPPUL", kGpPul, 8, RegAccess::ReadWrite},
    RegisterInfo{"GPOCE", kGpOce, 8, RegAccess::ReadWrite},
    RegisterInfo{"GPIN", kGpIn, 8, RegAccess::ReadOnly},
    RegisterInfo{"GPOUT", kGpOut, 8, RegAccess::ReadWrite},
    RegisterInfo{"GPSET", kGpSet, 8, RegAccess::WriteOnly},
    RegisterInfo{"GPCLR", kGpClr, 8, RegAccess::WriteOnly},
    RegisterInfo{"GPTGL", kGpTgl, 8, RegAccess::WriteOnly},
};

static_assert(GP0PUL_RVAL == 0xFF && GP1PUL_RVAL == 0xFF && GP2PUL_RVAL == 0xFF);
} // namespace

std::span<const RegisterInfo> GpioPort::registers() const {
    return kRegisters;
}

void GpioPort::reset() {
    control_ = 0;
    output_enable_ = 0;
    pull_ = 0xFF;
    open_circuit_ = 0;
    output_ = 0;
}

std::uint8_t GpioPort::levels() const {
    // Driven: output enabled and not an open-circuit output at 1.
    const auto driven = static_cast<std::uint8_t>(output_enable_ & ~(open_circuit_ & output_));
    return static_cast<std::uint8_t>((driven & output_) | (~driven & pull_));
}

void GpioPort::write(std::uint32_t offset, std::uint32_t value) {
    const auto byte = static_cast<std::uint8_t>(value);
    switch (offset) {
    case kGpCon:
        control_ = static_cast<std::uint16_t>(value);
        break;
    case kGpOen:
        output_enable_ = byte;
        break;
    case kGpPul:
        pull_ = byte;
        break;
    case kGpOce:
        open_circuit_ = byte;
        break;
    case kGpOut:
        output_ = byte;
        break;
    case kGpSet:
        output_ |= byte;
        break;
    case kGpClr:
        output_ &= static_cast<std::uint8_t>(~byte);
        break;
    case kGpTgl:
        output_ ^= byte;
        break;
    default:
        break; // GPIN is read-only
    }
}

std::uint32_t GpioPort::peek(std::uint32_t offset) const {
    switch (offset) {
    case kGpCon:
        return control_;
    case kGpOen:
        return output_enable_;
    case kGpPul:
        return pull_;
    case kGpOce:
        return open_circuit_;
    case kGpIn:
        return levels();
    case kGpOut:
        return output_;
    default:
        return 0; // the command registers read 0
    }
}

} // namespace mvx::model
