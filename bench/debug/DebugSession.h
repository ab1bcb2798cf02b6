// A bench run under the debugger: the core halts at the reset entry before its first
// instruction and waits for one; while it is halted emulated time stands still and the
// debugger's packets are served; while it runs the connection is looked at between slices
// (a few times per wall-clock second, not per slice), so a run with the debugger attached and
// nothing set is as fast as one without. Breakpoints, watchpoints, the end of a step, Ctrl-C,
// a fault, a halt in a handler, a watchdog reset and a lockup stop the core and are reported.
//
// Once the debugger detaches the run goes on as if it had never come, and the next debugger
// that connects halts the core where it stands; when it kills the run or its connection
// closes, the run ends with its report. A connection that closes before its first packet (a
// port probe) is no debugger: the core goes on, or waits on, as before it came. Standard error
// says when a debugger attaches and detaches.
//
// As a WakeSource, the session names its sockets to a console that sleeps for a host byte, so
// that Ctrl-C, a closed connection or a newcomer is answered at once, not at the next byte.
//
// With a history (keep_history) the debugger may also go back (History.h): `bs` one
// instruction, `bc` to the last breakpoint or watchpoint hit before the core's position, or to
// the oldest state kept. Going back restores a state and replays from it; going forward again
// replays up to the present (the furthest the run got live), where the present's own state is
// put back and the run goes on live. While the core replays, the host's side is not asked:
// what it did live is applied again from the log, and the sinks (trace, waveform, console)
// keep still, looking at replaying().
#pragma once

#include "Server.h"
#include "bench/console/WakeSource.h"
#include "bench/debug/BenchTarget.h"
#include "bench/debug/History.h"
#include "bench/run/BenchRun.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace mvx::debug {

class DebugSession final : public bench::WakeSource {
  public:
    // Listens at once (throws std::runtime_error when the address cannot be had). Attaches,
    // detaches and dropped connections are said on `messages` (null: said nowhere).
    DebugSession(bench::BenchRun& run, rsp::ServerOptions options, std::FILE* messages = stderr);

    std::uint16_t port() const { return server_.port(); }

    // The run's slice hook (BenchOptions::debugger) and its turn when the core stops for
    // good (BenchOptions::debugger_stop: true when the debugger resumed the core).
    bench::Emulator::SliceDecision at_boundary(bench::Emulator& core);
    bool after_stop(const bench::RunResult& result);
    // Why the debugger's side ended the run ("" when it did not).
    const std::string& end_reason() const { return end_; }
    // The run is over: an attached debugger is told its exit status.
    void finish(int exit_status);

    // The host's side at a slice boundary, handed to the session for a history: a console's
    // (or a pacer's) turn and the line actions it took there.
    struct HostTurn {
        bench::Emulator::SliceDecision decision;
        std::span<const console::HostAction> actions;
    };
    using HostSide = std::function<HostTurn(bench::Emulator&)>;
    // From now on states are kept over `window` of emulated time and the debugger may go back;
    // the raises and the host's side (null: none) take their turn here, after the debugger's,
    // instead of in the run loop (BenchOptions::raises and console stay empty).
    void keep_history(Cycles window, std::vector<bench::IrqRaise> raises, HostSide host);
    const History* history() const { return history_.get(); }
    // What writes the run out as it goes (the trace, the waveform, the console hook): taken off
    // the recorder while the core replays, put back at the present.
    void keep_still_while_replaying(std::vector<model::BoardObserver*> sinks) {
        sinks_ = std::move(sinks);
    }
    // True while the core replays its history: what the run writes out must keep still.
    const bool& replaying() const { return replaying_; }

    void wake_descriptors(std::vector<int>& out) const override;
    void woken() override { poll_now_ = true; }
    std::uint64_t halts() const override { return halts_; }

  private:
    enum class State : std::uint8_t { Waiting, Running, Halted, Gone };

