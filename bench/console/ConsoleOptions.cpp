/*
 * Declares the console's command-line options, builds the session they describe and reports what
 * that session did. CLI11 fills a ConsoleOptions and rejects some bad combinations while parsing;
 * make_console_session() checks the rest, then opens the log, makes the endpoint and opens the
 * transcript, and the session takes ownership of all three. After the run, write_transcript()
 * closes the transcript and reports a failed write, while console_summary() and console_json()
 * read the session's counters without changing it.
 */
#include "bench/console/ConsoleOptions.h"

#include "InputFile.h"
#include "ReadableText.h"
#include "bench/console/PtyConsole.h"
#include "bench/console/ScriptedInput.h"
#include "bench/console/StdioConsole.h"
#include "bench/record/TimeText.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <stdexcept>

namespace mvx::console {

namespace {

// A script of a whole dialogue is a few hundred bytes; a megabyte is room for any run.
constexpr std::uint64_t kMaxScriptBytes = 1u << 20;

std::string read_script(const std::string& path) {
    const std::vector<char> bytes = elf::read_input_file(path, kMaxScriptBytes, "script");
    return {bytes.begin(), bytes.end()};
}

// The mode decides first; an empty mode means scripted input, from the file, from the inline text
// or with no steps at all. `stop` goes only to the two live consoles, since a script has its own
// end.
std::unique_ptr<ConsoleEndpoint> make_endpoint(const ConsoleOptions& options,
                                               const std::atomic<bool>* stop) {
    if (options.mode == "pty") {
        return std::make_unique<PtyConsole>(options.link, stop);
    }
    if (options.mode == "stdio") {
        return std::make_unique<StdioConsole>(stop);
    }
    std::vector<ScriptStep> steps;
    std::string source; // the script as its messages name it
    if (options.script_file) {
        // `source` is set only for a script file, so it stays empty for --send and for a log
        // alone.
        source = text::readable_text(*options.script_file);
        // Parse errors are thrown again with the file's name in front, as the parser sees just the
        // text. Errors from an inline script pass through unchanged.
        try {
            steps = parse_script(read_script(*options.script_file));
        } catch (const std::invalid_argument& error) {
            throw std::invalid_argument(fmt::format("{}: {}", source, error.what()));
        }
    } else if (options.script_text) {
        steps = parse_script(*options.script_text);
    }
    // With a log only, the empty script ends the run at the first receive, which would
    // otherwise wait for ever.
    return std::make_unique<ScriptedInput>(std::move(steps), std::move(source));
}

// JSON strings must be UTF-8; a byte above 0x7F is written as the four characters \xNN.
std::string ascii_text(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        text += b < 0x80 ? std::string(1, static_cast<char>(b)) : fmt::format("\\x{:02X}", b);
    }
    return text;
}

} // namespace

void add_console_options(CLI::App& app, ConsoleOptions& options) {
    // The check admits just the two names, so `mode` is "pty", "stdio" or, without the option,
    // still empty. make_endpoint() relies on this when it treats whatever is left as a script.
    auto* mode = app.add_option("--console", options.mode,
                                "join the UART to a pseudo-terminal (pty) or to the bench's "
                                "standard input and output (stdio)")
                     ->check(CLI::IsMember({"pty", "stdio"}));
    // needs(mode) asks only that --console is present, not that it says pty;
    // make_console_session() checks the value.
    app.add_option("--link", options.link, "with --console pty: keep a link to the terminal here")
        ->type_name("PATH")
        ->needs(mode);
    auto* script = app.add_option("--script", options.script_file,
                                  "host bytes from a script file (wait B...; at TIME B...), "
                                  "and checks of what the firmware sends (expect TEXT [within "
                                  "TIME]; fail TEXT); the run ends with the script, or gives "
                                  "up at --limit, 120s unless given")
                       ->type_name("FILE")
                       ->excludes(mode);
    // A run has one source of host bytes at most: --console, --script and --send exclude each
    // other.
    app.add_option("--send", options.script_text,
                   "host bytes from an inline script, as --script takes them")
        ->excludes(mode)
        ->excludes(script);
    app.add_option("--uart-log", options.uart_log,
                   "log every UART byte both ways with its emulated time to FILE")
        ->type_name("FILE");
    app.add_option("--transcript", options.transcript,
                   "write the bytes the firmware sent on the UART to FILE")
        ->type_name("FILE");
}

