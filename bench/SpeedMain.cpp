// mirvex-bench-speed: how fast the bench runs the image's busiest loop, Delay1, against the
// bare engine. Both count instructions the same way (the block hook and its per-block
// cache), so the ratio is what the board models, the MMIO map and the slice loop cost. And the
// bench with a debugger attached (a connected client that has resumed the core, nothing set)
// against the bench without one.
#include "BenchRun.h"
#include "BlockCounter.h"
#include "Board.h"
#include "DebugSession.h"
#include "Emulator.h"
#include "Engine.h"
#include "Image.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <iostream>

namespace {

using namespace mvx::bench;
using Clock = std::chrono::steady_clock;

struct Measurement {
    std::uint64_t instructions;
    double seconds;
    // `seconds` must not be zero.
    double per_second() const { return static_cast<double>(instructions) / seconds; }
};

// Makes a fresh BenchRun for each measurement, so nothing carries over between rounds, and enters
// Delay1 directly with `count` as its argument. Only core.run is timed: loading the image and
// connecting the debugger are done before the clock starts. The result counts
// instructions_emulated, what the engine really executed.
Measurement on_bench(const std::string& image_path, std::uint32_t delay1, std::uint32_t count,
                     std::uint32_t return_address, bool debugger_attached) {
    BenchRun run(image_path);
    Emulator& core = run.emulator();
    const std::array<std::uint32_t, 1> args{count};
    core.call(delay1, args, return_address);
    std::optional<mvx::debug::DebugSession> session;
    mvx::rsp::FileDescriptor client;
    if (debugger_attached) {
        session.emplace(run, mvx::rsp::ServerOptions{});
        client = mvx::rsp::connectTcp("127.0.0.1", session->port());
        // "c" is the remote protocol's continue packet. It is sent before the session is first
        // polled, so that one call of at_boundary can find both the connection and the request.
        if (!client || !mvx::rsp::sendAll(client, mvx::rsp::frame("c"))) {
            throw std::runtime_error("cannot connect to the bench's debug port");
        }
        session->at_boundary(core); // takes the connection and the continue: the core runs
        // The hook holds the session by reference, and `client` keeps the connection open; both
        // live until this function returns, after the run is over.
        core.set_slice_hook([&](Emulator& c) { return session->at_boundary(c); });
    } else {
        // The run without a debugger gets a hook as well, one that returns the default decision,
        // so both variants pay for a hook call and the difference is the session's own work.
        core.set_slice_hook([](Emulator&) { return Emulator::SliceDecision{}; });
    }
    RunOptions options;
    options.stop_at_idle = false;
    options.breakpoint = return_address;
    options.until = 60 * mvx::model::kCoreHz; // far beyond the loop; guards a lost return
    const auto start = Clock::now();
    const RunResult r = core.run(options);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Any other stop means that the loop did not finish, and its time would be worthless. That
    // includes the limit of 60 emulated seconds, 960,000,000 cycles: at 32 rounds for each unit of
    // --count, a count of 30,000,000 is sure to reach it.
    if (r.reason != StopReason::Breakpoint) {
        throw std::runtime_error(
            fmt::format("the bench run did not return from Delay1 ({})", to_string(r.reason)));
    }
    return {core.instructions_emulated(), seconds};
}

// What bare_block needs, handed to it through the hook's user pointer. It lives on
// on_bare_engine's stack, which outlasts the emulation.
struct Bare {
    BlockCounter* counter;
    std::uint64_t instructions = 0;
    std::uint32_t return_address;
};

// Called as each block is entered. It adds the block's instruction count, which the counter looks
// up by address and size, instead of counting each instruction by itself.
void bare_block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user) {
    auto& b = *static_cast<Bare*>(user);
    // The return lands at the start of a block, so the comparison sees it. Stopping before the
    // addition keeps the code at the return address out of the count.
    if (address == b.return_address) {
        uc_emu_stop(uc);
        return;
    }
    b.instructions += b.counter->info(static_cast<std::uint32_t>(address), size).instructions;
}

