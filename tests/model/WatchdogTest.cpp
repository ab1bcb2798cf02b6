// The watchdog through the real watchdog functions: the count, time-outs in interrupt and
// reset mode, periodic against free-running reloads, the clear command and the bit-band
// enable.
#include "BoardRecorder.h"

#include "Mirvex.h"
#include "WdtLib.h"

namespace mvx::test {
namespace {

using model::WatchdogAction;

// 0x1000 ticks of 32.768 kHz with the prescaler at 1: an eighth of a second.
constexpr Cycles kBringUpPeriod = 2'000'000;

// The fixture adds no set-up, so a test begins with the watchdog as reset leaves it: running, in
// reset mode, with a period of 512'000'000 cycles.
class Watchdog : public BoardTest {};

TEST_F(Watchdog, BringUpSettingInterruptsEveryEighthOfASecond) {
    WdtCfg(T3CON_PRE_DIV1, T3CON_IRQ_EN, T3CON_PD_DIS);
    const Cycles configured = board.now();
    EXPECT_EQ(WdtVal(), 0x1000);
    // One tick is 15625 / 32 = 488.28125 core cycles, so 1'000'000 cycles are exactly 2048 ticks,
    // half of 0x1000.
    wait(1'000'000);
    EXPECT_EQ(WdtVal(), 0x0800); // 2048 ticks gone

    EXPECT_EQ(board.next_event(), configured + kBringUpPeriod);
    // Three periods pass without a clear command: an interrupt flag left set does not stop the
    // reloads.
    board.advance_to(configured + 3 * kBringUpPeriod);
    ASSERT_EQ(recorder.watchdog.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(recorder.watchdog[i].at, configured + (i + 1) * kBringUpPeriod);
        EXPECT_EQ(recorder.watchdog[i].action, WatchdogAction::Interrupt);
    }
    EXPECT_EQ(WdtSta() & T3STA_IRQ, T3STA_IRQ);
    EXPECT_FALSE(board.take_reset_request());
    EXPECT_EQ(board.highest_pending_irq(), -1) << "WDT_IRQn is not enabled";
    // Enabled long after the time-outs, the interrupt still pends, because T3STA_IRQ keeps the
    // line raised.
    board.enable_irq(WDT_IRQn);
    EXPECT_EQ(board.highest_pending_irq(), WDT_IRQn);
}

TEST_F(Watchdog, ClearCommandDropsTheInterruptAndRestartsTheCount) {
    board.enable_irq(WDT_IRQn);
    WdtCfg(T3CON_PRE_DIV1, T3CON_IRQ_EN, T3CON_PD_DIS);
    // The extra 100 cycles put the clear command off the period's grid, so the next time-out shows
    // whether the count restarted in full.
    wait(kBringUpPeriod + 100);
    ASSERT_EQ(board.highest_pending_irq(), WDT_IRQn);
    board.activate_irq(WDT_IRQn);
    EXPECT_EQ(WdtClrInt(), 1); // T3STA_CLRI reads 0 through its alias
    const Cycles cleared = board.now();
    board.deactivate_irq(WDT_IRQn);
    EXPECT_EQ(WdtSta() & T3STA_IRQ, 0);
    EXPECT_EQ(board.highest_pending_irq(), -1);
    EXPECT_EQ(board.next_event(), cleared + kBringUpPeriod);
}

TEST_F(Watchdog, FromResetItRequestsACoreResetAfterThirtyTwoSeconds) {
    // T3CON 0xE9: enabled, periodic, prescaler 256, reset mode; 0x1000 x 256 ticks.
    EXPECT_EQ(board.next_event(), Cycles{512'000'000});
    // 0x1000 x 256 = 1'048'576 ticks of 488.28125 cycles make 512'000'000; one cycle earlier
    // nothing may have happened.
    board.advance_to(512'000'000 - 1);
    EXPECT_FALSE(board.take_reset_request());
    board.advance_to(512'000'000);
    EXPECT_TRUE(board.take_reset_request());
    EXPECT_FALSE(board.take_reset_request()) << "taken once";
    ASSERT_EQ(recorder.watchdog.size(), 1u);
    EXPECT_EQ(recorder.watchdog[0].action, WatchdogAction::Reset);
    EXPECT_EQ(WdtSta() & T3STA_IRQ, 0);
}

TEST_F(Watchdog, PeriodicModeReloadsT3ldAndFreeRunningWrapsFromFfff) {
    struct Case {
        int mode;
        std::uint64_t second_period_ticks;
    };
    const Case cases[] = {{T3CON_MOD_PERIODIC, 0x10}, {T3CON_MOD_FREERUN, 0x10000}};
    constexpr Cycles kTickTimes32 = 15625; // core cycles of one tick, times 32
    for (const Case& c : cases) {
        board.reset();
        recorder.watchdog.clear();
        WdtLd(0x10); // taken at the next reload
        pMVX_WDT->T3CON = T3CON_ENABLE_EN | c.mode | T3CON_PRE_DIV1 | T3CON_IRQ_EN;
        const Cycles start = board.now();
        // 0x20000 ticks are enough for both modes: the slower one has its second time-out after
        // 0x11000.
        board.advance_to(start + 0x20000 * kTickTimes32 / 32);
        ASSERT_GE(recorder.watchdog.size(), 2u) << c.mode;
        const Cycles first = start + (0x1000 * kTickTimes32 + 31) / 32;
        // Adding 31 before dividing by 32 rounds up to the first whole cycle at or after the tick.
        // In periodic mode 0x1010 ticks are 2'007'812.5 cycles, so the second time-out is at
        // 2'007'813.
        const Cycles second = start + ((0x1000 + c.second_period_ticks) * kTickTimes32 + 31) / 32;
        EXPECT_EQ(recorder.watchdog[0].at, first) << c.mode;
        EXPECT_EQ(recorder.watchdog[1].at, second) << c.mode;
    }
}

TEST_F(Watchdog, StoppedThroughItsAliasItHoldsTheCount) {
    WdtCfg(T3CON_PRE_DIV1, T3CON_IRQ_EN, T3CON_PD_DIS);
    wait(1'000'000);
    WdtGo(0);
    EXPECT_EQ(pMVX_WDT->T3CON, 0x0042) << "only ENABLE changed";
    const int held = WdtVal();
    wait(10 * kBringUpPeriod);
    EXPECT_EQ(WdtVal(), held);
    EXPECT_TRUE(recorder.watchdog.empty());
    EXPECT_EQ(board.next_event(), model::kNever);
    // 5 and not 1: an argument with further bits set must still change just ENABLE, 0x0042 to
    // 0x0062.
    WdtGo(5);
    EXPECT_EQ(pMVX_WDT->T3CON, 0x0062);
    // One period is long enough for one time-out and too short for two.
    wait(kBringUpPeriod);
    EXPECT_EQ(recorder.watchdog.size(), 1u);
}

} // namespace
} // namespace mvx::test
