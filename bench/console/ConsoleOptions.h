// The bench's console options, and the session they ask for:
//   --console pty|stdio    the UART joined to a pseudo-terminal or to standard input/output
//   --link PATH            with pty: a symbolic link to the terminal at PATH
//   --script FILE          scripted host input (see ScriptedInput.h), exact and quick
//   --send TEXT            the same, the script given inline ("wait 0x01; wait 0x2C")
//   --uart-log FILE        every byte both ways with its emulated time (see ConsoleLog.h)
//   --transcript FILE      the bytes the firmware sent, raw, written as they come
#pragma once

#include "bench/console/ConsoleSession.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace mvx::console {

struct ConsoleOptions {
    std::string mode; // "", "pty" or "stdio"
    std::optional<std::string> link;
    std::optional<std::string> script_file;
    std::optional<std::string> script_text;
    std::optional<std::string> uart_log;
    std::optional<std::string> transcript;

    bool any() const { return !mode.empty() || script_file || script_text || uart_log; }
};

void add_console_options(CLI::App& app, ConsoleOptions& options);

// nullptr when no console option was given. Throws std::invalid_argument for a bad script
// or option combination and std::runtime_error when a file or the terminal cannot be made;
// the bench reports either as bad usage.
// `stop` is the bench's own stop flag, set by its signal handlers.
std::unique_ptr<ConsoleSession> make_console_session(const ConsoleOptions& options,
                                                     const std::atomic<bool>* stop);

// Closes --transcript, if given, which took the firmware's bytes as they came; throws
// std::runtime_error naming the file if any of them could not be written.
void write_transcript(const ConsoleOptions& options, ConsoleSession& session);

// What the console did, for the run report: one line, and the same as JSON.
std::string console_summary(const ConsoleSession& session);
nlohmann::json console_json(const ConsoleSession& session);

} // namespace mvx::console
