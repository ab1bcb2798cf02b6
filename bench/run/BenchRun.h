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

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mvx::bench {

enum class Until : std::uint8_t { Idle, Time, Never };

struct IrqRaise {
    int irq;          // 0 to 31: enabled at the interrupt controller and pended
    model::Cycles at; // emulated time
};

struct BenchOptions {
    TimingOptions timing; // the Cortex-M3's cycles, or one per instruction
    Until until = Until::Idle;
    model::Cycles until_time = 0;                   // for Until::Time
    model::Cycles idle_limit = 10 * model::kCoreHz; // Until::Idle gives up after this
    std::vector<IrqRaise> raises;
    const std::atomic<bool>* stop = nullptr; // set from a signal handler to end the run
    Emulator::SliceHook console;             // the console front-end's turn at every slice boundary
    std::function<std::string()> progress;   // how far the console got (asked at the run's end)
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
    // Coverage: at the run's end (every end) its tracefile is merged into this file ("": none).
    std::string coverage_file;
    // Stop when the core's position reaches this (StopReason::PositionReached).
    std::optional<std::uint64_t> stop_at_position;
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

    RunResult run(const BenchOptions& options);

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
    // takes no turn at the boundary the debugger left.

  private:
    Verdict run_verdict() const; // what the firmware did, the outputs aside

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
};

// The run's board state (see BoardState.h), taken and restored between slices (in the slice
// hook, or with the run stopped).
BoardState capture_state(BenchRun& run);
void restore_state(BenchRun& run, const BoardState& state); // throws StateError

} // namespace mvx::bench
