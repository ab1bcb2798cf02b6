/*
 * Runs a firmware image on the emulated board against scripted host input and packs what came of
 * it into one result that outlives the console session. The slice hook ties the parts together: at
 * each boundary the test's probe goes first, then the console hook, whose return value goes back
 * to the emulator. Session figures are copied out while the session exists, and the line log is
 * read back from a temporary file after it has gone. The remaining helpers build reply scripts and
 * check a finished dialogue.
 */
#include "ConsoleBench.h"

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace mvx::console::testing {

namespace {

// Every event; the register accesses only when the test asks (a dialogue makes a million).
class TestLog final : public model::EventLog {
  public:
    explicit TestLog(bool keep_accesses) : keep_accesses_(keep_accesses) {}
    void on_access(const model::Access& a) override {
        if (keep_accesses_) {
            EventLog::on_access(a);
        }
    }

  private:
    bool keep_accesses_;
};

} // namespace

ConsoleRun run_console(const std::string& image, const std::string& script, BoundaryProbe probe,
                       bool keep_accesses, Cycles limit, const bench::TimingOptions& timing) {
    // Process id plus this counter keep the log and coverage names of separate runs apart.
    static int serial = 0;
    const std::string log_path =
        (std::filesystem::temp_directory_path() /
         fmt::format("mirvex-console-test-{}-{}.log", ::getpid(), ++serial))
            .string();
    auto run = std::make_unique<bench::BenchRun>(image);
    run->emulator().set_timing(timing);
    // These runs drive the emulator themselves, not through BenchRun::run, so under
    // make coverage they write their tracefiles into its folder here.
    const char* coverage_dir = std::getenv(bench::kCoverageDirVariable);
    if (coverage_dir != nullptr) {
        run->emulator().enable_coverage();
    }
    ConsoleRun result{};
    result.events = std::make_unique<TestLog>(keep_accesses);
    // The listener is held by pointer in the result, so its address survives the return.
    // ConsoleRun declares `bench` after `events`, so the recorder is destroyed before the log it
    // reports to.
    run->recorder().add_listener(*result.events);
    {
        ConsoleSession session(std::make_unique<ScriptedInput>(parse_script(script)),
                               std::make_unique<ConsoleLog>(log_path));
        ConsoleHook hook(session, run->recorder(), ConsoleHook::wait_flag_address(run->image()));
        run->emulator().set_slice_hook([&](bench::Emulator& core) {
            if (probe) {
                probe(core, session);
            }
            return hook(core);
        });
        bench::RunOptions options;
        options.until = limit;
        options.stop_at_idle = false;
        const bench::RunResult ran = run->emulator().run(options);
        // The emulator outlives this block, while the hook's lambda refers to `session` and `hook`
        // inside it; clearing it leaves no dangling references.
        run->emulator().set_slice_hook({});
        if (coverage_dir != nullptr) {
            run->write_coverage_so_far(
                (std::filesystem::path(coverage_dir) /
                 fmt::format("{}.{}.console-{}.info", std::filesystem::path(image).stem().string(),
                             ::getpid(), serial))
                    .string());
        }
        result.reason = ran.reason;
        result.end = ran.at;
        result.output.assign(session.firmware_output().begin(), session.firmware_output().end());
        result.waits = session.waits_begun();
        result.landed = session.bytes_landed();
        result.pauses = session.receive_pauses();
        result.summary = console_summary(session);
        result.json = console_json(session);
    }
    std::ifstream in(log_path);
    std::ostringstream text;
    text << in.rdbuf();
    result.log = text.str();
    ::unlink(log_path.c_str());
    result.bench = std::move(run);
    return result;
}

std::string hex8(std::uint32_t value) {
    return fmt::format("{:08X}", value);
}

// An ASSERT here leaves only this function, so the caller carries on after a failure.
void expect_dialogue_pass(const ConsoleRun& run, const std::string& prompts,
                          const std::array<std::uint32_t, 5>& words) {
    // The pass begins where the first prompt's first line does: the banner comes before it.
    const auto prompts_at = run.output.find(prompts.substr(0, prompts.find('\n')));
    ASSERT_NE(prompts_at, std::string::npos) << run.output;
    const std::string after = run.output.substr(prompts_at);
    ASSERT_EQ(after.substr(0, prompts.size()), prompts);

    std::string dumps;
    for (unsigned r = 0; r < words.size(); ++r) {
        // The separator goes before every register but R0, so the text has no trailing break: R1
        // holding 0x12345678 adds "\r\n\r\n Contents of R1:\r\n12345678".
        dumps +=
            fmt::format("{} Contents of R{}:\r\n{}", r == 0 ? "" : "\r\n\r\n", r, hex8(words[r]));
    }
    // A substring match, since other output may stand before the dumps and after the verdict.
    EXPECT_THAT(after.substr(prompts.size()),
                ::testing::HasSubstr(dumps + "\r\n\r\n Read back from the Zorvan:\r\n\r\n" + dumps +
                                     "\r\n\r\n Read-back matches\r\n"));
    // The chip holds what the dialogue loaded.
    const auto chip = run.bench->board().chip_registers();
    for (unsigned r = 0; r < words.size(); ++r) {
        // An empty optional differs from any word, even 0, so a register without a value fails.
        EXPECT_EQ(chip[r], std::optional<std::uint32_t>(words[r])) << "R" << r;
    }
}

std::string wait_steps(const std::vector<std::uint8_t>& bytes) {
    std::string script;
    for (const std::uint8_t b : bytes) {
        // The closing newline lets scripts be joined: {0x01, 0x2C} gives "wait 0x01\nwait 0x2C\n",
        // and no bytes give an empty script.
        script += fmt::format("wait 0x{:02X}\n", b);
    }
    return script;
}

} // namespace mvx::console::testing
