/*
 * Carries one emulated run from its options to its verdict. advance() sets up raises, history and
 * limits and runs the core, whose slice hook calls slice_turn() to let the debugger, the raises
 * and the host end act. finish() then asks the option callbacks how the run ended and writes
 * coverage, and verdict() turns the stored answers into a status and text, so it needs finish()
 * first. The turns work on options_, raises_, next_raise_ and replay_, which prepare() must have
 * set. The state functions at the end save and load core, board, recorder and host end in one
 * fixed order.
 */
#include "bench/run/BenchRun.h"

#include "StateStream.h"
#include "bench/core/ExceptionName.h"
#include "bench/record/Coverage.h"
#include "bench/record/TimeText.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace mvx::bench {

// Members are built in declaration order: recorder_ exists before the board that gets its address,
// and the board before the emulator that refers to it. Destruction runs the other way, so keep
// that order in the class.
BenchRun::BenchRun(const std::string& image_path)
    : image_(Image::load(image_path)), board_(std::make_unique<model::Board>(&recorder_)),
      emulator_(std::make_unique<Emulator>(image_, *board_)) {}

BenchRun::~BenchRun() = default;

namespace {

std::string coverage_dir() {
    const char* dir = std::getenv(kCoverageDirVariable);
    return dir != nullptr ? dir : "";
}

// The next file for this process's runs in the coverage folder.
std::string next_coverage_file(const std::string& dir, const std::string& image_path) {
    // Atomic, so that runs on different threads draw different numbers. For an image "out/app.elf"
    // in process 4321 the names are "app.4321.0.info", then "app.4321.1.info".
    static std::atomic<unsigned> runs{0};
    return (std::filesystem::path(dir) /
            fmt::format("{}.{}.{}.info", std::filesystem::path(image_path).stem().string(),
                        ::getpid(), runs++))
        .string();
}

} // namespace

void BenchRun::write_coverage_so_far(const std::string& path) const {
    if (emulator_->coverage() == nullptr) {
        throw CoverageError("coverage is not collected in this run: start the bench with "
                            "--coverage FILE");
    }
    write_coverage(image_, *emulator_->coverage(), path, CoverageWrite::overwrite);
}

void BenchRun::prepare(const BenchOptions& options) {
    options_ = options;
    raises_ = options.raises;
    // Stable, so raises at the same time are pended in the order given. The search below relies on
    // the sort: with raises at 100, 200 and 300 and the core at 200 it yields index 1, so a raise
    // due exactly now still counts as to come.
    std::stable_sort(raises_.begin(), raises_.end(),
                     [](const IrqRaise& a, const IrqRaise& b) { return a.at < b.at; });
    // Those before now were raised by an earlier run (or belong to a loaded state's past).
    next_raise_ = static_cast<std::size_t>(
        std::partition_point(raises_.begin(), raises_.end(),
                             [&](const IrqRaise& r) { return r.at < emulator_->now(); }) -
        raises_.begin());
    // A run that goes on (run() again) keeps the history it has over the same window.
    if (options.history == 0) {
        replay_.reset();
    } else if (!replay_ || replay_->history().window() != options.history) {
        replay_ = std::make_unique<Replay>(*this, options.history, options.still_while_replaying);
    } else {
        // The window is the same but the observers to keep still may differ from the last run's,
        // so they are handed over again.
        replay_->keep_still(options.still_while_replaying);
    }
}

void BenchRun::raise_due(Emulator& core, Emulator::SliceDecision& d) {
    const bool logged = replay_ != nullptr;
    // A slice may end past a raise's time, hence <= and a loop: with raises at 100, 110 and 250
    // and the core at 120, the first two are made now and the slice is then capped at 250.
    for (; next_raise_ < raises_.size() && raises_[next_raise_].at <= core.now(); ++next_raise_) {
        const int irq = raises_[next_raise_].irq;
        core.board().enable_irq(irq);
        core.board().pend_irq(irq);
        // Logged because slice_turn() does not come here during a replay; the raise is then
        // repeated from the log.
        if (logged) {
            replay_->log({.kind = HostInput::Kind::RaiseIrq, .irq = irq});
        }
    }
    if (next_raise_ < raises_.size()) {
        d.run_until = std::min(d.run_until, raises_[next_raise_].at);
        d.hold_idle = true;
    }
}

