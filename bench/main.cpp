// mirvex-bench: runs a firmware image on the emulated board and reports what it did.
#include "BenchStudio.h"
#include "CommandLineRefusal.h"
#include "SourceLines.h"
#include "bench/console/ConsoleHostEnd.h"
#include "bench/console/ConsoleOptions.h"
#include "bench/debug/DebugSession.h"
#include "bench/record/Coverage.h"
#include "bench/record/SignalLevels.h"
#include "bench/record/TimeText.h"
#include "bench/record/Vcd.h"
#include "bench/report/Report.h"
#include "bench/run/BenchRun.h"
#include "bench/run/OutputFiles.h"
#include "bench/run/Session.h"
#include "bench/run/StateFile.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

using namespace mvx::bench;

// Returned for a refused option, file or state and for an exception that ends main; a run that
// finishes returns its verdict's status instead.
constexpr int kExitUsage = 2;
// The history's memory grows with its window (a board state every 100 ms of emulated time):
// five minutes at most keeps it to some 200 MB (206 MB at the end of a 310 s console run).
constexpr mvx::model::Cycles kMostHistory = 300 * mvx::model::kCoreHz;

// The one stop request of the process: the signal handler sets it, and the session, the console,
// the debug server and the bench's page are each handed it to watch. Nothing here clears it again.
std::atomic<bool> g_stop{false};

// Does no more than store the flag, since little else is allowed inside a signal handler; the run
// ends through its normal path, which still writes the report and closes the console.
extern "C" void on_stop_signal(int) {
    g_stop.store(true);
}

// Prefers the path configured at build time when it exists from here. The fallback is relative to
// the working directory and is not checked, so a missing image is reported only when the session
// opens it.
std::string default_image() {
    const std::filesystem::path configured = MIRVEX_DEFAULT_IMAGE;
    if (std::filesystem::exists(configured)) {
        return configured.string();
    }
    return "build/firmware/ZorvanTest.elf";
}

