#include "bench/run/Replay.h"

#include "bench/run/BenchRun.h"

#include <algorithm>
#include <utility>

namespace mvx::bench {

namespace {

// The history's states leave the UART's host end out: it stays at the present while the core
// replays (its input comes from the log), so it never goes back.
class WithoutHostEnd {
  public:
    explicit WithoutHostEnd(BenchRun& run) : run_(run), host_(run.host_state()) {
        run_.set_host_state(nullptr);
    }
    ~WithoutHostEnd() { run_.set_host_state(host_); }
    WithoutHostEnd(const WithoutHostEnd&) = delete;
    WithoutHostEnd& operator=(const WithoutHostEnd&) = delete;

  private:
    BenchRun& run_;
    StatePart* host_;
};

// Set for the length of a motion.
class Searching {
  public:
    explicit Searching(bool& flag) : flag_(flag) { flag_ = true; }
    ~Searching() { flag_ = false; }
    Searching(const Searching&) = delete;
    Searching& operator=(const Searching&) = delete;

  private:
    bool& flag_;
};

} // namespace

Replay::Replay(BenchRun& run, Cycles window, std::vector<model::BoardObserver*> still)
    : run_(run), history_(window), still_(std::move(still)) {}

void Replay::tell_restored(bool present) {
    if (ReplayWatcher* watcher = run_.replay_watcher()) {
        watcher->restored(present);
    }
}

void Replay::hold_stops(bool hold) {
    if (ReplayWatcher* watcher = run_.replay_watcher()) {
        watcher->hold_stops(hold);
    }
}

Cycles Replay::present_time() const {
    return present_ ? present_->at : run_.emulator().now();
}

BoardState Replay::capture() const {
    const WithoutHostEnd guard(run_);
    return capture_state(run_);
}

void Replay::keep_state() {
    if (!replaying_ && history_.due(run_.emulator().now())) {
        history_.add_state(capture());
    }
}

void Replay::log(const HostInput& input) {
    const Emulator& core = run_.emulator();
    history_.add_input(core.position(), core.now(), input);
}

void Replay::restart() {
    history_.clear();
    history_.add_state(capture());
    next_input_ = history_.end_of_inputs();
}

Emulator::SliceDecision Replay::replayed_input(Emulator& core, Emulator::SliceDecision d) {
    hold_stops(false); // after a replayed skip
    while (const InputAt* in = history_.input(next_input_)) {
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
            hold_stops(true);
            break;
        case HostInput::Kind::Halt:
            core.stopped_here(); // live, an interrupt pending here was taken here
            break;
        }
    }
    return d;
}

void Replay::note_hit(Emulator& core) {
    if (const auto d = core.take_debug_stop()) {
        last_hit_ = Hit{core.place(), *d};
    }
}

void Replay::restore(const BoardState& state) {
    {
        const WithoutHostEnd guard(run_);
        restore_state(run_, state);
    }
    run_.emulator().take_debug_stop(); // a stop of the run left behind belongs to no replay
    next_input_ = history_.first_input_after(state);
    tell_restored(false);
}

void Replay::leave_present() {
    if (replaying_) {
        return;
    }
    present_ = capture();
    present_place_ = run_.emulator().place();
    replaying_ = true;
    run_.emulator().pause_coverage();
    for (model::BoardObserver* sink : still_) {
        run_.recorder().remove_listener(*sink);
    }
}

void Replay::go_to_present() {
    if (!replaying_) {
        return;
    }
    {
        const WithoutHostEnd guard(run_);
        restore_state(run_, *present_);
    }
    Emulator& core = run_.emulator();
    core.take_debug_stop();
    tell_restored(true);
    present_.reset();
    replaying_ = false;
    core.resume_coverage();
    for (model::BoardObserver* sink : still_) {
        run_.recorder().add_listener(*sink);
    }
    next_input_ = history_.end_of_inputs();
}

bool Replay::past_present() const {
    const Emulator& core = run_.emulator();
    return core.place() >= present_place_ || core.now() >= present_->at + model::kCoreHz;
}