void BenchRun::host_turn(Emulator& core, Emulator::SliceDecision& d) {
    if (!options_.host) {
        return;
    }
    const HostTurn turn = options_.host(core);
    if (replay_) {
        for (const model::HostAction& action : turn.actions) {
            replay_->log({.kind = HostInput::Kind::Line, .line = action});
        }
    }
    // The host can only shorten the slice: a limit set by the debugger or by the next raise stays
    // if it is earlier. The idle wait and the stop flag are taken from the host as they are.
    d.run_until = std::min(d.run_until, turn.decision.run_until);
    d.idle_until = turn.decision.idle_until;
    d.stop = turn.decision.stop;
    // The wait passes over only when nothing of the debugger's is met in it (Emulator.h).
    if (replay_ && d.idle_until > core.now() && core.passes_over_wait()) {
        replay_->log(
            {.kind = HostInput::Kind::Skip, .until = d.idle_until, .run_until = d.run_until});
    }
}

Emulator::SliceDecision BenchRun::slice_turn(Emulator& core) {
    if (replay_) {
        if (replay_->searching()) {
            replay_->note_hit(core);
        }
        // Kept before the debugger, the raises and the host act, so the state holds the board as
        // it was ahead of this turn's input.
        replay_->keep_state();
    }
    Emulator::SliceDecision d;
    if (options_.debugger) {
        // The debugger's turn may restore a state from inside the call. Comparing the count
        // detects that even when the restored time equals the current one.
        const std::uint64_t restores = core.restores();
        d = options_.debugger(core);
        if (core.restores() != restores) {
            // The debugger went to another state: the raises still to come are those after
            // it, and the run loop starts the turn over there.
            next_raise_ = static_cast<std::size_t>(
                std::partition_point(raises_.begin(), raises_.end(),
                                     [&](const IrqRaise& r) { return r.at < core.now(); }) -
                raises_.begin());
            return d;
        }
        // Returns before raise_due(), so next_raise_ does not move and a raise due at this
        // boundary is still to come if the core goes on.
        if (d.stop) {
            return d;
        }
    }
    if (replay_ && replay_->replaying()) {
        d = replay_->replayed_input(core, d);
    } else {
        raise_due(core, d);
        host_turn(core, d);
    }
    // Checked in replayed turns as well as live ones, so a stop signal also ends a long replay.
    d.stop = d.stop || (options_.stop != nullptr && options_.stop->load());
    return d;
}

RunResult BenchRun::run_core(const RunOptions& options) {
    // A nested call uses the hook the outer call installed. A second Turns here would remove that
    // hook on its way out and leave the outer run without slice turns.
    if (core_running_) {
        return emulator_->run(options);
    }
    // Off again however the run ends: the turns go by options that belong to the caller.
    struct Turns {
        BenchRun& run;
        explicit Turns(BenchRun& r) : run(r) {
            run.core_running_ = true;
            run.emulator_->set_slice_hook([&r](Emulator& core) { return r.slice_turn(core); });
        }
        ~Turns() {
            run.emulator_->set_slice_hook({});
            run.core_running_ = false;
        }
        Turns(const Turns&) = delete;
        Turns& operator=(const Turns&) = delete;
    };
    // The object needs a name: an unnamed temporary would be destroyed at the end of this
    // statement, taking the hook off before the core runs.
    const Turns turns(*this);
    return emulator_->run(options);
}

RunResult BenchRun::run(const BenchOptions& options) {
    // Cleared here and not in advance(), so a caller that goes on in several advance() calls keeps
    // the losses noted between them.
    lost_outputs_.clear();
    advance(options);
    finish();
    return result_;
}

