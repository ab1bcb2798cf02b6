#include "DebugSession.h"

#include "ExceptionName.h"
#include "TimeSpec.h"

#include <fmt/format.h>

#include <cstdio>

namespace mvx::debug {

namespace {

using namespace std::chrono_literals;
using bench::Emulator;
using rsp::ServeResult;
using rsp::Signal;
using rsp::StopEvent;
using rsp::StopKind;

// How often a running core looks at the connection (Ctrl-C, a closed connection): a wall-clock
// bound, so that slices that end every few hundred cycles do not each cost a system call.
constexpr auto kPollInterval = 20ms;
// One wait of the halted core for a packet; the stop flag is looked at in between.
constexpr auto kServeWait = 200ms;

StopKind watch_stop(bench::WatchKind kind) {
    switch (kind) {
    case bench::WatchKind::Write:
        return StopKind::Watch;
    case bench::WatchKind::Read:
        return StopKind::ReadWatch;
    case bench::WatchKind::Access:
        return StopKind::AccessWatch;
    }
    return StopKind::Watch;
}

} // namespace

DebugSession::DebugSession(bench::BenchRun& run, rsp::ServerOptions options, std::FILE* messages)
    : run_(run), target_(run), server_(target_, options), stop_(options.stop), host_(options.host),
      messages_(messages) {}

void DebugSession::say(const std::string& line) const {
    if (messages_ != nullptr) {
        std::fprintf(messages_, "mirvex-bench: %s\n", line.c_str());
    }
}

void DebugSession::wake_descriptors(std::vector<int>& out) const {
    // Halted or waiting at the reset entry the core does not run, so no console sleeps.
    if (state_ == State::Running || state_ == State::Gone) {
        server_.descriptors(out);
    }
}

bool DebugSession::time_to_poll() {
    const auto now = std::chrono::steady_clock::now();
    if (!std::exchange(poll_now_, false) && now < next_poll_) {
        return false;
    }
    next_poll_ = now + kPollInterval;
    return true;
}

std::string DebugSession::where(std::uint32_t pc) const {
    const std::string name = run_.image().symbol_at(pc);
    return name.empty() ? fmt::format("0x{:08X}", pc) : fmt::format("0x{:08X} in {}", pc, name);
}

Emulator::SliceDecision DebugSession::at_boundary(Emulator& core) {
    switch (state_) {
    case State::Gone:
        // After a detach the next debugger halts the core where it stands.
        if (time_to_poll() && server_.waitForDebugger(0ms)) {
            return attach(core);
        }
        return {};
    case State::Waiting:
        return wait_for_debugger(core);
    case State::Halted:
        return serve(core);
    case State::Running:
        break;
    }
    if (const auto stop = why_stopped(core)) {
        server_.reportStop(*stop);
        state_ = State::Halted;
        return serve(core);
    }
    if (time_to_poll()) {
        if (const auto left = after_leaving(server_.poll())) {
            return *left;
        }
        if (target_.take_interrupt()) {
            server_.reportStop({Signal::Interrupt, StopKind::Signal, 0, {}});
            state_ = State::Halted;
            return serve(core);
        }
    }
    if (core.step_pending()) {
        return {.run_until = core.now() + 1, .hold_idle = true};
    }
    return {};
}

Emulator::SliceDecision DebugSession::wait_for_debugger(Emulator& core) {
    // Halted at the reset entry, before the first instruction, until a debugger comes (a probe
    // that connects and closes leaves it waiting).
    while (state_ == State::Waiting) {
        if (server_.waitForDebugger(kServeWait)) {
            const Emulator::SliceDecision d = attach(core);
            if (state_ != State::Waiting) {
                return d;
            }
        } else if (stop_ != nullptr && stop_->load()) {
            return leave("interrupted while waiting for the debugger");
        }
    }
    return {};
}

Emulator::SliceDecision DebugSession::attach(Emulator& core) {
    before_attach_ = state_;
    state_ = State::Halted;
    announced_ = false;
    events_seen_ = core.events().count();
    server_.reportStop({}); // `?` answers a plain halt, whatever stopped an earlier debugger
    return serve(core);
}

void DebugSession::announce() {
    if (!announced_ && server_.spoken()) {
        announced_ = true;
        say("a debugger attached from " + server_.peer() + " at " +
            bench::format_time(run_.emulator().now()) + " of emulated time");
    }
}

std::optional<Emulator::SliceDecision> DebugSession::after_leaving(ServeResult result) {
    announce();
    switch (result) {
    case ServeResult::Idle:
    case ServeResult::Resumed:
        return std::nullopt;
    case ServeResult::Detached:
        target_.clear();
        state_ = State::Gone;
        say("the debugger detached at " + bench::format_time(run_.emulator().now()) +
            " of emulated time; the run goes on, and the next debugger may attach on " + host_ +
            ":" + std::to_string(port()));
        return Emulator::SliceDecision{};
    case ServeResult::Killed:
        return leave("killed by the debugger");
    case ServeResult::Closed:
        if (const std::string& why = server_.closeReason(); !why.empty()) {
            say("the debugger's connection dropped: " + why);
            return leave("the debugger's connection was dropped: " + why);
        }
        return leave("the debugger's connection closed without a detach");
    case ServeResult::Probe:
        // Closed before its first packet: no debugger, nothing of the run touched.
        state_ = before_attach_;
        return Emulator::SliceDecision{};
    case ServeResult::Stopped:
        state_ = State::Gone; // the stop signal ends the run as it would without a debugger
        return Emulator::SliceDecision{.stop = true};
    }
    return std::nullopt;
}

std::optional<StopEvent> DebugSession::why_stopped(Emulator& core) {
    if (const auto d = core.take_debug_stop()) {
        switch (d->kind) {
        case bench::DebugStop::Kind::Breakpoint:
            return StopEvent{Signal::Trap,
                             target_.breakpoint_kind(d->pc) == rsp::BreakKind::Software
                                 ? StopKind::SoftwareBreak
                                 : StopKind::HardwareBreak,
                             0,
                             {}};
        case bench::DebugStop::Kind::Watchpoint:
            return StopEvent{Signal::Trap, watch_stop(d->watch), d->data_address, {}};
        case bench::DebugStop::Kind::Step:
            return StopEvent{Signal::Trap, StopKind::Signal, 0, {}};
        }
    }
    const auto& events = core.events();
    while (events_seen_ < events.count()) {
        const bench::CoreEvent* kept = events.at(events_seen_++);
        if (kept == nullptr) {
            continue; // more came in one slice than the core keeps of the latest
        }
        const bench::CoreEvent& e = *kept;
        if (core.step_pending()) {
            core.end_step();
        }
        if (e.kind == bench::CoreEvent::Kind::Fault) {
            return StopEvent{Signal::Segv, StopKind::Signal, 0,
                             fmt::format("HardFault: {}, at {}; the core stands at the entry of "
                                         "{}\n",
                                         e.what, where(e.pc), where(core.pc()))};
        }
        if (e.kind == bench::CoreEvent::Kind::WatchdogReset) {
            return StopEvent{Signal::Abort, StopKind::Signal, 0,
                             fmt::format("watchdog reset: {}, at {}; the core stands at the reset "
                                         "entry {}\n",
                                         e.what, where(e.pc), where(core.pc()))};
        }
    }
    const Position here{core.now(), core.pc(), core.active_exception()};
    if (core.step_pending() && here != step_from_) {
        core.end_step();
        return StopEvent{Signal::Trap, StopKind::Signal, 0, {}};
    }
    if (core.active_exception() != 0 && core.at_branch_to_self()) {
        if (halt_reported_ != core.pc()) {
            halt_reported_ = core.pc();
            return StopEvent{Signal::Abort, StopKind::Signal, 0,
                             fmt::format("halted in a handler: {} spins at {}\n",
                                         bench::exception_label(core.active_exception()),
                                         where(core.pc()))};
        }
    } else {
        halt_reported_.reset();
    }
    return std::nullopt;
}

Emulator::SliceDecision DebugSession::serve(Emulator& core) {
    for (;;) {
        const ServeResult result = server_.serve(kServeWait);
        if (result == ServeResult::Resumed) {
            announce();
            state_ = State::Running;
            if (target_.take_resume() == rsp::ResumeMode::Step) {
                step_from_ = {core.now(), core.pc(), core.active_exception()};
                core.request_step();
                return {.run_until = core.now() + 1, .hold_idle = true};
            }
            return {};
        }
        if (const auto left = after_leaving(result)) {
            return *left;
        }
    }
}

Emulator::SliceDecision DebugSession::leave(std::string reason) {
    target_.clear();
    state_ = State::Gone;
    end_ = std::move(reason);
    return {.stop = true};
}

bool DebugSession::after_stop(const bench::RunResult& result) {
    if (state_ != State::Running) {
        return false;
    }
    Emulator& core = run_.emulator();
    if (result.reason == bench::StopReason::BreakpointInstruction) {
        // The core halts at the bkpt as for any breakpoint; it stops there again on resume
        // unless the debugger moves the pc past it.
        const auto code = core.read_memory(core.pc(), 1);
        server_.reportStop(
            {Signal::Trap, StopKind::Signal, 0,
             fmt::format("bkpt #{} at {}\n", code ? (*code)[0] : 0, where(core.pc()))});
        state_ = State::Halted;
        serve(core);
        return state_ == State::Running;
    }
    if (result.reason != bench::StopReason::Lockup) {
        return false;
    }
    const auto& last = core.events().latest(bench::CoreEvent::Kind::Lockup);
    if (!last || last->index < lockups_seen_) {
        return false; // resumed without a reset: still locked up, the run ends
    }
    lockups_seen_ = last->index + 1;
    events_seen_ = core.events().count();
    server_.reportStop({Signal::Abort, StopKind::Signal, 0,
                        fmt::format("{}, at {}; the core is locked up (monitor reset starts it "
                                    "again)\n",
                                    last->event.what, where(last->event.pc))});
    state_ = State::Halted;
    serve(core);
    return state_ == State::Running;
}

void DebugSession::finish(int exit_status) {
    server_.reportExit(static_cast<std::uint8_t>(exit_status));
}

} // namespace mvx::debug
