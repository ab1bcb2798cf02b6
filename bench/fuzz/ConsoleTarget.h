// The console image as a fuzzer's target: one bench session, run once from power-on until the
// dialogue's first receive waits, that state kept in memory; each execution restores it,
// plays a program of UART events (UartProgram.h) at the places they name, runs until the
// dialogue waits again with nothing left to send, and says what it found. Nothing is written
// to a file and nothing grows from one execution to the next: the session's output and latches
// start afresh at each restore, the buffers here keep their capacity.
#pragma once

#include "bench/core/EdgeCounters.h"
#include "bench/fuzz/LandedRecorder.h"
#include "bench/fuzz/ReplayScript.h"
#include "bench/fuzz/UartProgram.h"
#include "bench/run/Session.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mvx::fuzz {

enum class FindingKind : std::uint8_t {
    Fault,         // the core faulted (a HardFault taken, a bkpt, a handler that halted)
    Lockup,        // a fault the core could not take
    WatchdogReset, // the watchdog reset the board
    Stack,         // the stack pointer went below the stack's region
    RamWrite,      // a write into RAM the image does not use
    Hang,          // no output and no receive waiting for TargetOptions::hang_after
    WrongResult,   // the latched words or the dumps are not what the dialogue accepted
};
// "fault", "lockup", "watchdog-reset", "stack", "ram-write", "hang", "wrong-result"
const char* finding_name(FindingKind kind);

struct Finding {
    FindingKind kind;
    std::string why;       // one line, outside text escaped
    std::string signature; // the same for the same fault found again: the kind and its place
};

// A wrong result's place: its reason without the numbers and quoted texts in it (names such as
// R2 kept), so that one fault met with other values is written once.
std::string result_signature(std::string_view why);

struct TargetOptions {
    model::Cycles hang_after = 2 * model::kCoreHz;
    // Board time one execution may take at most: it then ends without a finding (64 replies
    // with the pause before each take some 45 s).
    model::Cycles execution_limit = 60 * model::kCoreHz;
    bool delay_skip = true; // the core moves past delay loops (the same run either way)
};

class ConsoleTarget {
  public:
    // Throws bench::ImageError, bench::SessionError (no ucWaitForRX), std::runtime_error when
    // no receive waits within 30 s of power-on or no wait loop is found in its function.
    // `counters`: the map the block transitions go to (a power-of-two size).
    ConsoleTarget(const std::string& image, std::span<std::uint8_t> counters,
                  TargetOptions options = {});
    ConsoleTarget(const ConsoleTarget&) = delete;
    ConsoleTarget& operator=(const ConsoleTarget&) = delete;

    // One execution from the saved state; what it found, if anything.
    const std::optional<Finding>& execute(std::span<const UartEvent> program);
    // The last execution: what it put on the line, whether it ran into the time bound, its
    // whole output and latches from power-on, and its script with `finding` named first.
    std::span<const LineStep> line_steps() const { return steps_; }
    bool ended_at_time_bound() const { return bound_; }
    std::string_view uart_output();
    std::span<const model::ChipLatch> chip_latches();
    std::string script(const std::optional<Finding>& finding) const;

    // The blocks of the image's code, and those of them reached over every execution so far
    // (the start state's run among them).
    std::size_t blocks_in_image() const { return blocks_.size(); }
    std::size_t blocks_reached() const;
    // One byte per block of the image, 1 where reached (summed over processes by OR).
    std::vector<std::uint8_t> reached_map() const;

    bench::BenchSession& session() { return session_; }
    // The board as it stands now becomes the start of every execution (a test changes a
    // register or RAM of the saved state first); its output and latches stay those of the
    // run from power-on.
    void restart_here();
    std::uint32_t wait_loop() const { return wait_pc_; }
    model::Cycles start_time() const { return start_.at; }

  private:
    bool settle();          // until every character sent has landed; false: the execution ended
    bool advance_to_wait(); // until the next receive waits for a reply; false: it ended
    bool ran(const bench::RunResult& r); // false: a finding or the time bound ends it
    void put(std::uint8_t byte, model::LineFault fault);
    void find(FindingKind kind, std::string why, std::string place);
    void check_result();
    void guard_unused_ram();
    bench::Emulator& core() { return session_.run().emulator(); }

    TargetOptions options_;
    bench::BenchSession session_;
    LandedRecorder recorder_;
    bench::EdgeCounters edges_;
    std::vector<std::uint32_t> blocks_;
    std::uint32_t wait_pc_ = 0;
    std::uint32_t stack_bottom_ = 0; // 0: not known
    bench::BoardState start_;
    std::string start_output_;
    std::vector<model::ChipLatch> start_latches_;
    std::uint64_t start_events_ = 0;
    std::uint64_t start_lockups_ = 0;
    std::uint64_t start_resets_ = 0;

    // The execution running now, or the last.
    std::vector<LineStep> steps_;
    std::size_t sent_ = 0;
    bool at_wait_ = false; // a receive waits and nothing went on the line since it began
    bool bound_ = false;
    std::optional<Finding> finding_;
    std::string output_;
    std::vector<model::ChipLatch> latches_;
};

} // namespace mvx::fuzz
