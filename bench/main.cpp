// mirvex-bench: runs a firmware image on the emulated board and reports what it did.
#include "CommandLineRefusal.h"
#include "SourceLines.h"
#include "bench/console/ConsoleHook.h"
#include "bench/console/ConsoleOptions.h"
#include "bench/console/HostEndState.h"
#include "bench/console/WallClockPacer.h"
#include "bench/debug/DebugSession.h"
#include "bench/record/Coverage.h"
#include "bench/record/SignalLevels.h"
#include "bench/record/TimeText.h"
#include "bench/record/Vcd.h"
#include "bench/report/Report.h"
#include "bench/run/BenchRun.h"
#include "bench/run/OutputFiles.h"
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
#include <thread>

namespace {

using namespace mvx::bench;

constexpr int kExitUsage = 2;
constexpr mvx::model::Cycles kPacedSlice = mvx::model::kCoreHz / 100; // 10 ms
// The history's memory grows with its window (a board state every 100 ms of emulated time):
// five minutes at most keeps it to some 200 MB (206 MB at the end of a 310 s console run).
constexpr mvx::model::Cycles kMostHistory = 300 * mvx::model::kCoreHz;

std::atomic<bool> g_stop{false};

extern "C" void on_stop_signal(int) {
    g_stop.store(true);
}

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
        const std::string number = text.substr(0, at);
        r.irq = std::stoi(number, &used);
        if (used != number.size() || r.irq < 0 || r.irq > 31) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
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

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Runs a Mirvex firmware image on the emulated board (Cortex-M3 at 16 MHz, by "
                 "the core's instruction timings) and reports the SPI frames, the words the "
                 "synthesizer latched and the peripheral settings."};
    std::string image = default_image();
    bool json = false;
    bool trace = false;
    std::vector<std::string> trace_only;
    std::string vcd_path;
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
                   "board: every instruction takes its Cortex-M3 cycles (loads 2, taken "
                   "branches 2 to 4, exception entry 12, return 10); instructions: one cycle "
                   "per instruction and none for exceptions, as the bench counted before")
        ->check(CLI::IsMember({"board", "instructions"}))
        ->capture_default_str();
    app.add_option("--flash-wait-states", flash_wait_states,
                   "with --timing board: cycles the core waits for each word it fetches or "
                   "loads from flash at a branch target or a literal (0: the board's flash at "
                   "16 MHz)")
        ->check(CLI::Range(0u, kFlashWaitStatesMost))
        ->capture_default_str();
    std::string coverage_path;
    app.add_option("--coverage", coverage_path,
                   "when the run ends (however it ends), write an lcov tracefile of the image's "
                   "lines, functions and conditional branches the core ran to FILE; an existing "
                   "tracefile of the same image gets the counts added")
        ->type_name("FILE");
    std::optional<std::uint16_t> gdb_port;
    std::string gdb_host = "127.0.0.1";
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
    mvx::console::ConsoleOptions console_options;
    mvx::console::add_console_options(app, console_options);
    if (const auto status = mvx::text::parse_command_line(app, argc, argv, "mirvex-bench")) {
        return *status;
    }
    if (const CLI::Option* option = empty_file_name(app)) {
        std::cerr << fmt::format("mirvex-bench: {}: an empty file name (an unset variable?); "
                                 "name the file\n",
                                 option->get_name().empty() ? "IMAGE" : option->get_name());
        return kExitUsage;
    }

    BenchOptions options;
    options.timing.timing = timing == "instructions" ? Timing::instructions : Timing::board;
    options.timing.cycles.flash_wait_states = flash_wait_states;
    if (options.timing.timing == Timing::instructions && flash_wait_states != 0) {
        std::cerr << "mirvex-bench: --flash-wait-states with --timing instructions: one cycle "
                     "per instruction has no wait states; use --timing board\n";
        return kExitUsage;
    }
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
    if (!console_options.mode.empty() && app.count("--until") == 0) {
        options.until = Until::Never; // a person at the console ends the run
    }
    if (const auto t = parse_time_argument(limit); t && *t > 0) {
        options.idle_limit = *t;
    } else {
        std::cerr << fmt::format("mirvex-bench: --limit {}: expected a time above zero such as "
                                 "10s or 5ms{}\n",
                                 limit, t ? "" : " (" + time_problem(limit) + ")");
        return kExitUsage;
    }
    if (console_options.any() && console_options.mode.empty() && app.count("--limit") == 0) {
        // A scripted run ends with its script; a whole dialogue takes some 11 s.
        options.idle_limit = 120 * mvx::model::kCoreHz;
    }
    const auto history_window = parse_time_argument(history);
    if (!history_window || *history_window > kMostHistory) {
        std::cerr << fmt::format("mirvex-bench: --history {}: expected a time of at most {}, "
                                 "such as 60s or 500ms, or 0 for none ({})\n",
                                 readable_text(history),
                                 fmt::format("{}s", kMostHistory / mvx::model::kCoreHz),
                                 history_window ? "longer than that" : time_problem(history));
        return kExitUsage;
    }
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
    const auto add_output = [&](const std::string& option, const std::string& path,
                                const std::string& what) {
        const OutputFile file{option, path, what};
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
    std::stable_sort(saves.begin(), saves.end(),
                     [](const StateSave& a, const StateSave& b) { return a.at < b.at; });
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    // A closed terminal ends the run the same way, so the --link symlink is removed.
    std::signal(SIGHUP, on_stop_signal);
    options.stop = &g_stop;

    trace = trace || !trace_only.empty();
    if (trace && console_options.mode == "stdio") {
        std::cerr << "mirvex-bench: --trace with --console stdio: the trace would run into the "
                     "console on standard output; use --console pty\n";
        return kExitUsage;
    }

    options.coverage_file = coverage_path;
    try {
        BenchRun run(image);
        run.set_outputs(outputs);
        if (!coverage_path.empty()) {
            try {
                check_coverage_file(run.image(), coverage_path); // before a long run, not after it
            } catch (const CoverageError& e) {
                std::cerr << "mirvex-bench: --coverage " << e.what() << '\n';
                return kExitUsage;
            }
        }
        std::optional<BoardState> loaded;
        if (!load_path.empty()) {
            try {
                loaded = read_state_file(load_path, run.image());
            } catch (const StateFileError& e) {
                std::cerr << "mirvex-bench: --load-state " << e.what() << '\n';
                return kExitUsage;
            }
            // The state's times were counted under its own timing; a run under another would
            // go on from them with this one's costs.
            try {
                if (const TimingOptions saved = saved_timing(*loaded); saved != options.timing) {
                    std::cerr << fmt::format("mirvex-bench: --load-state {}: saved under {}; "
                                             "this run is under {}: load it with {}\n",
                                             readable_text(load_path), timing_label(saved),
                                             timing_label(options.timing), timing_arguments(saved));
                    return kExitUsage;
                }
            } catch (const StateError& e) {
                std::cerr << fmt::format("mirvex-bench: --load-state {}: {}\n",
                                         readable_text(load_path), e.what());
                return kExitUsage;
            }
            // Times are the run's clock, which starts at the state's.
            const std::string when = format_time(loaded->at);
            if (options.until == Until::Time && options.until_time < loaded->at) {
                std::cerr << fmt::format("mirvex-bench: --until {}: before the time of the "
                                         "state loaded, {}\n",
                                         until, when);
                return kExitUsage;
            }
            if (!saves.empty() && saves.front().at < loaded->at) {
                std::cerr << fmt::format("mirvex-bench: --save-state {}: before the time of "
                                         "the state loaded, {}\n",
                                         readable_text(saves.front().argument), when);
                return kExitUsage;
            }
            // Raised before the state's time: its board has them already.
            std::erase_if(options.raises, [&](const IrqRaise& r) { return r.at < loaded->at; });
        }
        const std::vector<std::string> blocks = block_names(run.board());
        for (const std::string& b : trace_only) {
            if (std::find(blocks.begin(), blocks.end(), b) == blocks.end()) {
                std::cerr << fmt::format("mirvex-bench: --trace-only {}: no register block of "
                                         "that name; the blocks are {}\n",
                                         b, fmt::join(blocks, ", "));
                return kExitUsage;
            }
        }
        std::unique_ptr<mvx::console::ConsoleSession> console;
        std::optional<VcdWriter> vcd;
        try {
            console = mvx::console::make_console_session(console_options, &g_stop);
            if (!vcd_path.empty()) {
                vcd.emplace(vcd_path);
                run.recorder().add_listener(*vcd);
            }
        } catch (const std::exception& e) { // a bad script, a file or terminal it cannot make
            std::cerr << "mirvex-bench: " << e.what() << '\n';
            return kExitUsage;
        }
        // The trace streams out while the run goes: the report's opening comes first.
        std::optional<TraceWriter> trace_writer;
        if (trace) {
            if (json) {
                print_json_opening(stdout, true);
            } else {
                print_report_opening(std::cout, image, options.timing, true);
            }
            trace_writer.emplace(stdout, run.board(),
                                 json ? TraceWriter::Form::Json : TraceWriter::Form::Text,
                                 &run.emulator(), trace_only);
            run.recorder().add_listener(*trace_writer);
        }
        std::optional<mvx::console::ConsoleHook> console_hook;
        if (console) {
            using mvx::console::ConsoleHook;
            const auto wait_flag = ConsoleHook::wait_flag_address(run.image());
            // Said before the run: without the flag a scripted run would wait to its limit.
            if (const std::string note = ConsoleHook::missing_wait_flag(*console, wait_flag);
                !note.empty()) {
                std::cerr << "mirvex-bench: " << image << ": " << note << '\n';
            }
            console_hook.emplace(*console, run.recorder(), wait_flag);
            options.console = [&](Emulator& core) { return (*console_hook)(core); };
            options.progress = [&] { return console->progress(); };
            options.never_ran = [&] { return console->never_ran(); };
            options.failed = [&] { // the report says it too, but standard error is watched
                std::string line = console->failure(run.emulator().now());
                if (!line.empty()) {
                    std::cerr << "mirvex-bench: " << line << '\n';
                }
                return line;
            };
        }
        // The host end's state, in every board state.
        mvx::console::HostEndState host_end(run.emulator(), console_hook ? &*console_hook : nullptr,
                                            console.get());
        run.set_host_state(&host_end);
        if (loaded) {
            try {
                restore_state(run, *loaded);
            } catch (const StateError& e) {
                std::cerr << fmt::format("mirvex-bench: --load-state {}: {}\n",
                                         readable_text(load_path), e.what());
                return kExitUsage;
            }
            if (!host_end.note().empty()) {
                std::cerr << fmt::format("mirvex-bench: --load-state {}: {}\n",
                                         readable_text(load_path), host_end.note());
            }
            if (vcd) {
                vcd->begin_at(loaded->at, levels_of(run.board()));
            }
        }
        std::unique_ptr<mvx::debug::DebugSession> debugger;
        if (gdb_port) {
            try {
                debugger = std::make_unique<mvx::debug::DebugSession>(
                    run,
                    mvx::rsp::ServerOptions{.host = gdb_host, .port = *gdb_port, .stop = &g_stop});
            } catch (const std::exception& e) {
                std::cerr << fmt::format("mirvex-bench: --gdb {}: {}\n", *gdb_port, e.what());
                return kExitUsage;
            }
            std::cerr << fmt::format("mirvex-bench: halted at {}, waiting for the debugger on "
                                     "{}:{}\n  gdb-multiarch {} -ex 'target remote :{}'\n",
                                     loaded ? "the loaded state's " + format_time(loaded->at)
                                            : std::string("the reset entry"),
                                     gdb_host, debugger->port(), image, debugger->port());
            options.debugger = [&](Emulator& core) { return debugger->at_boundary(core); };
            options.debugger_stop = [&](const RunResult& r) { return debugger->after_stop(r); };
            options.debugger_end = [&] { return debugger->end_reason(); };
            if (console) {
                console->set_wake_source(debugger.get()); // Ctrl-C wakes a console's sleep
            }
        }
        std::optional<mvx::console::WallClockPacer> pacer;
        if (!console && options.until == Until::Never) {
            // Nobody feeds input: hold emulated time to the wall clock, so that a long run
            // neither races ahead nor piles up the watchdog's periodic events.
            pacer.emplace(run.emulator().now());
            options.console = [&, halts_seen = std::uint64_t{0}](Emulator& core) mutable {
                if (debugger && debugger->halts() != halts_seen) {
                    halts_seen = debugger->halts(); // held to the clock afresh from the resume
                    pacer->anchor(core.now());
                }
                std::this_thread::sleep_for(pacer->ahead(core.now()));
                return Emulator::SliceDecision{.run_until = core.now() + kPacedSlice};
            };
        }
        // States are taken after the host end's turn at a boundary: the run loaded from one
        // gives that turn's reply at its first boundary rather than taking the turn again.
        std::size_t next_save = 0;
        if (loaded || !saves.empty()) {
            options.console = [&, turn = options.console](Emulator& core) {
                const Emulator::SliceDecision d = host_end.take_turn(core, turn);
                for (; next_save < saves.size() && saves[next_save].at <= core.now(); ++next_save) {
                    host_end.set_reply(d);
                    try {
                        write_state_file(saves[next_save].path, run.image(), capture_state(run));
                        std::cerr << fmt::format("mirvex-bench: state at {} ({} instructions) "
                                                 "saved to {}\n",
                                                 format_time(core.now()), core.position(),
                                                 readable_text(saves[next_save].path));
                    } catch (const std::exception& e) {
                        std::cerr << "mirvex-bench: --save-state " << e.what() << '\n';
                        run.add_lost_output(
                            fmt::format("the state of --save-state {} was not written",
                                        readable_text(saves[next_save].argument)));
                    }
                    host_end.set_reply(std::nullopt);
                }
                if (!console && next_save < saves.size()) {
                    // Without a console an extra boundary changes nothing: the state is taken
                    // at the first instruction boundary at or after its time. A console's
                    // boundaries are its own (a script looks every millisecond while it
                    // waits for a receive), and another would move them.
                    Emulator::SliceDecision bounded = d;
                    bounded.run_until = std::min(d.run_until, saves[next_save].at);
                    return bounded;
                }
                return d;
            };
        }
        if (debugger && *history_window > 0) {
            // The debugger logs the host's side while the run is live and gives it again
            // while the core replays; the sinks keep still then.
            Emulator::SliceHook host = std::move(options.console);
            options.console = nullptr;
            debugger->keep_history(
                *history_window, std::exchange(options.raises, {}),
                !host ? mvx::debug::DebugSession::HostSide{} : [&, host](Emulator& core) {
                    const Emulator::SliceDecision d = host(core);
                    return mvx::debug::DebugSession::HostTurn{
                        d, console ? console->last_actions()
                                   : std::span<const mvx::console::HostAction>{}};
                });
            std::vector<mvx::model::BoardObserver*> sinks;
            if (vcd) {
                sinks.push_back(&*vcd);
            }
            if (trace_writer) {
                sinks.push_back(&*trace_writer);
            }
            if (console_hook) {
                sinks.push_back(&console_hook->listener());
            }
            debugger->keep_still_while_replaying(std::move(sinks));
        }
        run.run(options);
        std::string console_line;
        nlohmann::json console_report;
        if (console) {
            mvx::console::write_transcript(console_options, *console);
            console_line = mvx::console::console_summary(*console);
            console_report = mvx::console::console_json(*console);
            run.set_host_state(nullptr); // it keeps the hook and the session, gone now
            console_hook.reset();
            console.reset(); // the terminal restored and the link removed before the report
        }
        // What the run did not write is known before the report, whose status is the
        // process's.
        if (vcd && !vcd->finish(run.emulator().now())) {
            std::cerr << fmt::format("mirvex-bench: {}: cannot write the waveform\n",
                                     readable_text(vcd_path));
            run.add_lost_output("the waveform was not written");
        }
        for (; next_save < saves.size(); ++next_save) {
            std::cerr << fmt::format("mirvex-bench: --save-state {}: the run ended at {}, "
                                     "before that time; no state written\n",
                                     readable_text(saves[next_save].argument),
                                     format_time(run.emulator().now()));
            run.add_lost_output(fmt::format("no state written for --save-state {}",
                                            readable_text(saves[next_save].argument)));
        }
        if (!run.coverage_error().empty()) {
            std::cerr << "mirvex-bench: --coverage " << run.coverage_error() << '\n';
        }
        if (trace_writer) {
            run.recorder().remove_listener(*trace_writer);
            trace_writer->flush();
        }
        if (json) {
            print_json_report(stdout, run, trace,
                              !console_report.is_null()
                                  ? nlohmann::json{{"console", console_report}}
                                  : nlohmann::json::object());
        } else {
            if (!trace) {
                print_report_opening(std::cout, image, options.timing, false);
            }
            print_report(std::cout, run, trace_writer ? &*trace_writer : nullptr);
            if (!console_line.empty()) {
                std::cout << console_line << '\n';
            }
        }
        std::cout.flush();
        std::fflush(stdout);
        const int status = run.verdict().exit_status;
        if (debugger) {
            debugger->finish(status);
        }
        return status;
    } catch (const ImageError& e) {
        std::cerr << "mirvex-bench: " << readable_text(e.what()) << '\n';
        return kExitUsage;
    } catch (const std::exception& e) {
        std::cerr << "mirvex-bench: " << readable_text(image) << ": " << readable_text(e.what())
                  << '\n';
        return kExitUsage;
    }
}
