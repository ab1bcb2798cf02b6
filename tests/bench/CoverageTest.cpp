// Coverage of the image's object code: the tracefile of a run against what the core ran
// (Delay1's lines and loop branches, the default handler before and after an interrupt, the
// console's code absent from the power-on image), lcov reading it, runs adding up, the
// line rows of a function the linker dropped, a faulting run, another image's file refused,
// the folder every run writes to, the image as loaded whatever its file becomes, and bad
// tracefiles and paths refused at the start in one escaped line.
#include "bench/record/Coverage.h"
#include "bench/run/BenchRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace {

using namespace mvx::bench;
namespace fs = std::filesystem;

const std::string kProgram = MIRVEX_BENCH_PROGRAM;
const std::string kImage = MIRVEX_FIRMWARE_IMAGE;
const std::string kImageDir = MIRVEX_TEST_IMAGE_DIR;
const std::string kConsoleImage = std::string(MIRVEX_FIRMWARE_DIR) + "/ZorvanConsole.elf";

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A tracefile read back: per source file its lines, functions and branches.
struct Branch {
    int line;
    int block;
    int branch;
    std::string taken; // a count or "-"
};
struct Source {
    std::map<int, std::uint64_t> lines;
    std::map<std::string, std::pair<int, std::uint64_t>> functions; // line, count
    std::vector<Branch> branches;
};
struct Tracefile {
    std::map<std::string, Source> sources;
    std::vector<std::string> test_names;

    const Source* ending_with(const std::string& suffix) const {
        for (const auto& [path, s] : sources) {
            if (path.ends_with(suffix)) {
                return &s;
            }
        }
        return nullptr;
    }
};

Tracefile parse(const std::string& text) {
    Tracefile t;
    std::istringstream in(text);
    std::string line;
    Source* s = nullptr;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        const std::string tag = line.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        const auto comma = value.find(',');
        if (tag == "TN") {
            t.test_names.push_back(value);
        } else if (tag == "SF") {
            s = &t.sources[value];
        } else if (tag == "DA") {
            s->lines[std::stoi(value)] = std::stoull(value.substr(comma + 1));
        } else if (tag == "FN") {
            s->functions[value.substr(comma + 1)].first = std::stoi(value);
        } else if (tag == "FNDA") {
            s->functions[value.substr(comma + 1)].second = std::stoull(value);
        } else if (tag == "BRDA") {
            Branch b{};
            char taken[32] = {};
            EXPECT_EQ(
                std::sscanf(value.c_str(), "%d,%d,%d,%31s", &b.line, &b.block, &b.branch, taken), 4)
                << line;
            b.taken = taken;
            s->branches.push_back(b);
        }
    }
    return t;
}

// The lines of function `name` in `s`: from its FN line to the next function's.
std::map<int, std::uint64_t> lines_of(const Source& s, const std::string& name) {
    const int first = s.functions.at(name).first;
    int next = 1 << 30;
    for (const auto& [other, f] : s.functions) {
        if (f.first > first) {
            next = std::min(next, f.first);
        }
    }
    return {s.lines.lower_bound(first), s.lines.lower_bound(next)};
}

struct Outcome {
    int status;
    std::string err;
};

// `text` with its first line that starts with `start` replaced by `line`.
std::string with_line(const std::string& text, const std::string& start, const std::string& line) {
    const std::size_t at = text.starts_with(start) ? 0 : text.find("\n" + start);
    EXPECT_NE(at, std::string::npos) << "no line " << start;
    if (at == std::string::npos) {
        return text;
    }
    const std::size_t from = at == 0 ? 0 : at + 1;
    return text.substr(0, from) + line + text.substr(text.find('\n', from));
}

