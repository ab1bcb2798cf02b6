// A run driven through BenchSession a millisecond at a time ends as the run made in one call:
// the same report, waveform and UART bytes, on the power-on image and on the console image fed
// from the session's UART calls. A state taken in memory and loaded again gives the run that
// went on; what cannot be done is one line.
#include "bench/run/Session.h"
#include "bench/record/TimeText.h"
#include "bench/report/Report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mvx::bench {
namespace {

const std::string kPowerOnImage = MIRVEX_FIRMWARE_IMAGE;
const std::string kConsoleImage = std::string(MIRVEX_FIRMWARE_DIR) + "/ZorvanConsole.elf";
constexpr Cycles kMs = model::kCoreHz / 1000;

std::string temp_path(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return (std::filesystem::path(dir != nullptr ? dir : "/tmp") /
            ("mirvex-session-" + name + "-" + std::to_string(::getpid())))
        .string();
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string report_text(const BenchSession& session) {
    std::ostringstream out;
    print_report(out, session.run(), nullptr);
    return out.str();
}

struct Ending {
    std::string report;
    std::string waveform;
    std::string uart;
    RunResult stop;
};

// The console's dialogue fed from the session: a byte at each of these times.
struct Feed {
    Cycles at;
    std::uint8_t byte;
};

// Runs `image` to `end` (idle when `to_idle`), putting `feed` on the line at its times, either
// in one call per feed step or a millisecond at a time.
Ending run_session(const std::string& image, bool to_idle, Cycles end,
                   const std::vector<Feed>& feed, bool in_ms_slices, const std::string& name) {
    const std::string vcd = temp_path(name + (in_ms_slices ? "-sliced.vcd" : "-straight.vcd"));
    Ending e;
    {
        BenchSession session(image, {});
        session.record_waveform(vcd);
        const auto go_to = [&](Cycles at) {
            if (!in_ms_slices) {
                return session.run_until(at);
            }
            RunResult r{StopReason::TimeReached, session.now()};
            while (session.now() < at && r.reason == StopReason::TimeReached) {
                r = session.run_until(std::min(at, session.now() + kMs));
            }
            return r;
        };
        for (const Feed& f : feed) {
            go_to(f.at);
            session.send(std::span(&f.byte, 1));
        }
        if (to_idle) {
            if (in_ms_slices) {
                do {
                    e.stop = session.run_to_idle(kMs);
                } while (e.stop.reason == StopReason::TimeReached && session.now() < end);
            } else {
                e.stop = session.run_to_idle(end);
            }
        } else {
            e.stop = go_to(end);
        }
        EXPECT_TRUE(session.finish().empty());
        e.report = report_text(session);
        e.uart = std::string(session.uart_output());
    }
    e.waveform = file_text(vcd);
    std::filesystem::remove(vcd);
    return e;
}

struct SliceCase {
    const char* name;
    std::string image;
    bool to_idle;
    Cycles end;
    std::vector<Feed> feed;
};

TEST(BenchSession, ARunInMillisecondSlicesEndsAsTheStraightRun) {
    const SliceCase cases[] = {
        {"power-on", kPowerOnImage, true, 10 * model::kCoreHz, {}},
        // The console's first prompt, an answer to it mid-delay and one as it waits, then on.
        {"console",
         kConsoleImage,
         false,
         3 * model::kCoreHz,
         {{900 * kMs, '0'}, {1500 * kMs, '4'}, {2100 * kMs, '\r'}}},
    };
    for (const SliceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Ending straight = run_session(c.image, c.to_idle, c.end, c.feed, false, c.name);
        const Ending sliced = run_session(c.image, c.to_idle, c.end, c.feed, true, c.name);
        EXPECT_EQ(straight.stop.reason, sliced.stop.reason);
        EXPECT_EQ(straight.stop.at, sliced.stop.at);
        EXPECT_EQ(straight.report, sliced.report);
        EXPECT_EQ(straight.waveform, sliced.waveform);
        EXPECT_EQ(straight.uart, sliced.uart);
        EXPECT_FALSE(straight.waveform.empty());
        if (!c.feed.empty()) {
            EXPECT_FALSE(straight.uart.empty()); // the console spoke
        }
    }
}

TEST(BenchSession, AStateLoadedFromMemoryGoesOnAsTheRunThatWentOn) {
    BenchSession session(kConsoleImage, {});
    session.run_until(800 * kMs);
    const BoardState state = session.save_state();
    const std::uint64_t frames_before = session.spi_frame_count();
    session.send("0");
    session.run_until(2 * model::kCoreHz);
    const std::string first_report = report_text(session);
    const std::string first_uart(session.uart_output());
    const std::uint64_t first_frames = session.spi_frame_count();

    session.load_state(state);
    EXPECT_EQ(session.now(), state.at);
    EXPECT_TRUE(session.uart_output().empty()); // kept afresh from the state
    session.send("0");
    session.run_until(2 * model::kCoreHz);
    EXPECT_EQ(report_text(session), first_report);
    EXPECT_EQ(session.spi_frame_count(), first_frames - frames_before);
    // The output from the state on is the tail of the first run's.
    ASSERT_LE(session.uart_output().size(), first_uart.size());
    EXPECT_EQ(first_uart.substr(first_uart.size() - session.uart_output().size()),
              session.uart_output());
}

TEST(BenchSession, AStateFileReadBackLoadsTheSameBoard) {
    const std::string path = temp_path("state");
    BenchSession session(kPowerOnImage, {});
    session.run_until(5 * kMs);
    session.save_state_file(path);
    const BoardState saved = session.save_state();
    const BoardState read = session.read_state_file(path);
    std::filesystem::remove(path);
    EXPECT_EQ(read.at, saved.at);
    EXPECT_EQ(read.bytes, saved.bytes);
    session.run_until(20 * kMs);
    session.load_state(read);
    EXPECT_EQ(session.now(), saved.at);
    EXPECT_EQ(session.save_state().bytes, saved.bytes);
}

TEST(BenchSession, TheCoreAndItsMemoryByNumberAddressAndSymbol) {
    BenchSession session(kPowerOnImage, {});
    const RunResult r = session.run_to_symbol("main", 10 * kMs);
    EXPECT_EQ(r.reason, StopReason::Breakpoint);
    EXPECT_EQ(session.core_register(15), session.address_of("main"));
    const std::uint32_t sp = session.core_register(13);
    const std::vector<std::uint8_t> word{0x12, 0x34, 0x56, 0x78};
    session.write(sp - 4, word);
    EXPECT_EQ(session.read(sp - 4, 4), word);
    EXPECT_EQ(session.read_u32(sp - 4), 0x78563412u);
}

TEST(BenchSession, AnInterruptIsRaisedAtItsTime) {
    constexpr int kIrq = 20; // no peripheral of the board's drives it
    BenchSession session(kPowerOnImage, {});
    const auto raised = [&] { return (session.run().board().enabled_irqs() >> kIrq & 1u) != 0; };
    session.raise_irq_at(kIrq, 2 * kMs);
    session.run_until(1 * kMs);
    EXPECT_FALSE(raised());
    session.run_until(2 * kMs);
    EXPECT_TRUE(raised());
}

TEST(BenchSession, WhatCannotBeDoneIsOneLine) {
    const std::string not_elf = temp_path("not-an-image");
    std::ofstream(not_elf) << "not an image\n";
    const auto one_line = [](const std::string& what) {
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        EXPECT_FALSE(what.empty());
    };
    try {
        BenchSession session(not_elf, {});
        ADD_FAILURE() << "a text file opened as an image";
    } catch (const ImageError& e) {
        one_line(e.what());
        EXPECT_EQ(std::string(e.what()).rfind(not_elf, 0), 0u) << e.what();
    }
    std::filesystem::remove(not_elf);

    BenchSession session(kPowerOnImage, {});
    const auto refused = [&](const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "not refused";
        } catch (const SessionError& e) {
            one_line(e.what());
        }
    };
    refused([&] { session.address_of("no_such_symbol\n"); });
    refused([&] { session.read(0x60000000, 4); });
    refused([&] { session.write(0x00000000, std::vector<std::uint8_t>{1}); }); // flash
    refused([&] { session.core_register(16); });
    refused([&] { session.raise_irq(32); });
    session.run_until(kMs);
    session.finish();
    refused([&] { session.run_for(kMs); });
}

} // namespace
} // namespace mvx::bench
