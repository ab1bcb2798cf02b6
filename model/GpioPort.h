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

class GpioPort final : public RegisterBlock<GpioPort, regs::kGpio> {
  public:
    // `block`: GP0, GP1 or GP2 in regs::kBlocks.
    explicit GpioPort(const regs::BlockDecl& block) : RegisterBlock(block, kActions) {}

    unsigned pin_mode(unsigned pin) const { return (stored(GPCON) >> (2 * pin)) & 3u; }
    bool pull_up(unsigned pin) const { return ((stored(GPPUL) >> pin) & 1u) != 0; }
    std::uint8_t levels() const;

  private:
    enum Reg : std::uint8_t { MVX_GPIO_REGISTERS(MVX_REGISTER_INDEX, _) };
    static const Actions kActions;

    std::uint32_t input() const { return levels(); }
    void set(std::uint32_t bits) { store(GPOUT, stored(GPOUT) | bits); }
    void clear(std::uint32_t bits) { store(GPOUT, stored(GPOUT) & ~bits); }
    void toggle(std::uint32_t bits) { store(GPOUT, stored(GPOUT) ^ bits); }
};

} // namespace mvx::model