class Coverage : public ::testing::Test {
  protected:
    Coverage()
        : dir_(fs::temp_directory_path() /
               ("mirvex-coverage-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::create_directories(dir_);
    }
    ~Coverage() override { fs::remove_all(dir_); }

    // `seconds`: the run is killed after that (status 124), so that a hang fails the test.
    Outcome run(const std::string& args, int seconds = 60) const {
        const fs::path err = dir_ / "stderr";
        const std::string command = fmt::format("timeout -k 5 {} ", seconds) + kProgram + " " +
                                    args + " >/dev/null 2>" + err.string() + " </dev/null";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(err)};
    }
    fs::path file(const std::string& name) const { return dir_ / name; }

    fs::path dir_;
};

// Delay1(5) called on its own: every line runs; its outer loop's branch goes 5 times one way
// and once the other, the inner loop's (32 rounds a unit) 160 times and 5.
TEST_F(Coverage, Delay1CalledAloneHitsEveryLineAndCountsBothWaysOfItsLoopBranches) {
    BenchRun run(kImage);
    Emulator& core = run.emulator();
    core.enable_coverage();
    const std::uint32_t delay1 = run.image().symbol_address("Delay1").value();
    const std::uint32_t back = run.image().reset_vector() & ~1u;
    const std::array<std::uint32_t, 1> argument{5};
    core.call(delay1, argument, back);
    RunOptions options;
    options.stop_at_idle = false;
    options.breakpoint = back;
    ASSERT_EQ(core.run(options).reason, StopReason::Breakpoint);

    const Tracefile t = parse(coverage_tracefile(run.image(), *core.coverage()));
    const Source* driver = t.ending_with("/board/MirvexDriver.cpp");
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->functions.at("_Z6Delay1m").second, 1u);
    const auto lines = lines_of(*driver, "_Z6Delay1m");
    ASSERT_GE(lines.size(), 4u);
    for (const auto& [line, count] : lines) {
        EXPECT_GT(count, 0u) << "line " << line;
    }
    std::vector<std::vector<std::string>> pairs; // per branch instruction: taken, not taken
    for (const Branch& b : driver->branches) {
        if (lines.contains(b.line)) {
            if (b.branch == 0) {
                pairs.push_back({b.taken});
            } else {
                pairs.back().push_back(b.taken);
            }
        }
    }
    for (auto& p : pairs) {
        std::sort(p.begin(), p.end());
    }
    std::sort(pairs.begin(), pairs.end());
    // As strings, sorted: the compiler picks which way of each branch is the taken one.
    EXPECT_EQ(pairs, (std::vector<std::vector<std::string>>{{"1", "5"}, {"160", "5"}}));
    // Nothing else ran: the power-on code's lines stay at 0.
    EXPECT_EQ(driver->functions.at("_Z16MirvexInitialisev").second, 0u);
}

TEST_F(Coverage, PowerOnRunWritesATracefileLcovReadsWithoutTheConsolesCode) {
    const fs::path info = file("power-on.info");
    ASSERT_EQ(run(fmt::format("--coverage {} {}", info.string(), kImage)).status, 0);
    const std::string text = slurp(info);
    const Tracefile t = parse(text);
    EXPECT_EQ(t.test_names.front(), coverage_test_name(Image::load(kImage)));
    // The console's own sources are not in the power-on image; the start-up files are.
    EXPECT_EQ(t.ending_with("/app/ZorvanConsole.cpp"), nullptr);
    EXPECT_EQ(t.ending_with("/app/ConsoleDialogue.cpp"), nullptr);
    const Source* startup = t.ending_with("/startup/mirvex.S");
    ASSERT_NE(startup, nullptr);
    EXPECT_GT(startup->functions.at("Reset_Handler").second, 0u);
    const Source* driver = t.ending_with("/board/MirvexDriver.cpp");
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->functions.at("_Z9RecStringv").second, 0u); // the console's receive
    for (const auto& [line, count] : lines_of(*driver, "_Z9RecStringv")) {
        EXPECT_EQ(count, 0u) << "line " << line;
    }
    for (const auto& [path, s] : t.sources) {
        EXPECT_TRUE(fs::path(path).is_absolute()) << path;
        EXPECT_TRUE(fs::exists(path)) << path;
    }

    const std::string command =
        fmt::format("{} --rc lcov_branch_coverage=1 --summary {} 2>&1", MIRVEX_LCOV, info.string());
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string summary;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        summary += buffer.data();
    }
    EXPECT_EQ(::pclose(pipe), 0) << summary;
    EXPECT_NE(summary.find("lines......:"), std::string::npos) << summary;
    EXPECT_NE(summary.find("branches...:"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("no data found"), std::string::npos) << summary;
}

