// The emulated core on a small image of its own (images/core.S): instruction counting,
// exception entry and both ways of returning, faults escalated to HardFault.
#include "EventLog.h"
#include "bench/core/Emulator.h"
#include "bench/core/ExceptionFrame.h"
#include "bench/report/Report.h"
#include "bench/run/BenchRun.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <vector>

namespace mvx::bench {
namespace {

// Runs small firmware images on an Emulator wired to a bare model::Board and checks the registers,
// RAM words and event list they leave behind. A test points the core at a labelled routine with
// call(), lets run() go on until a breakpoint, a time bound, idle or a halt, and then compares.
// CoreTest starts at the reset entry of core.elf, while RulesTest first lets rules.elf come to
// idle. Time, events and exception counts add up over the runs within one test, so a second run
// continues from the first. The decoding tests at the end need neither image nor core.
const std::string kCoreImage = std::string(MIRVEX_TEST_IMAGE_DIR) + "/core.elf";

class CoreTest : public ::testing::Test {
  protected:
    CoreTest() : image_(Image::load(kCoreImage)), core_(image_, board_) {}

    // A missing label fails the test but does not end it: ASSERT cannot be used in a function that
    // returns a value, so the caller goes on with address 0.
    std::uint32_t symbol(const char* name) const {
        const auto a = image_.symbol_address(name);
        EXPECT_TRUE(a.has_value()) << name;
        return a.value_or(0);
    }
    // `index` counts words, not bytes: index 4 of `after` is read 16 bytes past the label. An
    // unreadable address is recorded as a failure and gives 0.
    std::uint32_t ram_word(const char* name, unsigned index = 0) const {
        const auto bytes = core_.read_memory(symbol(name) + 4 * index, 4);
        EXPECT_TRUE(bytes.has_value()) << name;
        if (!bytes) {
            return 0;
        }
        const auto& b = *bytes;
        // The bytes lie in little-endian order. The top one is widened to unsigned before the
        // shift, because a std::uint8_t is promoted to int and a value of 0x80 or more would be
        // shifted into the sign bit.
        return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    // Calls `function` from thread mode and runs until it returns to `idle`.
    RunResult call(const char* function) {
        core_.call(symbol(function), {}, symbol("idle"));
        RunOptions options;
        // `until` is a point on the clock of core_.now(), not a duration, so this bound includes
        // the time that earlier runs in the same test have used.
        options.until = 100'000;
        return core_.run(options);
    }

    // The order of these members matters: core_ is built from image_ and board_, so both must be
    // constructed before it and outlive it.
    Image image_;
    model::Board board_;
    Emulator core_;
};

TEST_F(CoreTest, CountsEveryInstructionOfTheBlocksItRunsAndNoMore) {
    // With instruction timing each instruction costs one cycle, so the clock difference and the
    // instruction counter must come to the same 302.
    core_.set_timing({.timing = Timing::instructions, .cycles = {}});
    const Cycles before = core_.now();
    core_.call(symbol("count_loop"), {}, symbol("idle"));
    RunOptions options;
    // The breakpoint on the return address gives the run an exact end, at which both counters are
    // read.
    options.breakpoint = symbol("idle");
    ASSERT_EQ(core_.run(options).reason, StopReason::Breakpoint);
    EXPECT_EQ(core_.now() - before, 302u); // 16- and 32-bit encodings, the loop 100 times
    EXPECT_EQ(core_.instructions_emulated(), 302u);
    EXPECT_EQ(core_.pc(), symbol("idle"));
}

TEST_F(CoreTest, StopsAtTheTimeBoundWithoutRunningPastIt) {
    core_.call(symbol("count_loop"), {}, symbol("idle"));
    RunOptions options;
    options.until = core_.now() + 50;
    // With idle stops off, the time bound is what has to end this run, in the middle of the loop.
    options.stop_at_idle = false;
    const RunResult r = core_.run(options);
    EXPECT_EQ(r.reason, StopReason::TimeReached);
    // The bound is tested between blocks, not inside one, so the clock may overshoot: with a bound
    // of 50 cycles, a stop after 50 to 53 is accepted.
    EXPECT_GE(core_.now(), options.until);
    EXPECT_LT(core_.now(), options.until + 4); // at most one loop block beyond
}

TEST_F(CoreTest, InterruptEntryStacksAnAlignedFrameAndBothReturnsRestoreIt) {
    RunOptions to_ready;
    to_ready.breakpoint = symbol("ready");
    ASSERT_EQ(core_.run(to_ready).reason, StopReason::Breakpoint);
    // Taken before the interrupts, as the reference for the frame. The image starts with SP
    // 0x20002000 and subtracts 4, which gives 0x20001FFC; 4 bytes of padding and 32 of frame then
    // put the handler's SP at 0x20001FD8, a multiple of 8.
    const std::uint32_t thread_sp = core_.reg(UC_ARM_REG_SP);
    ASSERT_EQ(thread_sp % 8, 4u) << "the image leaves SP 4 mod 8 to need the padding";

    board_.enable_irq(5); // returns with bx lr
    board_.enable_irq(6); // returns with pop {r4, pc}
    // Both interrupts are pending before the core runs again, so this one run has to go through
    // both handlers and both ways of returning before it reaches idle.
    board_.pend_irq(6);
    board_.pend_irq(5);
    RunOptions to_idle;
    to_idle.until = 100'000;
    const RunResult r = core_.run(to_idle);

    ASSERT_EQ(r.reason, StopReason::Idle);
    EXPECT_EQ(core_.pc(), symbol("idle"));
    EXPECT_EQ(ram_word("flags"), 3u) << "both handlers ran";
    // External interrupts are numbered from exception 16 on, so IRQ 5 is exception 21 and IRQ 6 is
    // 22. Comparing the whole map also shows that no other exception was taken.
    const std::map<int, std::uint64_t> taken{{21, 1}, {22, 1}};
    EXPECT_EQ(core_.exceptions_taken(), taken);
    // The frame: 4 bytes of padding, then eight words; bit 9 of the stacked xPSR says so.
    EXPECT_EQ(ram_word("handler_sp"), thread_sp - 4 - 32);
    EXPECT_NE(ram_word("stacked_xpsr") & (1u << 9), 0u);
    EXPECT_NE(ram_word("stacked_xpsr") & (1u << 24), 0u) << "Thumb bit stacked";
    // The image stores these registers into `after` once it is back in thread mode. They are the
    // general registers that the exception frame carries, so a wrong unstacking in either return
    // would show up here.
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
    // Idle must not end this run: the full 10,000 cycles have to pass with the interrupt pending,
    // or its absence would prove little.
    options.stop_at_idle = false;
    EXPECT_EQ(core_.run(options).reason, StopReason::TimeReached);
    EXPECT_TRUE(core_.exceptions_taken().empty());
    EXPECT_EQ(ram_word("flags"), 0u);
}

// For an svc the stacked PC is that of the following instruction, so a right return carries on at
// `after_svc`, where this run also comes to idle. A return to the svc itself would enter the
// handler again.
TEST_F(CoreTest, SupervisorCallEntersItsHandlerAndReturnsAfterTheInstruction) {
    EXPECT_EQ(call("supervisor_call").reason, StopReason::Idle);
    EXPECT_EQ(core_.pc(), symbol("after_svc"));
    EXPECT_EQ(ram_word("flags") & 4u, 4u);
    // at() throws when the map has no entry for the exception, so a supervisor call that was never
    // taken fails the test here too.
    EXPECT_EQ(core_.exceptions_taken().at(kSvCall), 1u);
}

struct FaultCase {
    // Serves as the label to call and also as the test's name, so it must be unique in the list
    // and hold only letters, digits and underscores.
    const char* function;
    const char* faulting_block; // where the fault is placed and the stacked PC, if known
    const char* what;           // part of the report
};

class CoreFaultTest : public CoreTest, public ::testing::WithParamInterface<FaultCase> {};

// None of these faults has an enabled handler of its own, so HardFault takes them. The run has to
// end inside the firmware's `hardfault` routine with one event, whose text must contain the case's
// `what`.
TEST_P(CoreFaultTest, EscalatesToTheFirmwaresHardFaultHandlerAndReportsIt) {
    const FaultCase& c = GetParam();
    const RunResult r = call(c.function);
    EXPECT_EQ(r.reason, StopReason::HaltedInHandler);
    EXPECT_EQ(core_.active_exception(), kHardFault);
    EXPECT_EQ(core_.pc(), symbol("hardfault"));
    EXPECT_TRUE(core_.faulted());
    ASSERT_EQ(core_.events().count(), 1u);
    EXPECT_EQ(core_.events().listed()[0].kind, CoreEvent::Kind::Fault);
    EXPECT_NE(core_.events().listed()[0].what.find(c.what), std::string::npos)
        << core_.events().listed()[0].what;
    if (c.faulting_block != nullptr) {
        EXPECT_EQ(core_.events().listed()[0].pc, symbol(c.faulting_block));
        const std::uint32_t sp = core_.reg(UC_ARM_REG_SP);
        // The frame holds r0-r3, r12, lr, pc and xPSR in this order, so the PC is word 6, at SP +
        // 24. SP still points to the frame because the handler has halted without pushing
        // anything.
        const auto stacked_pc = core_.read_memory(sp + 24, 4);
        ASSERT_TRUE(stacked_pc.has_value());
        // Only the two low bytes of the stacked PC are put together, so the label's address is cut
        // to 16 bits to match.
        EXPECT_EQ((*stacked_pc)[0] | ((*stacked_pc)[1] << 8), symbol(c.faulting_block) & 0xFFFF);
    }
}

// The two cases with a null block, no_register and thread_exc_return, are checked by their report
// text alone; the comparison of the reported and the stacked PC is left out for them.
INSTANTIATE_TEST_SUITE_P(
    Faults, CoreFaultTest,
    ::testing::Values(FaultCase{"unmapped_read", "unmapped_read", "unmapped address 0x30000000"},
                      FaultCase{"flash_write", "flash_write", "read-only address 0x00000080"},
                      FaultCase{"no_register", nullptr, "at 0x4001F000, no register there"},
                      FaultCase{"undefined", "undefined", "undefined instruction"},
                      FaultCase{"thread_exc_return", nullptr, "0xFFFFFFF9 in thread mode"}),
    [](const auto& info) { return std::string(info.param.function); });

// HardFault runs at priority -1, and a fault raised there has no handler that could preempt it, so
// the core locks up. The second call() moves the PC but does not end the active exception, which
// is why the count for HardFault stays at 1.
TEST_F(CoreTest, AFaultWhileInHardFaultLocksTheCoreUp) {
    ASSERT_EQ(call("unmapped_read").reason, StopReason::HaltedInHandler);
    ASSERT_EQ(core_.active_exception(), kHardFault);
    // The same access again, now from inside the HardFault handler.
    EXPECT_EQ(call("unmapped_read").reason, StopReason::Lockup);
    ASSERT_EQ(core_.events().count(), 2u);
    EXPECT_EQ(core_.events().listed()[1].kind, CoreEvent::Kind::Lockup);
    EXPECT_EQ(core_.exceptions_taken().at(kHardFault), 1u) << "no second entry";
}

TEST_F(CoreTest, AVectorWithoutTheThumbBitFaultsOnEntry) {
    RunOptions to_ready;
    to_ready.breakpoint = symbol("ready");
    ASSERT_EQ(core_.run(to_ready).reason, StopReason::Breakpoint);
    // The vector of IRQ 7 holds an address with bit 0 clear. Entering through it would leave Thumb
    // state, which the M3 does not allow, so the fault arises before any instruction of that
    // handler runs.
    board_.enable_irq(7);
    board_.pend_irq(7);
    RunOptions options;
    options.until = core_.now() + 10'000;
    EXPECT_EQ(core_.run(options).reason, StopReason::HaltedInHandler);
    EXPECT_EQ(core_.active_exception(), kHardFault);
    ASSERT_FALSE(core_.events().empty());
    // The report gives the exception number, not the IRQ number: 16 + 7 = 23.
    EXPECT_NE(core_.events().listed()[0].what.find("vector 23"), std::string::npos);
}

// A firmware the watchdog resets every 7822 cycles (images/resets.S), run for 409 resets: the
// first 256 are kept in full and the latest few, the rest counted; a core state keeps them all
// as they were, count and kinds.
TEST(CoreImage, EventsKeepTheFirst256AndTheLatestAndCountAllOfALongRun) {
    const Image image = Image::load(std::string(MIRVEX_TEST_IMAGE_DIR) + "/resets.elf");
    model::Board board;
    Emulator core(image, board);
    RunOptions options;
    options.stop_at_idle = false;
    // 200 ms has to end between two resets for the exact count to hold: the 409th comes at 409 *
    // 7822 = 3,199,198 cycles and the 410th would come at 3,207,020.
    options.until = 200 * model::kCoreHz / 1000;
    ASSERT_EQ(core.run(options).reason, StopReason::TimeReached);

    const CoreEvents& events = core.events();
    EXPECT_EQ(events.count(), 409u);
    EXPECT_EQ(events.count(CoreEvent::Kind::WatchdogReset), 409u);
    EXPECT_EQ(events.count(CoreEvent::Kind::Fault), 0u);
    ASSERT_EQ(events.listed().size(), CoreEvents::kListed);
    EXPECT_EQ(events.unlisted(), 409u - 256u);
    // Events are indexed from 0 and resets counted from 1, so index 255 is the 256th reset, at 256
    // * 7822 = 2,002,432 cycles.
    EXPECT_EQ(events.listed()[255].at, 256 * 7822u);
    ASSERT_NE(events.last(), nullptr);
    EXPECT_EQ(events.last()->at, 409 * 7822u);
    EXPECT_EQ(events.at(300), nullptr) << "neither among the first nor the latest";
    // The oldest event still kept among the latest has index 409 - kRecent. One more gives its
    // number as a reset, hence the factor 410 - kRecent in its time. Were index 300 kept as well,
    // the check before this one would fail.
    ASSERT_NE(events.at(408 - CoreEvents::kRecent + 1), nullptr);
    EXPECT_EQ(events.at(408 - CoreEvents::kRecent + 1)->at,
              (409 - CoreEvents::kRecent + 1) * 7822u);
    EXPECT_EQ(events.at(409), nullptr);
    ASSERT_TRUE(events.latest(CoreEvent::Kind::WatchdogReset));
    EXPECT_EQ(events.latest(CoreEvent::Kind::WatchdogReset)->index, 408u);
    EXPECT_FALSE(events.latest(CoreEvent::Kind::Lockup));

    // The state is loaded into a second core with the same image and a board of its own. Saving
    // that core again and comparing the bytes covers everything the state holds, not just the
    // event fields looked at in between.
    model::StateWriter saved;
    core.save_state(saved);
    model::Board other_board;
    Emulator other(image, other_board);
    model::StateReader in(saved.data());
    other.load_state(in);
    EXPECT_EQ(other.events().count(), 409u);
    EXPECT_EQ(other.events().listed().size(), 256u);
    ASSERT_NE(other.events().last(), nullptr);
    EXPECT_EQ(other.events().last()->at, 409 * 7822u);
    model::StateWriter again;
    other.save_state(again);
    EXPECT_EQ(again.data(), saved.data());
}

TEST(CoreImage, TheWatchdogsTimeOutResetsCoreAndBoardAndTheImageStartsAgain) {
    // The image never touches the watchdog, which runs from reset in its reset mode.
    const Image image = Image::load(kCoreImage);
    model::EventLog recorder;
    model::Board board(&recorder);
    Emulator core(image, board);
    // Parks the core in `idle`, away from the start-up code. `ready` can then be reached by going
    // through the reset entry again, so the breakpoint there shows that the reset restarted the
    // image.
    core.call(*image.symbol_address("idle"), {}, *image.symbol_address("idle"));
    RunOptions options;
    // The core sits in the idle loop until the watchdog fires; with idle stops on, the run would
    // end long before that.
    options.stop_at_idle = false;
    options.breakpoint = *image.symbol_address("ready");
    options.until = 120 * model::kCoreHz;
    const RunResult r = core.run(options);

    ASSERT_EQ(r.reason, StopReason::Breakpoint) << "the image ran again from its reset entry";
    ASSERT_EQ(recorder.watchdog.size(), 1u);
    EXPECT_EQ(recorder.watchdog[0].action, model::WatchdogAction::Reset);
    ASSERT_EQ(core.events().count(), 1u);
    EXPECT_EQ(core.events().listed()[0].kind, CoreEvent::Kind::WatchdogReset);
    EXPECT_EQ(core.events().listed()[0].at, recorder.watchdog[0].at);
    // The event keeps the PC from just before the reset. The core's own PC has moved on to `ready`
    // by now, so the two must not be confused.
    EXPECT_EQ(core.events().listed()[0].pc, *image.symbol_address("idle"));
    EXPECT_EQ(core.reg(UC_ARM_REG_SP), 0x20002000u - 4) << "SP from the vector table, then sub";
    EXPECT_FALSE(core.faulted());
}

TEST(CoreImage, RamHoldsThePowerOnPatternUntilTheFirmwareWritesIt) {
    const Image image = Image::load(kCoreImage);
    model::Board board;
    // The core is const and never run, so what is read below is the state that construction alone
    // sets up.
    const Emulator core(image, board);
    const auto ram = core.read_memory(0x20000000, 16);
    ASSERT_TRUE(ram.has_value());
    for (std::uint8_t b : *ram) {
        EXPECT_EQ(b, Emulator::kRamPowerOnByte);
    }
    // The reset vector has bit 0 set to select Thumb state. That bit is not part of the address,
    // so the PC is compared without it.
    EXPECT_EQ(core.pc(), image.reset_vector() & ~1u);
    EXPECT_EQ(core.reg(UC_ARM_REG_SP), 0x20002000u);
}

} // namespace
} // namespace mvx::bench

namespace mvx::bench {
namespace {

// The core rules on images/rules.S: interrupt masks, wfi, stacking outside RAM, accesses that
// must be aligned, bkpt.
class RulesTest : public ::testing::Test {
  protected:
    RulesTest()
        : image_(Image::load(std::string(MIRVEX_TEST_IMAGE_DIR) + "/rules.elf")),
          core_(image_, board_) {
        // The image's start-up code runs first, so that each test finds it at idle. The clock is
        // therefore past 0 when a test begins, and tests that check exact times read core_.now()
        // before they call anything. EXPECT is used since ASSERT cannot be used in a constructor.
        RunOptions to_idle;
        to_idle.until = 1000;
        EXPECT_EQ(core_.run(to_idle).reason, StopReason::Idle);
    }