// Sets up by hand what a call needs, as no startup code runs: the stack pointer from the image,
// the argument in R0 and the return address in LR. As in on_bench, only the emulation itself is
// timed.
Measurement on_bare_engine(const Image& image, std::uint32_t delay1, std::uint32_t count,
                           std::uint32_t return_address) {
    Engine engine(nullptr); // same map, the peripheral regions as plain memory
    for (const LoadChunk& c : image.chunks()) {
        engine.write(c.address, c.bytes);
    }
    BlockCounter counter(engine);
    Bare bare{&counter, 0, return_address};
    const Hook hook = engine.on_block(&bare_block, &bare, "adding the block hook");
    engine.set_reg(UC_ARM_REG_SP, image.initial_sp());
    engine.set_reg(UC_ARM_REG_R0, count);
    // Bit 0 set keeps the core in Thumb state on the return, the only state a Cortex-M3 has. The
    // block hook then sees the even address, which is what bare_block compares with.
    engine.set_reg(UC_ARM_REG_LR, return_address | 1u);
    const auto start = Clock::now();
    check(engine.start(delay1), "running Delay1 on the bare engine");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {bare.instructions, seconds};
}

} // namespace

// Returns 0 after a full set of measurements and 2 when Delay1 is missing or anything throws; bad
// options end in CLI11_PARSE with its own code.
int main(int argc, char** argv) {
    CLI::App app{"Speed of the bench against the bare engine on Delay1"};
    std::string image_path;
    std::uint32_t count = 300000;
    unsigned rounds = 3;
    app.add_option("IMAGE", image_path, "firmware ELF image with Delay1")->required();
    app.add_option("--count", count, "Delay1's argument (32 rounds each)")->capture_default_str();
    app.add_option("--rounds", rounds, "measurements of each, alternating; the fastest counts")
        ->capture_default_str()
        ->check(CLI::Range(1u, 100u));
    CLI11_PARSE(app, argc, argv);

    try {
        const Image image = Image::load(image_path);
        const auto delay1 = image.symbol_address("Delay1");
        if (!delay1) {
            std::cerr << "mirvex-bench-speed: " << image_path << ": no symbol Delay1\n";
            return 2;
        }
        // Delay1 returns to the reset entry, where the block hook catches it.
        const std::uint32_t return_address = image.reset_vector() & ~1u;
        // The host is shared: alternate the two and keep the fastest of each.
        Measurement bench{0, 1e30};
        // The 1e30 seconds lose to any real measurement, so the first round replaces all three
        // start values, and --rounds is at least 1.
        Measurement bare{0, 1e30};
        Measurement debugged{0, 1e30};
        for (unsigned i = 0; i < rounds; ++i) {
            const Measurement a = on_bare_engine(image, *delay1, count, return_address);
            const Measurement b = on_bench(image_path, *delay1, count, return_address, false);
            const Measurement d = on_bench(image_path, *delay1, count, return_address, true);
            bare = a.seconds < bare.seconds ? a : bare;
            bench = b.seconds < bench.seconds ? b : bench;
            debugged = d.seconds < debugged.seconds ? d : debugged;
        }
        // At one cycle per instruction, 16 million instructions a second is real time; 160 million
        // would print as 10.0 x.
        const double real_time = bench.per_second() / static_cast<double>(mvx::model::kCoreHz);
        std::cout << fmt::format("Delay1({}) on {}, fastest of {} rounds\n", count, image_path,
                                 rounds);
        std::cout << fmt::format("  bench (all models): {:>12} instructions in {:.3f} s = {:.1f} M "
                                 "instructions/s ({:.1f} x real time at 16 MHz)\n",
                                 bench.instructions, bench.seconds, bench.per_second() / 1e6,
                                 real_time);
        std::cout << fmt::format("  bare engine:        {:>12} instructions in {:.3f} s = {:.1f} M "
                                 "instructions/s\n",
                                 bare.instructions, bare.seconds, bare.per_second() / 1e6);
        // Above 100 would mean that the bench is the faster of the two; 80 million against 100
        // million instructions a second prints 80.0 %.
        std::cout << fmt::format("  bench / bare: {:.1f} %\n",
                                 100.0 * bench.per_second() / bare.per_second());
        std::cout << fmt::format("  bench, debugger attached, nothing set: {:>12} instructions in "
                                 "{:.3f} s = {:.1f} M instructions/s\n",
                                 debugged.instructions, debugged.seconds,
                                 debugged.per_second() / 1e6);
        std::cout << fmt::format("  attached / bench: {:.1f} %\n",
                                 100.0 * debugged.per_second() / bench.per_second());
        // The percentages compare like with like only if all three executed the same instructions.
        // A difference is noted in the output but leaves the exit status at 0.
        if (bench.instructions != bare.instructions ||
            debugged.instructions != bench.instructions) {
            std::cout << "  note: the two runs counted different numbers of instructions\n";
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "mirvex-bench-speed: " << e.what() << '\n';
        return 2;
    }
}