Replay::End Replay::run_to(std::uint64_t target, bool entry) {
    // Run by run, each ending at the next input's position, so that the input lands at the
    // instruction it landed at live. Bounded in time too: a replay that went astray ends at
    // the latest one second past the present.
    Emulator& core = run_.emulator();
    const Cycles limit = present_->at + model::kCoreHz;
    const std::uint64_t entries = core.exceptions_entered();
    for (;;) {
        if (core.position() >= target || (entry && core.exceptions_entered() != entries)) {
            return End::Reached;
        }
        std::uint64_t stop = target;
        for (std::uint64_t i = next_input_; const InputAt* in = history_.input(i); ++i) {
            if (in->position > core.position()) {
                stop = std::min(stop, in->position);
                break;
            }
        }
        RunOptions options;
        options.until = limit;
        options.stop_at_idle = false;
        options.stop_at_position = stop;
        options.stop_after_entry = entry;
        const RunResult result = run_.run_core(options);
        if (result.reason == StopReason::PositionReached) {
            continue;
        }
        return result.reason == StopReason::Requested ? End::Stopped : End::Ended;
    }
}

Replay::End Replay::next_place() {
    // One place on: one instruction, or an exception entry due before it.
    return run_to(run_.emulator().position() + 1, true);
}

Replay::End Replay::replay_to(Place target) {
    // To the target's position, then through the entries taken there (none past its next
    // instruction: a place the replay does not come to ends it as close as it comes).
    Emulator& core = run_.emulator();
    End end = run_to(target.position, false);
    while (end == End::Reached && core.position() == target.position && core.place() < target) {
        end = next_place();
    }
    return end;
}

Replay::Back Replay::step_back() {
    leave_present();
    const Searching searching(searching_);
    Emulator& core = run_.emulator();
    const Place here = core.place();
    const BoardState* from = here.position == 0 || history_.empty()
                                 ? nullptr
                                 : history_.state_at_or_before(here.position - 1);
    if (from == nullptr) {
        if (!history_.empty()) {
            restore(history_.oldest());
        }
        return {Back::Kind::HistoryBegin, std::nullopt};
    }
    restore(*from);
    // From the instruction before, place by place up to here: the last place before it is
    // where the core goes, that instruction or an exception entry taken at here's position.
    End end = run_to(here.position - 1, false);
    std::optional<BoardState> before;
    bool inside_block = false;
    while (end == End::Reached && core.place() < here) {
        before = capture();
        inside_block = core.inside_block();
        end = next_place();
    }
    if (end == End::Stopped) {
        return {Back::Kind::Stopped, std::nullopt};
    }
    if (before) {
        restore(*before);
        if (inside_block) {
            core.set_inside_block();
        }
    }
    return {Back::Kind::Arrived, std::nullopt};
}

Replay::Back Replay::continue_back() {
    leave_present();
    const Searching searching(searching_);
    // The segments between states, newest first: each replayed noting its hits; the last hit
    // of the first segment that has one is where the core goes.
    Emulator& core = run_.emulator();
    Place end = core.place();
    for (const BoardState* from = history_.empty() ? nullptr
                                                   : history_.state_at_or_before(end.position);
         from != nullptr; from = history_.state_before(*from)) {
        if (from->position >= end.position) {
            continue;
        }
        restore(*from);
        const Place start = core.place();
        last_hit_.reset();
        if (replay_to(end) == End::Stopped) {
            return {Back::Kind::Stopped, std::nullopt};
        }
        if (const std::optional<Hit> hit = std::exchange(last_hit_, std::nullopt)) {
            // A watchpoint is met going back once its access is undone: the core stands after
            // that instruction, and the debugger steps back over it to show the change.
            restore(*from);
            const Place to = hit->stop.kind == DebugStop::Kind::Watchpoint
                                 ? Place{hit->place.position + 1, hit->place.entries}
                                 : hit->place;
            if (replay_to(to) == End::Stopped) {
                return {Back::Kind::Stopped, std::nullopt};
            }
            return {Back::Kind::Arrived, hit->stop};
        }
        end = start;
    }
    if (!history_.empty()) {
        restore(history_.oldest());
    }
    return {Back::Kind::HistoryBegin, std::nullopt};
}

Replay::End Replay::forward(bool step) {
    if (step) {
        run_.emulator().pass_here(); // a step moves off the instruction it starts on
        return next_place();
    }
    return replay_to(present_place_);
}

} // namespace mvx::bench
