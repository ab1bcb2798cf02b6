// What the model tests share: a board with an observer that keeps everything it reports,
// attached to the register seam so the real driver sources run against it.
#pragma once

#include "Board.h"
#include "Bus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace mvx::test {

using model::Cycles;
using model::Signal;

struct SignalEdge {
    Cycles at;
    Signal signal;
    bool level;
    bool operator==(const SignalEdge&) const = default;
};

struct UartByte {
    Cycles at;
    std::uint8_t byte;
    bool overrun;
    bool operator==(const UartByte&) const = default;
};

class BoardRecorder final : public model::BoardObserver {
  public:
    void on_access(const model::Access& a) override { accesses.push_back(a); }
    void on_signal(Cycles at, Signal s, bool level) override { edges.push_back({at, s, level}); }
    void on_spi_frame(const model::SpiFrame& f) override { frames.push_back(f); }
    void on_chip_latch(const model::ChipLatch& l) override { latches.push_back(l); }
    void on_uart_tx(Cycles at, std::uint8_t b) override { sent.push_back({at, b, false}); }
    void on_uart_rx(Cycles at, std::uint8_t b, bool overrun) override {
        received.push_back({at, b, overrun});
    }
    void on_watchdog(const model::WatchdogEvent& e) override { watchdog.push_back(e); }
    void on_bus_fault(const model::Access& a) override { faults.push_back(a); }

    std::vector<SignalEdge> edges_of(Signal s) const {
        std::vector<SignalEdge> out;
        for (const SignalEdge& e : edges) {
            if (e.signal == s) {
                out.push_back(e);
            }
        }
        return out;
    }

    std::vector<model::Access> accesses;
    std::vector<SignalEdge> edges;
    std::vector<model::SpiFrame> frames;
    std::vector<model::ChipLatch> latches;
    std::vector<UartByte> sent;
    std::vector<UartByte> received;
    std::vector<model::WatchdogEvent> watchdog;
    std::vector<model::Access> faults;
};

// A board fresh from reset, its observer, and the driver sources routed to it. Each access
// of the drivers moves the board's time on by `kCyclesPerAccess`, as the core would.
class BoardTest : public ::testing::Test {
  protected:
    static constexpr Cycles kCyclesPerAccess = 4;

    BoardRecorder recorder;
    model::Board board{&recorder};
    model::ClockedBus clocked{board, kCyclesPerAccess};
    host::BusAttachment attachment{clocked};

    // Time passes with the core doing nothing on the bus.
    void wait(Cycles cycles) { board.advance_to(board.now() + cycles); }
    // Runs the board up to the cycle at which it next changes on its own.
    void run_to_next_event() { board.advance_to(board.next_event()); }
};

} // namespace mvx::test