RunResult BenchRun::advance(const BenchOptions& options) {
    prepare(options);
    if (!options.coverage_file.empty() || !coverage_dir().empty()) {
        emulator_->enable_coverage();
    }
    emulator_->set_timing(options.timing);
    RunOptions run_options;
    switch (options.until) {
    case Until::Idle:
        // From where the run starts: a run from a loaded state gets the whole limit too.
        run_options.stop_at_idle = true;
        run_options.until = emulator_->now() + options.idle_limit;
        break;
    case Until::Time:
        run_options.stop_at_idle = false;
        // An absolute time, unlike the idle limit: with the core at 300 and until_time 500, 200
        // cycles remain.
        run_options.until = options.until_time;
        break;
    case Until::Never:
        run_options.stop_at_idle = false;
        run_options.until = kNever;
        break;
    }
    run_options.stop_at_position = options.stop_at_position;
    run_options.breakpoint = options.breakpoint;
    // Each resume reuses the same run_options, so going on after a debugger stop does not extend
    // the idle limit worked out above.
    do {
        result_ = run_core(run_options);
    } while (options.debugger_stop && options.debugger_stop(result_));
    return result_;
}

void BenchRun::finish() {
    const BenchOptions& options = options_;
    coverage_error_.clear();
    const std::string dir = coverage_dir();
    debugger_end_ = options.debugger_end ? options.debugger_end() : "";
    // A stop request alone is not enough: the signal flag must be set and the run must have had
    // another end to reach. The same signal counts as an interruption under Until::Time but not
    // under Until::Never.
    interrupted_ = !debugger_end_.empty() ||
                   (result_.reason == StopReason::Requested && options.stop != nullptr &&
                    options.stop->load() && options.until != Until::Never);
    never_ran_ = options.never_ran ? options.never_ran() : "";
    interrupted_ = interrupted_ || !never_ran_.empty();
    progress_ = interrupted_ && options.progress ? options.progress() : "";
    // Asked only of an uninterrupted run, since a script cut short would otherwise be reported as
    // failed.
    failed_ = !interrupted_ && options.failed ? options.failed() : "";
    if (const CoverageTally* tally = emulator_->coverage()) {
        std::vector<std::string> problems;
        for (const std::string& file :
             {options.coverage_file, dir.empty() ? "" : next_coverage_file(dir, image_.path())}) {
            // Each file has its own try, so a failure on the first does not keep the second from
            // being written; both messages end up in coverage_error_.
            try {
                if (!file.empty()) {
                    write_coverage(image_, *tally, file, CoverageWrite::merge);
                }
            } catch (const std::exception& e) {
                problems.push_back(e.what());
            }
        }
        coverage_error_ = fmt::format("{}", fmt::join(problems, "; "));
        emulator_->clear_coverage(); // a next run of this bench counts afresh
    }
}

std::string BenchRun::where() const {
    return image_.where(emulator_->pc());
}

Verdict BenchRun::verdict() const {
    Verdict v = run_verdict();
    // Works on a copy, so verdict() can be called repeatedly without adding the tracefile line
    // twice. A lost output replaces the status, even a 1, but keeps the text: "the core locked up;
    // but the tracefile was not written" exits with 2.
    std::vector<std::string> lost = lost_outputs_;
    if (!coverage_error_.empty()) {
        lost.push_back("the tracefile was not written");
    }
    if (!lost.empty()) {
        v = {kExitOutputLost, fmt::format("{}; but {}", v.text, fmt::join(lost, "; "))};
    }
    return v;
}