    // Bit 0 of a Thumb function's symbol marks the instruction set. It is cleared here because
    // pc(), reported PCs and stacked PCs are even, so labels can be compared with them directly.
    // Data labels at even addresses are unchanged.
    std::uint32_t symbol(const std::string& name) const {
        const auto a = image_.symbol_address(name);
        EXPECT_TRUE(a.has_value()) << name;
        return a.value_or(0) & ~1u;
    }
    std::uint32_t word_at(std::uint32_t address) const {
        const auto b = core_.read_memory(address, 4);
        EXPECT_TRUE(b.has_value()) << address;
        return b ? (*b)[0] | ((*b)[1] << 8) | ((*b)[2] << 16) |
                       (static_cast<std::uint32_t>((*b)[3]) << 24)
                 : 0;
    }
    std::uint32_t ram_word(const char* name) const { return word_at(symbol(name)); }
    // Here `until` is a length, added to the current time, unlike the fixed bound in CoreTest's
    // call(). The arguments are passed in registers from r0 on, as the alignment test relies on
    // when it looks at r0 afterwards.
    RunResult call(const std::string& function, std::span<const std::uint32_t> args,
                   Cycles until = 100'000) {
        core_.call(symbol(function), args, symbol("idle"));
        RunOptions options;
        options.until = core_.now() + until;
        return core_.run(options);
    }
    void pend_irq5() {
        board_.enable_irq(5);
        board_.pend_irq(5);
    }

