// An observer that keeps, in order, everything the board reports: the model tests assert on
// it, and a bench test that wants a short run's every event attaches one to the recorder.
// It grows with the run; the bench's own runs summarise and stream instead
// (bench/record/Recorder.h).
#pragma once

#include "BoardTypes.h"

#include <cstdint>
#include <vector>

namespace mvx::model {

struct SignalChange {
    Cycles at;
    Signal signal;
    bool level;
    bool operator==(const SignalChange&) const = default;
};

struct UartByte {
    Cycles at;
    std::uint8_t byte;
    bool overrun;
    LineFault fault = LineFault::None; // received bytes only
    bool operator==(const UartByte&) const = default;
};

struct ModemChange {
    Cycles at;
    std::uint8_t inputs; // CTS, DSR, RI, DCD as COMMSR's bits 4 to 7
    bool operator==(const ModemChange&) const = default;
};

class EventLog : public BoardObserver {
  public:
    void on_access(const Access& a) override { accesses.push_back(a); }
    void on_signal(Cycles at, Signal s, bool level) override { signals.push_back({at, s, level}); }
    void on_spi_frame(const SpiFrame& f) override { frames.push_back(f); }
    void on_chip_latch(const ChipLatch& l) override { latches.push_back(l); }
    void on_uart_tx(Cycles at, std::uint8_t b) override { uart_tx.push_back({at, b, false}); }
    void on_uart_rx(Cycles at, std::uint8_t b, bool overrun, LineFault fault) override {
        uart_rx.push_back({at, b, overrun, fault});
    }
    void on_uart_modem(Cycles at, std::uint8_t inputs) override { modem.push_back({at, inputs}); }
    void on_watchdog(const WatchdogEvent& w) override { watchdog.push_back(w); }
    void on_bus_fault(const Access& a) override { bus_faults.push_back(a); }

    std::vector<SignalChange> signals_of(Signal s) const {
        std::vector<SignalChange> out;
        for (const SignalChange& c : signals) {
            if (c.signal == s) {
                out.push_back(c);
            }
        }
        return out;
    }

    std::vector<Access> accesses;
    std::vector<SignalChange> signals;
    std::vector<SpiFrame> frames;
    std::vector<ChipLatch> latches;
    std::vector<UartByte> uart_tx;
    std::vector<UartByte> uart_rx;
    std::vector<ModemChange> modem;
    std::vector<WatchdogEvent> watchdog;
    std::vector<Access> bus_faults;
};

} // namespace mvx::model