    // What the debugger asked for that the run loop cannot do itself: after_stop() does it.
    enum class Motion : std::uint8_t { None, BackStep, BackContinue, Step, Continue, ToPresent };
    // Where a nested run of after_stop() ends, and whether it only searches (hits are noted,
    // never reported).
    struct Nested {
        std::uint64_t stop;
        bool search;
    };
    struct Hit {
        bench::Place place; // where the core stood when it hit
        rsp::StopEvent stop;
    };
    enum class Outcome : std::uint8_t { Reached, Stopped, Ended };

    bench::Emulator::SliceDecision debugger_turn(bench::Emulator& core);
    bench::Emulator::SliceDecision search_boundary(bench::Emulator& core);
    bench::Emulator::SliceDecision live_input(bench::Emulator& core,
                                              bench::Emulator::SliceDecision d);
    bench::Emulator::SliceDecision replayed_input(bench::Emulator& core,
                                                  bench::Emulator::SliceDecision d);
    void log_input(const HostInput& input);
    bool drive();
    std::optional<rsp::StopEvent> back_step(bench::Emulator& core);
    std::optional<rsp::StopEvent> back_continue(bench::Emulator& core);
    std::optional<rsp::StopEvent> forward(bench::Emulator& core, bool step);
    // Replays up to the target position (`entry`: or to the first exception entry before it).
    Outcome replay_runs(bench::Emulator& core, std::uint64_t target, bool entry, bool search);
    // One place on: one instruction, or an exception entry due before it.
    Outcome next_place(bench::Emulator& core, bool search);
    Outcome replay_to(bench::Emulator& core, bench::Place target, bool search);
    // A search that stopped before its end: Ctrl-C's stop, or none when the debugger left.
    std::optional<rsp::StopEvent> after_search_stop() const;
    void restore(const bench::BoardState& state);
    void leave_present();
    void go_to_present();
    void restart_history();
    rsp::StopEvent debug_stop_event(const bench::DebugStop& stop);
    std::optional<rsp::StopEvent> why_stopped(bench::Emulator& core);
    bench::Emulator::SliceDecision wait_for_debugger(bench::Emulator& core);
    bench::Emulator::SliceDecision attach(bench::Emulator& core);
    bench::Emulator::SliceDecision serve(bench::Emulator& core);
    std::optional<bench::Emulator::SliceDecision> after_leaving(rsp::ServeResult result);
    bench::Emulator::SliceDecision leave(std::string reason);
    void start_step(bench::Emulator& core);
    void announce();
    void say(const std::string& line) const;
    bool time_to_poll();
    std::string where(std::uint32_t pc) const;

    bench::BenchRun& run_;
    BenchTarget target_;
    rsp::Server server_;
    const std::atomic<bool>* stop_;
    std::string host_;
    std::FILE* messages_;
    State state_ = State::Waiting;
    State before_attach_ = State::Waiting; // where a probe leaves the session
    bool announced_ = false;               // the attached debugger's arrival told
    bool poll_now_ = false;                // a console's sleep ended for our sockets
    std::uint64_t halts_ = 0;              // serve() held the core
    std::string end_;
    std::chrono::steady_clock::time_point next_poll_{};
    std::uint64_t events_seen_ = 0;
    // Where a step began: it ends once the core has moved on from there.
    struct Position {
        bench::Cycles at;
        std::uint32_t pc;
        int exception;
        bool operator==(const Position&) const = default;
    };
    Position step_from_{};
    std::optional<std::uint32_t> halt_reported_; // the handler's spin already reported
    std::uint64_t lockups_seen_ = 0;             // lockup events already reported

    // The history and going back.
    std::unique_ptr<History> history_;
    std::vector<bench::IrqRaise> raises_; // in time order
    std::size_t next_raise_ = 0;
    HostSide host_side_;
    std::vector<model::BoardObserver*> sinks_;
    bool replaying_ = false;
    std::optional<bench::BoardState> present_; // while replaying
    bench::Place present_place_;
    Motion motion_ = Motion::None;
    std::optional<Nested> nested_;
    std::uint64_t next_input_ = 0; // the replay's place in the input log
    std::optional<Hit> last_hit_;  // the last one a search met before its end
    bool search_interrupted_ = false;
};

} // namespace mvx::debug
