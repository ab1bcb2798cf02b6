#include "ClockControl.h"

#include "Mirvex.h"

#include <array>
#include <cstddef>

namespace mvx::model {
namespace {
constexpr std::uint32_t kClkCon0 = offsetof(MVX_CLKCTL_TypeDef, CLKCON0);
constexpr std::uint32_t kClkCon1 = offsetof(MVX_CLKCTL_TypeDef, CLKCON1);
constexpr std::uint32_t kClkDis = offsetof(MVX_CLKCTL_TypeDef, CLKDIS);
constexpr std::uint32_t kXoscCon = offsetof(MVX_CLKCTL_TypeDef, XOSCCON);
constexpr std::uint32_t kClkSysDiv = offsetof(MVX_CLKCTL_TypeDef, CLKSYSDIV);

constexpr std::array kRegisters{
    RegisterInfo{"CLKCON0", kClkCon0, 16, RegAccess::ReadWrite},
    RegisterInfo{"CLKCON1", kClkCon1, 16, RegAccess::ReadWrite},
    RegisterInfo{"CLKDIS", kClkDis, 16, RegAccess::ReadWrite},
    RegisterInfo{"XOSCCON", kXoscCon, 8, RegAccess::ReadWrite},
    RegisterInfo{"CLKSYSDIV", kClkSysDiv, 16, RegAccess::ReadWrite},
};

constexpr unsigned kUartCdShift = 9;
static_assert((CLKCON1_UARTCD_MSK >> kUartCdShift) == 7);
} // namespace

std::uint32_t ClockControl::base() const {
    return MVX_CLKCTL_BASE;
}
std::span<const RegisterInfo> ClockControl::registers() const {
    return kRegisters;
}

void ClockControl::reset() {
    clkcon0_ = 0;
    clkcon1_ = 0;
    clkdis_ = CLKDIS_RVAL;
    xosccon_ = 0;
    clksysdiv_ = 0;
}

void ClockControl::write(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
    case kClkCon0:
        clkcon0_ = static_cast<std::uint16_t>(value);
        break;
    case kClkCon1:
        clkcon1_ = static_cast<std::uint16_t>(value);
        break;
    case kClkDis:
        clkdis_ = static_cast<std::uint16_t>(value);
        break;
    case kXoscCon:
        xosccon_ = static_cast<std::uint8_t>(value);
        break;
    case kClkSysDiv:
        clksysdiv_ = static_cast<std::uint16_t>(value);
        break;
    default:
        break;
    }
}

std::uint32_t ClockControl::peek(std::uint32_t offset) const {
    switch (offset) {
    case kClkCon0:
        return clkcon0_;
    case kClkCon1:
        return clkcon1_;
    case kClkDis:
        return clkdis_;
    case kXoscCon:
        return xosccon_;
    case kClkSysDiv:
        return clksysdiv_;
    default:
        return 0;
    }
}

bool ClockControl::spi0_clock_running() const {
    return (clkdis_ & CLKDIS_DISSPI0CLK) == 0;
}
bool ClockControl::uart_clock_running() const {
    return (clkdis_ & CLKDIS_DISUARTCLK) == 0;
}

unsigned ClockControl::spi0_clock_divider() const {
    return 1u << (clkcon1_ & CLKCON1_SPI0CD_MSK);
}

unsigned ClockControl::uart_clock_divider() const {
    const unsigned factor = 1u << ((clkcon1_ & CLKCON1_UARTCD_MSK) >> kUartCdShift);
    return (clksysdiv_ & CLKSYSDIV_DIV2EN) != 0 ? 2 * factor : factor;
}

} // namespace mvx::model
