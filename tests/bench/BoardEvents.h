// What the board reported in a run, from some point on, in a form two runs compare by: a
// run restored from a state must report, from there, exactly what the run that went on did.
#pragma once

#include "EventLog.h"

#include <cctype>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace mvx::bench::testing {

// Everything the board reported, from entry `from` of each kind of `log` on.
struct Events {
    std::vector<model::Access> accesses;
    std::vector<model::SignalChange> signals;
    std::vector<std::tuple<model::Cycles, model::Cycles, std::vector<std::uint8_t>,
                           std::vector<std::uint8_t>>>
        frames;
    std::vector<std::tuple<model::Cycles, unsigned, bool, unsigned, std::uint32_t>> latches;
    std::vector<model::UartByte> uart;
    std::vector<model::UartByte> received;
    std::vector<std::pair<model::Cycles, model::WatchdogAction>> watchdog;
    bool operator==(const Events&) const = default;
};

struct LogMark {
    std::size_t accesses = 0, signals = 0, frames = 0, latches = 0, uart = 0, received = 0,
                watchdog = 0;
};

inline LogMark mark_of(const model::EventLog& log) {
    return {log.accesses.size(), log.signals.size(), log.frames.size(),  log.latches.size(),
            log.uart_tx.size(),  log.uart_rx.size(), log.watchdog.size()};
}

inline Events events_from(const model::EventLog& log, const LogMark& from) {
    Events e;
    e.accesses.assign(log.accesses.begin() + from.accesses, log.accesses.end());
    e.signals.assign(log.signals.begin() + from.signals, log.signals.end());
    for (std::size_t i = from.frames; i < log.frames.size(); ++i) {
        const model::SpiFrame& f = log.frames[i];
        e.frames.emplace_back(f.start, f.end, f.mosi, f.miso);
    }
    for (std::size_t i = from.latches; i < log.latches.size(); ++i) {
        const model::ChipLatch& l = log.latches[i];
        e.latches.emplace_back(l.at, l.bits, l.latched, l.reg, l.word);
    }
    e.uart.assign(log.uart_tx.begin() + from.uart, log.uart_tx.end());
    e.received.assign(log.uart_rx.begin() + from.received, log.uart_rx.end());
    for (std::size_t i = from.watchdog; i < log.watchdog.size(); ++i) {
        e.watchdog.emplace_back(log.watchdog[i].at, log.watchdog[i].action);
    }
    return e;
}

// A case's name as a test name: letters and digits, the rest as '_'.
inline std::string test_name(const char* text) {
    std::string name;
    for (const char* c = text; *c != 0; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
}

} // namespace mvx::bench::testing
