// Board timing on the bench, measured on running code: one round of the firmware's Delay1
// loop, and an interrupt's entry, return and tail-chain on a small image of its own
// (images/timing.S). Under instruction timing the same runs count one cycle per instruction
// and none for the exception itself.
#include "BenchRun.h"
#include "ElfFile.h"
#include "Emulator.h"
#include "ThumbCode.h"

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

} // namespace
} // namespace mvx::bench
