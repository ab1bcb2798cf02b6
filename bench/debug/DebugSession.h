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
// With a history (BenchOptions::history, kept by the run: bench/run/Replay.h) the debugger may
// also go back: `bs` one instruction, `bc` to the last breakpoint or watchpoint hit before the
// core's position, or to the oldest state kept. The session turns those packets into the run's
// motions (step back, continue back, forward, back to the present) and reports where they end.
#pragma once

#include "Server.h"
#include "bench/console/WakeSource.h"
#include "bench/debug/BenchTarget.h"
#include "bench/run/BenchRun.h"
#include "bench/run/Session.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace mvx::debug {

class DebugSession final : public bench::WakeSource, private bench::ReplayWatcher {
  public:
    // Listens at once (throws std::runtime_error when the address cannot be had). Attaches,
    // detaches and dropped connections are said on `messages` (null: said nowhere).
    DebugSession(bench::BenchSession& session, rsp::ServerOptions options,
                 std::FILE* messages = stderr);
    ~DebugSession() override;
    DebugSession(const DebugSession&) = delete;
    DebugSession& operator=(const DebugSession&) = delete;

    std::uint16_t port() const { return server_.port(); }

    // The run's slice hook (BenchOptions::debugger) and its turn when the core stops for
    // good (BenchOptions::debugger_stop: true when the debugger resumed the core).
    bench::Emulator::SliceDecision at_boundary(bench::Emulator& core);
    bool after_stop(const bench::RunResult& result);
    // Why the debugger's side ended the run ("" when it did not).
    const std::string& end_reason() const { return end_; }
    // The run is over: an attached debugger is told its exit status.
    void finish(int exit_status);

    void wake_descriptors(std::vector<int>& out) const override;
    void woken() override { poll_now_ = true; }
    std::uint64_t halts() const override { return halts_; }

  private:
    enum class State : std::uint8_t { Waiting, Running, Halted, Gone };

    // What the debugger asked for that the run loop cannot do itself: after_stop() has the
    // run's replay do it.
    enum class Motion : std::uint8_t { None, BackStep, BackContinue, Step, Continue, ToPresent };

    bench::Emulator::SliceDecision debugger_turn(bench::Emulator& core);
    bench::Emulator::SliceDecision search_boundary(bench::Emulator& core);
    bool drive();
    std::optional<rsp::StopEvent> back(const bench::Replay::Back& back);
    std::optional<rsp::StopEvent> forward(bench::Emulator& core, bool step);
    // ReplayWatcher: a restore leaves the events and the stops of the run behind.
    void restored(bool present) override;
    void hold_stops(bool hold) override;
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

    // Going back.
    Motion motion_ = Motion::None;
    bool search_interrupted_ = false; // Ctrl-C ended a search
};

} // namespace mvx::debug