// The first match wins, so the order is the ranking: what the firmware did wrong comes before the
// debugger's end, an interruption and the script's failure.
Verdict BenchRun::run_verdict() const {
    const Emulator& core = *emulator_;
    const std::uint64_t latched = recorder_.words_latched;
    if (result_.reason == StopReason::Lockup) {
        return {1, "the core locked up"};
    }
    if (result_.reason == StopReason::BreakpointInstruction && debugger_end_.empty()) {
        // A Thumb bkpt keeps its number in the low byte, which lies first in little-endian memory:
        // bytes 05 BE read as bkpt #5.
        const auto code = core.read_memory(core.pc(), 1);
        return {1, fmt::format("halted at a breakpoint instruction (bkpt #{}) in {}, with no "
                               "debugger attached",
                               code ? (*code)[0] : 0, where())};
    }
    if (core.faulted()) {
        const std::uint64_t faults = core.events().count(CoreEvent::Kind::Fault);
        const CoreEvent* first = core.events().first(CoreEvent::Kind::Fault);
        return {1, fmt::format("the firmware faulted ({} fault{}; the first: {})", faults,
                               faults == 1 ? "" : "s", first == nullptr ? "lockup" : first->what)};
    }
    if (core.active_exception() != 0 && core.at_branch_to_self()) {
        return {1, fmt::format("hung in a handler: {} spins in {}",
                               exception_label(core.active_exception()), where())};
    }
    if (!debugger_end_.empty()) {
        return {kExitInterrupted,
                fmt::format("{} at {} of emulated time", debugger_end_, format_time(core.now()))};
    }
    if (!never_ran_.empty()) {
        return {kExitInterrupted, fmt::format("{} before the firmware ran: {}",
                                              options_.stop != nullptr && options_.stop->load()
                                                  ? "interrupted by a stop signal"
                                                  : "the run ended",
                                              never_ran_)};
    }
    if (interrupted_) {
        const std::string goal = options_.until == Until::Time
                                     ? "before --until " + format_time(options_.until_time)
                                 : options_.progress ? "before the console was done"
                                                     : "before the firmware settled";
        return {kExitInterrupted,
                fmt::format("interrupted by a stop signal at {} of emulated time, {}{}{}",
                            format_time(core.now()), goal, progress_.empty() ? "" : "; ",
                            progress_)};
    }
    if (!failed_.empty()) {
        return {1, failed_};
    }
    // Reaching the time is a failure only when idle was the goal; under Until::Time it is the end
    // asked for.
    if (options_.until == Until::Idle && result_.reason == StopReason::TimeReached) {
        return {1, fmt::format("did not settle in an idle loop within {} of emulated time; "
                               "last in {}",
                               format_time(options_.idle_limit), where())};
    }
    if (latched == 0) {
        return {1, "the synthesizer was never programmed: no word latched"};
    }
    return {0, fmt::format("ran as asked; the chip latched {} word{}", latched,
                           latched == 1 ? "" : "s")};
}

namespace {

void write_state(BenchRun& run, model::StateWriter& out) {
    run.emulator().save_state(out);
    run.board().save_state(out);
    run.recorder().save_state(out);
    // Written ahead of the optional section, so read_state() can tell a mismatch before it tries
    // to read a host section.
    out.flag(run.host_state() != nullptr);
    if (StatePart* host = run.host_state()) {
        out.begin_section("host");
        host->save_state(out);
        out.end_section();
    }
}

void read_state(BenchRun& run, std::span<const std::uint8_t> bytes) {
    model::StateReader in(bytes, "board state");
    run.emulator().load_state(in);
    run.board().load_state(in);
    run.recorder().load_state(in);
    const bool has_host = in.flag();
    // Core, board and recorder are already overwritten when this is found, which is why
    // restore_state() keeps a copy to go back to.
    if (has_host != (run.host_state() != nullptr)) {
        in.fail(has_host ? "a state with the UART's host end, for a run without one"
                         : "a state without the UART's host end, for a run with one");
    }
    if (StatePart* host = run.host_state()) {
        in.section("host", [&](model::StateReader& s) { host->load_state(s); });
    }
    in.finish();
}

} // namespace

BoardState capture_state(BenchRun& run) {
    model::StateWriter out;
    write_state(run, out);
    return {run.emulator().now(), run.emulator().position(), out.take()};
}

// All or nothing: a state that does not fit leaves the run as it was.
void restore_state(BenchRun& run, const BoardState& state) {
    // Has to be taken before the first load, as read_state() changes the run piece by piece.
    const BoardState before = capture_state(run);
    try {
        read_state(run, state.bytes);
        // Can be checked only after loading, because the core's time and position come out of the
        // bytes.
        if (run.emulator().now() != state.at || run.emulator().position() != state.position) {
            throw StateError("board state: its time or position is not the one its bytes hold");
        }
    } catch (const model::StateFormatError& e) {
        read_state(run, before.bytes);
        throw StateError(e.what());
    } catch (const StateError&) {
        read_state(run, before.bytes);
        throw;
    }
}

} // namespace mvx::bench
