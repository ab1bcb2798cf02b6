// Clock control block: plain registers, and what the other models need from them (the
// peripheral clock gates and the dividers of the SPI0 and UART clocks).
//
// The core itself always runs at 16 MHz here: CLKCON0's divider and source, XOSCCON and
// CLKCON0's clock-out select are kept as written but change no timing.
#pragma once

#include "Peripheral.h"

namespace mvx::model {

class ClockControl final : public RegisterBlock<ClockControl, regs::kClkCtl> {
  public:
    ClockControl() : RegisterBlock(block_named("CLKCTL"), kActions) {}

    // A set CLKDIS bit stops that peripheral's clock; reset stops them all.
    bool spi0_clock_running() const;
    bool uart_clock_running() const;
    // 2 to the power CLKCON1_SPI0CD.
    unsigned spi0_clock_divider() const;
    static constexpr unsigned kSpi0DividerMost = 1u << CLKCON1_SPI0CD_MSK;
    // 2 to the power CLKCON1_UARTCD, doubled by CLKSYSDIV_DIV2EN: the factor UrtCfg divides by.
    unsigned uart_clock_divider() const;

  private:
    enum Reg : std::uint8_t { MVX_CLKCTL_REGISTERS(MVX_REGISTER_INDEX, _) };
    static const Actions kActions;
};

} // namespace mvx::model
