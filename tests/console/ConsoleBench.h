// A console run on the bench for the tests: a real image, scripted host input, and what
// came of it (the firmware's bytes, the line log, the stop reason), deterministic and quick.
#pragma once

#include "EventLog.h"
#include "bench/console/ConsoleHook.h"
#include "bench/console/ConsoleLog.h"
#include "bench/console/ConsoleOptions.h"
#include "bench/console/ScriptedInput.h"
#include "bench/run/BenchRun.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace mvx::console::testing {

inline std::string firmware_image(const std::string& name) {
    return std::string(MIRVEX_FIRMWARE_DIR) + "/" + name;
}

struct ConsoleRun {
    bench::StopReason reason;
    Cycles end;
    std::string output; // the firmware's bytes, in order
    std::string log;    // the line log
    std::uint64_t waits;
    std::uint64_t landed;
    ConsoleSession::Pauses pauses;           // before each receive
    std::string summary;                     // the report's console line
    nlohmann::json json;                     // the JSON report's "console"
    std::unique_ptr<model::EventLog> events; // every event of the run (accesses if asked)
    std::unique_ptr<bench::BenchRun> bench;  // the board, the core and the recorder as they ended
};

// Called at every slice boundary before the console takes its turn (to poke the board).
using BoundaryProbe = std::function<void(bench::Emulator&, const ConsoleSession&)>;

// Runs `image` with `script` until the script is done and the firmware waits again, or
// until `limit` of emulated time has passed, under `timing`.
ConsoleRun run_console(const std::string& image, const std::string& script,
                       BoundaryProbe probe = {}, bool keep_accesses = false,
                       Cycles limit = 60 * model::kCoreHz, const bench::TimingOptions& timing = {});

// A word as PutData sends it: eight upper-case hexadecimal digits.
std::string hex8(std::uint32_t value);

// Checks one pass of the console image's dialogue in `run`: from the first prompt on, the
// firmware sent `prompts` (every prompt and refusal, in order), then the dumps of `words` as
// written and as read back, and said they match; the chip holds `words`.
void expect_dialogue_pass(const ConsoleRun& run, const std::string& prompts,
                          const std::array<std::uint32_t, 5>& words);

// One "wait" step per byte: each sent once a receive waits for it.
std::string wait_steps(const std::vector<std::uint8_t>& bytes);

} // namespace mvx::console::testing
