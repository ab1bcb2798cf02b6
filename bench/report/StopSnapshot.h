// The core's state where a run ended in a fault, a lockup, a halt in a handler, at a bkpt
// instruction or at its time limit, for the report: registers, the stacked exception frame,
// the fault's cause and a call chain. The firmware has no frame pointer, so the chain is
// unwound from what the core saved and a scan of the live stack for return addresses; a frame
// the scan cannot confirm is marked guessed (docs/bench.md#the-core-at-the-stop).
#pragma once

#include "SourceLines.h"
#include "bench/core/ExceptionFrame.h"
#include "bench/run/BenchRun.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mvx::bench {

struct StackedFrame {
    std::uint32_t address;                        // where the eight words lie
    std::array<std::uint32_t, kFrameWords> words; // as the core stacks them
};

struct FaultCause {
    std::string what; // the fault in plain words, with the address it concerned
    std::uint32_t pc; // the faulting instruction, or the start of the block that made it
};

struct ChainFrame {
    std::uint32_t pc; // the instruction: the call for a caller's frame
    std::optional<std::uint32_t> return_address;
    std::string function;     // "" when no symbol holds it
    std::uint32_t offset = 0; // from the function's start
    std::optional<SourceLine> line;
    std::string how; // where this frame was found
    bool guessed = false;
};

struct StopSnapshot {
    std::array<std::uint32_t, 13> r{}; // r0-r12
    std::uint32_t sp, lr, pc, xpsr, control;
    const char* stack; // "MSP" or "PSP"
    std::optional<StackedFrame> frame;
    std::optional<FaultCause> cause;
    std::vector<ChainFrame> chain;
    std::string chain_end; // why the unwind stops where it does
};

// Whether a run's report shows the core's state: any end but idle or a stop request.
bool shows_core_state(const BenchRun& run);

StopSnapshot stop_snapshot(const BenchRun& run, const SourceLines& lines);

// "Delay1+0x6 (app/main.cpp:41)", "0x00001234" without a symbol.
std::string frame_text(const ChainFrame& f);

} // namespace mvx::bench