// The default handler (a branch to itself) runs only for an interrupt without a handler of
// the firmware's own; that run hangs in it (exit 1) and still writes its file.
TEST_F(Coverage, DefaultHandlerIsZeroUntilAnInterruptIsRaisedThenHit) {
    auto default_handler = [&](const std::string& args) {
        const fs::path info = file("default.info");
        fs::remove(info);
        const Outcome o = run(fmt::format("--coverage {} {} {}", info.string(), args, kImage));
        const Tracefile t = parse(slurp(info));
        const Source* startup = t.ending_with("/startup/mirvex.S");
        if (startup == nullptr) {
            ADD_FAILURE() << "no record of startup/mirvex.S";
            return std::make_pair(o.status, std::uint64_t{0});
        }
        const int line = startup->functions.at("Default_Int_Handler").first;
        return std::make_pair(o.status, startup->lines.at(line));
    };
    const auto [quiet_status, quiet] = default_handler("");
    EXPECT_EQ(quiet_status, 0);
    EXPECT_EQ(quiet, 0u);
    const auto [raised_status, raised] = default_handler("--raise-irq 1@1ms");
    EXPECT_EQ(raised_status, 1);
    EXPECT_GT(raised, 0u);
}

TEST_F(Coverage, ASecondRunOfTheSameImageAddsItsCountsToTheFile) {
    const fs::path info = file("twice.info");
    const std::string args = fmt::format("--coverage {} {}", info.string(), kImage);
    ASSERT_EQ(run(args).status, 0);
    const Tracefile once = parse(slurp(info));
    ASSERT_EQ(run(args).status, 0);
    const Tracefile twice = parse(slurp(info));
    ASSERT_EQ(once.sources.size(), twice.sources.size());
    for (const auto& [path, s] : once.sources) {
        const Source& d = twice.sources.at(path);
        for (const auto& [line, count] : s.lines) {
            EXPECT_EQ(d.lines.at(line), 2 * count) << path << ":" << line;
        }
        for (const auto& [name, f] : s.functions) {
            EXPECT_EQ(d.functions.at(name).second, 2 * f.second) << name;
        }
        ASSERT_EQ(d.branches.size(), s.branches.size());
        for (std::size_t i = 0; i < s.branches.size(); ++i) {
            EXPECT_EQ(d.branches[i].taken,
                      s.branches[i].taken == "-"
                          ? "-"
                          : std::to_string(2 * std::stoull(s.branches[i].taken)))
                << path << ":" << s.branches[i].line;
        }
    }
    EXPECT_EQ(twice.ending_with("/board/MirvexDriver.cpp")->functions.at("_Z6Delay1m").second,
              14u); // Delay1 runs 7 times in a power-on run
}

TEST_F(Coverage, AnotherImagesTracefileIsRefusedAndLeftAlone) {
    const fs::path info = file("power-on.info");
    ASSERT_EQ(run(fmt::format("--coverage {} {}", info.string(), kImage)).status, 0);
    const std::string before = slurp(info);
    const Outcome o = run(fmt::format("--coverage {} {}/fault.elf", info.string(), kImageDir));
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("a tracefile of another image"), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(slurp(info), before);

    std::ofstream(file("notes.info")) << "some notes\n";
    const Outcome n = run(fmt::format("--coverage {} {}", file("notes.info").string(), kImage));
    EXPECT_EQ(n.status, 2);
    EXPECT_NE(n.err.find("not a tracefile of the bench"), std::string::npos) << n.err;
}

