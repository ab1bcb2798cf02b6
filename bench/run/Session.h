// One bench run driven from code, a slice at a time: the command line, the benchmarks, the
// tests and every other front end open an image here, run it for a while, look at it, put
// something on its UART line or its interrupt lines, and run on. Between two calls the core
// stands still at an instruction boundary. Every failure is an exception with a one-line
// what(): ImageError, StateError, StateFileError, SessionError.
#pragma once

#include "bench/record/SignalLevels.h"
#include "bench/record/Vcd.h"
#include "bench/run/BenchRun.h"
#include "bench/run/HostEnd.h"
#include "bench/run/StateFile.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mvx::bench {

// A call the session cannot carry out (an unknown symbol, memory that is not there).
struct SessionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SessionOptions {
    TimingOptions timing;
    // The end run_to_end() runs to: idle (given up after idle_limit), a time, or never.
    Until until = Until::Idle;
    Cycles until_time = 0;
    Cycles idle_limit = 10 * model::kCoreHz;
    std::vector<IrqRaise> raises;
    const std::atomic<bool>* stop = nullptr; // set from a signal handler to end the run
    bool coverage = false;                   // count what the core runs (write_coverage)
    std::string coverage_file; // merged with the run's tracefile by finish() ("": none)
    // Where the session says what it did on its own (a state saved), one line at a time.
    std::function<void(const std::string&)> say;
};

class BenchSession {
  public:
    // Loads the image and builds the board at power-on; throws ImageError ("<path>: <why>").
    BenchSession(const std::string& image_path, SessionOptions options);
    ~BenchSession();
    BenchSession(const BenchSession&) = delete;
    BenchSession& operator=(const BenchSession&) = delete;

    // Running. Each call runs from where the core stands and returns why it stopped; none
    // goes past a stop signal, a fault that locks the core up, or a bkpt instruction.
    RunResult run_for(Cycles span);
    RunResult run_until(Cycles at);
    RunResult run_to_idle(Cycles limit);                      // or to now + limit
    RunResult run_to_address(std::uint32_t pc, Cycles limit); // a block starts at `pc`
    RunResult run_to_symbol(std::string_view function, Cycles limit);
    // Until `done` says so, asked at every slice boundary (StopReason::Requested), or limit.
    RunResult run_until_condition(const std::function<bool(const BenchSession&)>& done,
                                  Cycles limit);
    // A condition asked at every slice boundary of every run from now on, whatever its end
    // (a time, idle, a symbol): true ends the run there (StopReason::Requested). A front end
    // keeps its own stops here (text that must never come). Empty: none.
    using Watch = std::function<bool(const BenchSession&)>;
    void watch(Watch stop_when) { watch_ = std::move(stop_when); }
    // To the end the options ask for (SessionOptions::until), as the command line runs.
    RunResult run_to_end();
    // The run is over: its tracefile written, its waveform closed, the verdict final; the
    // lines say what the run was asked for and did not write. Called once, after the runs.
    std::vector<std::string> finish();

    Cycles now() const { return run_.emulator().now(); }
    const RunResult& last_stop() const { return run_.result(); }
    Verdict verdict() const { return run_.verdict(); }

    // The UART line, as the host end puts it: each call's characters go on the line at the
    // next slice boundary, one character time apart, after those of earlier calls. The
    // firmware loses what it does not read in time, as on the board.
    void send(std::span<const std::uint8_t> bytes);
    void send(std::string_view text);
    void send_with_fault(std::uint8_t byte, model::LineFault fault);
    void send_break() { send_with_fault(0, model::LineFault::Break); }
    void set_modem_inputs(std::uint8_t cts_dsr_ri_dcd); // COMMSR's bits 4 to 7
    // What the firmware sent since the session began or last loaded a state; the oldest
    // bytes are dropped past kKeptOutput (uart_output_dropped() counts them).
    static constexpr std::size_t kKeptOutput = 1u << 20;
    std::string_view uart_output() const { return output_; }
    std::uint64_t uart_output_dropped() const { return output_dropped_; }

    // Interrupts: enabled at the controller and pended at the next slice boundary at or
    // after `at` (now by default).
    void raise_irq(int irq) { raise_irq_at(irq, now()); }
    void raise_irq_at(int irq, Cycles at);
    Levels pin_levels() const; // the SPI and UART pins

    // What the SPI port sent and the chip latched, since the session began or last loaded a
    // state, each kept up to kKeptEvents (the counts go on).
    static constexpr std::size_t kKeptEvents = 1u << 16;
    const std::vector<model::SpiFrame>& spi_frames() const { return frames_; }
    const std::vector<model::ChipLatch>& chip_latches() const { return latches_; }
    std::uint64_t spi_frame_count() const { return frame_count_; }
    std::uint64_t chip_latch_count() const { return latch_count_; }

