// Everything the board reports during a run, kept in order for the run report, the
// waveform and the tests.
#pragma once

#include "Board.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace mvx::bench {

struct SignalChange {
    model::Cycles at;
    model::Signal signal;
    bool level;
};

struct UartByte {
    model::Cycles at;
    std::uint8_t byte;
    bool overrun;
};

class Recorder final : public model::BoardObserver {
  public:
    // Bring-up's last act: the interrupt controller's set-enable word 0.
    static constexpr std::uint32_t kSetEnableWord0 = 0xE000E100u;

    void on_access(const model::Access& a) override;
    void on_signal(model::Cycles at, model::Signal s, bool level) override {
        signals.push_back({at, s, level});
    }
    void on_spi_frame(const model::SpiFrame& f) override { frames.push_back(f); }
    void on_chip_latch(const model::ChipLatch& l) override { latches.push_back(l); }
    void on_uart_tx(model::Cycles at, std::uint8_t b) override {
        uart_tx.push_back({at, b, false});
    }
    void on_uart_rx(model::Cycles at, std::uint8_t b, bool overrun) override {
        uart_rx.push_back({at, b, overrun});
    }
    void on_watchdog(const model::WatchdogEvent& w) override { watchdog.push_back(w); }
    void on_bus_fault(const model::Access& a) override { bus_faults.push_back(a); }

    bool keep_accesses = true; // off for long runs that need no trace

    std::vector<model::Access> accesses;
    std::vector<SignalChange> signals;
    std::vector<model::SpiFrame> frames;
    std::vector<model::ChipLatch> latches;
    std::vector<UartByte> uart_tx;
    std::vector<UartByte> uart_rx;
    std::vector<model::WatchdogEvent> watchdog;
    std::vector<model::Access> bus_faults;
    std::optional<model::Cycles> bring_up_end; // first write of the set-enable word
};

} // namespace mvx::bench
