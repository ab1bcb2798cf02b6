// mirvex-console-speed: how long one whole console dialogue takes on the bench, in wall-clock
// and in emulated time, with each reply byte sent as soon as the firmware waits for it, with
// the delay loops moved past (the default) and run instruction by instruction; and whether the
// bench keeps its speed per instruction on the console path (UART, interrupts, the console's
// slice hook, the delays run) against the power-on path. All under the timing asked for (board
// timing, the Cortex-M3's cycles, by default). The host is shared: the paths are timed in
// turn, a few rounds, and the fastest of each counts. The figures inform; the status fails only
// when the dialogue did not end with its read-back, or when the two dialogues differ in
// emulated time or in what the firmware sent.
#include "CommandLineRefusal.h"
#include "bench/console/ConsoleHostEnd.h"
#include "bench/console/ScriptedInput.h"
#include "bench/record/TimeText.h"
#include "bench/report/Report.h"
#include "bench/run/Session.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <chrono>
#include <iostream>

namespace {

using namespace mvx;
using Clock = std::chrono::steady_clock;

// One reply per prompt of the dialogue, each inside its prompt's range, each byte on its own.
constexpr const char* kDialogue = "wait 0x04; wait 0x02; wait 0x49; wait 0x01; wait 0x23;"
                                  "wait 0x00; wait 0x01; wait 0x01; wait 0x00; wait 0x07;"
                                  "wait 0x01; wait 0x00; wait 0x01; wait 0x01; wait 0x0F;"
                                  "wait 0xFF; wait 0x00; wait 0x01; wait 0x01; wait 0x00;"
                                  "wait 0x00; wait 0x01; wait 0x01; wait 0x00; wait 0x96";
constexpr int kReplies = 25; // each after the delay before its receive

// The aim: the console path keeps at least this share of the power-on path's speed per
// instruction.
constexpr double kLeastSpeedRatio = 0.9;

struct Measurement {
    std::uint64_t instructions = 0;
    model::Cycles emulated = 0;
    double seconds = 0;
    // Of the instructions, those passed over in delay loops and polling waits, and their rounds.
    std::uint64_t passed = 0;
    std::uint64_t delay_rounds = 0;
    std::uint64_t poll_rounds = 0;
    double per_second() const { return static_cast<double>(instructions) / seconds; }
};

bench::SessionOptions timed(const bench::TimingOptions& timing) {
    bench::SessionOptions o;
    o.timing = timing;
    return o;
}

Measurement power_on(const std::string& image, int repeat, const bench::TimingOptions& timing) {
    Measurement m;
    for (int i = 0; i < repeat; ++i) {
        bench::BenchSession session(image, timed(timing));
        const auto start = Clock::now();
        const bench::RunResult r = session.run_to_idle(10 * model::kCoreHz);
        m.seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (r.reason != bench::StopReason::Idle) {
            throw std::runtime_error(
                fmt::format("{} did not settle: {}", image, to_string(r.reason)));
        }
        m.instructions += session.run().emulator().instructions_emulated();
        m.emulated += r.at;
    }
    return m;
}

Measurement dialogue(const std::string& image, const bench::TimingOptions& timing,
                     std::string& said) {
    bench::BenchSession session(image, timed(timing));
    console::ConsoleHostEnd host(
        std::make_unique<console::ConsoleSession>(
            std::make_unique<console::ScriptedInput>(console::parse_script(kDialogue)), nullptr),
        session.run(), false);
    session.attach_host_end(host);
    const auto start = Clock::now();
    const bench::RunResult r = session.run_until(120 * model::kCoreHz);
    Measurement m;
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.reason != bench::StopReason::Requested) {
        throw std::runtime_error(
            fmt::format("{}: the dialogue did not end: {}", image, to_string(r.reason)));
    }
    const bench::Emulator& core = session.run().emulator();
    m.instructions = core.instructions_emulated();
    m.passed = core.instructions_passed();
    m.delay_rounds = core.delay_rounds_passed();
    m.poll_rounds = core.poll_rounds_passed();
    m.emulated = r.at;
    const auto& out = host.session()->firmware_output();
    said.assign(out.begin(), out.end());
    session.detach_host_end();
    return m;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Times one whole console dialogue on the bench and compares the bench's speed "
                 "per instruction on the console path with the power-on path."};
    std::string console_image = "build/firmware/ZorvanConsole.elf";
    std::string power_on_image = "build/firmware/ZorvanTest.elf";
    int repeat = 200;
    unsigned rounds = 3;
    std::string timing = "board";
    app.add_option("--console-image", console_image)->capture_default_str();
    app.add_option("--power-on-image", power_on_image)->capture_default_str();
    app.add_option("--repeat", repeat, "power-on runs to time")
        ->capture_default_str()
        ->check(CLI::Range(1, 100000));
    app.add_option("--rounds", rounds, "measurements of each path, alternating; the fastest counts")
        ->capture_default_str()
        ->check(CLI::Range(1u, 100u));
    app.add_option("--timing", timing, "board (the Cortex-M3's cycles) or instructions")
        ->check(CLI::IsMember({"board", "instructions"}))
        ->capture_default_str();
    if (const auto status =
            mvx::text::parse_command_line(app, argc, argv, "mirvex-console-speed")) {
        return *status;
    }

    try {
        const bench::TimingOptions core{.timing = timing == "board" ? bench::Timing::board
                                                                    : bench::Timing::instructions,
                                        .cycles = {}};
        bench::TimingOptions delays_run = core;
        delays_run.delay_skip = false;
        std::string said;
        std::string said_run;
        Measurement s{.seconds = 1e30};
        Measurement d{.seconds = 1e30};
        Measurement p{.seconds = 1e30};
        for (unsigned i = 0; i < rounds; ++i) {
            std::cerr << fmt::format("mirvex-console-speed: round {} of {}: the dialogue, then "
                                     "{} power-on runs\n",
                                     i + 1, rounds, repeat);
            const Measurement skipped = dialogue(console_image, core, said);
            s = skipped.seconds < s.seconds ? skipped : s;
            const Measurement a = dialogue(console_image, delays_run, said_run);
            d = a.seconds < d.seconds ? a : d;
            const Measurement b = power_on(power_on_image, repeat, delays_run);
            p = b.seconds < p.seconds ? b : p;
        }
        const bool matched = said.find(" Read-back matches\r\n") != std::string::npos;
        const bool same =
            s.emulated == d.emulated && s.instructions == d.instructions && said == said_run;
        std::cout << fmt::format("core: {}; fastest of {} rounds\n", bench::core_line(core),
                                 rounds);
        std::cout << fmt::format(
            "console dialogue: {:.3f} s emulated, {:.3f} s wall clock ({:.1f} x real time), "
            "{} bytes out, read-back {}\n",
            bench::to_seconds(s.emulated), s.seconds, bench::to_seconds(s.emulated) / s.seconds,
            said.size(), matched ? "matches" : "NOT SEEN");
        std::cout << fmt::format(
            "console dialogue, delays run (--no-delay-skip): {:.3f} s emulated, {:.3f} s wall "
            "clock ({:.1f} x real time); the delay skip {:.1f} x faster, {}\n",
            bench::to_seconds(d.emulated), d.seconds, bench::to_seconds(d.emulated) / d.seconds,
            d.seconds / s.seconds,
            same ? "the same emulated time, instructions and bytes out"
                 : "BUT THE RUNS DIFFER in emulated time, instructions or bytes out");
        std::cout << fmt::format("a prompt and its reply: {:.2f} ms wall clock ({:.2f} ms with "
                                 "the delays run)\n",
                                 1e3 * s.seconds / kReplies, 1e3 * d.seconds / kReplies);
        std::cout << fmt::format("the engine ran {} of the dialogue's {} instructions; passed "
                                 "over: {} rounds of delay loops, {} rounds of polling waits\n",
                                 s.instructions - s.passed, s.instructions, s.delay_rounds,
                                 s.poll_rounds);
        // The speed per instruction is the engine's: both paths with the delays run.
        std::cout << fmt::format("console path:  {:>12} instructions, {:.1f} M instructions/s\n",
                                 d.instructions, d.per_second() / 1e6);
        std::cout << fmt::format("power-on path: {:>12} instructions ({} runs), {:.1f} M "
                                 "instructions/s\n",
                                 p.instructions, repeat, p.per_second() / 1e6);
        // The aim: the console path at most 10 % slower per instruction than the power-on
        // path; faster is always within it. A figure below it on a busy host says to measure
        // again; it is no verdict.
        const double ratio = d.per_second() / p.per_second();
        const bool kept = ratio >= kLeastSpeedRatio;
        std::cout << fmt::format(
            "console path's speed per instruction: {:.1f} % of the power-on path's (the aim: at "
            "least {:.0f} %, no more than {:.0f} % slower; {})\n",
            100.0 * ratio, 100.0 * kLeastSpeedRatio, 100.0 * (1.0 - kLeastSpeedRatio),
            kept ? "kept" : "below it this time: measure again on a quieter host");
        return matched && same ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "mirvex-console-speed: " << e.what() << '\n';
        return 2;
    }
}
