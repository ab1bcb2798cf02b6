#include "bench/debug/DebugSession.h"

#include "bench/core/ExceptionName.h"
#include "bench/record/TimeText.h"

#include <fmt/format.h>

#include <cstdio>

namespace mvx::debug {

namespace {

// The history's states leave the UART's host end out: it stays at the present while the core
// replays (its input comes from the log), so it never goes back.
class WithoutHostEnd {
  public:
    explicit WithoutHostEnd(bench::BenchRun& run) : run_(run), host_(run.host_state()) {
        run_.set_host_state(nullptr);
    }
    ~WithoutHostEnd() { run_.set_host_state(host_); }
    WithoutHostEnd(const WithoutHostEnd&) = delete;
    WithoutHostEnd& operator=(const WithoutHostEnd&) = delete;

  private:
    bench::BenchRun& run_;
    bench::StatePart* host_;
};

bench::BoardState capture_board(bench::BenchRun& run) {
    const WithoutHostEnd guard(run);
    return bench::capture_state(run);
}

void restore_board(bench::BenchRun& run, const bench::BoardState& state) {
    const WithoutHostEnd guard(run);
    bench::restore_state(run, state);
}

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
    return run_.image().where(pc);
}

Emulator::SliceDecision DebugSession::at_boundary(Emulator& core) {
    if (nested_ && nested_->search) {
        return search_boundary(core);
    }
    if (history_ && !replaying_ && history_->due(core.now())) {
        history_->add_state(capture_board(run_));
    }
    const Emulator::SliceDecision d = debugger_turn(core);
    if (d.stop || !history_) {
        return d;
    }
    return replaying_ ? replayed_input(core, d) : live_input(core, d);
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
        if (replaying_ || nested_) {
            motion_ = Motion::ToPresent; // the run goes on from the present
        }
        // While the core replays, the run goes on from the present, not from the replay's time.
        say("the debugger detached at " +
            bench::format_time(present_ ? present_->at : run_.emulator().now()) +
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
    if (history_ && !replaying_) {
        log_input({}); // a halt: the replay ends a slice here too
    }
    for (;;) {
        const ServeResult result = server_.serve(kServeWait);
        if (history_ && target_.take_changed()) {
            restart_history();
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
            if (replaying_) {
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

void DebugSession::keep_history(Cycles window, std::vector<bench::IrqRaise> raises, HostSide host) {
    history_ = std::make_unique<History>(window);
    raises_ = std::move(raises);
    std::stable_sort(
        raises_.begin(), raises_.end(),
        [](const bench::IrqRaise& a, const bench::IrqRaise& b) { return a.at < b.at; });
    next_raise_ = 0;
    host_side_ = std::move(host);
    target_.set_reversible(true);
}

void DebugSession::log_input(const HostInput& input) {
    const Emulator& core = run_.emulator();
    history_->add_input(core.position(), core.now(), input);
}

Emulator::SliceDecision DebugSession::live_input(Emulator& core, Emulator::SliceDecision d) {
    // As the run loop does it without a history: the raises due, then the console.
    for (; next_raise_ < raises_.size() && raises_[next_raise_].at <= core.now(); ++next_raise_) {
        const int irq = raises_[next_raise_].irq;
        core.board().enable_irq(irq);
        core.board().pend_irq(irq);
        log_input({.kind = HostInput::Kind::RaiseIrq, .irq = irq});
    }
    if (next_raise_ < raises_.size()) {
        d.run_until = std::min(d.run_until, raises_[next_raise_].at);
        d.hold_idle = true;
    }
    if (!host_side_) {
        return d;
    }
    const HostTurn turn = host_side_(core);
    for (const console::HostAction& action : turn.actions) {
        log_input({.kind = HostInput::Kind::Line, .line = action});
    }
    d.run_until = std::min(d.run_until, turn.decision.run_until);
    d.idle_until = turn.decision.idle_until;
    d.stop = turn.decision.stop;
    // The wait passes over only when nothing of the debugger's is met in it (Emulator.h).
    if (d.idle_until > core.now() && core.passes_over_wait()) {
        log_input({.kind = HostInput::Kind::Skip, .until = d.idle_until, .run_until = d.run_until});
    }
    return d;
}

Emulator::SliceDecision DebugSession::replayed_input(Emulator& core, Emulator::SliceDecision d) {
    target_.unsuspend(); // after a replayed skip
    while (const InputAt* in = history_->input(next_input_)) {
        if (in->position > core.position()) {
            break;
        }
        if (in->position == core.position() && in->at > core.now()) {
            d.run_until = std::min(d.run_until, in->at); // asleep at this position until then
            break;
        }
        ++next_input_;
        const HostInput& input = in->input;
        switch (input.kind) {
        case HostInput::Kind::Line:
            core.board().put_on_line(input.line);
            break;
        case HostInput::Kind::RaiseIrq:
            core.board().enable_irq(input.irq);
            core.board().pend_irq(input.irq);
            break;
        case HostInput::Kind::Skip:
            // Passed over live with nothing set: the same now, whatever is set.
            d.idle_until = input.until;
            d.run_until = std::min(d.run_until, input.run_until);
            target_.suspend();
            break;
        case HostInput::Kind::Halt:
            core.stopped_here(); // live, an interrupt pending here was taken here
            break;
        }
    }
    return d;
}

Emulator::SliceDecision DebugSession::search_boundary(Emulator& core) {
    target_.unsuspend();
    if (const auto d = core.take_debug_stop()) {
        last_hit_ = Hit{core.place(), debug_stop_event(*d)};
    }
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
    return replayed_input(core, {});
}

void DebugSession::restart_history() {
    // The debugger changed the run: the states before no longer lead here.
    history_->clear();
    history_->add_state(capture_board(run_));
    next_input_ = history_->end_of_inputs();
}

void DebugSession::restore(const bench::BoardState& state) {
    restore_board(run_, state);
    Emulator& core = run_.emulator();
    core.take_debug_stop(); // a stop of the run left behind belongs to no replay
    events_seen_ = core.events().count();
    lockups_seen_ = events_seen_;
    halt_reported_.reset();
    next_input_ = history_->first_input_after(state);
}

void DebugSession::leave_present() {
    present_ = capture_board(run_);
    present_place_ = run_.emulator().place();
    replaying_ = true;
    run_.emulator().pause_coverage();
    target_.set_replaying(true);
    for (model::BoardObserver* sink : sinks_) {
        run_.recorder().remove_listener(*sink);
    }
}

void DebugSession::go_to_present() {
    if (!replaying_) {
        return;
    }
    restore_board(run_, *present_);
    Emulator& core = run_.emulator();
    core.take_debug_stop();
    events_seen_ = core.events().count();
    lockups_seen_ = events_seen_;
    present_.reset();
    replaying_ = false;
    core.resume_coverage();
    target_.set_replaying(false);
    for (model::BoardObserver* sink : sinks_) {
        run_.recorder().add_listener(*sink);
    }
    next_input_ = history_->end_of_inputs();
}

DebugSession::Outcome DebugSession::replay_runs(Emulator& core, std::uint64_t target, bool entry,
                                                bool search) {
    // Run by run, each ending at the next input's position, so that the input lands at the
    // instruction it landed at live. Bounded in time too: a replay that went astray ends at
    // the latest one second past the present.
    const Cycles limit = present_->at + model::kCoreHz;
    const std::uint64_t entries = core.exceptions_entered();
    for (;;) {
        if (core.position() >= target || (entry && core.exceptions_entered() != entries)) {
            return Outcome::Reached;
        }
        std::uint64_t stop = target;
        for (std::uint64_t i = next_input_; const InputAt* in = history_->input(i); ++i) {
            if (in->position > core.position()) {
                stop = std::min(stop, in->position);
                break;
            }
        }
        nested_ = Nested{stop, search};
        search_interrupted_ = false;
        bench::RunOptions options;
        options.until = limit;
        options.stop_at_idle = false;
        options.stop_at_position = stop;
        options.stop_after_entry = entry;
        const bench::RunResult result = core.run(options);
        nested_.reset();
        if (result.reason == bench::StopReason::PositionReached) {
            continue;
        }
        return result.reason == bench::StopReason::Requested ? Outcome::Stopped : Outcome::Ended;
    }
}

DebugSession::Outcome DebugSession::next_place(Emulator& core, bool search) {
    return replay_runs(core, core.position() + 1, true, search);
}

DebugSession::Outcome DebugSession::replay_to(Emulator& core, bench::Place target, bool search) {
    // To the target's position, then through the entries taken there (none past its next
    // instruction: a place the replay does not come to ends it as close as it comes).
    Outcome outcome = replay_runs(core, target.position, false, search);
    while (outcome == Outcome::Reached && core.position() == target.position &&
           core.place() < target) {
        outcome = next_place(core, search);
    }
    return outcome;
}

std::optional<StopEvent> DebugSession::after_search_stop() const {
    if (!search_interrupted_) {
        return std::nullopt;
    }
    return StopEvent{Signal::Interrupt, StopKind::Signal, 0, {}};
}

std::optional<StopEvent> DebugSession::back_step(Emulator& core) {
    const bench::Place here = core.place();
    const bench::BoardState* from = here.position == 0 || history_->empty()
                                        ? nullptr
                                        : history_->state_at_or_before(here.position - 1);
    if (from == nullptr) {
        if (!history_->empty()) {
            restore(history_->oldest());
        }
        return StopEvent{Signal::Trap, StopKind::HistoryBegin, 0, {}};
    }
    restore(*from);
    // From the instruction before, place by place up to here: the last place before it is
    // where the core goes, that instruction or an exception entry taken at here's position.
    Outcome outcome = replay_runs(core, here.position - 1, false, true);
    std::optional<bench::BoardState> before;
    bool inside_block = false;
    while (outcome == Outcome::Reached && core.place() < here) {
        before = capture_board(run_);
        inside_block = core.inside_block();
        outcome = next_place(core, true);
    }
    if (outcome == Outcome::Stopped) {
        return after_search_stop();
    }
    if (before) {
        restore(*before);
        if (inside_block) {
            core.set_inside_block();
        }
    }
    return StopEvent{Signal::Trap, StopKind::Signal, 0, {}};
}

std::optional<StopEvent> DebugSession::back_continue(Emulator& core) {
    // The segments between states, newest first: each replayed noting its hits; the last hit
    // of the first segment that has one is where the core goes.
    bench::Place end = core.place();
    for (const bench::BoardState* from =
             history_->empty() ? nullptr : history_->state_at_or_before(end.position);
         from != nullptr; from = history_->state_before(*from)) {
        if (from->position >= end.position) {
            continue;
        }
        restore(*from);
        const bench::Place start = core.place();
        last_hit_.reset();
        if (replay_to(core, end, true) == Outcome::Stopped) {
            return after_search_stop();
        }
        if (const std::optional<Hit> hit = std::exchange(last_hit_, std::nullopt)) {
            // A watchpoint is met going back once its access is undone: the core stands after
            // that instruction, and the debugger steps back over it to show the change.
            const bool watch = hit->stop.kind == StopKind::Watch ||
                               hit->stop.kind == StopKind::ReadWatch ||
                               hit->stop.kind == StopKind::AccessWatch;
            restore(*from);
            const bench::Place to =
                watch ? bench::Place{hit->place.position + 1, hit->place.entries} : hit->place;
            if (replay_to(core, to, true) == Outcome::Stopped) {
                return after_search_stop();
            }
            return hit->stop;
        }
        end = start;
    }
    if (!history_->empty()) {
        restore(history_->oldest());
    }
    return StopEvent{Signal::Trap, StopKind::HistoryBegin, 0, {}};
}

std::optional<StopEvent> DebugSession::forward(Emulator& core, bool step) {
    if (step && core.place() >= present_place_) {
        // Back at the present (going back found no history before it): the step is live.
        go_to_present();
        start_step(core);
        state_ = State::Running;
        return std::nullopt;
    }
    if (step) {
        core.pass_here(); // a step moves off the instruction it starts on
    }
    // A step goes one place on: over one instruction, or into the handler of an exception
    // entered here, as a live step does.
    switch (step ? next_place(core, false) : replay_to(core, present_place_, false)) {
    case Outcome::Stopped:
        return std::nullopt; // a stop was reported and served, or the debugger left
    case Outcome::Reached:
    case Outcome::Ended:
        break;
    }
    const auto hit = core.take_debug_stop();
    if (core.place() >= present_place_ || core.now() >= present_->at + model::kCoreHz) {
        go_to_present();
        if (!step && !hit) {
            state_ = State::Running; // on live from the present
            return std::nullopt;
        }
    }
    return hit && !step ? debug_stop_event(*hit) : StopEvent{Signal::Trap, StopKind::Signal, 0, {}};
}

bool DebugSession::drive() {
    Emulator& core = run_.emulator();
    while (motion_ != Motion::None) {
        const Motion motion = std::exchange(motion_, Motion::None);
        std::optional<StopEvent> stop;
        switch (motion) {
        case Motion::BackStep:
        case Motion::BackContinue:
            if (!replaying_) {
                leave_present();
            }
            stop = motion == Motion::BackStep ? back_step(core) : back_continue(core);
            break;
        case Motion::Step:
        case Motion::Continue:
            stop = forward(core, motion == Motion::Step);
            break;
        case Motion::ToPresent:
        case Motion::None:
            go_to_present();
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
    go_to_present();
    return state_ == State::Running || (state_ == State::Gone && end_.empty());
}

} // namespace mvx::debug
