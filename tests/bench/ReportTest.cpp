// The report's building blocks: the one
// numbering of exceptions (slot and IRQn, named by the device header's enumerator), and the
// core's state at a bkpt.
#include "Report.h"
#include "ExceptionName.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace mvx::bench {
namespace {

TEST(ExceptionLabel, GivesNameIrqnAndSlot) {
    const struct {
        int slot;
        const char* label;
    } cases[] = {
        {3, "HardFault_IRQn (IRQn -13, slot 3)"}, {11, "SVCall_IRQn (IRQn -5, slot 11)"},
        {7, "reserved (IRQn -9, slot 7)"},        {16, "WUT_IRQn (IRQn 0, slot 16)"},
        {25, "WDT_IRQn (IRQn 9, slot 25)"},       {26, "reserved (IRQn 10, slot 26)"},
        {33, "UART_IRQn (IRQn 17, slot 33)"},     {54, "PWM_PAIR2_IRQn (IRQn 38, slot 54)"},
        {55, "reserved (IRQn 39, slot 55)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exception_label(c.slot), c.label);
    }
}

TEST(CoreStateReport, ABkptStopNamesTheBreakpointWhereTheCoreHalted) {
    BenchRun run(std::string(MIRVEX_TEST_IMAGE_DIR) + "/rules.elf");
    RunOptions to_idle;
    to_idle.until = 1000;
    ASSERT_EQ(run.emulator().run(to_idle).reason, StopReason::Idle);
    run.emulator().call(*run.image().symbol_address("breakpoint"), {},
                        *run.image().symbol_address("idle"));
    ASSERT_EQ(run.run(BenchOptions{}).reason, StopReason::BreakpointInstruction);
    const auto s = report_json(run)["core_state"];
    ASSERT_TRUE(s.is_object());
    EXPECT_EQ(s["cause"]["what"], "breakpoint instruction (bkpt #42)");
    EXPECT_EQ(s["cause"]["pc"], *run.image().symbol_address("bkpt_at"));
    EXPECT_EQ(s["registers"]["pc"], *run.image().symbol_address("bkpt_at"));
    EXPECT_TRUE(s["exception_frame"].is_null()) << "thread mode";
    EXPECT_EQ(s["call_chain"][0]["pc"], *run.image().symbol_address("bkpt_at"));
}

} // namespace
} // namespace mvx::bench