    // The core and its memory, as a debugger sees them (peripheral registers through the
    // board, with their side effects). Throws SessionError for what is not there.
    std::uint32_t core_register(int number) const; // r0-r12, sp, lr, pc as 0-15
    std::uint32_t address_of(std::string_view symbol) const;
    std::vector<std::uint8_t> read(std::uint32_t address, std::uint32_t size);
    std::uint32_t read_u32(std::uint32_t address);
    void write(std::uint32_t address, std::span<const std::uint8_t> bytes);

    // Board states, in memory and in files (the --save-state format). Loading a state
    // restores the whole board and the host end; what the session kept (the UART output,
    // the frames) starts afresh from it. Throws StateError / StateFileError, the run then
    // as it was.
    BoardState save_state();
    void load_state(const BoardState& state);
    void save_state_file(const std::string& path);
    BoardState read_state_file(const std::string& path) const; // checked, not loaded
    // A state written to `path` at the first slice boundary at or after `at`, after the host
    // end's turn there; `label` names it in messages.
    void save_state_at(std::string path, Cycles at, std::string label);

    // The block transitions the core runs from now on counted into `edges` (null: none), as a
    // fuzzer reads them; not owned.
    void count_edges(EdgeCounters* edges) { run_.emulator().set_edge_counters(edges); }

    // The tracefile of what the core ran so far, over `path`; throws CoverageError.
    void write_coverage(const std::string& path) const { run_.write_coverage_so_far(path); }

    // The UART's host end (not owned; attached until detached or the session ends). Its
    // state goes with the board's.
    void attach_host_end(HostEnd& host);
    void detach_host_end();
    // The debugger's turns (bench/debug/ gives them): first at every slice boundary, and
    // when the core stops for good.
    struct DebuggerTurns {
        Emulator::SliceHook at_boundary;
        std::function<bool(const RunResult&)> after_stop;
        std::function<std::string()> end_reason;
        // States kept over this window of emulated time, so that the debugger can go back (0:
        // none); what records the run keeps still while the core replays.
        Cycles history = 0;
    };
    void attach_debugger(DebuggerTurns turns);

    // A waveform of the SPI and UART pins, written to `path` from now to finish(); throws
    // std::runtime_error naming the file when it cannot be made.
    void record_waveform(const std::string& path);
    model::BoardObserver* waveform() { return vcd_ ? &*vcd_ : nullptr; }
    // What the session itself hears from the board (the UART output, the frames kept).
    model::BoardObserver& kept_listener();

    // Whatever else listens to the board as it runs (a trace): not owned.
    void listen(model::BoardObserver& listener);
    void stop_listening(model::BoardObserver& listener);
    // The files the run writes, which the debugger's own may not be.
    void set_outputs(std::vector<OutputFile> files) { run_.set_outputs(std::move(files)); }

    // The run itself, for the report (bench/report/) and the debugger.
    BenchRun& run() { return run_; }
    const BenchRun& run() const { return run_; }
    const Image& image() const { return run_.image(); }
    const SessionOptions& options() const { return options_; }

  private:
    class Kept; // what the session hears from the board

    RunResult advance(BenchOptions options);
    // The host's side at a slice boundary: what the calls above put on the line, the host
    // end's turn and the states due; and the line actions that turn took, in order.
    Emulator::SliceDecision host_turn(Emulator& core);
    std::span<const model::HostAction> last_host_actions();
    void take_saves(Emulator::SliceDecision& d, Emulator& core);
    void clear_kept();

    SessionOptions options_;
    BenchRun run_;
    std::unique_ptr<Kept> kept_;
    std::optional<VcdWriter> vcd_;
    std::string vcd_path_;
    bool ran_ = false;
    bool finished_ = false;
    HostEnd* host_ = nullptr;
    DebuggerTurns debugger_;
    std::vector<model::HostAction> actions_;       // last_host_actions()
    std::vector<model::BoardObserver*> listeners_; // listen()
    std::vector<model::HostAction> line_;          // to go on the line at the next boundary
    std::vector<model::HostAction> line_taken_;    // what the last boundary put there
    const std::function<bool(const BenchSession&)>* done_ = nullptr;
    Watch watch_;
    struct Save {
        std::string path;
        Cycles at;
        std::string label;
    };
    std::vector<Save> saves_; // in time order
    std::size_t next_save_ = 0;
    std::string output_;
    std::uint64_t output_dropped_ = 0;
    std::vector<model::SpiFrame> frames_;
    std::vector<model::ChipLatch> latches_;
    std::uint64_t frame_count_ = 0;
    std::uint64_t latch_count_ = 0;
};

} // namespace mvx::bench