std::unique_ptr<ConsoleSession> make_console_session(const ConsoleOptions& options,
                                                     const std::atomic<bool>* stop) {
    // any() does not count --transcript, which only records a session and cannot ask for one. A
    // transcript alone is therefore an error rather than a silent run without a file. --uart-log
    // does count, and alone it gives a session with an empty script.
    if (!options.any()) {
        if (options.transcript) {
            throw std::invalid_argument("--transcript needs --console, --script, --send or "
                                        "--uart-log");
        }
        return nullptr;
    }
    if (options.link && options.mode != "pty") {
        throw std::invalid_argument("--link needs --console pty");
    }
    // Stays null without --uart-log; the session tests for that before each log call.
    std::unique_ptr<ConsoleLog> log;
    if (options.uart_log) {
        log = std::make_unique<ConsoleLog>(*options.uart_log);
    }
    auto endpoint = make_endpoint(options, stop);
    // This is a plain pointer with no owner until the session takes it, so it is opened last,
    // after the steps that throw for an unwritable log or a bad script. Binary mode keeps the
    // firmware's bytes as they are, with no newline translation.
    std::FILE* transcript = nullptr;
    if (options.transcript) {
        transcript = std::fopen(options.transcript->c_str(), "wb");
        if (transcript == nullptr) {
            throw std::runtime_error(fmt::format("{}: cannot write the transcript: {}",
                                                 *options.transcript, std::strerror(errno)));
        }
    }
    return std::make_unique<ConsoleSession>(std::move(endpoint), std::move(log), transcript);
}

void write_transcript(const ConsoleOptions& options, ConsoleSession& session) {
    // finish_transcript() also returns true when there is no transcript, so this can be called
    // after any session.
    if (!session.finish_transcript()) {
        throw std::runtime_error(
            fmt::format("{}: cannot write the transcript", options.transcript.value_or("")));
    }
}

std::string console_summary(const ConsoleSession& session) {
    const ConsoleSession::Pauses& p = session.receive_pauses();
    // In milliseconds to a tenth: the boundaries where a wait is seen are a millisecond apart.
    const double low_ms = bench::to_seconds(p.min) * 1e3;
    const double high_ms = bench::to_seconds(p.max) * 1e3;
    // The texts are compared, not the numbers, so that a range never shows the same figure twice:
    // 1.02 and 1.04 ms print as "1.0 ms", but 1.0 and 2.3 ms as "1.0 to 2.3 ms".
    const std::string span = fmt::format("{:.1f}", low_ms) == fmt::format("{:.1f}", high_ms)
                                 ? fmt::format("{:.1f} ms", low_ms)
                                 : fmt::format("{:.1f} to {:.1f} ms", low_ms, high_ms);
    // With no pause counted, min and max are just their initial zeros, so the clause is dropped.
    const std::string pauses =
        p.count == 0 ? "" : fmt::format(", each begun {} after the line's last byte", span);
    // Landed and lost can add up to less than the host's bytes, because those are counted when
    // queued. With 10 queued, 8 arrived and 1 of them lost, the line says 10 from the host, 7
    // landed and 1 lost.
    return fmt::format("Console: {}; {} bytes from the firmware, {} from the host ({} landed "
                       "while a receive waited, {} lost as none waited), {} receive waits{}",
                       session.finished() ? session.finish_reason() : "the run ended first",
                       session.firmware_bytes(), session.host_bytes(), session.bytes_landed(),
                       session.bytes_lost(), session.waits_begun(), pauses);
}

nlohmann::json console_json(const ConsoleSession& session) {
    const ConsoleSession::Pauses& pauses = session.receive_pauses();
    return {{"finished", session.finished()},
            {"reason", session.finished() ? session.finish_reason() : "the run ended first"},
            {"firmware_bytes", session.firmware_bytes()},
            {"firmware_text", ascii_text(session.firmware_output())},
            {"host_bytes", session.host_bytes()},
            {"landed", session.bytes_landed()},
            {"lost", session.bytes_lost()},
            {"waits", session.waits_begun()},
            // In cycles, as seen at the slice boundaries (see ConsoleSession::receive_pauses).
            {"pause_before_receive", pauses.count == 0 ? nlohmann::json(nullptr)
                                                       : nlohmann::json{{"count", pauses.count},
                                                                        {"min", pauses.min},
                                                                        {"max", pauses.max}}}};
}

} // namespace mvx::console
