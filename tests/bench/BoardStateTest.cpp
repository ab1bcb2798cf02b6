// Whole-board states on the real power-on image: a run restored from a state taken at a slice
// boundary ends as the run that went on (report, events from there, the final state byte for
// byte); a state read back gives the same bytes; stop positions stop exactly there, also
// inside a translated block and inside a loop the bench steps over, and a run stopped at
// them ends as one that was not; an exception entry is a stop of its own at its position; a
// state of another layout is refused and changes nothing.
#include "bench/run/BoardState.h"
#include "BoardEvents.h"
#include "bench/report/Report.h"
#include "bench/run/BenchRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <sstream>

namespace mvx::bench {
namespace {

const std::string kImage = MIRVEX_FIRMWARE_IMAGE;
constexpr std::uint32_t kSpiSta = 0x40004000;
constexpr std::uint32_t kSpiTxCount = 0x0E;

using testing::events_from;
using testing::LogMark;
using testing::mark_of;

std::string report_text(const BenchRun& run) {
    std::ostringstream out;
    print_report(out, run, nullptr);
    return out.str();
}

std::uint32_t register_value(const BenchRun& run, std::uint32_t address) {
    for (const model::RegisterValue& r : run.board().snapshot()) {
        if (r.address == address) {
            return r.value;
        }
    }
    ADD_FAILURE() << "no register at " << address;
    return 0;
}

BenchOptions until_time(model::Cycles end) {
    BenchOptions o;
    o.until = Until::Time;
    o.until_time = end;
    return o;
}

// The run from power-on to idle, and on past it in main's idle loop (which the bench steps
// over) to 50 ms.
const BenchOptions kToFiftyMs = until_time(50 * model::kCoreHz / 1000);

struct CapturePoint {
    const char* name;
    std::function<bool(const BenchRun&)> here; // the first slice boundary where this holds
};

class RestoredRun : public ::testing::TestWithParam<CapturePoint> {};

TEST_P(RestoredRun, EndsAsTheRunThatWentOn) {
    const CapturePoint& point = GetParam();
    BenchRun original(kImage);
    model::EventLog log;
    original.recorder().add_listener(log);
    std::optional<BoardState> state;
    LogMark mark;
    BenchOptions options = kToFiftyMs;
    options.debugger = [&](Emulator&) {
        if (!state && point.here(original)) {
            state = capture_state(original);
            mark = mark_of(log);
        }
        return Emulator::SliceDecision{};
    };
    original.run(options);
    ASSERT_TRUE(state) << "the run never came to " << point.name;

    BenchRun restored(kImage);
    model::EventLog restored_log;
    restored.recorder().add_listener(restored_log);
    restore_state(restored, *state);
    EXPECT_EQ(restored.emulator().now(), state->at);
    EXPECT_EQ(restored.emulator().position(), state->position);
    EXPECT_EQ(capture_state(restored).bytes, state->bytes) << "read back, a state is the same";
    restored.run(kToFiftyMs);

    EXPECT_EQ(report_text(restored), report_text(original));
    EXPECT_EQ(restored.verdict().text, original.verdict().text);
    EXPECT_TRUE(events_from(restored_log, {}) == events_from(log, mark))
        << "the events from " << point.name << " on differ";
    EXPECT_EQ(capture_state(restored).bytes, capture_state(original).bytes);
}

INSTANTIATE_TEST_SUITE_P(
    PowerOn, RestoredRun,
    ::testing::Values(CapturePoint{"bring-up",
                                   [](const BenchRun& r) {
                                       return r.emulator().now() >= model::kCoreHz / 10000;
                                   }},
                      CapturePoint{"SPI load, bytes in the transmit FIFO",
                                   [](const BenchRun& r) {
                                       return r.recorder().frames.count >= 2 &&
                                              (register_value(r, kSpiSta) & kSpiTxCount) != 0;
                                   }},
                      CapturePoint{"SPI load, a byte on the wire",
                                   [](const BenchRun& r) {
                                       return r.recorder().frames.count == 3 &&
                                              r.board().next_event() != kNever &&
                                              r.board().next_event() > r.emulator().now();
                                   }},
                      CapturePoint{"in the UART handler",
                                   [](const BenchRun& r) {
                                       return r.emulator().active_exception() >= kFirstInterrupt;
                                   }},
                      CapturePoint{"idle loop, stepped over",
                                   [](const BenchRun& r) {
                                       return r.emulator().instructions_skipped() > 0;
                                   }}),
    [](const auto& info) { return testing::test_name(info.param.name); });

// A whole run, for comparing runs that stopped on the way with it.
struct Ending {
    std::string report;
    std::vector<std::uint8_t> state;
};

Ending ending_of(BenchRun& run) {
    return {report_text(run), capture_state(run).bytes};
}

const Ending& reference_ending() {
    static const Ending ending = [] {
        BenchRun run(kImage);
        run.run(kToFiftyMs);
        return ending_of(run);
    }();
    return ending;
}

TEST(StopAtPosition, StopsThereAndTheRunEndsAsOneThatNeverStopped) {
    BenchRun probe(kImage);
    probe.run({});
    const std::uint64_t settled = probe.emulator().position(); // in main's idle loop
    // Early, a run of consecutive ones (most inside blocks), late, and in the stepped-over
    // idle loop; all of them in one run, one after the other.
    std::vector<std::uint64_t> positions{1, 2, 3, 17};
    for (std::uint64_t p = 4000; p < 4040; ++p) {
        positions.push_back(p);
    }
    for (const std::uint64_t p :
         {settled / 3, settled - 1, settled, settled + 1, settled + 123457}) {
        positions.push_back(p);
    }
    BenchRun run(kImage);
    BenchOptions options = kToFiftyMs;
    for (const std::uint64_t p : positions) {
        options.stop_at_position = p;
        const RunResult r = run.run(options);
        ASSERT_EQ(r.reason, StopReason::PositionReached) << p;
        ASSERT_EQ(run.emulator().position(), p);
    }
    options.stop_at_position.reset();
    run.run(options);
    const Ending& reference = reference_ending();
    EXPECT_EQ(report_text(run), reference.report);
    EXPECT_EQ(capture_state(run).bytes, reference.state);
}

// The pc at each position, from a run that steps one instruction at a time as the debugger
// does; a position stop, which finds its instruction from the block, stops at the same one.
TEST(StopAtPosition, InsideABlockStopsBeforeThatInstruction) {
    constexpr std::uint64_t kSteps = 1500;
    std::map<std::uint64_t, std::pair<std::uint32_t, Cycles>> stepped; // position: pc, time
    {
        BenchRun run(kImage);
        Emulator& core = run.emulator();
        // As the debugger steps: a slice of one cycle at most, the step ended by its hook or,
        // when the core moved on another way (an exception entry), at the boundary.
        std::pair<Cycles, std::uint32_t> from{};
        core.set_slice_hook([&](Emulator& c) {
            Emulator::SliceDecision d{.run_until = c.now() + 1, .hold_idle = true};
            if (c.take_debug_stop()) {
                d.stop = true;
            } else if (c.step_pending() && std::pair{c.now(), c.pc()} != from) {
                c.end_step();
                d.stop = true;
            }
            return d;
        });
        RunOptions options;
        options.stop_at_idle = false;
        while (core.position() < kSteps) {
            from = {core.now(), core.pc()};
            core.request_step();
            ASSERT_EQ(core.run(options).reason, StopReason::Requested) << core.position();
            stepped.emplace(core.position(), std::pair{core.pc(), core.now()});
        }
    }
    ASSERT_GT(stepped.size(), kSteps / 2);
    unsigned inside = 0;
    for (const std::uint64_t p : {5ull, 6ull, 7ull, 100ull, 101ull, 102ull, 103ull, 777ull, 1001ull,
                                  1002ull, 1003ull, 1498ull}) {
        const auto at = stepped.find(p);
        if (at == stepped.end()) {
            continue;
        }
        BenchRun run(kImage);
        RunOptions options;
        options.stop_at_position = p;
        ASSERT_EQ(run.emulator().run(options).reason, StopReason::PositionReached);
        EXPECT_EQ(run.emulator().position(), p);
        EXPECT_EQ(run.emulator().pc(), at->second.first) << "at position " << p;
        EXPECT_EQ(run.emulator().now(), at->second.second) << "at position " << p;
        inside += run.emulator().pc() != run.emulator().block_start() ? 1 : 0;
    }
    EXPECT_GT(inside, 0u) << "no stop fell inside a block";
}

// An exception entry retires no instruction: a run that stops right after the image's one
// interrupt entry stands at the handler, at the position of the instruction it interrupted and
// one entry on; a run stopped at that position stands before the entry. A position stop one
// instruction earlier, inside the block whose store let the interrupt in, lets it wait for the
// block's end, where the straight run took it: the entry comes at the same place and time.
TEST(StopAtPosition, AnExceptionEntryIsAPlaceOfItsOwn) {
    BenchRun straight(kImage);
    const auto handler = straight.image().symbol_address("UART_Int_Handler");
    ASSERT_TRUE(handler);
    RunOptions to_entry;
    to_entry.stop_at_idle = false;
    to_entry.until = model::kCoreHz / 20;
    to_entry.stop_after_entry = true;
    ASSERT_EQ(straight.emulator().run(to_entry).reason, StopReason::PositionReached);
    const Place entered = straight.emulator().place();
    EXPECT_EQ(entered.entries, 1u);
    EXPECT_EQ(straight.emulator().pc(), *handler);
    for (const std::uint64_t back : {0u, 1u}) {
        SCOPED_TRACE(back);
        BenchRun run(kImage);
        Emulator& core = run.emulator();
        RunOptions options;
        options.stop_at_idle = false;
        options.until = to_entry.until;
        options.stop_at_position = entered.position - back;
        ASSERT_EQ(core.run(options).reason, StopReason::PositionReached);
        EXPECT_EQ(core.place(), (Place{entered.position - back, 0}));
        EXPECT_NE(core.pc(), *handler);
        options.stop_at_position = entered.position + 1;
        options.stop_after_entry = true;
        ASSERT_EQ(core.run(options).reason, StopReason::PositionReached);
        EXPECT_EQ(core.place(), entered);
        EXPECT_EQ(core.pc(), *handler);
        EXPECT_EQ(core.now(), straight.emulator().now());
    }
}

// A state of another layout: cut short, or a section's length changed. Refused in one line
// naming where, and the run stays as it was.
TEST(BoardStateLayout, RefusesAStateThatDoesNotFitAndKeepsTheRun) {
    BenchRun run(kImage);
    run.run(until_time(model::kCoreHz / 500));
    const BoardState good = capture_state(run);
    BenchRun other(kImage);
    const std::vector<std::uint8_t> before = capture_state(other).bytes;

    BoardState cut = good;
    cut.bytes.resize(cut.bytes.size() / 2);
    BoardState longer = good; // the core section's length, after its name "core"
    longer.bytes[8] ^= 0x01;
    BoardState shorter = good;
    shorter.bytes[8] ^= 0x02;
    BoardState empty = good;
    empty.bytes.clear();
    for (const BoardState* bad : {&cut, &longer, &shorter, &empty}) {
        try {
            restore_state(other, *bad);
            ADD_FAILURE() << "a state of another layout was taken";
        } catch (const StateError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
            EXPECT_EQ(what.rfind("board state", 0), 0u) << what;
        }
        EXPECT_EQ(capture_state(other).bytes, before);
    }
    restore_state(other, good); // and the good one still fits
    EXPECT_EQ(capture_state(other).bytes, good.bytes);
}

// The host end's section is there exactly when the run has a host end.
TEST(BoardStateLayout, RefusesAHostEndTheRunDoesNotHave) {
    struct Count final : StatePart {
        std::uint32_t value = 0;
        void save_state(model::StateWriter& out) const override { out.u32(value); }
        void load_state(model::StateReader& in) override { value = in.u32(); }
    };
    Count host;
    host.value = 42;
    BenchRun with(kImage);
    with.set_host_state(&host);
    const BoardState state = capture_state(with);
    BenchRun without(kImage);
    EXPECT_THROW(restore_state(without, state), StateError);
    Count other;
    without.set_host_state(&other);
    restore_state(without, state);
    EXPECT_EQ(other.value, 42u);
    BenchRun plain(kImage);
    EXPECT_THROW(restore_state(with, capture_state(plain)), StateError);
    EXPECT_EQ(host.value, 42u);
}

// Where a section's payload lies in a state's bytes: the first section called `name` at or
// after `from` (a section's header is its name, a u32 length and the bytes, then the payload's
// u32 length).
struct Payload {
    std::size_t at = 0;
    std::size_t length = 0;
};

Payload section_in(const std::vector<std::uint8_t>& bytes, std::string_view name,
                   std::size_t from = 0) {
    std::vector<std::uint8_t> header{static_cast<std::uint8_t>(name.size()), 0, 0, 0};
    header.insert(header.end(), name.begin(), name.end());
    const auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                                   header.begin(), header.end());
    if (found == bytes.end()) {
        ADD_FAILURE() << "no section " << name;
        return {};
    }
    const auto at = static_cast<std::size_t>(found - bytes.begin()) + header.size();
    std::size_t length = 0;
    for (unsigned i = 0; i < 4; ++i) {
        length |= std::size_t{bytes[at + i]} << (8 * i);
    }
    return {at + 4, length};
}

// A register block's own fields come after its registers: their count, then each one's
// stored and last written values.
std::size_t fields_of(const std::vector<std::uint8_t>& bytes, const Payload& block) {
    std::size_t count = 0;
    for (unsigned i = 0; i < 4; ++i) {
        count |= std::size_t{bytes[block.at + i]} << (8 * i);
    }
    return block.at + 4 + 8 * count;
}

struct Patch {
    std::size_t at; // from the start of the model's fields (the core: of its section)
    unsigned width; // bytes, little-endian
    std::uint64_t value;
};

struct FieldBound {
    const char* what;
    const char* section; // "core" or a register block of the board
    std::vector<Patch> patches;
    bool taken; // within what the model can reach
};

// Fields of a power-on state (every FIFO and queue empty, time 0), at their offsets there.
const FieldBound kFieldBounds[] = {
    {"the core's flash wait states at the most", "core", {{1, 4, 15}}, true},
    {"the core's flash wait states past the most", "core", {{1, 4, 16}}, false},
    {"the SPI's bit index at the end of a byte done", "SPI0", {{29, 1, 16}}, true},
    {"the SPI's bit index at the end of a byte on the wire",
     "SPI0",
     {{12, 1, 1}, {29, 1, 16}},
     false},
    {"the SPI's bit index past a byte", "SPI0", {{29, 1, 17}}, false},
    {"the SPI's byte started at the board's time", "SPI0", {{12, 1, 1}, {13, 8, 0}}, true},
    {"the SPI's byte started after the board's time", "SPI0", {{12, 1, 1}, {13, 8, 1}}, false},
    {"the SPI's half period at the slowest clock", "SPI0", {{21, 8, 64 * 128}}, true},
    {"the SPI's half period slower than any clock", "SPI0", {{21, 8, 64 * 128 + 1}}, false},
    {"the SPI's half period of none", "SPI0", {{21, 8, 0}}, false},
    {"the UART's line errors, all of them", "UART", {{2, 1, 0x1E}}, true},
    {"the UART's line errors with data ready among them", "UART", {{2, 1, 0x01}}, false},
    {"the UART's line errors with a bit above them", "UART", {{2, 1, 0x20}}, false},
    {"the UART's modem inputs, all of them", "UART", {{3, 1, 0xF0}}, true},
    {"the UART's modem inputs with a delta bit", "UART", {{3, 1, 0x08}}, false},
    {"the UART's modem deltas, all of them", "UART", {{4, 1, 0x0F}}, true},
    {"the UART's modem deltas with an input bit", "UART", {{4, 1, 0x10}}, false},
    {"the watchdog's grid started at the board's time", "WDT", {{2, 8, 0}}, true},
    {"the watchdog's grid started after the board's time", "WDT", {{2, 8, 1}}, false},
};

void PrintTo(const FieldBound& bound, std::ostream* out) {
    *out << bound.what;
}

class FieldBounds : public ::testing::TestWithParam<FieldBound> {};

// A state whose checksum is good may still hold a value no run can reach; the model that
// reads it refuses it in one line naming its section, and the run stays as it was. A value
// at the bound is taken, and the run goes on from it.
TEST_P(FieldBounds, AValuePastWhatTheModelCanReachIsRefusedNamingItsSection) {
    const FieldBound& c = GetParam();
    BenchRun run(kImage);
    const BoardState before = capture_state(run);
    BoardState state = before;
    const bool core = std::string_view(c.section) == "core";
    const Payload board = section_in(state.bytes, "board", section_in(state.bytes, "core").at);
    const std::size_t base =
        core ? section_in(state.bytes, "core").at
             : fields_of(state.bytes, section_in(state.bytes, c.section, board.at));
    for (const Patch& p : c.patches) {
        for (unsigned i = 0; i < p.width; ++i) {
            state.bytes.at(base + p.at + i) = static_cast<std::uint8_t>(p.value >> (8 * i));
        }
    }
    const std::string where =
        core ? "board state/core: " : std::string("board state/board/") + c.section + ": ";
    if (c.taken) {
        EXPECT_NO_THROW(restore_state(run, state));
        run.run(until_time(model::kCoreHz / 1000)); // and it runs on from there
        EXPECT_GE(run.emulator().now(), model::kCoreHz / 1000);
        return;
    }
    try {
        restore_state(run, state);
        ADD_FAILURE() << "an impossible value was taken";
    } catch (const StateError& e) {
        const std::string what = e.what();
        EXPECT_TRUE(what.starts_with(where)) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
    EXPECT_EQ(capture_state(run).bytes, before.bytes);
}

INSTANTIATE_TEST_SUITE_P(Models, FieldBounds, ::testing::ValuesIn(kFieldBounds),
                         [](const ::testing::TestParamInfo<FieldBound>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c != 0; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)) != 0) {
                                     name += *c;
                                 }
                             }
                             return name;
                         });

} // namespace
} // namespace mvx::bench
