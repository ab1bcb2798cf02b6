// mirvex-bench-speed: how fast the bench runs the image's busiest loop, Delay1, against the
// bare engine. Both count instructions the same way (the block hook and its per-block
// cache), so the ratio is what the board models, the MMIO map and the slice loop cost. The
// bench under board timing (the Cortex-M3's cycles, the default) against one cycle per
// instruction: what the cycle costs and the branch refills cost. And the
// bench with a debugger attached (a connected client that has resumed the core) against the
// bench without one: with nothing set, with a breakpoint Delay1 never reaches, and with a
// write or an access watchpoint on a RAM word Delay1 never touches (what a watchpoint costs
// the code that does not hit it); and attached with a history (the debugger may go back: a
// board state every 100 ms of emulated time), with the time one reverse-stepi takes at the
// end of the run (a replay from the newest state). And the bench collecting coverage
// (--coverage: every block tallied) against the bench without it. And what a whole-board
// state costs: its bytes, by part, and the time to capture one and restore it, with the
// power-on run settled.
// With --console-image, the console's receive-wait loop under a write and an access watchpoint,
// and with coverage collected.
#include "AddressMap.h"
#include "Board.h"
#include "CommandLineRefusal.h"
#include "Packet.h"
#include "bench/core/BlockCost.h"
#include "bench/core/Emulator.h"
#include "bench/core/Engine.h"
#include "bench/core/Image.h"
#include "bench/debug/DebugSession.h"
#include "bench/record/TimeText.h"
#include "bench/run/BenchRun.h"
#include "bench/run/BoardState.h"
#include "bench/run/Session.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