// "N" or "N@TIME"; `problem` says what is wrong with TIME.
std::optional<IrqRaise> parse_raise(const std::string& text, std::string& problem) {
    const auto at = text.find('@');
    IrqRaise r{};
    try {
        std::size_t used = 0;
        // Without an '@', `at` is npos and substr takes the whole text.
        const std::string number = text.substr(0, at);
        r.irq = std::stoi(number, &used);
        // `used` has to reach the end of the number: "5x" converts to 5 with one character used of
        // two, and is refused. An empty or overflowing number makes stoi throw instead, and ends
        // in the handler below.
        if (used != number.size() || r.irq < 0 || r.irq > 31) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // "3@5ms" gives interrupt 3 at 5 ms; a plain "3" leaves the time as initialised. An '@' with
    // nothing after it still goes to the time parser rather than counting as no time.
    if (at != std::string::npos) {
        const std::string time = text.substr(at + 1);
        const auto t = parse_time_argument(time);
        if (!t) {
            problem = fmt::format(": '{}' is {}", time, time_problem(time));
            return std::nullopt;
        }
        r.at = *t;
    }
    return r;
}

// A --save-state: the file and the time.
struct StateSave {
    std::string argument; // FILE@TIME as given, for messages
    std::string path;
    mvx::model::Cycles at;
};

// "FILE@TIME", split at the last '@' (a time has none); `problem` says what is wrong.
std::optional<StateSave> parse_save(const std::string& text, std::string& problem) {
    const auto at = text.rfind('@');
    if (at == 0) {
        problem = ": the file name is empty";
    }
    // A missing '@' leaves `problem` empty, because the caller's message already shows the form
    // expected.
    if (at == std::string::npos || at == 0) {
        return std::nullopt;
    }
    const std::string time = text.substr(at + 1);
    const auto t = parse_time_argument(time);
    if (!t) {
        problem = fmt::format(": '{}' is {}", readable_text(time), time_problem(time));
        return std::nullopt;
    }
    return StateSave{text, text.substr(0, at), *t};
}

// The first option naming a file that was given an empty name, or null. An unset shell
// variable gives one: taken for no option it would make another run than the one asked for,
// reported as a success.
const CLI::Option* empty_file_name(const CLI::App& app) {
    // Options are recognised by the type name shown in their help, so a new option that takes a
    // file is covered only if its type name contains FILE or is exactly PATH. FILE@TIME matches
    // too, but there just a wholly empty argument is caught; "@19s" is left to parse_save.
    for (const CLI::Option* option : app.get_options()) {
        const std::string type = option->get_type_name();
        if (type.find("FILE") == std::string::npos && type != "PATH") {
            continue;
        }
        for (const std::string& given : option->results()) {
            if (given.empty()) {
                return option;
            }
        }
    }
    return nullptr;
}

// --load-state FILE, read and checked against this run before anything runs; a status to exit
// with when it does not fit.
std::optional<int> read_loaded_state(const BenchSession& session, const std::string& path,
                                     const std::string& until, const std::vector<StateSave>& saves,
                                     std::optional<BoardState>& loaded) {
    // Reads the state and compares it with the options but does not apply it; main loads it into
    // the board later, once the host end is attached. Returning no status means the state fits and
    // `loaded` is filled.
    const SessionOptions& options = session.options();
    try {
        loaded = session.read_state_file(path);
    } catch (const StateFileError& e) {
        std::cerr << "mirvex-bench: --load-state " << e.what() << '\n';
        return kExitUsage;
    }
    // The state's times were counted under its own timing; a run under another would go on
    // from them with this one's costs.
    try {
        // Reading the timing back out of the state can itself fail with a StateError, which is why
        // the comparison sits inside its own try block.
        if (const TimingOptions saved = saved_timing(*loaded); saved != options.timing) {
            std::cerr << fmt::format("mirvex-bench: --load-state {}: saved under {}; this run is "
                                     "under {}: load it with {}\n",
                                     readable_text(path), timing_label(saved),
                                     timing_label(options.timing), timing_arguments(saved));
            return kExitUsage;
        }
    } catch (const StateError& e) {
        std::cerr << fmt::format("mirvex-bench: --load-state {}: {}\n", readable_text(path),
                                 e.what());
        return kExitUsage;
    }
    // Times are the run's clock, which starts at the state's.
    const std::string when = format_time(loaded->at);
    // Only an end given as a time can lie before the state. An equal time passes: with a state at
    // 5ms, `--until 5ms` is accepted and `--until 4ms` refused.
    if (options.until == Until::Time && options.until_time < loaded->at) {
        std::cerr << fmt::format("mirvex-bench: --until {}: before the time of the state "
                                 "loaded, {}\n",
                                 until, when);
        return kExitUsage;
    }
    // Looking at the first save is enough because main has sorted them by time before calling
    // this; in an unsorted list a later entry could be too early and go unnoticed.
    if (!saves.empty() && saves.front().at < loaded->at) {
        std::cerr << fmt::format("mirvex-bench: --save-state {}: before the time of the state "
                                 "loaded, {}\n",
                                 readable_text(saves.front().argument), when);
        return kExitUsage;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Runs a Mirvex firmware image on the emulated board (Cortex-M3 at 16 MHz, by "
                 "the core's instruction timings) and reports the SPI frames, the words the "
                 "synthesizer latched and the peripheral settings."};
    // Computed before the options are declared, because the help text shows it as IMAGE's default;
    // an IMAGE on the command line overwrites it.
    std::string image = default_image();
    bool json = false;
    bool trace = false;
    std::vector<std::string> trace_only;
    std::string vcd_path;
    // Times stay text until parsing is over, so that a refusal can quote what was typed and the
    // defaults go through the same checks as given values.
    std::string until = "idle";
    std::string limit = "10s";
    std::vector<std::string> raises;
    std::string timing = "board";
    unsigned flash_wait_states = 0;
    app.add_option("IMAGE", image, "firmware image (an ELF file)")
        ->type_name("FILE")
        ->default_str(shown_path(image)); // as the user finds it from here
    app.add_flag("--json", json, "print the report as one JSON document");
    app.add_option("--vcd", vcd_path, "write a waveform of the SPI and UART pins to FILE")
        ->type_name("FILE");
    app.add_flag("--trace", trace,
                 "list every register access, in order, with the function that made it");
    app.add_option("--trace-only", trace_only,
                   "trace only the accesses to these register blocks (as the report names "
                   "them: SPI0,UART)")
        ->type_name("BLOCK,...")
        ->delimiter(',')
        ->expected(1) // one list per --trace-only, so the image path is not taken for a block
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--until", until,
                   "idle (until the firmware settles in its idle loop), a time (5ms, 200us, "
                   "16000c), or never (until interrupted with Ctrl-C); default idle, never with "
                   "--console");
    app.add_option("--limit", limit,
                   "with --until idle: give up after this much emulated time, counted from where "
                   "the run starts (a loaded state's time) (default 10s; 120s for a run with "
                   "--script, --send or --uart-log)");
    app.add_option("--raise-irq", raises,
                   "enable and pend interrupt N (0-31) at emulated time TIME (default 0)")
        ->type_name("N[@TIME]")
        ->expected(1) // one value per --raise-irq, so the image path is not taken for one
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--timing", timing,
                   fmt::format("board: every instruction takes its Cortex-M3 cycles (loads 2, "
                               "taken branches 2 to 4, exception entry {}, return {}, "
                               "tail-chain {}); instructions: one cycle per instruction and "
                               "none for exceptions",
                               kExceptionEntryCycles, kExceptionReturnCycles, kTailChainCycles))
        ->check(CLI::IsMember({"board", "instructions"}))
        ->capture_default_str();
    app.add_option("--flash-wait-states", flash_wait_states,
                   "with --timing board: cycles the core waits for each word it fetches or "
                   "loads from flash at a branch target or a literal (0: the board's flash at "
                   "16 MHz)")
        ->check(CLI::Range(0u, kFlashWaitStatesMost))
        ->capture_default_str();
    bool no_delay_skip = false;
    app.add_flag("--no-delay-skip", no_delay_skip,
                 "run counted delay loops and polling waits instruction by instruction instead "
                 "of moving past their whole rounds in one step (the run, its times, register "
                 "accesses and coverage are the same either way; only the wall time differs)");
    std::string coverage_path;
    app.add_option("--coverage", coverage_path,
                   "when the run ends (however it ends), write an lcov tracefile of the image's "
                   "lines, functions and conditional branches the core ran to FILE; an existing "
                   "tracefile of the same image gets the counts added")
        ->type_name("FILE");
    // Optional rather than a plain number, because port 0 is a valid request for any free port and
    // has to differ from the option being absent.
    std::optional<std::uint16_t> gdb_port;
    std::string gdb_host = "127.0.0.1";
    // Kept so that --history can require this option and --web can exclude it.
    CLI::Option* gdb_option =
        app.add_option("--gdb", gdb_port,
                       "halt at the reset entry and wait for a debugger on TCP port PORT (0: any "
                       "free port, printed); gdb-multiarch IMAGE -ex 'target remote :PORT'")
            ->type_name("PORT");
    app.add_option("--gdb-host", gdb_host,
                   "address the debug port listens on; anything but 127.0.0.1 lets other "
                   "machines read and write the whole core without a password: unsafe on a "
                   "shared network")
        ->capture_default_str();
    std::vector<std::string> save_arguments;
    app.add_option("--save-state", save_arguments,
                   "write the whole board's state to FILE at emulated time TIME (at the first "
                   "slice boundary at or after it) and run on; may be repeated. No output "
                   "(this, --vcd, --coverage, the console's files) may be the image or "
                   "another output's file")
        ->type_name("FILE@TIME")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    std::string load_path;
    app.add_option("--load-state", load_path,
                   "start the run from the state in FILE (written by --save-state on the same "
                   "image, under the same --timing and --flash-wait-states): its time, its "
                   "report and the script go on from there")
        ->type_name("FILE");
    std::string history = "60s";
    app.add_option("--history", history,
                   "with --gdb: how far back the debugger may go (reverse-stepi, "
                   "reverse-continue and the like), in emulated time, at most 300s; 0 for none")
        ->capture_default_str()
        ->needs(gdb_option);
    std::optional<std::uint16_t> web_port;
    app.add_option("--web", web_port,
                   "serve the bench's page on 127.0.0.1:PORT (0 or none: any free port) and "
                   "run from it until Ctrl-C; the address with its token goes to standard error")
        ->type_name("[PORT]")
        ->expected(0, 1)
        ->default_str("0")
        ->excludes(gdb_option);
    mvx::console::ConsoleOptions console_options;
    mvx::console::add_console_options(app, console_options);
    // --web's port may be left out: a word after it that is no number is the image.
    std::vector<char*> args(argv, argv + argc);
    // The argument array needs a mutable char*, so the replacement text lives in a string that
    // outlasts the parsing.
    std::string web_any_port = "--web=0";
    // Rewrites `--web board.elf` as `--web=0 board.elf`, and a final `--web` likewise, while
    // `--web 8080` stays as it is. Without this the parser would take the image's name for the
    // port.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (std::string_view(args[i]) == "--web" &&
            (i + 1 == args.size() ||
             std::string_view(args[i + 1]).find_first_not_of("0123456789") != std::string::npos)) {
            args[i] = web_any_port.data();
        }
    }
    if (const auto status = mvx::text::parse_command_line(app, static_cast<int>(args.size()),
                                                          args.data(), "mirvex-bench")) {
        return *status;
    }
    // Has to follow the parsing, which fills in the results it looks through, and come before any
    // path is used: further down an empty path means that no such file was asked for.
    if (const CLI::Option* option = empty_file_name(app)) {
        std::cerr << fmt::format("mirvex-bench: {}: an empty file name (an unset variable?); "
                                 "name the file\n",
                                 option->get_name().empty() ? "IMAGE" : option->get_name());
        return kExitUsage;
    }

    SessionOptions options;
    // The option's own check admits only the two names, so whatever is not "instructions" is
    // "board".
    options.timing.timing = timing == "instructions" ? Timing::instructions : Timing::board;
    options.timing.cycles.flash_wait_states = flash_wait_states;
    options.timing.delay_skip = !no_delay_skip;
    // An explicit 0 wait states passes with either timing, since it asks for nothing.
    if (options.timing.timing == Timing::instructions && flash_wait_states != 0) {
        std::cerr << "mirvex-bench: --flash-wait-states with --timing instructions: one cycle "
                     "per instruction has no wait states; use --timing board\n";
        return kExitUsage;
    }
    // The two words are tried before the time parser, and only what none of the three accepts is
    // refused.
    if (until == "idle") {
        options.until = Until::Idle;
    } else if (until == "never") {
        options.until = Until::Never;
    } else if (const auto t = parse_time_argument(until)) {
        options.until = Until::Time; // 0 and 0ms alike: the state at reset, nothing run
        options.until_time = *t;
    } else {
        std::cerr << fmt::format("mirvex-bench: --until {}: expected idle, never or a time such "
                                 "as 5ms, 200us, 16000c ({})\n",
                                 until, time_problem(until));
        return kExitUsage;
    }
    // Counting the option, rather than comparing its text with the default, lets an explicit
    // `--until idle` still hold with --console.
    if (!console_options.mode.empty() && app.count("--until") == 0) {
        options.until = Until::Never; // a person at the console ends the run
    }
    // Zero is a well-formed time but no usable limit, so it is refused as well; the parser has no
    // complaint about it, and the message then leaves out the bracketed reason.
    if (const auto t = parse_time_argument(limit); t && *t > 0) {
        options.idle_limit = *t;
    } else {
        std::cerr << fmt::format("mirvex-bench: --limit {}: expected a time above zero such as "
                                 "10s or 5ms{}\n",
                                 limit, t ? "" : " (" + time_problem(limit) + ")");
        return kExitUsage;
    }
    // Applies to console options without an interactive mode, such as --script or --send, and only
    // when no --limit was given, so a limit on the command line wins even if it is shorter.
    if (console_options.any() && console_options.mode.empty() && app.count("--limit") == 0) {
        // A scripted run ends with its script; a whole dialogue takes some 11 s.
        options.idle_limit = 120 * mvx::model::kCoreHz;
    }
    // Checked on every run, as the default of 60s passes; the value is used only when a debugger
    // is attached. Exactly 300s is accepted.
    const auto history_window = parse_time_argument(history);
    if (!history_window || *history_window > kMostHistory) {
        std::cerr << fmt::format("mirvex-bench: --history {}: expected a time of at most {}, "
                                 "such as 60s or 500ms, or 0 for none ({})\n",
                                 readable_text(history),
                                 fmt::format("{}s", kMostHistory / mvx::model::kCoreHz),
                                 history_window ? "longer than that" : time_problem(history));
        return kExitUsage;
    }
    // Every argument is parsed before the session exists, so one bad entry refuses the command
    // line with nothing run.
    for (const std::string& text : raises) {
        std::string problem;
        const auto r = parse_raise(text, problem);
        if (!r) {
            std::cerr << fmt::format("mirvex-bench: --raise-irq {}: expected N or N@TIME, N "
                                     "from 0 to 31{}\n",
                                     text, problem);
            return kExitUsage;
        }
        options.raises.push_back(*r);
    }
    std::vector<StateSave> saves;
    for (const std::string& text : save_arguments) {
        std::string problem;
        const auto save = parse_save(text, problem);
        if (!save) {
            std::cerr << fmt::format("mirvex-bench: --save-state {}: expected FILE@TIME, such as "
                                     "dialogue.state@19s{}\n",
                                     readable_text(text), problem);
            return kExitUsage;
        }
        saves.push_back(*save);
    }
    // Every file the run writes is one of its own, before anything is written.
    std::vector<OutputFile> outputs;
    // Accepts an output only if it clashes neither with the image nor with the outputs accepted so
    // far, then adds it to the list. Each later call is thus checked against all earlier ones, and
    // every pair of outputs gets compared once.
    const auto add_output = [&](const std::string& option, const std::string& path,
                                const std::string& what) {
        const OutputFile file{option, path, what};
        // An empty text means no clash; anything else is the reason to print.
        if (const std::string clash = output_clash(file, image, outputs); !clash.empty()) {
            std::cerr << fmt::format("mirvex-bench: {}: {}\n", readable_text(file.option), clash);
            return false;
        }
        outputs.push_back(file);
        return true;
    };
    const std::pair<const char*, const char*> named_outputs[] = {
        {"--vcd", "the waveform"},
        {"--coverage", "the tracefile"},
        {"--transcript", "the transcript"},
        {"--uart-log", "the UART log"},
        {"--link", "the link to the terminal"},
    };
    for (const auto& [option, what] : named_outputs) {
        // The paths are taken from the parser by option name, because some of these options are
        // declared by the console's own code. An option that was not given is skipped, so no empty
        // path enters the list.
        if (app.count(option) != 0 &&
            !add_output(std::string(option) + " " + app.get_option(option)->as<std::string>(),
                        app.get_option(option)->as<std::string>(), what)) {
            return kExitUsage;
        }
    }
    for (const StateSave& save : saves) {
        if (!add_output("--save-state " + save.argument, save.path, "the state")) {
            return kExitUsage;
        }
    }
    // Sorted only after the clash check, so that clashes are reported in the order typed.
    // read_loaded_state relies on the earliest save being first; the stable sort keeps saves at
    // the same time in the order given.
    std::stable_sort(saves.begin(), saves.end(),
                     [](const StateSave& a, const StateSave& b) { return a.at < b.at; });
    // Installed once the options are accepted: until then a signal keeps its default effect and
    // ends the program at once.
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    // A closed terminal ends the run the same way, so the --link symlink is removed.
    std::signal(SIGHUP, on_stop_signal);
    // Must be set before the --web branch, which passes these options on.
    options.stop = &g_stop;
    if (web_port) {
        // The page runs the bench: its buttons give the console, the states and the waveform.
        for (const char* other :
             {"--json", "--vcd", "--trace", "--trace-only", "--until", "--limit", "--raise-irq",
              "--coverage", "--save-state", "--load-state", "--console", "--link", "--script",
              "--send", "--uart-log", "--transcript"}) {
            // Refused rather than ignored, so that nobody waits for a file or a report that the
            // page's run would not produce. An option added to the command line needs an entry in
            // this list if the page does not honour it.
            if (app.count(other) != 0) {
                std::cerr << "mirvex-bench: --web with " << other
                          << ": the page runs the bench from its own buttons; leave " << other
                          << " out\n";
                return kExitUsage;
            }
        }
        // The page takes over the whole run here and its status becomes the program's; nothing
        // below is reached with --web.
        return mvx::studio::run_bench_studio(image, options, {.port = *web_port, .front = "bench"},
                                             g_stop);
    }

    // Naming blocks implies tracing, so --trace-only works without --trace; an empty list leaves
    // the choice to --trace alone.
    trace = trace || !trace_only.empty();
    if (trace && console_options.mode == "stdio") {
        std::cerr << "mirvex-bench: --trace with --console stdio: the trace would run into the "
                     "console on standard output; use --console pty\n";
        return kExitUsage;
    }

    options.coverage_file = coverage_path;
    // Session messages go to standard error, which keeps standard output for the report, the JSON
    // document or a stdio console.
    options.say = [](const std::string& line) { std::cerr << "mirvex-bench: " << line << '\n'; };
    try {
        // Built before the remaining checks because they need the loaded image and its board: the
        // tracefile is compared with the image, the state with the session and the block names
        // with the board.
        BenchSession session(image, options);
        session.set_outputs(outputs);
        if (!coverage_path.empty()) {
            try {
                check_coverage_file(session.image(), coverage_path); // before a long run
            } catch (const CoverageError& e) {
                std::cerr << "mirvex-bench: --coverage " << e.what() << '\n';
                return kExitUsage;
            }
        }
        std::optional<BoardState> loaded;
        if (!load_path.empty()) {
            // Read and checked before the console is made or the waveform begun, so a state that
            // does not fit leaves neither behind.
            if (const auto status = read_loaded_state(session, load_path, until, saves, loaded)) {
                return *status;
            }
        }
        // The names come from the emulated board itself, and the refusal lists them all.
        const std::vector<std::string> blocks = block_names(session.run().board());
        for (const std::string& b : trace_only) {
            if (std::find(blocks.begin(), blocks.end(), b) == blocks.end()) {
                std::cerr << fmt::format("mirvex-bench: --trace-only {}: no register block of "
                                         "that name; the blocks are {}\n",
                                         b, fmt::join(blocks, ", "));
                return kExitUsage;
            }
        }
        // Declared outside the try block because the host end takes it over further down; it stays
        // null when the console options ask for no session.
        std::unique_ptr<mvx::console::ConsoleSession> console;
        try {
            console = mvx::console::make_console_session(console_options, &g_stop);
            if (!vcd_path.empty()) {
                session.record_waveform(vcd_path);
            }
        } catch (const std::exception& e) { // a bad script, a file or terminal it cannot make
            std::cerr << "mirvex-bench: " << e.what() << '\n';
            return kExitUsage;
        }
        // The trace streams out while the run goes: the report's opening comes first.
        std::optional<TraceWriter> trace_writer;
        // The opening must be written before the writer starts listening, or the first accesses
        // would come ahead of it. The closing part after the run then leaves the opening out.
        if (trace) {
            if (json) {
                print_json_opening(stdout, true);
            } else {
                print_report_opening(std::cout, image, options.timing, true);
            }
            trace_writer.emplace(stdout, session.run().board(),
                                 json ? TraceWriter::Form::Json : TraceWriter::Form::Text,
                                 &session.run().emulator(), trace_only);
            // Listening starts before a state is loaded and before the run begins; it is ended
            // explicitly once the run is over.
            session.listen(*trace_writer);
        }
        // Nobody feeds an endless run without a console: it is held to the wall clock.
        const bool pace = !console && options.until == Until::Never;
        // Created even when there is no console, since it also does the pacing; its session() is
        // then null. Being declared after the session, it is destroyed before it.
        mvx::console::ConsoleHostEnd host(std::move(console), session.run(), pace);
        if (!host.image_note().empty()) {
            std::cerr << "mirvex-bench: " << image << ": " << host.image_note() << '\n';
        }
        session.attach_host_end(host);
        // Applied only now, with the host end attached, whose note about the load is read right
        // afterwards. A state that passed the earlier checks can still be refused here.
        if (loaded) {
            try {
                session.load_state(*loaded);
            } catch (const StateError& e) {
                std::cerr << fmt::format("mirvex-bench: --load-state {}: {}\n",
                                         readable_text(load_path), e.what());
                return kExitUsage;
            }
            if (!host.load_note().empty()) {
                std::cerr << fmt::format("mirvex-bench: --load-state {}: {}\n",
                                         readable_text(load_path), host.load_note());
            }
        }
        std::unique_ptr<mvx::debug::DebugSession> debugger;
        if (gdb_port) {
            try {
                // Created after the state is loaded, so the debugger's first halt is at the loaded
                // time rather than at the reset entry.
                debugger = std::make_unique<mvx::debug::DebugSession>(
                    session,
                    mvx::rsp::ServerOptions{.host = gdb_host, .port = *gdb_port, .stop = &g_stop});
            } catch (const std::exception& e) {
                std::cerr << fmt::format("mirvex-bench: --gdb {}: {}\n", *gdb_port, e.what());
                return kExitUsage;
            }
            // Prints the port the server really has, as --gdb 0 lets it take any free one; the
            // user needs that number to connect.
            std::cerr << fmt::format("mirvex-bench: halted at {}, waiting for the debugger on "
                                     "{}:{}\n  gdb-multiarch {} -ex 'target remote :{}'\n",
                                     loaded ? "the loaded state's " + format_time(loaded->at)
                                            : std::string("the reset entry"),
                                     gdb_host, debugger->port(), image, debugger->port());
            // The callbacks hold `debugger` by reference, so it has to stay in place for the whole
            // run. The history window can be dereferenced because an unreadable time was refused
            // earlier.
            session.attach_debugger(
                {.at_boundary = [&](Emulator& core) { return debugger->at_boundary(core); },
                 .after_stop = [&](const RunResult& r) { return debugger->after_stop(r); },
                 .end_reason = [&] { return debugger->end_reason(); },
                 .history = *history_window});
            host.set_wake_source(debugger.get()); // Ctrl-C wakes a console's sleep
        }
        // Registered in time order and before the run starts; the label passed along names the
        // option as the user typed it.
        for (const StateSave& save : saves) {
            session.save_state_at(save.path, save.at,
                                  "--save-state " + readable_text(save.argument));
        }
        // The whole run takes place in this call, with the console, trace, debugger and saves
        // already attached; anything attached later would miss it.
        session.run_to_end();
        // Finishing comes before the report and may return several lines, which go to standard
        // error so that a JSON document stays whole.
        for (const std::string& line : session.finish()) {
            std::cerr << "mirvex-bench: " << line << '\n';
        }
        std::string console_line;
        nlohmann::json console_report;
        // Everything wanted from the console is gathered here, while the session still exists,
        // because the host end is closed before the report is printed. Without a console both
        // results stay empty, and the report leaves that part out.
        if (mvx::console::ConsoleSession* c = host.session()) {
            mvx::console::write_transcript(console_options, *c);
            console_line = mvx::console::console_summary(*c);
            console_report = mvx::console::console_json(*c);
        }
        // Detached first, so the session no longer refers to a host end that is being closed.
        session.detach_host_end();
        host.close(); // the terminal restored and the link removed before the report
        if (trace_writer) {
            // The writer and the report share standard output: the trace has to be complete and
            // flushed before the report's text follows it.
            session.stop_listening(*trace_writer);
            trace_writer->flush();
        }
        const BenchRun& run = session.run();
        if (json) {
            // The trace flag tells the printer that the document's opening is already out. The
            // "console" member is added only when there was a console; otherwise an empty object
            // is passed.
            print_json_report(stdout, run, trace,
                              !console_report.is_null()
                                  ? nlohmann::json{{"console", console_report}}
                                  : nlohmann::json::object());
        } else {
            // With a trace the opening was printed before the run; printing it here too would
            // repeat it.
            if (!trace) {
                print_report_opening(std::cout, image, options.timing, false);
            }
            print_report(std::cout, run, trace_writer ? &*trace_writer : nullptr);
            if (!console_line.empty()) {
                std::cout << console_line << '\n';
            }
        }
        // Both the C++ stream and the C file are used for output above, so both are flushed before
        // the debugger is told that the run is over.
        std::cout.flush();
        std::fflush(stdout);
        const int status = run.verdict().exit_status;
        // The debugger hears the exit status last, after the report is out, and gets the same
        // value that main returns.
        if (debugger) {
            debugger->finish(status);
        }
        return status;
    } catch (const ImageError& e) {
        // An image error is printed on its own, while the general handler below puts the image's
        // path in front of its message.
        std::cerr << "mirvex-bench: " << readable_text(e.what()) << '\n';
        return kExitUsage;
    } catch (const std::exception& e) {
        std::cerr << "mirvex-bench: " << readable_text(image) << ": " << readable_text(e.what())
                  << '\n';
        return kExitUsage;
    }
}
