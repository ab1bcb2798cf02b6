#include "bench/debug/DebugSession.h"

#include "bench/core/ExceptionName.h"
#include "bench/record/TimeText.h"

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

DebugSession::DebugSession(bench::BenchSession& session, rsp::ServerOptions options,
                           std::FILE* messages)
    : run_(session.run()), target_(session.run()), server_(target_, options), stop_(options.stop),
      host_(options.host), messages_(messages) {
    run_.set_replay_watcher(this);
}

DebugSession::~DebugSession() {
    run_.set_replay_watcher(nullptr);
}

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
    return run_.image().where(pc);
}

Emulator::SliceDecision DebugSession::at_boundary(Emulator& core) {
    const bench::Replay* replay = run_.replay();
    return replay != nullptr && replay->searching() ? search_boundary(core) : debugger_turn(core);
}

Emulator::SliceDecision DebugSession::debugger_turn(Emulator& core) {
    switch (state_) {
    case State::Gone:
        // After a detach the next debugger halts the core where it stands.
        if (time_to_poll() && server_.wait_for_debugger(0ms)) {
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
        server_.report_stop(*stop);
        state_ = State::Halted;
        return serve(core);
    }
    if (time_to_poll()) {
        if (const auto left = after_leaving(server_.poll())) {
            return *left;
        }
        if (target_.take_interrupt()) {
            server_.report_stop({Signal::Interrupt, StopKind::Signal, 0, {}});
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
        if (server_.wait_for_debugger(kServeWait)) {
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
    server_.report_stop({}); // `?` answers a plain halt, whatever stopped an earlier debugger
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
        if (run_.replay() != nullptr && run_.replay()->replaying()) {
            motion_ = Motion::ToPresent; // the run goes on from the present
        }
        // While the core replays, the run goes on from the present, not from the replay's time.
        say("the debugger detached at " +
            bench::format_time(run_.replay() != nullptr ? run_.replay()->present_time()
                                                        : run_.emulator().now()) +
            " of emulated time; the run goes on, and the next debugger may attach on " + host_ +
            ":" + std::to_string(port()));
        return Emulator::SliceDecision{.stop = motion_ == Motion::ToPresent};
    case ServeResult::Killed:
        return leave("killed by the debugger");
    case ServeResult::Closed:
        if (const std::string& why = server_.close_reason(); !why.empty()) {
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

StopEvent DebugSession::debug_stop_event(const bench::DebugStop& stop) {
    switch (stop.kind) {
    case bench::DebugStop::Kind::Breakpoint:
        return StopEvent{Signal::Trap,
                         target_.breakpoint_kind(stop.pc) == rsp::BreakKind::Software
                             ? StopKind::SoftwareBreak
                             : StopKind::HardwareBreak,
                         0,
                         {}};
    case bench::DebugStop::Kind::Watchpoint:
        return StopEvent{Signal::Trap, watch_stop(stop.watch), stop.data_address, {}};
    case bench::DebugStop::Kind::Step:
        break;
    }
    return StopEvent{Signal::Trap, StopKind::Signal, 0, {}};
}

std::optional<StopEvent> DebugSession::why_stopped(Emulator& core) {
    if (const auto d = core.take_debug_stop()) {
        return debug_stop_event(*d);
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
                             fmt::format("HardFault: {}, in {}; the core stands at the entry of "
                                         "{}\n",
                                         e.what, where(e.pc), where(core.pc()))};
        }
        if (e.kind == bench::CoreEvent::Kind::WatchdogReset) {
            return StopEvent{Signal::Abort, StopKind::Signal, 0,
                             fmt::format("watchdog reset: {}, in {}; the core stands at the reset "
                                         "entry, {}\n",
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
                             fmt::format("halted in a handler: {} spins in {}\n",
                                         bench::exception_label(core.active_exception()),
                                         where(core.pc()))};
        }
    } else {
        halt_reported_.reset();
    }
    return std::nullopt;
}

Emulator::SliceDecision DebugSession::serve(Emulator& core) {
    ++halts_;
    bench::Replay* replay = run_.replay();
    if (replay != nullptr && !replay->replaying()) {
        replay->log({}); // a halt: the replay ends a slice here too
    }
    for (;;) {
        const ServeResult result = server_.serve(kServeWait);
        if (replay != nullptr && target_.take_changed()) {
            replay->restart();
        }
        if (result == ServeResult::Resumed) {
            announce();
            state_ = State::Running;
            const auto mode = target_.take_resume();
            if (mode == rsp::ResumeMode::ReverseStep || mode == rsp::ResumeMode::ReverseContinue) {
                motion_ =
                    mode == rsp::ResumeMode::ReverseStep ? Motion::BackStep : Motion::BackContinue;
                return {.stop = true}; // after_stop() goes back, with the run loop stopped
            }
            if (replay != nullptr && replay->replaying()) {
                motion_ = mode == rsp::ResumeMode::Step ? Motion::Step : Motion::Continue;
                return {.stop = true};
            }
            if (mode == rsp::ResumeMode::Step) {
                start_step(core);
                return {.run_until = core.now() + 1, .hold_idle = true};
            }
            return {};
        }
        if (const auto left = after_leaving(result)) {
            return *left;
        }
    }
}

void DebugSession::start_step(Emulator& core) {
    step_from_ = {core.now(), core.pc(), core.active_exception()};
    core.pass_here(); // a step moves off the instruction it starts on
    core.request_step();
}

// Ends the run with a reason that end_reason hands out; the Stopped paths leave that text empty.
Emulator::SliceDecision DebugSession::leave(std::string reason) {
    target_.clear();
    state_ = State::Gone;
    end_ = std::move(reason);
    return {.stop = true};
}

bool DebugSession::after_stop(const bench::RunResult& result) {
    if (motion_ != Motion::None) {
        return drive();
    }
    if (state_ != State::Running) {
        return false;
    }
    Emulator& core = run_.emulator();
    if (result.reason == bench::StopReason::BreakpointInstruction) {
        // The core halts at the bkpt as for any breakpoint; it stops there again on resume
        // unless the debugger moves the pc past it.
        const auto code = core.read_memory(core.pc(), 1);
        server_.report_stop(
            {Signal::Trap, StopKind::Signal, 0,
             fmt::format("bkpt #{} in {}\n", code ? (*code)[0] : 0, where(core.pc()))});
        state_ = State::Halted;
        serve(core);
        return motion_ != Motion::None ? drive() : state_ == State::Running;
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
    server_.report_stop({Signal::Abort, StopKind::Signal, 0,
                         fmt::format("{}, in {}; the core is locked up (monitor reset starts it "
                                     "again)\n",
                                     last->event.what, where(last->event.pc))});
    state_ = State::Halted;
    serve(core);
    return motion_ != Motion::None ? drive() : state_ == State::Running;
}

void DebugSession::finish(int exit_status) {
    server_.report_exit(static_cast<std::uint8_t>(exit_status));
}

} // namespace mvx::debug

namespace mvx::debug {

void DebugSession::restored(bool present) {
    events_seen_ = run_.emulator().events().count();
    lockups_seen_ = events_seen_;
    if (!present) {
        halt_reported_.reset();
    }
}

void DebugSession::hold_stops(bool hold) {
    hold ? target_.suspend() : target_.unsuspend();
}

Emulator::SliceDecision DebugSession::search_boundary(Emulator& core) {
    target_.unsuspend();
    events_seen_ = core.events().count();
    if (time_to_poll()) {
        if (const auto left = after_leaving(server_.poll()); left && left->stop) {
            return *left;
        }
        if (target_.take_interrupt()) {
            search_interrupted_ = true;
            return {.stop = true};
        }
    }
    return {}; // the run gives the logged input again
}

std::optional<StopEvent> DebugSession::back(const bench::Replay::Back& back) {
    switch (back.kind) {
    case bench::Replay::Back::Kind::Arrived:
        return back.hit ? debug_stop_event(*back.hit)
                        : StopEvent{Signal::Trap, StopKind::Signal, 0, {}};
    case bench::Replay::Back::Kind::HistoryBegin:
        return StopEvent{Signal::Trap, StopKind::HistoryBegin, 0, {}};
    case bench::Replay::Back::Kind::Stopped:
        break;
    }
    // A search that stopped before its end: Ctrl-C's stop, or none when the debugger left.
    if (!search_interrupted_) {
        return std::nullopt;
    }
    return StopEvent{Signal::Interrupt, StopKind::Signal, 0, {}};
}

std::optional<StopEvent> DebugSession::forward(Emulator& core, bool step) {
    bench::Replay& replay = *run_.replay();
    if (step && core.place() >= replay.present_place()) {
        // Back at the present (going back found no history before it): the step is live.
        replay.go_to_present();
        start_step(core);
        state_ = State::Running;
        return std::nullopt;
    }
    // A step goes one place on: over one instruction, or into the handler of an exception
    // entered here, as a live step does.
    if (replay.forward(step) == bench::Replay::End::Stopped) {
        return std::nullopt; // a stop was reported and served, or the debugger left
    }
    const auto hit = core.take_debug_stop();
    if (replay.past_present()) {
        replay.go_to_present();
        if (!step && !hit) {
            state_ = State::Running; // on live from the present
            return std::nullopt;
        }
    }
    return hit && !step ? debug_stop_event(*hit) : StopEvent{Signal::Trap, StopKind::Signal, 0, {}};
}

bool DebugSession::drive() {
    Emulator& core = run_.emulator();
    bench::Replay* replay = run_.replay();
    if (replay == nullptr) {
        motion_ = Motion::None; // nothing kept to go back in
    }
    while (motion_ != Motion::None) {
        const Motion motion = std::exchange(motion_, Motion::None);
        std::optional<StopEvent> stop;
        switch (motion) {
        case Motion::BackStep:
        case Motion::BackContinue:
            search_interrupted_ = false;
            stop = back(motion == Motion::BackStep ? replay->step_back() : replay->continue_back());
            break;
        case Motion::Step:
        case Motion::Continue:
            stop = forward(core, motion == Motion::Step);
            break;
        case Motion::ToPresent:
        case Motion::None:
            replay->go_to_present();
            break;
        }
        if (stop && state_ != State::Gone) {
            server_.report_stop(*stop);
            state_ = State::Halted;
            serve(core);
        }
    }
    // The debugger resumed the core live, or left, or a stop signal ended a replay: the run
    // goes on, or ends, from the present.
    if (replay != nullptr) {
        replay->go_to_present();
    }
    return state_ == State::Running || (state_ == State::Gone && end_.empty());
}

} // namespace mvx::debug