namespace {

using namespace mvx::bench;
using Clock = std::chrono::steady_clock;

struct Measurement {
    std::uint64_t instructions;
    double seconds;
    std::uint64_t cycles = 0; // emulated: the core's cycles under the timing of the run
    double per_second() const { return static_cast<double>(instructions) / seconds; }
};

// One reverse-stepi at the end of a run with a history: how long it took, how much emulated
// time it replayed, and what the history held.
struct ReverseStep {
    double seconds = 0;
    Cycles replayed = 0;
    std::size_t states = 0;
    std::size_t state_bytes = 0;
};

// Reads from the debugger's side until `wanted` came (false: 10 s passed, or the bench hung up).
bool read_until(const mvx::rsp::FileDescriptor& client, std::string_view wanted) {
    std::string got;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (got.find(wanted) == std::string::npos && Clock::now() < deadline) {
        pollfd p{client.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        std::array<char, 4096> buffer{};
        const ssize_t n = ::recv(client.get(), buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            return false;
        }
        got.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return got.find(wanted) != std::string::npos;
}

// Ctrl-C, then bs once the core has halted, then a detach: the bs timed as the debugger sees
// it, from the packet to its stop reply, while the session serves on this thread.
ReverseStep step_back(mvx::debug::DebugSession& session, BenchRun& run,
                      const mvx::rsp::FileDescriptor& client) {
    Emulator& core = run.emulator();
    const mvx::bench::History& history = run.replay()->history();
    ReverseStep step{0, core.now() - history.state_at_or_before(core.position())->at,
                     history.states(), history.state_bytes()};
    bool answered = false;
    std::thread debugger([&] {
        // On any failure the connection closes, so that the session stops waiting for it.
        if (!mvx::rsp::send_all(client, "\x03") || !read_until(client, "$T02")) {
            ::shutdown(client.get(), SHUT_RDWR);
            return;
        }
        const auto start = Clock::now();
        if (!mvx::rsp::send_all(client, mvx::rsp::frame("bs")) || !read_until(client, "$T05")) {
            ::shutdown(client.get(), SHUT_RDWR);
            return;
        }
        step.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        answered = mvx::rsp::send_all(client, mvx::rsp::frame("D"));
    });
    core.set_slice_hook([&](Emulator& c) { return run.slice_turn(c); });
    Emulator::SliceDecision d;
    for (const auto until = Clock::now() + std::chrono::seconds(10);
         !d.stop && Clock::now() < until;) {
        d = run.slice_turn(core); // Ctrl-C's stop, then bs: the run is to stop
    }
    if (d.stop) {
        session.after_stop({StopReason::Requested, core.now()}); // steps back; then the detach
    }
    debugger.join();
    if (!answered) {
        throw std::runtime_error("the bench did not answer the reverse-stepi");
    }
    return step;
}

// What the debugger has set while the bench runs Delay1.
enum class Setup : std::uint8_t {
    Alone,            // no debugger
    Instructions,     // no debugger, one cycle per instruction
    Attached,         // attached, nothing set
    Breakpoint,       // a breakpoint at main
    WriteWatchpoint,  // watch on the first word of RAM
    AccessWatchpoint, // awatch on the first word of RAM
    Coverage,         // no debugger, coverage collected
    Session,          // through the session API, in one call
    SessionSlices,    // through the session API, one call per millisecond of emulated time
    History,          // attached with a history, nothing set (last: the reverse step follows)
};
constexpr std::array kSetups{Setup::Alone,      Setup::Instructions,    Setup::Attached,
                             Setup::Breakpoint, Setup::WriteWatchpoint, Setup::AccessWatchpoint,
                             Setup::Coverage,   Setup::Session,         Setup::SessionSlices,
                             Setup::History};

// The bench's speed is the engine's on the delay run instruction by instruction (by default
// the bench moves past its rounds: mirvex-console-speed times that).
SessionOptions delays_run() {
    SessionOptions o;
    o.timing.delay_skip = false;
    return o;
}

const char* setup_name(Setup setup) {
    switch (setup) {
    case Setup::Alone:
        return "bench (all models)";
    case Setup::Instructions:
        return "bench, one cycle per instruction";
    case Setup::Attached:
        return "bench, debugger attached, nothing set";
    case Setup::Breakpoint:
        return "bench, a breakpoint elsewhere";
    case Setup::WriteWatchpoint:
        return "bench, a write watchpoint elsewhere";
    case Setup::AccessWatchpoint:
        return "bench, an access watchpoint elsewhere";
    case Setup::Coverage:
        return "bench with --coverage";
    case Setup::Session:
        return "session, one call";
    case Setup::SessionSlices:
        return "session, one call per 1 ms slice";
    case Setup::History:
        return "bench, debugger attached with history";
    }
    return "";
}

// Delay1 driven as front ends drive a run: through BenchSession, in one call or a millisecond
// of emulated time per call.
Measurement on_session(const std::string& image_path, std::uint32_t delay1, std::uint32_t count,
                       std::uint32_t return_address, bool in_slices) {
    BenchSession session(image_path, delays_run());
    Emulator& core = session.run().emulator();
    const std::array<std::uint32_t, 1> args{count};
    core.call(delay1, args, return_address);
    const Cycles started = core.now();
    const Cycles guard = 60 * mvx::model::kCoreHz; // far beyond the loop; guards a lost return
    const auto start = Clock::now();
    RunResult r{StopReason::TimeReached, started};
    if (!in_slices) {
        r = session.run_to_address(return_address, guard);
    }
    while (in_slices && r.reason == StopReason::TimeReached && core.now() < guard) {
        r = session.run_to_address(return_address, mvx::model::kCoreHz / 1000);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.reason != StopReason::Breakpoint) {
        throw std::runtime_error(
            fmt::format("the session's run did not return from Delay1 ({})", to_string(r.reason)));
    }
    return {core.instructions_emulated(), seconds, core.now() - started};
}

Measurement on_bench(const std::string& image_path, std::uint32_t delay1, std::uint32_t count,
                     std::uint32_t return_address, Setup setup, ReverseStep* back = nullptr) {
    if (setup == Setup::Session || setup == Setup::SessionSlices) {
        return on_session(image_path, delay1, count, return_address, setup == Setup::SessionSlices);
    }
    BenchSession bench(image_path, delays_run());
    BenchRun& run = bench.run();
    Emulator& core = run.emulator();
    if (setup == Setup::Instructions) {
        core.set_timing({.timing = Timing::instructions, .cycles = {}, .delay_skip = false});
    }
    if (setup == Setup::Coverage) {
        core.enable_coverage();
    }
    const std::array<std::uint32_t, 1> args{count};
    core.call(delay1, args, return_address);
    std::optional<mvx::debug::DebugSession> session;
    mvx::rsp::FileDescriptor client;
    if (setup != Setup::Alone && setup != Setup::Instructions && setup != Setup::Coverage) {
        session.emplace(bench, mvx::rsp::ServerOptions{}, nullptr); // no attach messages
        if (setup == Setup::History) {
            // The run's turns keep the states, the debugger's first among them.
            BenchOptions kept;
            kept.debugger = [&](Emulator& c) { return session->at_boundary(c); };
            kept.history = 60 * mvx::model::kCoreHz;
            run.prepare(kept);
        }
        client = mvx::rsp::connect_tcp("127.0.0.1", session->port());
        // Without acknowledgements, so that the packets step_back() queues are read at once.
        const std::string start = mvx::rsp::frame("QStartNoAckMode") + "+" + mvx::rsp::frame("c");
        if (!client || !mvx::rsp::send_all(client, start)) {
            throw std::runtime_error("cannot connect to the bench's debug port");
        }
        session->at_boundary(core); // takes the connection and the continue: the core runs
        if (setup == Setup::History) {
            core.set_slice_hook([&](Emulator& c) { return run.slice_turn(c); });
        } else {
            core.set_slice_hook([&](Emulator& c) { return session->at_boundary(c); });
        }
        const std::uint32_t untouched = mvx::map::kRam.base;
        if (setup == Setup::Breakpoint) {
            core.add_breakpoint(run.image().symbol_address("main").value_or(0));
        } else if (setup == Setup::WriteWatchpoint) {
            core.add_watchpoint(WatchKind::Write, untouched, 4);
        } else if (setup == Setup::AccessWatchpoint) {
            core.add_watchpoint(WatchKind::Access, untouched, 4);
        }
    } else {
        core.set_slice_hook([](Emulator&) { return Emulator::SliceDecision{}; });
    }
    const Cycles started = core.now();
    RunOptions options;
    options.stop_at_idle = false;
    options.breakpoint = return_address;
    options.until = 60 * mvx::model::kCoreHz; // far beyond the loop; guards a lost return
    const auto start = Clock::now();
    const RunResult r = core.run(options);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.reason != StopReason::Breakpoint) {
        throw std::runtime_error(
            fmt::format("the bench run did not return from Delay1 ({})", to_string(r.reason)));
    }
    const Measurement m{core.instructions_emulated(), seconds, core.now() - started};
    if (back != nullptr && setup == Setup::History) {
        *back = step_back(*session, run, client);
    }
    return m;
}

std::size_t bytes_of(const auto& part) {
    mvx::model::StateWriter out;
    part.save_state(out);
    return out.data().size();
}

// The power-on run settled (five frames, five words recorded), its state taken and put back.
void measure_state(const std::string& image_path, unsigned rounds) {
    BenchSession session(image_path, {});
    session.run_to_end();
    const BenchRun& run = session.run();
    const BoardState state = session.save_state();
    constexpr unsigned kTimes = 2000;
    double best = 1e30;
    for (unsigned r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (unsigned i = 0; i < kTimes; ++i) {
            session.load_state(session.save_state());
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::cout << fmt::format("  board state: {} bytes (core and RAM {}, board {}, recorder {}); "
                             "capture + restore: {:.1f} us\n",
                             state.bytes.size(), bytes_of(run.emulator()), bytes_of(run.board()),
                             bytes_of(run.recorder()), best / kTimes * 1e6);
}

// The console image waiting for its first host byte (its receive-wait loop, loads of one RAM
// flag) for 20 s of emulated time after its first second: with a debugger attached, a
// watchpoint of each kind on a word in the middle of its unused heap against none (what a
// watchpoint costs a load-heavy loop that never touches it); and without a debugger, coverage
// collected against not (what the tally costs a loop of one short block). Each run's wall
// time, the fastest of `rounds`.
void measure_receive_wait(const std::string& console_image, unsigned rounds) {
    enum class Setup : std::uint8_t { None, Write, Access, Alone, Coverage };
    constexpr std::array kSetups{Setup::None, Setup::Write, Setup::Access, Setup::Alone,
                                 Setup::Coverage};
    std::array<double, kSetups.size()> best{};
    best.fill(1e30);
    std::uint64_t instructions = 0;
    for (unsigned r = 0; r < rounds; ++r) {
        for (std::size_t w = 0; w < kSetups.size(); ++w) {
            const Setup setup = kSetups[w];
            BenchSession bench(console_image, delays_run());
            BenchRun& run = bench.run();
            Emulator& core = run.emulator();
            std::optional<mvx::debug::DebugSession> session;
            mvx::rsp::FileDescriptor client;
            if (setup == Setup::Alone || setup == Setup::Coverage) {
                core.set_slice_hook([](Emulator&) { return Emulator::SliceDecision{}; });
                if (setup == Setup::Coverage) {
                    core.enable_coverage();
                }
            } else {
                session.emplace(bench, mvx::rsp::ServerOptions{}, nullptr);
                client = mvx::rsp::connect_tcp("127.0.0.1", session->port());
                if (!client || !mvx::rsp::send_all(client, mvx::rsp::frame("c"))) {
                    throw std::runtime_error("cannot connect to the bench's debug port");
                }
                session->at_boundary(core);
                core.set_slice_hook([&](Emulator& c) { return session->at_boundary(c); });
            }
            RunOptions options;
            options.stop_at_idle = false;
            options.until = mvx::model::kCoreHz; // start-up done (it clears the heap too)
            core.run(options);
            const std::uint32_t unused = run.image().symbol_address("Heap_Mem").value_or(0) + 256;
            if (setup == Setup::Write || setup == Setup::Access) {
                core.add_watchpoint(setup == Setup::Write ? WatchKind::Write : WatchKind::Access,
                                    unused, 4);
            }
            const std::uint64_t before = core.instructions_emulated();
            options.until += 20 * mvx::model::kCoreHz;
            const auto start = Clock::now();
            const RunResult result = core.run(options);
            best[w] =
                std::min(best[w], std::chrono::duration<double>(Clock::now() - start).count());
            if (result.reason != StopReason::TimeReached) {
                throw std::runtime_error(
                    fmt::format("the console run stopped early ({})", to_string(result.reason)));
            }
            instructions = core.instructions_emulated() - before;
        }
    }
    std::cout << fmt::format("Console receive-wait loop, 1 s to 21 s emulated, on {}, {} "
                             "instructions, fastest of {} rounds\n",
                             console_image, instructions, rounds);
    const char* names[] = {"debugger attached, nothing set", "a write watchpoint elsewhere",
                           "an access watchpoint elsewhere", "no debugger",
                           "no debugger, with --coverage"};
    // Each against its own reference: a watchpoint against the debugger with nothing set,
    // coverage against the same run without it.
    const std::size_t reference[] = {0, 0, 0, 3, 3};
    const char* against[] = {"with nothing set", "with nothing set", "with nothing set",
                             "without a debugger", "without coverage"};
    for (std::size_t w = 0; w < kSetups.size(); ++w) {
        std::cout << fmt::format("  {:<38} {:.3f} s, {:5.1f} % of the speed {}\n", names[w],
                                 best[w], 100.0 * best[reference[w]] / best[w], against[w]);
    }
}

struct Bare {
    BlockCost* counter;
    std::uint64_t instructions = 0;
    std::uint32_t return_address;
};

void bare_block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user) {
    auto& b = *static_cast<Bare*>(user);
    if (address == b.return_address) {
        uc_emu_stop(uc);
        return;
    }
    b.instructions += b.counter->info(static_cast<std::uint32_t>(address), size).instructions;
}

Measurement on_bare_engine(const Image& image, std::uint32_t delay1, std::uint32_t count,
                           std::uint32_t return_address) {
    Engine engine(nullptr); // same map, the peripheral regions as plain memory
    for (const LoadChunk& c : image.chunks()) {
        engine.write(c.address, c.bytes);
    }
    BlockCost counter(engine);
    Bare bare{&counter, 0, return_address};
    const Hook hook = engine.on_block(&bare_block, &bare, "adding the block hook");
    engine.set_reg(UC_ARM_REG_SP, image.initial_sp());
    engine.set_reg(UC_ARM_REG_R0, count);
    engine.set_reg(UC_ARM_REG_LR, return_address | 1u);
    const auto start = Clock::now();
    check(engine.start(delay1), "running Delay1 on the bare engine");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {bare.instructions, seconds, bare.instructions};
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Speed of the bench against the bare engine on Delay1"};
    std::string image_path;
    std::uint32_t count = 300000;
    unsigned rounds = 3;
    std::string console_image;
    app.add_option("IMAGE", image_path, "firmware ELF image with Delay1")->required();
    app.add_option("--console-image", console_image,
                   "the console image: also time its receive-wait loop under watchpoints");
    app.add_option("--count", count, "Delay1's argument (32 rounds each)")->capture_default_str();
    app.add_option("--rounds", rounds, "measurements of each, alternating; the fastest counts")
        ->capture_default_str()
        ->check(CLI::Range(1u, 100u));
    if (const auto status = mvx::text::parse_command_line(app, argc, argv, "mirvex-bench-speed")) {
        return *status;
    }

    try {
        const Image image = Image::load(image_path);
        const auto delay1 = image.symbol_address("Delay1");
        if (!delay1) {
            std::cerr << "mirvex-bench-speed: " << image_path << ": no symbol Delay1\n";
            return 2;
        }
        // Delay1 returns to the reset entry, where the block hook catches it.
        const std::uint32_t return_address = image.reset_vector() & ~1u;
        // The host is shared: alternate the runs and keep the fastest of each.
        Measurement bare{0, 1e30};
        std::array<Measurement, kSetups.size()> bench{};
        bench.fill(Measurement{0, 1e30});
        ReverseStep back{1e30};
        // Some seconds a round: progress on standard error, the figures at the end.
        std::cerr << fmt::format("mirvex-bench-speed: Delay1({}) on {}: {} rounds of {} runs, "
                                 "then the board state{}\n",
                                 count, image_path, rounds, kSetups.size() + 1,
                                 console_image.empty() ? "" : " and the receive-wait loop");
        for (unsigned i = 0; i < rounds; ++i) {
            std::cerr << fmt::format("mirvex-bench-speed: round {} of {}\n", i + 1, rounds);
            const Measurement a = on_bare_engine(image, *delay1, count, return_address);
            bare = a.seconds < bare.seconds ? a : bare;
            for (std::size_t s = 0; s < kSetups.size(); ++s) {
                ReverseStep step;
                const Measurement b =
                    on_bench(image_path, *delay1, count, return_address, kSetups[s], &step);
                bench[s] = b.seconds < bench[s].seconds ? b : bench[s];
                if (kSetups[s] == Setup::History && step.seconds < back.seconds) {
                    back = step;
                }
            }
        }
        const Measurement& alone = bench[0];
        const double real_time = static_cast<double>(alone.cycles) / alone.seconds /
                                 static_cast<double>(mvx::model::kCoreHz);
        std::cout << fmt::format("Delay1({}) on {}, fastest of {} rounds\n", count, image_path,
                                 rounds);
        std::cout << fmt::format("  {:<38} {:>12} instructions in {:.3f} s = {:5.1f} M "
                                 "instructions/s ({:.1f} x real time at 16 MHz, board timing)\n",
                                 setup_name(Setup::Alone), alone.instructions, alone.seconds,
                                 alone.per_second() / 1e6, real_time);
        std::cout << fmt::format("  {:<38} {:>12} instructions in {:.3f} s = {:5.1f} M "
                                 "instructions/s\n",
                                 "bare engine", bare.instructions, bare.seconds,
                                 bare.per_second() / 1e6);
        std::cout << fmt::format("  bench / bare engine: {:.1f} %\n",
                                 100.0 * alone.per_second() / bare.per_second());
        const Measurement& counted = bench[1];
        std::cout << fmt::format("  {:<38} {:>12} instructions in {:.3f} s = {:5.1f} M "
                                 "instructions/s\n",
                                 setup_name(Setup::Instructions), counted.instructions,
                                 counted.seconds, counted.per_second() / 1e6);
        std::cout << fmt::format("  board timing / one cycle per instruction: {:.1f} %\n",
                                 100.0 * alone.per_second() / counted.per_second());
        bool same_count = bare.instructions == alone.instructions;
        for (std::size_t s = 1; s < kSetups.size(); ++s) {
            if (kSetups[s] == Setup::Instructions) {
                same_count = same_count && counted.instructions == alone.instructions;
                continue;
            }
            const Measurement& m = bench[s];
            std::cout << fmt::format("  {:<38} {:>12} instructions in {:.3f} s = {:5.1f} M "
                                     "instructions/s, {:.1f} % of the bench's speed\n",
                                     setup_name(kSetups[s]), m.instructions, m.seconds,
                                     m.per_second() / 1e6,
                                     100.0 * m.per_second() / alone.per_second());
            same_count = same_count && m.instructions == alone.instructions;
        }
        std::cout << fmt::format(
            "  reverse-stepi at the end of that run: {:.1f} ms, {} of emulated time replayed "
            "from the newest of {} states ({:.1f} MB of states, {} of emulated time run)\n",
            back.seconds * 1e3, format_time(back.replayed), back.states,
            static_cast<double>(back.state_bytes) / 1e6,
            format_time(bench[kSetups.size() - 1].cycles));
        if (!same_count) {
            std::cout << "  note: the runs counted different numbers of instructions\n";
        }
        measure_state(image_path, rounds);
        if (!console_image.empty()) {
            std::cerr << fmt::format("mirvex-bench-speed: the receive-wait loop, {} rounds\n",
                                     rounds);
            measure_receive_wait(console_image, rounds);
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "mirvex-bench-speed: " << e.what() << '\n';
        return 2;
    }
}
