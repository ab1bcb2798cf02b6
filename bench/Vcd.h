// The run's waveform as a value change dump that PulseView, GTKWave and sigrok-cli read:
// scalar wires only, all in one scope, a #0 block with every initial value, time stamps
// that never decrease (the changes are sorted first), a 1 ns time scale.
#pragma once

#include "Recorder.h"

#include <ostream>

namespace mvx::bench {

// Wires: spi0_sclk, spi0_mosi, spi0_miso, spi0_cs, uart_rxd, uart_txd and zorvan_latch, a
// one-cycle pulse for every word the chip latched. The lines start at their idle levels
// (chip select and both UART lines high, the rest low); the dump ends at `end`.
void write_vcd(std::ostream& out, const Recorder& run, model::Cycles end);

} // namespace mvx::bench
