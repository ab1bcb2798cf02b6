// The power-on image's load sequence with a UART interrupt timed into a word, under board
// timing. Chip select stays low only while the transmit FIFO holds the next byte when one has
// shifted out (112 cycles at SPIDIV 6), so the window is a word's first two SPITX writes: a
// handler that runs there and outlasts the margin ends the word after 8 bits. The heaviest
// interrupt of this image is a received byte and a modem change together (two entries, the
// second tail-chained), which the table lands at every cycle across the window.
#include "ConsoleBench.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <vector>

namespace mvx::console::testing {
namespace {

const std::string kPowerOn = firmware_image("ZorvanTest.elf");
constexpr std::uint32_t kSpiTx = 0x40004008;
constexpr Cycles kLimit = 3 * model::kCoreHz / 1000; // past the five words

struct Window {
    Cycles first_write; // the first word's first SPITX write
    Cycles second_write;
};

Window first_word_window() {
    const ConsoleRun run = run_console(kPowerOn, "", {}, true, kLimit);
    std::vector<Cycles> writes;
    for (const model::Access& a : run.events->accesses) {
        if (a.dir == model::Dir::Write && a.address == kSpiTx) {
            writes.push_back(a.at);
        }
    }
    EXPECT_EQ(writes.size(), 20u);
    return writes.size() < 2 ? Window{} : Window{writes[0], writes[1]};
}

// A byte that lands at `landing` (sent one character time before) and a modem change then.
struct Arrival {
    Cycles landed;
    std::vector<model::SpiFrame> frames;
    std::vector<model::ChipLatch> latches;
};

Arrival arrive(Cycles landing, Cycles character) {
    const ConsoleRun run = run_console(
        kPowerOn, fmt::format("at {}c 0x41; at {}c modem 0x10", landing - character, landing), {},
        false, kLimit);
    EXPECT_EQ(run.events->uart_rx.size(), 1u);
    return {run.events->uart_rx.empty() ? 0 : run.events->uart_rx.front().at, run.events->frames,
            run.events->latches};
}

// One character time on this line, as the bench lands it.
Cycles character_time(const Window& w) {
    const Cycles sent = w.first_write - 10'000;
    const ConsoleRun run =
        run_console(kPowerOn, fmt::format("at {}c 0x41", sent), {}, false, kLimit);
    return run.events->uart_rx.empty() ? 0 : run.events->uart_rx.front().at - sent;
}

// The table: a byte and a modem change landing at each cycle from a little before the first
// write to a little after the second.
std::vector<Arrival> arrivals_across_the_window(const Window& w) {
    const Cycles character = character_time(w);
    EXPECT_GT(character, 2000u);
    std::vector<Arrival> table;
    for (Cycles landing = w.first_write - 4; landing <= w.second_write + 4; ++landing) {
        table.push_back(arrive(landing, character));
    }
    unsigned inside = 0;
    for (const Arrival& a : table) {
        inside += a.landed >= w.first_write && a.landed < w.second_write ? 1 : 0;
    }
    EXPECT_GT(inside, 0u) << "no byte of the table landed between the first two writes";
    return table;
}

// SpiFunction queues a word's bytes with interrupts masked: an interrupt that arrives then
// waits until all four are in the FIFO, and every word goes out whole.
TEST(LoadSequenceInterrupt, NoArrivalTimeSplitsAWord) {
    const Window w = first_word_window();
    ASSERT_GT(w.second_write, w.first_write);
    for (const Arrival& a : arrivals_across_the_window(w)) {
        ASSERT_EQ(a.frames.size(), 5u) << "byte landed at " << a.landed;
        for (const model::SpiFrame& f : a.frames) {
            EXPECT_EQ(f.mosi.size(), 4u)
                << "chip select rose at " << f.end << ", byte landed at " << a.landed;
        }
        ASSERT_EQ(a.latches.size(), 5u);
        for (const model::ChipLatch& l : a.latches) {
            EXPECT_TRUE(l.latched) << l.bits << " bits at " << l.at;
        }
    }
}

} // namespace
} // namespace mvx::console::testing
