// mirvex-fuzz: the console image fuzzed on the bench through libFuzzer, whose main() this
// program links. Its own flags come before libFuzzer's parses them and are taken out:
//   -image=FILE      the console image (the build's by default)
//   -findings=DIR    where findings go as scripts (build/fuzz/findings by default)
//   -write_seeds=DIR the seed programs into DIR, -write_dict=FILE the dictionary; then exit
// They go on to libFuzzer's jobs in the environment (MIRVEX_FUZZ_IMAGE, MIRVEX_FUZZ_FINDINGS),
// which its fork mode's processes inherit. Each process ends with its figures: the one line
// (executions, a second, blocks reached, findings), or in a job of the fork mode a line in the
// folder MIRVEX_FUZZ_FIGURES, which the process that ran the jobs sums into its one line. A
// run with findings exits 1.
#include "bench/fuzz/Campaign.h"
#include "bench/fuzz/ConsoleTarget.h"
#include "bench/fuzz/Seeds.h"
#include "bench/fuzz/UartProgram.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using mvx::fuzz::ConsoleTarget;
using mvx::fuzz::FindingsFolder;

// The image's block transitions, where libFuzzer 14 reads counters of its own beside its
// instrumentation's (the host code has none).
constexpr std::size_t kCounters = 1u << 14;
__attribute__((section("__libfuzzer_extra_counters"), used)) std::uint8_t counters[kCounters];

struct Fuzzer {
    std::string image;
    std::unique_ptr<ConsoleTarget> target; // made at the first execution
    std::optional<FindingsFolder> findings;
    std::vector<mvx::fuzz::UartEvent> program;
    std::uint64_t executions = 0;
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    unsigned jobs = 0;       // this process ran the fork mode's jobs
    std::string figures_dir; // where they and this process put their figures
};

Fuzzer& fuzzer() {
    static Fuzzer f;
    return f;
}

[[noreturn]] void fail(int status, const std::string& line) {
    std::fprintf(stderr, "mirvex-fuzz: %s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

// This process's flag `name` ("-image="), taken out of the arguments.
std::optional<std::string> take_flag(int& argc, char** argv, std::string_view name) {
    std::optional<std::string> value;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a.starts_with(name)) {
            value = std::string(a.substr(name.size()));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return value;
}

unsigned fork_jobs(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a.starts_with("-fork=")) {
            return static_cast<unsigned>(
                std::strtoul(std::string(a.substr(6)).c_str(), nullptr, 10));
        }
    }
    return 0;
}

void write_seeds(const std::string& dir) {
    std::filesystem::create_directories(dir);
    unsigned n = 0;
    for (const auto& seed : mvx::fuzz::seed_programs()) {
        std::ofstream out(fmt::format("{}/seed-{:02}", dir, n++), std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.data()),
                  static_cast<std::streamsize>(seed.size()));
        if (!out.flush()) {
            fail(1, fmt::format("{}: cannot write the seeds", dir));
        }
    }
}

// At exit (libFuzzer ends a run by exit()): the figures, and the status when something was found.
void at_exit() {
    Fuzzer& f = fuzzer();
    mvx::fuzz::Figures figures;
    figures.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - f.began).count();
    try {
        if (f.jobs > 0) {
            figures = mvx::fuzz::sum_figures(f.figures_dir);
            figures.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - f.began).count();
            figures.jobs = f.jobs;
            std::filesystem::remove_all(f.figures_dir);
        } else {
            figures.executions = f.executions;
            figures.findings = f.findings ? f.findings->written() : 0;
            if (f.target) {
                figures.reached = f.target->reached_map();
            }
            if (!f.figures_dir.empty()) {
                mvx::fuzz::write_figures(f.figures_dir, figures);
                return; // a job: the process that ran it says the line
            }
        }
    } catch (const std::exception& e) {
        fail(1, e.what());
    }
    std::fflush(stderr);
    std::printf("%s\n", mvx::fuzz::summary_line(figures).c_str());
    std::fflush(stdout);
    if (figures.findings > 0) {
        std::_Exit(1);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    Fuzzer& f = fuzzer();
    const auto image = take_flag(*argc, *argv, "-image=");
    const auto findings = take_flag(*argc, *argv, "-findings=");
    const auto seeds = take_flag(*argc, *argv, "-write_seeds=");
    const auto dict = take_flag(*argc, *argv, "-write_dict=");
    if (seeds || dict) {
        if (seeds) {
            write_seeds(*seeds);
        }
        if (dict) {
            std::ofstream out(*dict);
            out << mvx::fuzz::dictionary_text();
            if (!out.flush()) {
                fail(1, fmt::format("{}: cannot write the dictionary", *dict));
            }
        }
        std::exit(0);
    }
    if (image) {
        ::setenv("MIRVEX_FUZZ_IMAGE", image->c_str(), 1);
    }
    if (findings) {
        ::setenv("MIRVEX_FUZZ_FINDINGS", findings->c_str(), 1);
    }
    const char* env_image = std::getenv("MIRVEX_FUZZ_IMAGE");
    f.image = env_image ? env_image : MIRVEX_CONSOLE_IMAGE;
    const char* env_findings = std::getenv("MIRVEX_FUZZ_FINDINGS");
    f.findings.emplace(env_findings ? env_findings : "build/fuzz/findings");
    if (!std::filesystem::is_regular_file(f.image)) {
        fail(2, fmt::format("-image={}: no such file (the console image)", f.image));
    }
    f.jobs = fork_jobs(*argc, *argv);
    if (f.jobs > 0) {
        const std::string dir =
            (std::filesystem::temp_directory_path() / fmt::format("mirvex-fuzz-{}", ::getpid()))
                .string();
        std::filesystem::create_directories(dir);
        ::setenv("MIRVEX_FUZZ_FIGURES", dir.c_str(), 1);
        f.figures_dir = dir;
    } else if (const char* dir = std::getenv("MIRVEX_FUZZ_FIGURES")) {
        f.figures_dir = dir;
    }
    std::atexit(at_exit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzzer& f = fuzzer();
    try {
        if (!f.target) {
            f.target = std::make_unique<ConsoleTarget>(f.image, std::span(counters));
            f.program.reserve(mvx::fuzz::kMaxEvents);
        }
        mvx::fuzz::decode_program(std::span(data, size), f.program);
        const auto& finding = f.target->execute(f.program);
        ++f.executions;
        if (finding && f.findings->write(*finding, f.target->script(finding))) {
            std::fprintf(stderr, "mirvex-fuzz: %s in %s/%s\n",
                         mvx::fuzz::finding_name(finding->kind), f.findings->folder().c_str(),
                         mvx::fuzz::FindingsFolder::file_name(*finding).c_str());
        }
    } catch (const std::exception& e) {
        fail(1, e.what());
    }
    return 0;
}
