// One digital I/O port (GP0, GP1 or GP2): pin functions, drive settings and levels.
//
// GPIN: a pin whose output is enabled (GPOEN) reads the level GPOUT gives it; an
// open-circuit output (GPOCE) at 1 lets go of the pin, which then reads like an input.
// Every other pin, whatever its function, reads its pull-up: 1 with GPPUL on, else 0,
// since nothing else on the bench board drives these pins. GPSET, GPCLR and GPTGL act on
// GPOUT and read 0, so a bit-band write to one of them commands that one pin.
#pragma once

#include "Peripheral.h"

namespace mvx::model {

class GpioPort final : public Peripheral {
  public:
    GpioPort(const char* block, std::uint32_t base) : block_(block), base_(base) {}

    const char* block() const override { return block_; }
    std::uint32_t base() const override { return base_; }
    std::span<const RegisterInfo> registers() const override;

    void reset() override;
    std::uint32_t read(std::uint32_t offset) override { return peek(offset); }
    void write(std::uint32_t offset, std::uint32_t value) override;
    std::uint32_t peek(std::uint32_t offset) const override;

    unsigned pin_mode(unsigned pin) const { return (control_ >> (2 * pin)) & 3u; }
    bool pull_up(unsigned pin) const { return ((pull_ >> pin) & 1u) != 0; }
    std::uint8_t levels() const;

  private:
    const char* block_;
    std::uint32_t base_;
    std::uint16_t control_ = 0;
    std::uint8_t output_enable_ = 0;
    std::uint8_t pull_ = 0;
    std::uint8_t open_circuit_ = 0;
    std::uint8_t output_ = 0;
};

} // namespace mvx::model