    Image image_;
    model::Board board_;
    Emulator core_;
};

struct MaskCase {
    const char* name;
    // Passed in this order as the arguments of `masked_window`, which sets the three mask
    // registers from them before it reaches `masks_set`.
    std::uint32_t primask, faultmask, basepri;
    bool taken_while_set; // BASEPRI cannot mask an interrupt at the reset priority 0
};

class MaskTest : public RulesTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(MaskTest, APendingInterruptWaitsForTheMasksAndIsTakenRightAfterTheCpsie) {
    const MaskCase& c = GetParam();
    const std::array<std::uint32_t, 3> args{c.primask, c.faultmask, c.basepri};
    core_.call(symbol("masked_window"), args, symbol("idle"));
    RunOptions options;
    // The interrupt is made pending only once the masks are in place; raised earlier it could be
    // taken before the window opens, and every case would look unmasked.
    options.breakpoint = symbol("masks_set");
    ASSERT_EQ(core_.run(options).reason, StopReason::Breakpoint);
    pend_irq5();
    options.breakpoint.reset();
    options.until = 100'000;
    ASSERT_EQ(core_.run(options).reason, StopReason::Idle);
    EXPECT_EQ(ram_word("window"), c.taken_while_set ? 1u : 0u);
    EXPECT_EQ(ram_word("taken"), 1u) << "taken once, masked or not";
    if (!c.taken_while_set) {
        // The handler records the PC it interrupted. It must be the very next instruction after
        // the unmasking: a core that looked at pending interrupts only at the end of a longer
        // block would report a later one.
        EXPECT_EQ(ram_word("irq_pc"), symbol("after_unmask"));
    }
    EXPECT_FALSE(core_.faulted());
}

// PRIMASK raises the execution priority to 0 and FAULTMASK to -1, so either holds back an
// interrupt of priority 0. BASEPRI 0x20 holds back only priorities whose number is 0x20 or higher,
// so IRQ 5 goes through, as it does with no mask set.
INSTANTIATE_TEST_SUITE_P(Masks, MaskTest,
                         ::testing::Values(MaskCase{"none", 0, 0, 0, true},
                                           MaskCase{"primask", 1, 0, 0, false},
                                           MaskCase{"faultmask", 0, 1, 0, false},
                                           MaskCase{"basepri", 0, 0, 0x20, true},
                                           MaskCase{"all", 1, 1, 0x20, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RulesTest, WfiSleepsUntilTheNextEventAndCountsTheTimeAsleep) {
    core_.call(symbol("sleep"), {}, symbol("idle"));
    RunOptions options;
    options.until = core_.now() + model::kCoreHz / 10; // 100 ms
    // A core asleep with nothing to wake it counts as idle, so idle stops must be off for the
    // sleep to last until the bound.
    options.stop_at_idle = false;
    const Cycles start = core_.now();
    ASSERT_EQ(core_.run(options).reason, StopReason::TimeReached);
    EXPECT_TRUE(core_.asleep());
    EXPECT_LT(core_.instructions_emulated(), 100u) << "the loop is not run pass after pass";
    // Sleep has to cover the whole run but for 10 cycles, which leave room for the few
    // instructions that lead to the wfi.
    EXPECT_GE(core_.cycles_asleep(), core_.now() - start - 10);
    EXPECT_EQ(core_.instructions_skipped(), 0u);
}

TEST_F(RulesTest, WfiInThreadModeWithNothingToWakeItIsIdle) {
    core_.call(symbol("sleep"), {}, symbol("idle"));
    RunOptions options;
    options.until = core_.now() + model::kCoreHz;
    const RunResult r = core_.run(options);
    EXPECT_EQ(r.reason, StopReason::Idle);
    // The bound is a full second away, yet the stop comes within the first 100 cycles: idle is
    // recognised when the core falls asleep, not by letting the time run out.
    EXPECT_LT(r.at, 100u);
    EXPECT_TRUE(core_.asleep());
}

TEST_F(RulesTest, AMaskedInterruptWakesWfiAndIsTakenOnlyAfterTheCpsie) {
    // Start of the call on the core's clock, needed for the exact sleeping time at the end.
    const Cycles idle_at = core_.now();
    board_.enable_irq(5);
    const std::array<std::uint32_t, 1> value{0x5A};
    core_.call(symbol("wake_once"), value, symbol("idle"));
    RunOptions options;
    options.until = 50'000;
    options.stop_at_idle = false;
    ASSERT_EQ(core_.run(options).reason, StopReason::TimeReached);
    ASSERT_TRUE(core_.asleep());
    EXPECT_NE(ram_word("woke"), 0x5Au);

    // PRIMASK keeps the interrupt from being taken but not from waking the core. Execution
    // therefore goes on past the wfi, stores the value in `woke`, and enters the handler only when
    // cpsie lifts the mask.
    board_.pend_irq(5);
    options.until = 100'000;
    options.stop_at_idle = true;
    EXPECT_EQ(core_.run(options).reason, StopReason::Idle);
    EXPECT_EQ(ram_word("woke"), 0x5Au) << "woken, and on after the wfi";
    EXPECT_EQ(ram_word("taken"), 1u);
    EXPECT_EQ(ram_word("irq_pc"), symbol("after_cpsie")) << "not taken before the cpsie";
    // Sleep lasts from two cycles after the call to the interrupt at 50,000. If the call began at
    // cycle 10, the core would sleep from 12 on, for 49,988 cycles.
    EXPECT_EQ(core_.cycles_asleep(), 50'000u - idle_at - 2) << "cpsid and wfi ran";
}

// A frame that must be stacked outside RAM (flash above all) and faults that the exception
// they concern cannot take: each ends in HardFault, flash keeps its content, and a failed push
// is reported as one.
struct EscalationCase {
    const char* name;
    const char* function;
    // For `stack_at`, r0 is the stack pointer to use and r1 picks what happens on that stack: 0
    // waits for the interrupt, 1 runs an undefined instruction, 2 makes a supervisor call.
    std::uint32_t r0, r1;
    bool wait_for_irq; // pend IRQ 5 once the core waits at wait_irq
    const char* at;    // where the first fault is placed
    const char* what;  // part of the first fault's report
    // Null when one event is expected; otherwise exactly two must be listed, in this order.
    const char* then;  // part of a second one: the failed push of HardFault's own frame
};

class EscalationTest : public RulesTest, public ::testing::WithParamInterface<EscalationCase> {};

TEST_P(EscalationTest, EndsInHardFaultAndNeverWritesFlash) {
    const EscalationCase& c = GetParam();
    // With SP at 0x1000 the 32-byte frame would fall on 0x0FE0 to 0x0FFF, inside the 256 bytes
    // compared before and after.
    const auto flash_before = core_.read_memory(0x0F00, 0x100);
    core_.call(symbol(c.function), std::array<std::uint32_t, 2>{c.r0, c.r1}, symbol("idle"));
    RunOptions options;
    options.until = 100'000;
    // The interrupt may come only after the routine has moved SP; pended sooner, its frame would
    // go onto the good stack and nothing would fail.
    if (c.wait_for_irq) {
        options.breakpoint = symbol("wait_irq");
        ASSERT_EQ(core_.run(options).reason, StopReason::Breakpoint);
        options.breakpoint.reset();
        pend_irq5();
    }
    const RunResult r = core_.run(options);
    EXPECT_EQ(r.reason, StopReason::HaltedInHandler);
    EXPECT_EQ(core_.active_exception(), kHardFault);
    EXPECT_EQ(core_.pc(), symbol("hardfault"));
    ASSERT_EQ(core_.events().count(), c.then != nullptr ? 2u : 1u);
    const CoreEvent& e = core_.events().listed().front();
    EXPECT_EQ(e.kind, CoreEvent::Kind::Fault);
    EXPECT_NE(e.what.find(c.what), std::string::npos) << e.what;
    EXPECT_EQ(e.pc, symbol(c.at));
    if (c.then != nullptr) {
        EXPECT_EQ(core_.events().listed()[1].kind, CoreEvent::Kind::Fault);
        EXPECT_NE(core_.events().listed()[1].what.find(c.then), std::string::npos)
            << core_.events().listed()[1].what;
    }
    // A failed push is an event but not another entry: even in the case with two faults, HardFault
    // is taken once.
    EXPECT_EQ(core_.exceptions_taken().at(kHardFault), 1u);
    EXPECT_EQ(core_.read_memory(0x0F00, 0x100), flash_before);
    EXPECT_EQ(ram_word("taken"), 0u) << "IRQ 5's handler never ran";
    if (c.wait_for_irq) {
        EXPECT_EQ(board_.highest_pending_irq(), 5) << "the interrupt stays pending";
    }
}

// The frame starts 32 bytes below SP. From 0x20000010 that is 0x1FFFFFF0, so the first four words
// miss RAM and the last four land at 0x20000000 to 0x2000000C, hence "4 of 8". In the last case
// PRIMASK raises the priority to 0, where an svc of priority 0 cannot preempt and escalates
// instead.
INSTANTIATE_TEST_SUITE_P(
    Escalation, EscalationTest,
    ::testing::Values(
        EscalationCase{"irq_sp_in_flash", "stack_at", 0x1000, 0, true, "wait_irq",
                       "failed stack push: exception 21's frame at 0x00000FE0 lies outside RAM (0 "
                       "of 8 words pushed); HardFault runs on a corrupt frame",
                       nullptr},
        EscalationCase{"irq_sp_unmapped", "stack_at", 0x30000000, 0, true, "wait_irq",
                       "frame at 0x2FFFFFE0 lies outside RAM", nullptr},
        EscalationCase{"irq_frame_across_ram_start", "stack_at", 0x20000010, 0, true, "wait_irq",
                       "frame at 0x1FFFFFF0 lies outside RAM (4 of 8 words pushed)", nullptr},
        EscalationCase{"svc_sp_in_flash", "stack_at", 0x1000, 2, false, "after_svc",
                       "failed stack push: exception 11's frame", nullptr},
        EscalationCase{"fault_sp_in_flash", "stack_at", 0x1000, 1, false, "udf_at",
                       "usage fault: undefined instruction",
                       "failed stack push: exception 3's frame at 0x00000FE0 lies outside RAM (0 "
                       "of 8 words pushed); HardFault runs on a corrupt frame"},
        EscalationCase{"svc_with_primask", "svc_masked", 0, 0, false, "svc_masked_at",
                       "svc at execution priority 0", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// After HardFault was entered on a failed push, the core still locks up where the M3 does: on
// a fault while HardFault executes, and on a bus fault unstacking HardFault's frame when it
// returns (SP 0x30000000: the frame lies in unmapped memory).
struct LockupCase {
    const char* name;
    std::uint32_t sp;
    bool returns; // HardFault returns (else it faults again: an undefined instruction)
    const char* what;
};

class LockupTest : public RulesTest, public ::testing::WithParamInterface<LockupCase> {};

// The first call leads to two events, the undefined instruction and the failed push of HardFault's
// frame, and leaves the core halted in HardFault. Whatever goes wrong next must be a lockup, the
// third event.
TEST_P(LockupTest, AFaultInHardFaultAfterAFailedPushLocksUp) {
    const LockupCase& c = GetParam();
    ASSERT_EQ(call("stack_at", std::array<std::uint32_t, 2>{c.sp, 1}).reason,
              StopReason::HaltedInHandler);
    ASSERT_EQ(core_.active_exception(), kHardFault);
    if (c.returns) {
        // The handler is a lone bx lr, and the return address given here is an EXC_RETURN value,
        // so running it performs HardFault's exception return. The failed push had left SP at
        // 0x30000000 - 32 = 0x2FFFFFE0, and unstacking reads from there. An SP in flash would not
        // serve, since flash can be read.
        core_.call(symbol("svc_handler"), {}, kExcReturnThreadMsp); // bx lr
    } else {
        core_.call(symbol("udf_at"), {}, symbol("idle"));
    }
    RunOptions options;
    options.until = core_.now() + 100'000;
    EXPECT_EQ(core_.run(options).reason, StopReason::Lockup);
    ASSERT_EQ(core_.events().count(), 3u) << "the fault, the failed push, the lockup";
    EXPECT_EQ(core_.events().listed()[2].kind, CoreEvent::Kind::Lockup);
    EXPECT_NE(core_.events().listed()[2].what.find(c.what), std::string::npos)
        << core_.events().listed()[2].what;
    EXPECT_EQ(core_.exceptions_taken().at(kHardFault), 1u) << "no second entry";
}

INSTANTIATE_TEST_SUITE_P(Lockup, LockupTest,
                         ::testing::Values(LockupCase{"fault_in_hardfault", 0x1000, false,
                                                      "lockup: usage fault: undefined instruction"},
                                           LockupCase{
                                               "unstacking_on_return", 0x30000000, true,
                                               "lockup: bus fault: unstacking from SP 0x2FFFFFE0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RulesImage, AFailedPushIsNamedInTheReportAndHardFaultRuns) {
    BenchRun run(std::string(MIRVEX_TEST_IMAGE_DIR) + "/rules.elf");
    const auto symbol = [&](const char* name) { return *run.image().symbol_address(name) & ~1u; };
    RunOptions to_idle;
    to_idle.until = 1000;
    ASSERT_EQ(run.emulator().run(to_idle).reason, StopReason::Idle);
    // The same situation as the fault_sp_in_flash case, now run through BenchRun, to check what a
    // reader of the printed report gets to see.
    run.emulator().call(symbol("stack_at"), std::array<std::uint32_t, 2>{0x1000, 1},
                        symbol("idle"));
    EXPECT_EQ(run.run(BenchOptions{}).reason, StopReason::HaltedInHandler);
    std::ostringstream report;
    print_report(report, run, nullptr);
    // The expected pieces stop right after "0x", so the addresses may change with the image
    // without breaking the test.
    for (const char* line :
         {"usage fault: undefined instruction or invalid state (pc 0x",
          "bus fault: failed stack push: exception 3's frame at 0x00000FE0 lies outside RAM (0 of "
          "8 words pushed); HardFault runs on a corrupt frame (pc 0x",
          "Stopped: halted in handler in hardfault at 0x",
          "Result: the firmware faulted (2 faults; the first: usage fault: undefined "
          "instruction"}) {
        EXPECT_NE(report.str().find(line), std::string::npos) << line << "\n" << report.str();
    }
}

TEST_F(RulesTest, AFrameAcrossTheStartOfRamHasItsRamWordsWritten) {
    core_.call(symbol("stack_at"), std::array<std::uint32_t, 2>{0x20000010, 0}, symbol("idle"));
    RunOptions options;
    options.breakpoint = symbol("wait_irq");
    ASSERT_EQ(core_.run(options).reason, StopReason::Breakpoint);
    pend_irq5();
    options.breakpoint.reset();
    options.until = 100'000;
    ASSERT_EQ(core_.run(options).reason, StopReason::HaltedInHandler);
    EXPECT_EQ(word_at(0x20000008), symbol("wait_irq")) << "the stacked pc, word 6 of 8";
    // SP moves down by the full 32 bytes although only half of the frame was written. The stacked
    // PC, at SP + 24, is therefore found at 0x20000008, inside RAM.
    EXPECT_EQ(core_.reg(UC_ARM_REG_SP), 0x1FFFFFF0u);
}

// Accesses the M3 always requires aligned (one usage fault each when not), and single
// loads and stores, which may be unaligned.
struct AccessCase {
    // The image labels the instruction under test with this name plus "_at", which is where a
    // fault must be placed.
    const char* function;
    std::uint32_t offset; // from `buffer`, 8-byte aligned
    bool faults;
};

class AccessTest : public RulesTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessTest, FaultsExactlyWhenTheRuleIsBroken) {
    const AccessCase& c = GetParam();
    const std::array<std::uint32_t, 1> address{symbol("buffer") + c.offset};
    const auto before = core_.read_memory(symbol("buffer"), 32);
    const RunResult r = call(c.function, address);
    if (!c.faults) {
        EXPECT_EQ(r.reason, StopReason::Idle);
        EXPECT_FALSE(core_.faulted());
        return;
    }
    EXPECT_EQ(r.reason, StopReason::HaltedInHandler);
    ASSERT_EQ(core_.events().count(), 1u);
    const std::string at = std::string(c.function) + "_at";
    EXPECT_EQ(core_.events().listed()[0].pc, symbol(at));
    EXPECT_NE(core_.events().listed()[0].what.find("usage fault: unaligned"), std::string::npos)
        << core_.events().listed()[0].what;
    EXPECT_EQ(word_at(core_.reg(UC_ARM_REG_SP) + 24), symbol(at)) << "stacked pc";
    EXPECT_EQ(core_.read_memory(symbol("buffer"), 32), before) << "the access did not run";
    // r0 held the address for the access. The halted handler has not touched it, so it still shows
    // whether a faulting load or store with write-back changed its base register.
    EXPECT_EQ(core_.reg(UC_ARM_REG_R0), address[0]) << "no write-back";
}

// The multiple, double and word-exclusive forms need a multiple of 4, not of 8: ldrd passes at
// offset 4 and fails at 6, and stmdb_w fails at 18 because 18 mod 4 is 2. The halfword exclusive
// needs only an even address, so strexh passes at 2. Plain ldr and strh pass at odd offsets.
INSTANTIATE_TEST_SUITE_P(
    Alignment, AccessTest,
    ::testing::Values(AccessCase{"ldm_w", 0, false}, AccessCase{"ldm_w", 2, true},
                      AccessCase{"ldm_n", 1, true}, AccessCase{"stm_n", 4, false},
                      AccessCase{"stm_n", 3, true}, AccessCase{"stmdb_w", 18, true},
                      AccessCase{"ldrd", 4, false}, AccessCase{"ldrd", 6, true},
                      AccessCase{"strd", 1, true}, AccessCase{"ldrex", 2, true},
                      AccessCase{"strexh", 2, false}, AccessCase{"strexh", 1, true},
                      AccessCase{"ldr", 1, false}, AccessCase{"strh", 3, false}),
    [](const auto& info) {
        // Several functions appear with more than one offset, so the offset is needed to keep the
        // test names unique.
        return std::string(info.param.function) + "_" + std::to_string(info.param.offset);
    });

TEST_F(RulesTest, BkptHaltsTheRunAtTheInstructionAndStaysThere) {
    const Cycles idle_at = core_.now();
    core_.call(symbol("breakpoint"), {}, symbol("idle"));
    RunOptions options;
    options.until = 100'000;
    // The second run starts on the bkpt itself and must stop there again at the same clock value:
    // the instruction is neither stepped over nor counted.
    for (int i = 0; i < 2; ++i) {
        const RunResult r = core_.run(options);
        EXPECT_EQ(r.reason, StopReason::BreakpointInstruction);
        EXPECT_EQ(core_.pc(), symbol("bkpt_at"));
        EXPECT_EQ(core_.now(), idle_at + 1) << "the movs ran, the bkpt did not";
    }
    EXPECT_FALSE(core_.faulted());
    EXPECT_TRUE(core_.exceptions_taken().empty());
    EXPECT_STREQ(to_string(StopReason::BreakpointInstruction), "bkpt instruction");
}

TEST(RulesImage, ARunHaltedAtBkptSaysSoInItsVerdict) {
    BenchRun run(std::string(MIRVEX_TEST_IMAGE_DIR) + "/rules.elf");
    const auto breakpoint = run.image().symbol_address("breakpoint");
    ASSERT_TRUE(breakpoint.has_value());
    RunOptions to_idle;
    to_idle.until = 1000;
    ASSERT_EQ(run.emulator().run(to_idle).reason, StopReason::Idle);
    run.emulator().call(*breakpoint, {}, *run.image().symbol_address("idle"));
    EXPECT_EQ(run.run(BenchOptions{}).reason, StopReason::BreakpointInstruction);
    const Verdict v = run.verdict();
    // A bkpt is not a fault and leaves faulted() false, yet the run must still end with a failing
    // exit status and a text that names the instruction's number.
    EXPECT_EQ(v.exit_status, 1);
    EXPECT_NE(v.text.find("breakpoint instruction (bkpt #42)"), std::string::npos) << v.text;
}

} // namespace
} // namespace mvx::bench

namespace mvx::bench {
namespace {

// The decoding behind the rules, on encodings the test images do not hold.
struct DecodeCase {
    const char* name;
    // A 32-bit encoding has its first halfword in front, each halfword low byte first: {0xAF,
    // 0xF3, 0x03, 0x80} is 0xF3AF 0x8003.
    std::vector<std::uint8_t> code; // little-endian halfwords
    bool wfi, masks;
    const char* aligned; // mnemonic of the alignment rule, or null
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Each encoding goes through all three decoders, so a case also proves that the other two do not
// claim it. The ASSERT on has_value() comes first because the name can be compared only if a rule
// was found.
TEST_P(DecodeTest, NamesTheInstructionsTheCoreMustActOn) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(is_wait_for_interrupt(c.code), c.wfi);
    EXPECT_EQ(writes_interrupt_masks(c.code), c.masks);
    const auto a = aligned_access(c.code);
    ASSERT_EQ(a.has_value(), c.aligned != nullptr);
    if (a) {
        EXPECT_STREQ(a->name, c.aligned);
    }
}

// Near misses matter as much as hits. mrs reads a mask without writing it, and ldrexb moves a
// single byte, which cannot be misaligned. pop, push and ldrd through SP need no rule because the
// M3 keeps the low two bits of SP at zero. tbb shares its first halfword with ldrexb, so the
// second must be looked at too.
INSTANTIATE_TEST_SUITE_P(
    Encodings, DecodeTest,
    ::testing::Values(DecodeCase{"wfi", {0x30, 0xBF}, true, false, nullptr},
                      DecodeCase{"wfi_w", {0xAF, 0xF3, 0x03, 0x80}, true, false, nullptr},
                      DecodeCase{"wfe", {0x20, 0xBF}, false, false, nullptr},
                      DecodeCase{"cpsie_i", {0x62, 0xB6}, false, true, nullptr},
                      DecodeCase{"cpsid_f", {0x71, 0xB6}, false, true, nullptr},
                      DecodeCase{"msr_basepri", {0x80, 0xF3, 0x11, 0x88}, false, true, nullptr},
                      DecodeCase{"mrs_primask", {0xEF, 0xF3, 0x10, 0x80}, false, false, nullptr},
                      DecodeCase{"pop_w", {0xBD, 0xE8, 0x08, 0x40}, false, false, nullptr},
                      DecodeCase{"push", {0x08, 0xB5}, false, false, nullptr},
                      DecodeCase{"ldrd_sp", {0xDD, 0xE9, 0x00, 0x01}, false, false, nullptr},
                      DecodeCase{"ldrd_r4", {0xD4, 0xE9, 0x06, 0x23}, false, false, "ldrd"},
                      DecodeCase{"ldmdb_r1", {0x11, 0xE9, 0x0C, 0x00}, false, false, "ldmdb"},
                      DecodeCase{"tbb", {0xD0, 0xE8, 0x01, 0xF0}, false, false, nullptr},
                      DecodeCase{"ldrexb", {0xD0, 0xE8, 0x4F, 0x1F}, false, false, nullptr},
                      DecodeCase{"strex", {0x40, 0xE8, 0x00, 0x13}, false, false, "strex"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mvx::bench
