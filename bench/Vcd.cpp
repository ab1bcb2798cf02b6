/*
 * Writes a recorded run as a value change dump. Signal changes and latch pulses are gathered into
 * one list, sorted by time and replayed against the current level of each wire: those at time 0
 * fold into the initial block, the later ones are written only where the level really differs. A
 * wire's index in kWires ties the list, the levels and the identifiers together, so its order must
 * follow model::Signal.
 */
#include "Vcd.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

namespace mvx::bench {

namespace {

struct Wire {
    std::string_view name;
    char id;
    bool initial;
};

constexpr std::size_t kLatchWire = 6;
constexpr std::array<Wire, 7> kWires{{
    {"spi0_sclk", '!', false},
    {"spi0_mosi", '"', false},
    {"spi0_miso", '#', false},
    {"spi0_cs", '$', true},
    {"uart_rxd", '%', true},
    {"uart_txd", '&', true},
    {"zorvan_latch", '\'', false},
}};
static_assert(static_cast<std::size_t>(model::Signal::UartTxd) + 1 == kLatchWire,
              "one wire per board signal, in the order of model::Signal, then the latch");

// 62.5 ns per cycle, rounded down: distinct cycles stay distinct and in order.
std::uint64_t to_ns(model::Cycles c) {
    // Cycles 1, 2 and 3 become 62, 125 and 187 ns.
    return c * 125 / 2;
}

struct Change {
    std::uint64_t ns;
    std::size_t order; // position in the run, so that equal times keep the run's order
    std::size_t wire;
    bool level;
};

} // namespace

void write_vcd(std::ostream& out, const Recorder& run, model::Cycles end) {
    std::vector<Change> changes;
    changes.reserve(run.signals.size() + 2 * run.latches.size());
    for (const SignalChange& s : run.signals) {
        changes.push_back(
            {to_ns(s.at), changes.size(), static_cast<std::size_t>(s.signal), s.level});
    }
    for (const model::ChipLatch& l : run.latches) {
        if (l.latched) {
            changes.push_back({to_ns(l.at), changes.size(), kLatchWire, true});
            // The pulse lasts one cycle: a latch at cycle 3 rises at 187 ns and falls at 250 ns.
            changes.push_back({to_ns(l.at + 1), changes.size(), kLatchWire, false});
        }
    }
    // Stability matters for latches in successive cycles: the first one's fall and the second
    // one's rise share a time, and the fall was added first, so the wire ends high as it should.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return a.ns < b.ns; });

    out << "$date bench run $end\n$version mirvex-bench $end\n$timescale 1 ns $end\n";
    out << "$scope module mirvex $end\n";
    for (const Wire& w : kWires) {
        out << fmt::format("$var wire 1 {} {} $end\n", w.id, w.name);
    }
    out << "$upscope $end\n$enddefinitions $end\n";

    std::array<bool, kWires.size()> level{};
    for (std::size_t i = 0; i < kWires.size(); ++i) {
        level[i] = kWires[i].initial;
    }
    // Changes at time 0 belong to the initial values.
    auto first_later =
        std::find_if(changes.begin(), changes.end(), [](const Change& c) { return c.ns != 0; });
    // Several changes to one wire at time 0 leave the last one as its initial value.
    for (auto it = changes.begin(); it != first_later; ++it) {
        level[it->wire] = it->level;
    }
    out << "#0\n";
    for (std::size_t i = 0; i < kWires.size(); ++i) {
        out << (level[i] ? '1' : '0') << kWires[i].id << '\n';
    }

    std::uint64_t stamped = 0;
    for (auto it = first_later; it != changes.end(); ++it) {
        // Checked before the time stamp is written, so a repeated level leaves no empty stamp
        // behind.
        if (level[it->wire] == it->level) {
            continue; // not a change
        }
        level[it->wire] = it->level;
        // Changes at the same time share one stamp; #0 is already out, which is why `stamped`
        // starts at 0.
        if (it->ns != stamped) {
            out << '#' << it->ns << '\n';
            stamped = it->ns;
        }
        out << (it->level ? '1' : '0') << kWires[it->wire].id << '\n';
    }
    // A closing stamp carries the last levels on to the end of the run. It is left out when a
    // change already stands at or after that time, such as the fall of a latch in the last cycle,
    // so time never runs backwards.
    if (to_ns(end) > stamped) {
        out << '#' << to_ns(end) << '\n';
    }
}

} // namespace mvx::bench
