// Whole-board states on the console image in a scripted dialogue: a run restored from a state
// taken during a receive wait, with a host character on the line or in the receive handler,
// and given the same host characters at the same times, ends as the run that went on. The
// host end here is a replay of what the script sent (its state: how many sends went out),
// registered with set_host_state, so that its section goes with the board's.
#include "BoardEvents.h"
#include "bench/console/ConsoleHook.h"
#include "bench/console/ScriptedInput.h"
#include "bench/run/BenchRun.h"
#include "bench/run/BoardState.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>

namespace mvx::bench {
namespace {

using testing::events_from;
using testing::LogMark;
using testing::mark_of;

const std::string kConsole = std::string(MIRVEX_FIRMWARE_DIR) + "/ZorvanConsole.elf";
// The first prompts' replies, each once the firmware waits for it (the second 3 ms later).
constexpr const char* kScript = "wait 0x04; wait 3ms 0x02; wait 0x49";
constexpr Cycles kLimit = 20 * model::kCoreHz;

struct Send {
    Cycles at;
    std::vector<std::uint8_t> bytes;
};

// The host end as a list of sends: how many went out is its whole state.
class Sends final : public StatePart {
  public:
    explicit Sends(const std::vector<Send>& sends) : sends_(sends) {}
    void save_state(model::StateWriter& out) const override { out.u64(next); }
    void load_state(model::StateReader& in) override {
        next = in.u64();
        if (next > sends_.size()) {
            throw StateError("more sends than the script made");
        }
    }
    // The sends due now go on the line; the next slice ends at the next one.
    Emulator::SliceDecision replay(Emulator& core, Cycles end) {
        for (; next < sends_.size() && sends_[next].at == core.now(); ++next) {
            for (const std::uint8_t b : sends_[next].bytes) {
                core.board().uart_send_from_host(b);
            }
        }
        return {.stop = core.now() >= end,
                .run_until = next < sends_.size() ? sends_[next].at : end};
    }
    std::size_t next = 0;

  private:
    const std::vector<Send>& sends_;
};

struct ConsolePoint {
    const char* name;
    std::function<bool(const BenchRun&, const console::ConsoleSession&)> here;
};

class RestoredConsoleRun : public ::testing::TestWithParam<ConsolePoint> {};

TEST_P(RestoredConsoleRun, EndsAsTheRunThatWentOn) {
    const ConsolePoint& point = GetParam();
    const std::string log_path =
        (std::filesystem::temp_directory_path() /
         fmt::format("mirvex-state-test-{}-{}.log", ::getpid(), point.name[0]))
            .string();
    BenchRun original(kConsole);
    model::EventLog log;
    original.recorder().add_listener(log);
    std::vector<Send> sends;
    Sends host(sends);
    original.set_host_state(&host);
    std::optional<BoardState> state;
    LogMark mark;
    RunResult ended{};
    {
        console::ConsoleSession session(
            std::make_unique<console::ScriptedInput>(console::parse_script(kScript)),
            std::make_unique<console::ConsoleLog>(log_path));
        console::ConsoleHook hook(session, original.recorder(),
                                  console::ConsoleHook::wait_flag_address(original.image()));
        // Taken after the host end's turn: the board has what it sent at this boundary.
        original.emulator().set_slice_hook([&](Emulator& core) {
            const std::size_t sent = session.host_input().size();
            const Emulator::SliceDecision d = hook(core);
            if (session.host_input().size() > sent) {
                sends.push_back(
                    {core.now(),
                     {session.host_input().begin() + sent, session.host_input().end()}});
            }
            if (!state && point.here(original, session)) {
                host.next = sends.size();
                state = capture_state(original);
                mark = mark_of(log);
            }
            return d;
        });
        RunOptions options;
        options.until = kLimit;
        options.stop_at_idle = false;
        ended = original.emulator().run(options);
        original.emulator().set_slice_hook({});
    }
    std::filesystem::remove(log_path);
    ASSERT_EQ(ended.reason, StopReason::Requested) << "the script did not end";
    ASSERT_TRUE(state) << "the dialogue never came to " << point.name;
    host.next = sends.size();

    BenchRun restored(kConsole);
    model::EventLog restored_log;
    restored.recorder().add_listener(restored_log);
    Sends replay(sends);
    restored.set_host_state(&replay);
    restore_state(restored, *state);
    EXPECT_EQ(capture_state(restored).bytes, state->bytes) << "read back, a state is the same";
    restored.emulator().set_slice_hook(
        [&](Emulator& core) { return replay.replay(core, ended.at); });
    RunOptions options;
    options.until = kLimit;
    options.stop_at_idle = false;
    EXPECT_EQ(restored.emulator().run(options).at, ended.at);
    restored.emulator().set_slice_hook({});

    EXPECT_TRUE(events_from(restored_log, {}) == events_from(log, mark))
        << "the events from " << point.name << " on differ";
    EXPECT_EQ(restored.board().chip_registers(), original.board().chip_registers());
    EXPECT_EQ(capture_state(restored).bytes, capture_state(original).bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Console, RestoredConsoleRun,
    ::testing::Values(ConsolePoint{"waiting for a reply",
                                   [](const BenchRun& r, const console::ConsoleSession& s) {
                                       const auto flag = r.image().symbol_address("ucWaitForRX");
                                       const auto value =
                                           r.emulator().read_memory(flag.value_or(0), 1);
                                       return s.waits_begun() >= 2 && value && (*value)[0] == 1 &&
                                              r.board().uart_host_queue() == 0 &&
                                              s.host_input().size() == 1 &&
                                              r.recorder().uart_rx.count == 1;
                                   }},
                      ConsolePoint{"a host character on the line",
                                   [](const BenchRun& r, const console::ConsoleSession& s) {
                                       return s.host_input().size() >= 2 &&
                                              r.recorder().uart_rx.count < s.host_input().size();
                                   }},
                      ConsolePoint{"in the receive handler",
                                   [](const BenchRun& r, const console::ConsoleSession&) {
                                       return r.emulator().active_exception() >= kFirstInterrupt &&
                                              r.recorder().uart_rx.count >= 1;
                                   }}),
    [](const auto& info) { return testing::test_name(info.param.name); });

} // namespace
} // namespace mvx::bench
