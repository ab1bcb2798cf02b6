// Watchpoints on a RAM word (images/watch.S, the word at area + 32) against accesses at its
// edges: a word, halfword or byte that overlaps it from below by one byte or from its last
// byte, multiple transfers (STM, STRD, PUSH, LDM, POP) whose later words reach it, the same
// accesses one byte clear of it, and a store after another through the same base register,
// which has since moved to the word. An overlapping access stops the core before its instruction
// with the instruction undone (registers, and the words a multiple stored before the watched
// one); a clear one runs to the return.
#include "bench/core/Emulator.h"

#include <gtest/gtest.h>

#include <vector>

namespace mvx::bench {
namespace {

const std::string kWatchImage = std::string(MIRVEX_TEST_IMAGE_DIR) + "/watch.elf";

struct EdgeCase {
    const char* name;
    const char* function;
    WatchKind kind;
    std::int32_t from; // r0, from the watched word
    bool stops;
};

class WatchEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(WatchEdge, AnOverlappingAccessStopsBeforeItsInstructionAndAClearOneDoesNot) {
    const EdgeCase& c = GetParam();
    const Image image = Image::load(kWatchImage);
    model::Board board;
    Emulator core(image, board);
    const auto symbol = [&](const std::string& name) {
        const auto a = image.symbol_address(name);
        EXPECT_TRUE(a) << name;
        return a.value_or(0);
    };
    const std::uint32_t watched = symbol("area") + 32;
    const std::vector<std::uint8_t> zeros(64, 0);
    ASSERT_TRUE(core.debug_write(symbol("area"), zeros));
    ASSERT_TRUE(core.add_watchpoint(c.kind, watched, 4));
    const std::uint32_t r0 = watched + static_cast<std::uint32_t>(c.from);
    const std::array<std::uint32_t, 1> args{r0};
    core.call(symbol(c.function), args, symbol("ready"));
    const std::uint32_t sp = core.reg(UC_ARM_REG_SP);
    std::optional<DebugStop> stop;
    core.set_slice_hook([&](Emulator& e) {
        stop = e.take_debug_stop();
        return Emulator::SliceDecision{.stop = stop.has_value()};
    });
    RunOptions options;
    options.stop_at_idle = false;
    options.breakpoint = symbol("ready");
    options.until = 1000;
    const RunResult r = core.run(options);
    if (!c.stops) {
        EXPECT_EQ(r.reason, StopReason::Breakpoint) << "ran to the return";
        EXPECT_FALSE(stop);
        return;
    }
    ASSERT_EQ(r.reason, StopReason::Requested);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->kind, DebugStop::Kind::Watchpoint);
    EXPECT_EQ(stop->watch, c.kind);
    EXPECT_EQ(stop->pc, symbol(std::string(c.function) + "_insn"));
    // The first watched byte the access reached (a multiple's word is the watched word).
    const bool on_stack = std::string(c.function).starts_with("p");
    EXPECT_EQ(stop->data_address, on_stack ? watched : std::max(watched, r0));
    EXPECT_EQ(core.pc(), stop->pc);
    EXPECT_EQ(core.reg(UC_ARM_REG_R0), r0) << "no write-back";
    EXPECT_EQ(core.reg(UC_ARM_REG_R1), 0x11u) << "nothing loaded";
    EXPECT_EQ(core.reg(UC_ARM_REG_R4), 0x44u);
    EXPECT_EQ(core.reg(UC_ARM_REG_SP), on_stack ? r0 : sp);
    EXPECT_EQ(core.read_memory(symbol("area"), 64), zeros) << "every store undone";
}

INSTANTIATE_TEST_SUITE_P(
    Edges, WatchEdge,
    ::testing::Values(
        EdgeCase{"WordFromThreeBelow", "str_word", WatchKind::Write, -3, true},
        EdgeCase{"WordFromFourBelow", "str_word", WatchKind::Write, -4, false},
        EdgeCase{"WordFromTheLastByte", "str_word", WatchKind::Write, 3, true},
        EdgeCase{"WordFromAbove", "str_word", WatchKind::Write, 4, false},
        EdgeCase{"HalfwordFromOneBelow", "strh_half", WatchKind::Write, -1, true},
        EdgeCase{"HalfwordFromTwoBelow", "strh_half", WatchKind::Write, -2, false},
        EdgeCase{"ByteOnTheLast", "strb_byte", WatchKind::Write, 3, true},
        EdgeCase{"StmFourthWord", "stm_words", WatchKind::Write, -12, true},
        EdgeCase{"StmEndingBelow", "stm_words", WatchKind::Write, -16, false},
        EdgeCase{"StrdSecondWord", "strd_words", WatchKind::Write, -4, true},
        EdgeCase{"PushLastWord", "push_words", WatchKind::Write, 4, true}, // sp - 16 .. sp - 1
        EdgeCase{"PushAboveIt", "push_words", WatchKind::Write, 20, false},
        EdgeCase{"ReadWordFromThreeBelow", "ldr_word", WatchKind::Read, -3, true},
        EdgeCase{"ReadHalfwordFromOneBelow", "ldrh_half", WatchKind::Access, -1, true},
        EdgeCase{"ReadHalfwordFromTwoBelow", "ldrh_half", WatchKind::Access, -2, false},
        EdgeCase{"LdmFourthWord", "ldm_words", WatchKind::Read, -12, true},
        EdgeCase{"PopThirdWord", "pop_words", WatchKind::Access, -8, true},
        EdgeCase{"TheStoreWhoseBaseMovedToTheWord", "moved_base", WatchKind::Write, 0, true},
        EdgeCase{"WriteWatchIgnoresALoad", "ldr_word", WatchKind::Write, 0, false},
        EdgeCase{"ReadWatchIgnoresAStore", "str_word", WatchKind::Read, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mvx::bench
