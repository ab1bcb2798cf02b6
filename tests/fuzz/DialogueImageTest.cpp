// The oracle on the real console image: whole dialogues run on the bench from power-on, the
// replies sent as the firmware waits for them, the landed characters taken as the fuzzer
// takes them; then the same runs with one latch or one output byte changed.
#include "bench/fuzz/DialogueOracle.h"
#include "bench/fuzz/LandedRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mvx::fuzz {
namespace {

const std::string kConsoleImage = std::string(MIRVEX_FIRMWARE_DIR) + "/ZorvanConsole.elf";
constexpr model::Cycles kMs = model::kCoreHz / 1000;
constexpr model::Cycles kWaitLimit = 30'000 * kMs; // longer than any stretch without a wait

// What the host does next.
struct Action {
    enum class Kind : std::uint8_t {
        Reply,    // once a receive waits: the byte, with its line fault
        MidDelay, // 100 ms after the last reply was taken, while no receive waits
    };
    Kind kind;
    std::uint8_t byte;
    model::LineFault fault = model::LineFault::None;
};

Action reply(std::uint8_t byte) {
    return {Action::Kind::Reply, byte};
}

struct ImageRun {
    std::string output;
    std::vector<LandedByte> landed;
    std::vector<model::ChipLatch> latches;
    DialogueVerdict check() const { return check_dialogue(output, landed, latches); }
};

// Drives `session` through `actions`, then until a receive waits again.
void drive(bench::BenchSession& session, const LandedRecorder& recorder,
           const std::vector<Action>& actions) {
    const auto waiting = [&](const bench::BenchSession&) { return recorder.receive_waiting(); };
    for (const Action& a : actions) {
        if (a.kind == Action::Kind::MidDelay) {
            session.run_for(100 * kMs);
            EXPECT_FALSE(recorder.receive_waiting()) << "a receive waits 100 ms after a reply";
        } else {
            const bench::RunResult r = session.run_until_condition(waiting, kWaitLimit);
            EXPECT_EQ(r.reason, bench::StopReason::Requested) << "no receive waited";
        }
        const std::size_t landed = recorder.landed().size();
        session.send_with_fault(a.byte, a.fault);
        // Until it has landed and, for a reply the receive takes, the handler has taken it.
        const bool taken = a.kind == Action::Kind::Reply && a.fault == model::LineFault::None;
        session.run_until_condition(
            [&](const bench::BenchSession&) {
                return recorder.landed().size() > landed && !(taken && recorder.receive_waiting());
            },
            kWaitLimit);
    }
    session.run_until_condition(waiting, kWaitLimit);
}

// Runs the console image from power-on through `actions`.
ImageRun run_image(const std::vector<Action>& actions) {
    bench::BenchSession session(kConsoleImage, {});
    LandedRecorder recorder(session);
    drive(session, recorder, actions);
    return {std::string(session.uart_output()), recorder.landed(), session.chip_latches()};
}

// One valid reply per prompt, in the dialogue's order.
std::vector<Action> valid_replies() {
    std::vector<Action> actions;
    for (std::uint8_t b :
         {0x04, 0x02, 0x49, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x07, 0x01, 0x00, 0x01,
          0x03, 0x01, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x01, 0x10, 0x01, 0x23}) {
        actions.push_back(reply(b));
    }
    return actions;
}

Action faulted(std::uint8_t byte, model::LineFault fault) {
    return {Action::Kind::Reply, byte, fault};
}

// Refused replies, lost and garbled bytes on the way to the same settings as valid_replies().
std::vector<Action> replies_with_refusals() {
    using enum model::LineFault;
    const Action lost{Action::Kind::MidDelay, 0x66};
    // clang-format off
    return {
        reply(0x1F), reply(0x04),                           // MUXOUT: out of range, then 4
        lost,                                               // in the delay before INT's receive
        reply(0x00), reply(0x05),                           // INT 0x005: out of range
        reply(0x02), lost, reply(0x49),                     // INT 0x249, a byte between the two
        reply(0x00), reply(0x00), reply(0x00), reply(0x01), // FRAC, PHASE
        reply(0x00),                                        // noise mode
        faulted(0x00, Break), reply(0x31), reply(0x01),     // CSR: a break, '1', then enabled
        reply(0x10), reply(0x07),                           // charge pump current: 0x10, then 7
        reply(0x01),                                        // prescaler
        faulted(0x01, Parity), reply(0x00),                 // R-divider: a garbled byte first
        faulted(0x00, Framing), reply(0x01),                // R-doubler: the same
        reply(0x03), reply(0x01), reply(0x00),              // R-counter, MOD
        reply(0x01), reply(0x01), reply(0x01), reply(0x00), reply(0x00), reply(0x01), // R3
        reply(0x02), reply(0xFF), reply(0x10),              // clock div mode: 0x02, 0xFF, 0x10
        reply(0x01), reply(0x23),                           // clock divider value
    };
    // clang-format on
}

TEST(DialogueImage, WholeDialogueIsRightAndOneChangeIsWrong) {
    const ImageRun run = run_image(valid_replies());
    ASSERT_NE(run.output.find(" Read-back matches\r\n"), std::string::npos) << run.output;
    ASSERT_EQ(run.latches.size(), 5u + 15u); // the power-on load, then the dialogue's
    const DialogueVerdict right = run.check();
    EXPECT_FALSE(right.wrong) << right.why;

    ImageRun latch_changed = run;
    latch_changed.latches[5 + 2].word ^= 0x100; // the dialogue's first R2
    const DialogueVerdict latch = latch_changed.check();
    EXPECT_TRUE(latch.wrong);
    EXPECT_NE(latch.why.find("R2 latched 0x17518902, the settings accepted encode 0x17518802"),
              std::string::npos)
        << latch.why;

    ImageRun output_changed = run;
    const std::size_t digit = output_changed.output.find("Contents of R3:\r\n") + 17;
    output_changed.output[digit + 7] = 'C'; // 000040CB shown as 000040CC
    const DialogueVerdict output = output_changed.check();
    EXPECT_TRUE(output.wrong);
    EXPECT_NE(output.why.find("the written dump of R3"), std::string::npos) << output.why;
}

TEST(DialogueImage, RefusedRepliesLostAndFaultedBytesAreRight) {
    using enum model::LineFault;
    const std::vector<Action> actions = replies_with_refusals();
    const ImageRun run = run_image(actions);
    ASSERT_NE(run.output.find(" Read-back matches\r\n"), std::string::npos) << run.output;
    const auto count = [&](auto&& pick) {
        return std::count_if(run.landed.begin(), run.landed.end(), pick);
    };
    EXPECT_EQ(count([](const LandedByte& c) { return !c.receive_waiting; }), 2);
    EXPECT_EQ(count([](const LandedByte& c) { return c.fault != None; }), 3);
    const DialogueVerdict verdict = run.check();
    EXPECT_FALSE(verdict.wrong) << verdict.why;

    // The same words as the plain dialogue: the refusals, the lost and the garbled bytes
    // changed nothing the chip took.
    const std::vector<std::uint32_t> dialogue_words = {0x00109184, 0x000040CB, 0x17518802,
                                                       0x00000009, 0x21248000};
    ASSERT_EQ(run.latches.size(), 20u);
    for (std::size_t i = 0; i < 15; ++i) {
        EXPECT_EQ(run.latches[5 + i].word, dialogue_words[i % 5]) << "frame " << i + 1;
    }
}

// As the fuzzer runs: from the state at the first prompt, loaded again for each run, with
// the output before the state passed ahead of what followed it.
TEST(DialogueImage, RunsFromTheStateAtTheFirstPromptAreRight) {
    bench::BenchSession session(kConsoleImage, {});
    LandedRecorder recorder(session);
    drive(session, recorder, {});
    const std::string before(session.uart_output());
    const bench::BoardState first_prompt = session.save_state();
    for (const std::vector<Action>& actions : {valid_replies(), replies_with_refusals()}) {
        session.load_state(first_prompt);
        recorder.clear();
        drive(session, recorder, actions);
        const std::string output = before + std::string(session.uart_output());
        ASSERT_NE(output.find(" Read-back matches\r\n"), std::string::npos) << output;
        EXPECT_EQ(session.chip_latches().size(), 15u);
        const DialogueVerdict verdict =
            check_dialogue(output, recorder.landed(), session.chip_latches());
        EXPECT_FALSE(verdict.wrong) << verdict.why;
    }
}

} // namespace
} // namespace mvx::fuzz
