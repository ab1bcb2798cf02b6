// The waveform writer on its own: the time scale a decoder walks, changes closer than one
// stamp kept apart and in order, the latch pulse at least one stamp wide, the initial block.
#include "bench/record/Vcd.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace mvx::bench {
namespace {

using model::Signal;

// One signal change fed to the writer; dump passes them on in list order, so a case lists them by
// rising cycle.
struct Edge {
    model::Cycles at;
    Signal signal;
    bool level;
};

// Writes the edges to a temporary file and returns what follows the definitions. The latch is
// reported right after an edge at the same cycle, so a case that wants a pulse needs one edge at
// that cycle.
std::string dump(const std::vector<Edge>& edges, std::optional<model::Cycles> latch,
                 model::Cycles end) {
    // The process id keeps test processes running at the same time off each other's file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("mirvex-vcd-test-" + std::to_string(::getpid()) + ".vcd");
    {
        // The inner block destroys the writer before the file is read back and removed.
        VcdWriter vcd(path.string());
        for (const Edge& e : edges) {
            vcd.on_signal(e.at, e.signal, e.level);
            if (latch && e.at == *latch) {
                vcd.on_chip_latch({*latch, 32, true, 0, 0});
            }
        }
        EXPECT_TRUE(vcd.finish(end));
    }
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    std::filesystem::remove(path);
    const std::string text = s.str();
    // 21 is the length of the marker with its newline, so the body starts at the first stamp.
    return text.substr(text.find("$enddefinitions $end\n") + 21);
}

TEST(Waveform, StampsKeepEveryChangeApartAndInOrder) {
    // A stamp is 1.6 cycles, so cycle 160 is #100. Cycles 1, 2 and 3 fall at 0.625, 1.25 and 1.875
    // stamps, yet must come out as #1, #2 and #3. In the latch case chip select already starts at
    // 1, so raising it at 1000 adds no line; the pulse rises at #625 and falls at #626 with chip
    // select.
    const struct {
        const char* what;
        std::vector<Edge> edges;
        std::optional<model::Cycles> latch;
        model::Cycles end;
        std::string body; // after the definitions
    } cases[] = {
        {"nothing changes", {}, {}, 1600, "#0\n0!\n0\"\n0#\n1$\n1%\n1&\n0'\n#1000\n"},
        {"a change at 0 is an initial value",
         {{0, Signal::Spi0Cs, false}, {160, Signal::Spi0Cs, true}},
         {},
         160,
         "#0\n0!\n0\"\n0#\n0$\n1%\n1&\n0'\n#100\n1$\n"},
        {"one cycle apart: one stamp each, later ones pushed on",
         {{1, Signal::Spi0Sclk, true}, {2, Signal::Spi0Sclk, false}, {3, Signal::Spi0Sclk, true}},
         {},
         16,
         "#0\n0!\n0\"\n0#\n1$\n1%\n1&\n0'\n#1\n1!\n#2\n0!\n#3\n1!\n#10\n"},
        {"changes in one cycle share a stamp; back on time once the gap allows",
         {{1, Signal::Spi0Sclk, true},
          {1, Signal::Spi0Mosi, true},
          {2, Signal::Spi0Sclk, false},
          {800, Signal::Spi0Sclk, true}},
         {},
         800,
         "#0\n0!\n0\"\n0#\n1$\n1%\n1&\n0'\n#1\n1!\n1\"\n#2\n0!\n#500\n1!\n"},
        {"the latch pulse: one cycle, its own stamps",
         {{1000, Signal::Spi0Cs, true}, {1001, Signal::Spi0Cs, false}},
         1000,
         1600,
         "#0\n0!\n0\"\n0#\n1$\n1%\n1&\n0'\n#625\n1'\n#626\n0'\n0$\n#1000\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dump(c.edges, c.latch, c.end), c.body) << c.what;
    }
}

TEST(Waveform, TheTimeScaleIs100NsSoADecoderWalksTenMillionSamplesASecond) {
    EXPECT_EQ(VcdWriter::kTimescaleNs, 100u);
    EXPECT_EQ(VcdWriter::stamp_of(model::kCoreHz), 10'000'000u);
    // 7 cycles are 4.375 stamps, and the fraction is dropped.
    EXPECT_EQ(VcdWriter::stamp_of(7), 4u) << "an SPI half bit under bring-up, 437.5 ns";
}

TEST(Waveform, AFileThatCannotBeMadeIsNamed) {
    try {
        VcdWriter vcd("/nonexistent-dir/run.vcd");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // A find result of 0 means the message begins with the path, not merely contains it.
        EXPECT_EQ(std::string(e.what()).find("/nonexistent-dir/run.vcd: cannot write the waveform"),
                  0u)
            << e.what();
    }
}

} // namespace
} // namespace mvx::bench