TEST_F(Coverage, AFaultingRunStillWritesItsTracefile) {
    const fs::path info = file("fault.info");
    EXPECT_EQ(run(fmt::format("--coverage {} {}/fault.elf", info.string(), kImageDir)).status, 1);
    const Tracefile t = parse(slurp(info));
    const Source* source = t.ending_with("/fault.S");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->functions.at("reset").second, 1u);
    EXPECT_EQ(source->functions.at("inner").second, 1u); // where the bus fault is
}

// The dropped function's rows lie at 0 to 0x18, over the vector table and the code of the
// function kept (at 8): none of them may count.
TEST_F(Coverage, TheLineRowsOfAFunctionTheLinkerDroppedCountForNoLine) {
    const fs::path info = file("discard.info");
    EXPECT_EQ(run(fmt::format("--coverage {} {}/discard.elf", info.string(), kImageDir)).status,
              1); // it programs no chip
    const Tracefile t = parse(slurp(info));
    ASSERT_EQ(t.sources.size(), 1u);
    const Source& s = t.sources.begin()->second;
    EXPECT_EQ(s.functions.size(), 1u);
    EXPECT_TRUE(s.functions.contains("reset"));
    for (const auto& [line, count] : s.lines) {
        EXPECT_GE(line, 16) << "a line of the dropped function (10 to 14)";
        EXPECT_GE(count, 1u) << line;
    }
    EXPECT_FALSE(s.lines.empty());
    EXPECT_TRUE(s.branches.empty());
}

// Parallel runs never share a file: each writes <stem>.<pid>.<n>.info in the folder.
TEST_F(Coverage, EveryRunWritesItsOwnFileToTheCoverageFolder) {
    const char* before = std::getenv(kCoverageDirVariable);
    const std::optional<std::string> saved =
        before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv(kCoverageDirVariable, dir_.c_str(), 1);
    for (int i = 0; i < 2; ++i) {
        BenchRun run(kImage);
        run.run({});
        EXPECT_EQ(run.coverage_error(), "");
    }
    if (saved) {
        ::setenv(kCoverageDirVariable, saved->c_str(), 1);
    } else {
        ::unsetenv(kCoverageDirVariable);
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    const std::string prefix = fmt::format("ZorvanTest.{}.", ::getpid());
    for (const std::string& name : names) {
        EXPECT_TRUE(name.starts_with(prefix) && name.ends_with(".info")) << name;
        // Each file holds its own run alone: Delay1 ran 7 times.
        const Tracefile t = parse(slurp(dir_ / name));
        const Source* driver = t.ending_with("/board/MirvexDriver.cpp");
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver->functions.at("_Z6Delay1m").second, 7u);
    }
    EXPECT_NE(names[0], names[1]);
}

// The file at the image's path is replaced by the console image after the load: the tracefile
// (at the run's end, and the debugger's monitor coverage) still holds the image loaded, its
// code and its test name, and none of the console's sources.
TEST_F(Coverage, TheTracefileIsOfTheImageLoadedWhateverItsFileBecomes) {
    const fs::path control = file("control.info");
    ASSERT_EQ(run(fmt::format("--coverage {} {}", control.string(), kImage)).status, 0);
    const std::string control_name = parse(slurp(control)).test_names.at(0);
    const std::string hash = control_name.substr(control_name.rfind('_'));

    const fs::path image = file("swapped.elf");
    fs::copy_file(kImage, image);
    BenchRun bench(image.string());
    fs::copy_file(kConsoleImage, image, fs::copy_options::overwrite_existing);
    BenchOptions options;
    options.coverage_file = file("swapped.info").string();
    bench.run(options);
    ASSERT_EQ(bench.coverage_error(), "");
    ASSERT_NO_THROW(bench.write_coverage_so_far(file("so-far.info").string()));
    for (const char* name : {"swapped.info", "so-far.info"}) {
        const Tracefile t = parse(slurp(file(name)));
        ASSERT_FALSE(t.test_names.empty()) << name;
        EXPECT_EQ(t.test_names.front(), "mirvex_swapped" + hash) << name;
        EXPECT_EQ(t.ending_with("/app/ConsoleDialogue.cpp"), nullptr) << name;
        EXPECT_EQ(t.ending_with("/app/ZorvanConsole.cpp"), nullptr) << name;
        EXPECT_NE(t.ending_with("/board/MirvexDriver.cpp"), nullptr) << name;
    }
    EXPECT_EQ(parse(slurp(file("swapped.info")))
                  .ending_with("/board/MirvexDriver.cpp")
                  ->functions.at("_Z6Delay1m")
                  .second,
              7u);
}

