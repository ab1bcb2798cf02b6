// Clock control block: plain registers, and what the other models need from them (the
// peripheral clock gates and the dividers of the SPI0 and UART clocks).
//
// The core itself always runs at 16 MHz here: CLKCON0's divider and source, XOSCCON and
// CLKCON0's clock-out select are kept as written but change no timing.
#pragma once

#include "Peripheral.h"

namespace mvx::model {

class ClockControl final : public Peripheral {
  public:
    const char* block() const override { return "CLKCTL"; }
    std::uint32_t base() const override;
    std::span<const RegisterInfo> registers() const override;

    void reset() override;
    std::uint32_t read(std::uint32_t offset) override { return peek(offset); }
    void write(std::uint32_t offset, std::uint32_t value) override;
    std::uint32_t peek(std::uint32_t offset) const override;

    // A set CLKDIS bit stops that peripheral's clock; reset stops them all.
    bool spi0_clock_running() const;
    bool uart_clock_running() const;
    // 2 to the power CLKCON1_SPI0CD.
    unsigned spi0_clock_divider() const;
    // 2 to the power CLKCON1_UARTCD, doubled by CLKSYSDIV_DIV2EN: the factor UrtCfg divides by.
    unsigned uart_clock_divider() const;

  private:
    std::uint16_t clkcon0_ = 0;
    std::uint16_t clkcon1_ = 0;
    std::uint16_t clkdis_ = 0;
    std::uint8_t xosccon_ = 0;
    std::uint16_t clksysdiv_ = 0;
};

} // namespace mvx::model
