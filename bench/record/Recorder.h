// What the board reports during a run, summarised for the run report as it goes, so that the
// recorder's memory stays the same however long the run: the time bring-up ended, the first
// SPI frames, latched words and UART bytes in full with the count of all, and the watchdog's
// time-outs as runs of equal spacing ("time-out x86, every 125 ms"). Whatever must see every
// event (the register trace and the waveform, streamed to their files; the console; a test's
// model::EventLog) listens through add_listener.
#pragma once

#include "EventLog.h"
#include "MirvexMemoryMap.h"
#include "StateStream.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace mvx::bench {

using model::SignalChange;
using model::UartByte;

// The first `limit` events of a kind, in order, and how many there were in all.
template <class Event> struct Listed {
    explicit Listed(std::size_t most) : limit(most) {}
    std::size_t limit;
    std::vector<Event> items;
    std::uint64_t count = 0;

    void add(const Event& e) {
        if (items.size() < limit) {
            items.push_back(e);
        }
        ++count;
    }
    bool all_listed() const { return items.size() == count; }
};

// Events of a few kinds as runs: consecutive events of one kind at one spacing are one run.
// At most `limit` runs are kept; the events after them are only counted.
template <class Kind> struct Repeats {
    struct Run {
        Kind kind;
        model::Cycles first;
        model::Cycles last;
        std::uint64_t count;
        model::Cycles every; // spacing; 0 while the run has one event
    };
    explicit Repeats(std::size_t most) : limit(most) {}
    std::size_t limit;
    std::vector<Run> runs;
    std::uint64_t count = 0;    // every event
    std::uint64_t unlisted = 0; // events after the last run kept

    void add(Kind kind, model::Cycles at) {
        ++count;
        if (unlisted == 0 && !runs.empty()) {
            Run& r = runs.back();
            if (r.kind == kind && (r.count == 1 || at - r.last == r.every)) {
                r.every = at - r.last;
                r.last = at;
                ++r.count;
                return;
            }
        }
        if (runs.size() < limit && unlisted == 0) {
            runs.push_back({kind, at, at, 1, 0});
        } else {
            ++unlisted;
        }
    }
};

class Recorder final : public model::BoardObserver {
  public:
    static constexpr std::size_t kListed = 256;      // frames, words, runs of time-outs
    static constexpr std::size_t kUartListed = 4096; // bytes each way

    void on_access(const model::Access& a) override;
    bool hears_each_access() const override;
    void on_reads_passed(std::uint64_t count) override;
    void on_signal(model::Cycles at, model::Signal s, bool level) override;
    void on_spi_frame(const model::SpiFrame& f) override;
    void on_chip_latch(const model::ChipLatch& l) override;
    void on_uart_tx(model::Cycles at, std::uint8_t b) override;
    void on_uart_rx(model::Cycles at, std::uint8_t b, bool overrun,
                    model::LineFault fault) override;
    void on_uart_modem(model::Cycles at, std::uint8_t inputs) override;
    void on_watchdog(const model::WatchdogEvent& w) override;
    void on_bus_fault(const model::Access& a) override;

    // Told of every event after the recorder, in the order added; not owned.
    void add_listener(model::BoardObserver& listener) { listeners_.push_back(&listener); }
    void remove_listener(model::BoardObserver& listener) { std::erase(listeners_, &listener); }

    // The summary so far (everything below but the listeners, which stay as added), in a
    // section "recorder": a run restored from it ends with the report of the run that went
    // on. load_state throws model::StateFormatError.
    void save_state(model::StateWriter& out) const;
    void load_state(model::StateReader& in);

    std::optional<model::Cycles> bring_up_end; // first write of the set-enable word
    Listed<model::SpiFrame> frames{kListed};
    // Chip select high from one frame's end to the next frame's start, between the frames of
    // one load (frames with no byte sent on the UART between them: the console's dialogue
    // lies between its loads), over the whole run: the time the chip sees between words.
    struct Gaps {
        std::uint64_t count = 0;
        model::Cycles min = 0;
        model::Cycles max = 0;
    } frame_gaps;
    Listed<model::ChipLatch> latches{kListed};
    std::uint64_t words_latched = 0; // latches with latched set
    Listed<UartByte> uart_tx{kUartListed};
    Listed<UartByte> uart_rx{kUartListed};
    // Characters that landed with a line fault or over an unread byte, and modem input changes.
    struct LineErrors {
        std::uint64_t breaks = 0;
        std::uint64_t framing = 0;
        std::uint64_t parity = 0;
        std::uint64_t overruns = 0;
        bool any() const { return breaks + framing + parity + overruns != 0; }
    } line_errors;
    std::uint64_t modem_changes = 0;
    Repeats<model::WatchdogAction> watchdog{kListed};
    std::uint64_t accesses = 0;
    std::uint64_t bus_faults = 0;

  private:
    std::vector<model::BoardObserver*> listeners_;
    std::optional<model::Cycles> last_frame_end_;
};

} // namespace mvx::bench
