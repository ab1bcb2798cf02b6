// A bench run under the debugger: the core halts at the reset entry before its first
// instruction and waits for one; while it is halted emulated time stands still and the
// debugger's packets are served; while it runs the connection is looked at between slices
// (a few times per wall-clock second, not per slice), so a run with the debugger attached and
// nothing set is as fast as one without. Breakpoints, watchpoints, the end of a step, Ctrl-C,
// a fault, a halt in a handler, a watchdog reset and a lockup stop the core and are reported.
//
// Once the debugger detaches the run goes on as if it had never come; when it kills the run
// or its connection closes, the run ends with its report.
#pragma once

#include "BenchRun.h"
#include "BenchTarget.h"
#include "Server.h"

#include <chrono>
#include <string>

namespace mvx::debug {

class DebugSession {
  public:
    // Listens at once (throws std::runtime_error when the address cannot be had).
    DebugSession(bench::BenchRun& run, rsp::ServerOptions options);

    std::uint16_t port() const { return server_.port(); }

    // The run's slice hook (BenchOptions::debugger) and its turn when the core stops for
    // good (BenchOptions::debugger_stop: true when the debugger resumed the core).
    bench::Emulator::SliceDecision at_boundary(bench::Emulator& core);
    bool after_stop(const bench::RunResult& result);
    // Why the debugger's side ended the run ("" when it did not).
    const std::string& end_reason() const { return end_; }
    // The run is over: an attached debugger is told its exit status.
    void finish(int exit_status);

  private:
    enum class State : std::uint8_t { Waiting, Running, Halted, Gone };

    std::optional<rsp::StopEvent> why_stopped(bench::Emulator& core);
    bench::Emulator::SliceDecision serve(bench::Emulator& core);
    bench::Emulator::SliceDecision leave(std::string reason);
    std::string where(std::uint32_t pc) const;

    bench::BenchRun& run_;
    BenchTarget target_;
    rsp::Server server_;
    const std::atomic<bool>* stop_;
    State state_ = State::Waiting;
    std::string end_;
    std::chrono::steady_clock::time_point next_poll_{};
    std::size_t events_seen_ = 0;
    // Where a step began: it ends once the core has moved on from there.
    struct Position {
        bench::Cycles at;
        std::uint32_t pc;
        int exception;
        bool operator==(const Position&) const = default;
    };
    Position step_from_{};
    std::optional<std::uint32_t> halt_reported_; // the handler's spin already reported
    std::size_t lockups_seen_ = 0;               // lockup events already reported
};

} // namespace mvx::debug
