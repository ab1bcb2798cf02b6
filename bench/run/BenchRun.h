// One bench run as the program and the integration tests make it: the image, the board,
// the recorder and the emulated core, run to idle, to a time or until stopped, with the
// verdict that becomes the exit status.
#pragma once

#include "Board.h"
#include "bench/core/Emulator.h"
#include "bench/core/Image.h"
#include "bench/record/Recorder.h"
#include "bench/run/BoardState.h"
#include "bench/run/OutputFiles.h"
#include "bench/run/Replay.h"

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace mvx::bench {

enum class Until : std::uint8_t { Idle, Time, Never };

struct IrqRaise {
    int irq;          // 0 to 31: enabled at the interrupt controller and pended
    model::Cycles at; // emulated time
};

// The host end's turn at a slice boundary (a console's, a pacer's, the state saves'): how the
// next slice goes, and the line actions it took there (logged for a replay).
struct HostTurn {
    Emulator::SliceDecision decision;
    std::span<const model::HostAction> actions;
};
using HostSide = std::function<HostTurn(Emulator&)>;

struct BenchOptions {
    TimingOptions timing; // the Cortex-M3's cycles, or one per instruction
    Until until = Until::Idle;
    model::Cycles until_time = 0;                   // for Until::Time
    model::Cycles idle_limit = 10 * model::kCoreHz; // Until::Idle gives up after this
    std::vector<IrqRaise> raises;
    const std::atomic<bool>* stop = nullptr; // set from a signal handler to end the run
    HostSide host; // the host end's turn at every slice boundary, after the raises due
    std::function<std::string()> progress; // how far the console got (asked at the run's end)
    // Why the firmware never ran ("" when it ran): no terminal opened the console's line.
    std::function<std::string()> never_ran;
    // Why the console failed the run, in one line ("" when it did not; asked at the run's
    // end unless interrupted): a script's expected text that did not come, a fail text seen.
    std::function<std::string()> failed;
    // With a debugger (bench/debug/): its turn comes first at every slice boundary, and when
    // the core stops for good (true: the debugger resumed the core, the run goes on).
    Emulator::SliceHook debugger;
    std::function<bool(const RunResult&)> debugger_stop;
    std::function<std::string()> debugger_end; // why the debugger ended the run ("" if not)
    // Keep states over this window of emulated time, so that the debugger can go back (0:
    // none; see Replay.h). While the core replays, these keep still (off the recorder).
    model::Cycles history = 0;
    std::vector<model::BoardObserver*> still_while_replaying;
    // Coverage: at the run's end (every end) its tracefile is merged into this file ("": none).
    std::string coverage_file;
    // Stop when the core's position reaches this (StopReason::PositionReached).
    std::optional<std::uint64_t> stop_at_position;
    // Stop when a block starts here (StopReason::Breakpoint).
    std::optional<std::uint32_t> breakpoint;
};

// When set, every run writes its tracefile to <dir>/<image stem>.<pid>.<n>.info, n counting
// the runs of the process, so that runs in parallel never share a file.
constexpr const char* kCoverageDirVariable = "MIRVEX_BENCH_COVERAGE_DIR";

struct Verdict {
    int exit_status; // 0 ran as asked, 1 faulted, hung in a handler, never settled or never
                     // programmed the chip, 2 an output of the run was not written, 3
                     // interrupted before the run's end (or before the firmware ran at all)
    std::string text;
};

constexpr int kExitOutputLost = 2; // the status of a usage error too: the run was not the one asked
constexpr int kExitInterrupted = 3;

class BenchRun {
  public:
    // Throws ImageError ("<path>: <reason>") for an image that cannot run on the board.
    explicit BenchRun(const std::string& image_path);
    ~BenchRun();

    // advance() then finish(): the whole run as the command line makes it.
    RunResult run(const BenchOptions& options);
    // Runs on from where the core stands until the end `options` ask for, the run not over:
    // called again it goes on (the raises before the core's time are not raised again, a
    // history over the same window goes on).
    RunResult advance(const BenchOptions& options);
    // The run is over: its verdict is figured and its tracefile written (merged into the
    // coverage file). Its outputs but the tracefile stay with whoever made them.
    void finish();
    // The options the slice turns go by, with the history they ask for (run() starts with it;
    // a history over the same window goes on from the run before); for a caller that runs the
    // core itself with slice_turn as its hook.
    void prepare(const BenchOptions& options);
    // The run's turn at a slice boundary: the debugger's, then the raises due, then the host
    // end's. Live with a history, a state when due and what the host's side did logged; while
    // the core replays, the logged input applied again instead of asking the host's side.
    Emulator::SliceDecision slice_turn(Emulator& core);
    // Runs the core with the run's slice turns as its hook (inside run(), or for a replay's
    // motion with the run stopped: the hook is taken off again at the end).
    RunResult run_core(const RunOptions& options);
    // The history and its replay (null: none kept).
    Replay* replay() { return replay_.get(); }
    const Replay* replay() const { return replay_.get(); }
    // Told of the replay's restores and of the stops it must keep off (the debugger; null:
    // none). Not owned; it must outlive its registration.
    void set_replay_watcher(ReplayWatcher* watcher) { replay_watcher_ = watcher; }
    ReplayWatcher* replay_watcher() const { return replay_watcher_; }

    Verdict verdict() const;
    // Where the core is, as "<symbol> at 0x...", for reports.
    std::string where() const;

    const Image& image() const { return image_; }
    model::Board& board() { return *board_; }
    const model::Board& board() const { return *board_; }
    Emulator& emulator() { return *emulator_; }
    const Emulator& emulator() const { return *emulator_; }
    Recorder& recorder() { return recorder_; }
    const Recorder& recorder() const { return recorder_; }
    const BenchOptions& options() const { return options_; }
    const RunResult& result() const { return result_; }
    // A stop signal ended the run before the end it was asked for: idle, a time, the script.
    // With --until never a signal is the end asked for.
    bool interrupted() const { return interrupted_; }
    // Why the run's tracefile could not be written ("" when it was, or none was asked).
    const std::string& coverage_error() const { return coverage_error_; }
    // An output the run was asked for and did not write (a state, the waveform), in a few
    // words; the verdict then says so with status 2, whatever the firmware did.
    void add_lost_output(std::string what) { lost_outputs_.push_back(std::move(what)); }
    // The files the run was asked to write, which the debugger's own must not be either.
    void set_outputs(std::vector<OutputFile> files) { outputs_ = std::move(files); }
    const std::vector<OutputFile>& outputs() const { return outputs_; }
    // The tracefile of what the core ran so far, written over `path` (the debugger's
    // monitor coverage); throws CoverageError, also when coverage is not collected.
    void write_coverage_so_far(const std::string& path) const;

    // The host end of the UART, whose state goes with the board's in capture_state and
    // restore_state (null: none). Not owned; it must outlive its registration.
    void set_host_state(StatePart* part) { host_state_ = part; }
    StatePart* host_state() const { return host_state_; }
    // A state may be restored (restore_state) before run() starts, so that the run starts
    // from it; after run() returned, before run() is called again; and inside run(), from the
    // debugger's slice hook: the loop then starts that turn over at the restored point (the
    // raises of --raise still to come are those after the restored time), and the console
    // takes no turn at the boundary the debugger left. The replay's own restores are made with
    // the core stopped, from the debugger's turn after a stop.

  private:
    Verdict run_verdict() const; // what the firmware did, the outputs aside
    void raise_due(Emulator& core, Emulator::SliceDecision& d);
    void host_turn(Emulator& core, Emulator::SliceDecision& d);

    Image image_;
    Recorder recorder_;
    std::unique_ptr<model::Board> board_;
    std::unique_ptr<Emulator> emulator_;
    BenchOptions options_;
    RunResult result_{StopReason::Requested, 0};
    bool interrupted_ = false;
    std::string progress_; // the console's progress when the run was interrupted
    std::string never_ran_;
    std::string failed_;
    std::string debugger_end_;
    std::string coverage_error_;
    std::vector<std::string> lost_outputs_;
    std::vector<OutputFile> outputs_;
    StatePart* host_state_ = nullptr;
    std::vector<IrqRaise> raises_; // in time order
    std::size_t next_raise_ = 0;
    std::unique_ptr<Replay> replay_;
    ReplayWatcher* replay_watcher_ = nullptr;
    bool core_running_ = false; // run_core() is on the stack
};

// The run's board state (see BoardState.h), taken and restored between slices (in the slice
// hook, or with the run stopped).
BoardState capture_state(BenchRun& run);
void restore_state(BenchRun& run, const BoardState& state); // throws StateError

} // namespace mvx::bench
