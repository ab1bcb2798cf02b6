// The emulated core on a small image of its own (images/core.S): instruction counting,
// exception entry and both ways of returning, faults escalated to HardFault.
#include "Emulator.h"
#include "EventLog.h"

#include <gtest/gtest.h>

#include <array>

namespace mvx::bench {
namespace {

const std::string kCoreImage = std::string(MIRVEX_TEST_IMAGE_DIR) + "/core.elf";

class CoreTest : public ::testing::Test {
  protected:
    CoreTest() : image_(Image::load(kCoreImage)), core_(image_, board_) {}

    std::uint32_t symbol(const char* name) const {
        const auto a = image_.symbol_address(name);
        EXPECT_TRUE(a.has_value()) << name;
        return a.value_or(0);
    }
    std::uint32_t ram_word(const char* name, unsigned index = 0) const {
        const auto bytes = core_.read_memory(symbol(name) + 4 * index, 4);
        EXPECT_TRUE(bytes.has_value()) << name;
        if (!bytes) {
            return 0;
        }
        const auto& b = *bytes;
        return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    // Calls `function` from thread mode and runs until it returns to `idle`.
    RunResult call(const char* function) {
        core_.call(symbol(function), {}, symbol("idle"));
        RunOptions options;
        options.until = 100'000;
        return core_.run(options);
    }

    Image image_;
    model::Board board_;
    Emulator core_;
};

TEST_F(CoreTest, CountsEveryInstructionOfTheBlocksItRunsAndNoMore) {
    const Cycles before = core_.now();
    core_.call(symbol("count_loop"), {}, symbol("idle"));
    RunOptions options;
    options.breakpoint = symbol("idle");
    ASSERT_EQ(core_.run(options).reason, StopReason::Breakpoint);
    EXPECT_EQ(core_.now() - before, 302u); // 16- and 32-bit encodings, the loop 100 times
    EXPECT_EQ(core_.pc(), symbol("idle"));
}

TEST_F(CoreTest, StopsAtTheTimeBoundWithoutRunningPastIt) {
    core_.call(symbol("count_loop"), {}, symbol("idle"));
    RunOptions options;
    options.until = core_.now() + 50;
    options.stop_at_idle = false;
    const RunResult r = core_.run(options);
    EXPECT_EQ(r.reason, StopReason::TimeReached);
    EXPECT_GE(core_.now(), options.until);
    EXPECT_LT(core_.now(), options.until + 4); // at most one loop block beyond
}

TEST_F(CoreTest, InterruptEntryStacksAnAlignedFrameAndBothReturnsRestoreIt) {
    RunOptions to_ready;
    to_ready.breakpoint = symbol("ready");
    ASSERT_EQ(core_.run(to_ready).reason, StopReason::Breakpoint);
    const std::uint32_t thread_sp = core_.reg(UC_ARM_REG_SP);
    ASSERT_EQ(thread_sp % 8, 4u) << "the image leaves SP 4 mod 8 to need the padding";

    board_.enable_irq(5); // returns with bx lr
    board_.enable_irq(6); // returns with pop {r4, pc}
    board_.pend_irq(6);
    board_.pend_irq(5);
    RunOptions to_idle;
    to_idle.until = 100'000;
    const RunResult r = core_.run(to_idle);

    ASSERT_EQ(r.reason, StopReason::Idle);
    EXPECT_EQ(core_.pc(), symbol("idle"));
    EXPECT_EQ(ram_word("flags"), 3u) << "both handlers ran";
    const std::map<int, std::uint64_t> taken{{21, 1}, {22, 1}};
    EXPECT_EQ(core_.exceptions_taken(), taken);
    // The frame: 4 bytes of padding, then eight words; bit 9 of the stacked xPSR says so.
    EXPECT_EQ(ram_word("handler_sp"), thread_sp - 4 - 32);
    EXPECT_NE(ram_word("stacked_xpsr") & (1u << 9), 0u);
    EXPECT_NE(ram_word("stacked_xpsr") & (1u << 24), 0u) << "Thumb bit stacked";
    const std::array<std::uint32_t, 5> restored{0x10, 0x11, 0x12, 0x13, 0x1C};
    for (unsigned i = 0; i < restored.size(); ++i) {
        EXPECT_EQ(ram_word("after", i), restored[i]) << "r0-r3, r12 #" << i;
    }
    EXPECT_EQ(ram_word("thread_sp"), thread_sp) << "the padding is popped as well";
    EXPECT_EQ(core_.active_exception(), 0);
    EXPECT_FALSE(core_.faulted());
}

TEST_F(CoreTest, NoInterruptIsTakenUnlessEnabled) {
    RunOptions to_ready;
    to_ready.breakpoint = symbol("ready");
    ASSERT_EQ(core_.run(to_ready).reason, StopReason::Breakpoint);
    board_.pend_irq(5);
    RunOptions options;
    options.until = core_.now() + 10'000;
    options.stop_at_idle = false;
    EXPECT_EQ(core_.run(options).reason, StopReason::TimeReached);
    EXPECT_TRUE(core_.exceptions_taken().empty());
    EXPECT_EQ(ram_word("flags"), 0u);
}

TEST_F(CoreTest, SupervisorCallEntersItsHandlerAndReturnsAfterTheInstruction) {
    EXPECT_EQ(call("supervisor_call").reason, StopReason::Idle);
    EXPECT_EQ(core_.pc(), symbol("after_svc"));
    EXPECT_EQ(ram_word("flags") & 4u, 4u);
    EXPECT_EQ(core_.exceptions_taken().at(kSvCall), 1u);
}

struct FaultCase {
    const char* function;
    const char* faulting_block; // where the fault is placed and the stacked PC, if known
    const char* what;           // part of the report
};

class CoreFaultTest : public CoreTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CoreFaultTest, EscalatesToTheFirmwaresHardFaultHandlerAndReportsIt) {
    const FaultCase& c = GetParam();
    const RunResult r = call(c.function);
    EXPECT_EQ(r.reason, StopReason::HaltedInHandler);
    EXPECT_EQ(core_.active_exception(), kHardFault);
    EXPECT_EQ(core_.pc(), symbol("hardfault"));
    EXPECT_TRUE(core_.faulted());
    ASSERT_EQ(core_.events().size(), 1u);
    EXPECT_EQ(core_.events()[0].kind, CoreEvent::Kind::Fault);
    EXPECT_NE(core_.events()[0].what.find(c.what), std::string::npos) << core_.events()[0].what;
    if (c.faulting_block != nullptr) {
        EXPECT_EQ(core_.events()[0].pc, symbol(c.faulting_block));
        const std::uint32_t sp = core_.reg(UC_ARM_REG_SP);
        const auto stacked_pc = core_.read_memory(sp + 24, 4);
        ASSERT_TRUE(stacked_pc.has_value());
        EXPECT_EQ((*stacked_pc)[0] | ((*stacked_pc)[1] << 8), symbol(c.faulting_block) & 0xFFFF);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CoreFaultTest,
    ::testing::Values(FaultCase{"unmapped_read", "unmapped_read", "unmapped address 0x30000000"},
                      FaultCase{"flash_write", "flash_write", "read-only address 0x00000080"},
                      FaultCase{"no_register", nullptr, "at 0x4001F000, no register there"},
                      FaultCase{"undefined", "undefined", "undefined instruction"},
                      FaultCase{"thread_exc_return", nullptr, "0xFFFFFFF9 in thread mode"}),
    [](const auto& info) { return std::string(info.param.function); });

TEST_F(CoreTest, AFaultWhileInHardFaultLocksTheCoreUp) {
    ASSERT_EQ(call("unmapped_read").reason, StopReason::HaltedInHandler);
    ASSERT_EQ(core_.active_exception(), kHardFault);
    // The same access again, now from inside the HardFault handler.
    EXPECT_EQ(call("unmapped_read").reason, StopReason::Lockup);
    ASSERT_EQ(core_.events().size(), 2u);
    EXPECT_EQ(core_.events()[1].kind, CoreEvent::Kind::Lockup);
    EXPECT_EQ(core_.exceptions_taken().at(kHardFault), 1u) << "no second entry";
}

TEST_F(CoreTest, AVectorWithoutTheThumbBitFaultsOnEntry) {
    RunOptions to_ready;
    to_ready.breakpoint = symbol("ready");
    ASSERT_EQ(core_.run(to_ready).reason, StopReason::Breakpoint);
    board_.enable_irq(7);
    board_.pend_irq(7);
    RunOptions options;
    options.until = core_.now() + 10'000;
    EXPECT_EQ(core_.run(options).reason, StopReason::HaltedInHandler);
    EXPECT_EQ(core_.active_exception(), kHardFault);
    ASSERT_FALSE(core_.events().empty());
    EXPECT_NE(core_.events()[0].what.find("vector 23"), std::string::npos);
}

TEST(CoreImage, TheWatchdogsTimeOutResetsCoreAndBoardAndTheImageStartsAgain) {
    // The image never touches the watchdog, which runs from reset in its reset mode.
    const Image image = Image::load(kCoreImage);
    model::EventLog recorder;
    model::Board board(&recorder);
    Emulator core(image, board);
    core.call(*image.symbol_address("idle"), {}, *image.symbol_address("idle"));
    RunOptions options;
    options.stop_at_idle = false;
    options.breakpoint = *image.symbol_address("ready");
    options.until = 120 * model::kCoreHz;
    const RunResult r = core.run(options);

    ASSERT_EQ(r.reason, StopReason::Breakpoint) << "the image ran again from its reset entry";
    ASSERT_EQ(recorder.watchdog.size(), 1u);
    EXPECT_EQ(recorder.watchdog[0].action, model::WatchdogAction::Reset);
    ASSERT_EQ(core.events().size(), 1u);
    EXPECT_EQ(core.events()[0].kind, CoreEvent::Kind::WatchdogReset);
    EXPECT_EQ(core.events()[0].at, recorder.watchdog[0].at);
    EXPECT_EQ(core.events()[0].pc, *image.symbol_address("idle"));
    EXPECT_EQ(core.reg(UC_ARM_REG_SP), 0x20002000u - 4) << "SP from the vector table, then sub";
    EXPECT_FALSE(core.faulted());
}

TEST(CoreImage, RamHoldsThePowerOnPatternUntilTheFirmwareWritesIt) {
    const Image image = Image::load(kCoreImage);
    model::Board board;
    const Emulator core(image, board);
    const auto ram = core.read_memory(0x20000000, 16);
    ASSERT_TRUE(ram.has_value());
    for (std::uint8_t b : *ram) {
        EXPECT_EQ(b, Emulator::kRamPowerOnByte);
    }
    EXPECT_EQ(core.pc(), image.reset_vector() & ~1u);
    EXPECT_EQ(core.reg(UC_ARM_REG_SP), 0x20002000u);
}

} // namespace
} // namespace mvx::bench
