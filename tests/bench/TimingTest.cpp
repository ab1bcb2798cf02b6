// Board timing on the bench, measured on running code: one round of the firmware's Delay1
// loop, and an interrupt's entry, return and tail-chain on a small image of its own
// (images/timing.S), and divides by their operands on the same image. Under instruction timing
// the same runs count one cycle per instruction and none for the exception itself.
#include "ElfFile.h"
#include "bench/core/Emulator.h"
#include "bench/core/ThumbCode.h"
#include "bench/run/BenchRun.h"

#include <gtest/gtest.h>

namespace mvx::bench {
namespace {

const std::string kTimingImage = std::string(MIRVEX_TEST_IMAGE_DIR) + "/timing.elf";

constexpr TimingOptions kBoard{.timing = Timing::board, .cycles = {}};
constexpr TimingOptions kInstructions{.timing = Timing::instructions, .cycles = {}};

// The head of Delay1's inner round: where the function's last instruction, a b.n, goes back to.
std::uint32_t delay1_round_head() {
    const elf::ElfFile image = elf::ElfFile::open(MIRVEX_FIRMWARE_IMAGE);
    const auto delay = image.symbol("_Z6Delay1m");
    EXPECT_TRUE(delay);
    if (!delay) {
        return 0;
    }
    const std::uint32_t last = (delay->value & ~1u) + static_cast<std::uint32_t>(delay->size) - 2;
    const auto code = image.bytes_at(last, 2);
    EXPECT_TRUE(code);
    const std::uint16_t b = code ? halfword(*code, 0) : 0;
    EXPECT_EQ(b & 0xF800, 0xE000) << "Delay1 ends in b.n";
    const std::uint32_t offset = static_cast<std::uint32_t>(b & 0x7FF) << 1;
    return last + 4 + ((offset ^ 0x800u) - 0x800u);
}

struct RoundCase {
    const char* name;
    TimingOptions timing;
    Cycles round;
};

class Delay1Round : public ::testing::TestWithParam<RoundCase> {};

// From one pass at the round's head to the next: ldrb.w, cmp, bls taken (refill 2 at the
// 32-bit load at 2 modulo 4), ldrb.w, adds, uxtb, strb.w, b.n taken (refill 2): CycleCost's 14.
TEST_P(Delay1Round, TakesTheCyclesOfItsInstructionsBetweenTwoPasses) {
    BenchRun run(MIRVEX_FIRMWARE_IMAGE);
    Emulator& core = run.emulator();
    core.set_timing(GetParam().timing);
    const auto delay1 = run.image().symbol_address("Delay1");
    ASSERT_TRUE(delay1);
    const std::array<std::uint32_t, 1> count{2};
    core.call(*delay1, count, run.image().reset_vector() & ~1u);
    RunOptions options;
    options.stop_at_idle = false;
    options.breakpoint = delay1_round_head();
    options.until = model::kCoreHz;
    ASSERT_EQ(core.run(options).reason, StopReason::Breakpoint);
    const Cycles first = core.now();
    const std::uint64_t instructions = core.instructions_emulated();
    ASSERT_EQ(core.run(options).reason, StopReason::Breakpoint);
    EXPECT_EQ(core.now() - first, GetParam().round);
    EXPECT_EQ(core.instructions_emulated() - instructions, 8u);
}

INSTANTIATE_TEST_SUITE_P(Timings, Delay1Round,
                         ::testing::Values(RoundCase{"Board", kBoard, 14},
                                           RoundCase{"Instructions", kInstructions, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ExceptionCase {
    const char* name;
    TimingOptions timing;
    Cycles entry;      // pending interrupt to the handler's first instruction
    Cycles back;       // the handler's bx lr and the return, to the interrupted code
    Cycles tail_chain; // the first handler's bx lr and the tail-chain, to the second handler
};

class ExceptionTiming : public ::testing::TestWithParam<ExceptionCase> {
  protected:
    ExceptionTiming() : image_(Image::load(kTimingImage)), core_(image_, board_) {
        core_.set_timing(GetParam().timing);
    }

    std::uint32_t symbol(const char* name) const {
        const auto a = image_.symbol_address(name);
        EXPECT_TRUE(a.has_value()) << name;
        return a.value_or(0);
    }
    // Runs to the next block at `name`; the cycles it took.
    Cycles run_to(const char* name) {
        const Cycles before = core_.now();
        RunOptions options;
        options.stop_at_idle = false;
        options.breakpoint = symbol(name);
        options.until = core_.now() + 1000;
        EXPECT_EQ(core_.run(options).reason, StopReason::Breakpoint) << name;
        EXPECT_EQ(core_.pc(), symbol(name));
        return core_.now() - before;
    }
    void pend(int irq) {
        board_.enable_irq(irq);
        board_.pend_irq(irq);
    }

    Image image_;
    model::Board board_;
    Emulator core_;
};

TEST_P(ExceptionTiming, EntryReturnAndTailChainTakeTheCoresCycles) {
    const ExceptionCase& c = GetParam();
    run_to("ready");
    pend(5);
    EXPECT_EQ(run_to("irq5_handler"), c.entry);
    EXPECT_EQ(run_to("ready"), c.back);
    // Both pending: the second is taken straight from the first's return.
    pend(5);
    pend(6);
    EXPECT_EQ(run_to("irq5_handler"), c.entry);
    EXPECT_EQ(run_to("irq6_handler"), c.tail_chain);
    EXPECT_EQ(run_to("ready"), c.back);
    EXPECT_EQ(core_.exceptions_taken().at(kFirstInterrupt + 5), 2u);
    EXPECT_EQ(core_.exceptions_taken().at(kFirstInterrupt + 6), 1u);
}

INSTANTIATE_TEST_SUITE_P(Timings, ExceptionTiming,
                         ::testing::Values(ExceptionCase{"Board", kBoard, 12, 1 + 10, 1 + 6},
                                           ExceptionCase{"Instructions", kInstructions, 0, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A function of the timing image called with r0 and r1 until it returns to `ready`.
struct DivideCall {
    Image image = Image::load(kTimingImage);
    model::Board board;
    Emulator core;
    explicit DivideCall(const TimingOptions& timing) : core(image, board, timing) {}

    std::uint32_t symbol(const char* name) const { return image.symbol_address(name).value_or(0); }
    void call(const char* function, std::uint32_t dividend, std::uint32_t divisor) {
        const std::array<std::uint32_t, 2> args{dividend, divisor};
        core.call(symbol(function), args, symbol("ready"));
    }
    RunResult run(std::optional<std::uint64_t> position = std::nullopt) {
        RunOptions options;
        options.stop_at_idle = false;
        options.breakpoint = symbol("ready");
        options.until = core.now() + 1000;
        options.stop_at_position = position;
        return core.run(options);
    }
};

struct DivideCase {
    const char* name;
    const char* function;
    std::uint32_t dividend, divisor, quotient;
    Cycles cycles; // the divide's own for these operands
};

class DivideTiming : public ::testing::TestWithParam<DivideCase> {};

// The divide and the bx lr after it (1; its refill is paid by the block it returns to, which
// the breakpoint stops before). The block's first run adds the divide's hook, the second runs
// with it in place.
TEST_P(DivideTiming, TakesTheCyclesItsOperandsGive) {
    const DivideCase& c = GetParam();
    for (const TimingOptions& timing : {kBoard, kInstructions}) {
        DivideCall d(timing);
        for (int round = 0; round < 2; ++round) {
            const Cycles before = d.core.now();
            d.call(c.function, c.dividend, c.divisor);
            ASSERT_EQ(d.run().reason, StopReason::Breakpoint);
            EXPECT_EQ(d.core.reg(UC_ARM_REG_R0), c.quotient);
            EXPECT_EQ(d.core.now() - before, timing.timing == Timing::board ? c.cycles + 1 : 2)
                << to_string(timing.timing) << ", round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operands, DivideTiming,
    ::testing::Values(
        DivideCase{"ZeroByOne", "udiv_r0_r1", 0, 1, 0, 2},
        DivideCase{"SmallByLarge", "udiv_r0_r1", 5, 1000, 0, 2},
        DivideCase{"ThousandByThree", "udiv_r0_r1", 1000, 3, 333, 4}, // 9 quotient bits
        DivideCase{"LargeByOne", "udiv_r0_r1", 0xFFFFFFFFu, 1, 0xFFFFFFFFu, 12},
        DivideCase{"LargeBySmall", "udiv_r0_r1", 0x40000000u, 3, 0x15555555u, 11}, // 30 bits
        DivideCase{"ByZero", "udiv_r0_r1", 100, 0, 0, 2},
        DivideCase{"SignedNegativeByPositive", "sdiv_r0_r1", static_cast<std::uint32_t>(-1000), 3,
                   static_cast<std::uint32_t>(-333), 4},
        DivideCase{"SignedNegativeByNegative", "sdiv_r0_r1", static_cast<std::uint32_t>(-1000),
                   static_cast<std::uint32_t>(-10), 100, 4}, // 10 - 4 + 1 = 7 quotient bits
        DivideCase{"SignedLargeByNegative", "sdiv_r0_r1", 0x40000000u,
                   static_cast<std::uint32_t>(-2), 0xE0000000u, 11},
        DivideCase{"SignedMostNegativeByMinusOne", "sdiv_r0_r1", 0x80000000u, 0xFFFFFFFFu,
                   0x80000000u, 12},
        DivideCase{"SignedByZero", "sdiv_r0_r1", static_cast<std::uint32_t>(-7), 0, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Three divides of 1000 / 3, 1000 / 3 signed and 666 / 3, 4 cycles each, with five one-cycle
// instructions and the bx lr: 18 in place of the worst case's 42. Stopped before any of its
// instructions and resumed, the block ends at the same cycle with the same result.
TEST(DivideTiming, ABlockOfDividesStoppedBeforeAnyInstructionAndResumedEndsAtTheSameCycle) {
    DivideCall straight(kBoard);
    straight.call("divides", 1000, 3);
    ASSERT_EQ(straight.run().reason, StopReason::Breakpoint);
    EXPECT_EQ(straight.core.reg(UC_ARM_REG_R0), 222u);
    EXPECT_EQ(straight.core.now(), 18u);
    EXPECT_EQ(straight.core.position(), 9u);
    for (std::uint64_t stop = 1; stop < 9; ++stop) {
        DivideCall d(kBoard);
        d.call("divides", 1000, 3);
        ASSERT_EQ(d.run(stop).reason, StopReason::PositionReached) << stop;
        EXPECT_LT(d.core.now(), 18u) << stop;
        ASSERT_EQ(d.run().reason, StopReason::Breakpoint) << stop;
        EXPECT_EQ(d.core.reg(UC_ARM_REG_R0), 222u) << stop;
        EXPECT_EQ(d.core.now(), 18u) << "stopped before instruction " << stop;
    }
}

} // namespace
} // namespace mvx::bench

namespace mvx::bench {
namespace {

const std::string kConsoleImage =
    std::string(MIRVEX_FIRMWARE_IMAGE).substr(0, std::string(MIRVEX_FIRMWARE_IMAGE).rfind('/')) +
    "/ZorvanConsole.elf";

struct WaitEnd {
    Cycles at;
    std::uint64_t position;
    std::uint32_t pc;
    bool operator==(const WaitEnd&) const = default;
};

void PrintTo(const WaitEnd& w, std::ostream* out) {
    *out << "cycle " << w.at << ", instruction " << w.position << ", pc 0x" << std::hex << w.pc;
}

// The console image run into its receive wait (the flag set, the core at the loop's start),
// then on to `after` cycles past that point: the wait passed over (idle_until, as a console
// asleep gives it) or run, or passed over with a breakpoint set outside the loop.
WaitEnd wait_ended(Cycles after, bool pass_over, bool breakpoint_elsewhere) {
    const Image image = Image::load(kConsoleImage);
    const auto flag = image.symbol_address("ucWaitForRX");
    EXPECT_TRUE(flag);
    model::Board board;
    Emulator core(image, board);
    const auto waiting = [&](Emulator& e) {
        const auto value = e.read_memory(flag.value_or(0), 1);
        return value && (*value)[0] == 1;
    };
    int boundaries_waiting = 0;
    core.set_slice_hook([&](Emulator& e) {
        boundaries_waiting = waiting(e) ? boundaries_waiting + 1 : 0;
        return Emulator::SliceDecision{.stop = boundaries_waiting == 2};
    });
    RunOptions options;
    options.stop_at_idle = false;
    options.until = 2 * model::kCoreHz;
    EXPECT_EQ(core.run(options).reason, StopReason::Requested);
    if (breakpoint_elsewhere) {
        core.add_breakpoint(image.symbol_address("main").value_or(0));
    }
    const Cycles wake = core.now() + after;
    core.set_slice_hook([&](Emulator& e) {
        EXPECT_TRUE(waiting(e));
        return Emulator::SliceDecision{
            .stop = e.now() >= wake, .run_until = wake, .idle_until = pass_over ? wake : 0};
    });
    EXPECT_EQ(core.run(options).reason, StopReason::Requested);
    return {core.now(), core.position(), core.pc()};
}

// Passed over, the wait ends where running it ends: at the first start of one of its rounds at
// or after the wake, the same cycle and the same count of instructions, wherever in a round the
// wake falls; a breakpoint elsewhere changes nothing.
TEST(ReceiveWait, PassedOverItEndsAtTheCycleAndInstructionWhereRunningItEnds) {
    for (Cycles offset = 0; offset < 6; ++offset) {
        SCOPED_TRACE(offset);
        const Cycles after = model::kCoreHz / 20 + offset;
        const WaitEnd run = wait_ended(after, false, false);
        EXPECT_EQ(wait_ended(after, true, false), run);
        EXPECT_EQ(wait_ended(after, true, true), run);
    }
}

} // namespace
} // namespace mvx::bench