// Nothing but a regular file (or no file) is read, and none beyond the size a tracefile may
// have: a FIFO would block the open for ever, a device read without end. Refused at once, in
// one line saying what the path is; a folder that is not there is named when the file cannot
// be made at the run's end. None of them exits 0 or says "Success".
TEST_F(Coverage, APathThatIsNoRegularFileIsRefusedAtOnceSayingWhatItIs) {
    const fs::path fifo = file("pipe.info");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directory(file("folder.info"));
    fs::create_symlink("/dev/zero", file("zero.info"));
    const fs::path large = file("large.info");
    constexpr std::uintmax_t kTooLarge = (16u << 20) + 1; // past what a tracefile may have
    std::ofstream(large).put('x');
    fs::resize_file(large, kTooLarge);
    const struct {
        std::string path;
        std::string says;
    } cases[] = {
        {fifo.string(), "a FIFO (named pipe), not a regular file"},
        {"/dev/zero", "a character device, not a regular file"},
        {file("zero.info").string(), "a character device, not a regular file"},
        {file("folder.info").string(), "a directory, not a regular file"},
        {large.string(), fmt::format("{} bytes, larger than", kTooLarge)},
        {file("missing/run.info").string(),
         "cannot write the tracefile: cannot create a file beside it: No such file or directory"},
    };
    for (const auto& c : cases) {
        // --until never: a refusal must come before the run, which would otherwise not end.
        const bool at_start = !c.path.ends_with("missing/run.info");
        const Outcome o =
            run(fmt::format("--coverage {} {} {}", c.path, at_start ? "--until never" : "", kImage),
                20);
        EXPECT_EQ(o.status, 2) << c.path << ": " << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << c.path << ": " << o.err;
        EXPECT_EQ(o.err.find("Success"), std::string::npos) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    EXPECT_EQ(fs::file_size(large), kTooLarge);
    EXPECT_TRUE(fs::is_directory(file("folder.info")));

    // The debugger's monitor coverage over a folder: refused, saying so.
    BenchRun bench(kImage);
    bench.emulator().enable_coverage();
    try {
        bench.write_coverage_so_far(file("folder.info").string());
        ADD_FAILURE() << "a folder taken for the tracefile";
    } catch (const CoverageError& e) {
        EXPECT_NE(std::string(e.what()).find("a directory"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("Success"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_directory(file("folder.info")));
}

// What the file already holds is checked whole before the run: a count that is no number
// from 0 to 2^64-1 or a line number past 2^31-1 is refused in one line, the file left alone;
// a count already at 2^64-1 stays there when the run adds to it, never wrapping to 0.
TEST_F(Coverage, CountsAndLinesThatWouldWrapAreRefusedBeforeTheRunOrStayAtTheTop) {
    const fs::path info = file("wrap.info");
    ASSERT_EQ(run(fmt::format("--coverage {} {}", info.string(), kImage)).status, 0);
    const std::string good = slurp(info);
    // A line of Delay1 (it runs in every power-on run) and its count.
    const Tracefile first = parse(good);
    const Source* driver = first.ending_with("/board/MirvexDriver.cpp");
    ASSERT_NE(driver, nullptr);
    const auto [line, once] = *lines_of(*driver, "_Z6Delay1m").begin();
    ASSERT_GT(once, 0u);
    const std::string da = "DA:" + std::to_string(line) + ",";
    const std::string wrapped_line = std::to_string((std::uint64_t{1} << 32) + line);
    const struct {
        std::string text;
        std::string says;
    } refused[] = {
        {with_line(good, da, da + "-1"), "bad count '-1'"},
        {with_line(good, da, da + "18446744073709551616"), "bad count '18446744073709551616'"},
        {with_line(good, da, da + " 5"), "bad count ' 5'"},
        {with_line(good, "FNDA:", "FNDA:x,_Z6Delay1m"), "bad count 'x'"},
        {with_line(good, "BRDA:", "BRDA:1,0,0,-3"), "bad count '-3'"},
        {with_line(good, da, "DA:" + wrapped_line + ",5"),
         fmt::format("bad line number '{}'", wrapped_line)},
    };
    for (const auto& c : refused) {
        std::ofstream(info, std::ios::binary | std::ios::trunc) << c.text;
        const Outcome o =
            run(fmt::format("--coverage {} --until never {}", info.string(), kImage), 20);
        EXPECT_EQ(o.status, 2) << c.says << ": " << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_TRUE(slurp(info) == c.text) << c.says << ": the file was changed";
    }

    constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
    std::ofstream(info, std::ios::binary | std::ios::trunc)
        << with_line(good, da, da + std::to_string(kTop - 1));
    EXPECT_EQ(run(fmt::format("--coverage {} {}", info.string(), kImage)).status, 0);
    const Tracefile t = parse(slurp(info));
    EXPECT_EQ(t.ending_with("/board/MirvexDriver.cpp")->lines.at(line), kTop);
    // The other counts add up as ever.
    EXPECT_EQ(t.ending_with("/board/MirvexDriver.cpp")->functions.at("_Z6Delay1m").second, 14u);
}

// A tracefile's text and the path reach the terminal escaped: an escape sequence in a test
// name, a NUL in a count (the whole count shown, not cut at it), control bytes in the path.
TEST_F(Coverage, TracefileTextAndPathsAreShownEscapedInOneLine) {
    const fs::path info = file("escape.info");
    ASSERT_EQ(run(fmt::format("--coverage {} {}", info.string(), kImage)).status, 0);
    const std::string good = slurp(info);
    const std::string da = good.substr(good.find("\nDA:") + 1,
                                       good.find(',', good.find("\nDA:")) - good.find("\nDA:"));
    const fs::path odd = file("odd\x1b[31m\x07name.info");
    std::ofstream(odd) << "some notes\n";
    const struct {
        fs::path path;
        std::string text; // written to the file (none: left as it is)
        const char* says;
    } cases[] = {
        {info, "TN:mirvex\x1b]0;pwned\x07\nSF:/x\nend_of_record\n",
         "test name mirvex\\x1B]0;pwned\\x07"},
        {info,
         with_line(good, da,
                   da + std::string("1\0"
                                    "2",
                                    3)),
         "bad count '1\\x002'"},
        {odd, "", "odd\\x1B[31m\\x07name.info: not a tracefile of the bench"},
    };
    for (const auto& c : cases) {
        if (!c.text.empty()) {
            std::ofstream(c.path, std::ios::binary | std::ios::trunc) << c.text;
        }
        const Outcome o = run(fmt::format("--coverage '{}' {}", c.path.string(), kImage));
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        const std::string_view shown = std::string_view(o.err).substr(0, o.err.find('\n'));
        EXPECT_TRUE(std::none_of(shown.begin(), shown.end(), [](char ch) {
            return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
        })) << o.err;
    }
}

} // namespace
