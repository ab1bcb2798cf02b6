// Board states in files: runs that go on from a saved state as the straight run would (the
// power-on image, a scripted dialogue of the console image), another host end at load, the
// file written beside and renamed, and every refusal one line with status 2.
#include "bench/run/StateFile.h"
#include "ProgramRun.h"
#include "bench/core/Image.h"
#include "bench/record/TimeText.h"
#include "bench/record/Vcd.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <map>
#include <vector>

namespace {

using namespace mvx::bench;
using namespace mvx::bench::testing;
using nlohmann::json;

// The replies to the console image's twenty prompts, as `zorvan script` writes them for the
// power-on settings with mod = 2: a whole dialogue, 18.7 s of emulated time.
constexpr const char* kDialogue =
    "wait 0x04; wait 0x02; wait 0x49; wait 0x00; wait 0x00; wait 0x00; wait 0x01; wait 0x00; "
    "wait 0x00; wait 0x03; wait 0x00; wait 0x00; wait 0x00; wait 0x01; wait 0x00; wait 0x02; "
    "wait 0x00; wait 0x01; wait 0x01; wait 0x00; wait 0x00; wait 0x00; wait 0x00; wait 0x00; "
    "wait 0x00";

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// A waveform's changes, (stamp, "<level><wire>"), and the stamp of its first block.
struct Dump {
    std::uint64_t first = 0;
    std::vector<std::pair<std::uint64_t, std::string>> changes;
};

Dump read_dump(const fs::path& path) {
    Dump d;
    std::istringstream in(slurp(path));
    std::optional<std::uint64_t> stamp;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with('#')) {
            stamp = std::stoull(line.substr(1));
            d.first = d.changes.empty() ? *stamp : d.first;
        } else if (stamp && (line.starts_with('0') || line.starts_with('1'))) {
            d.changes.emplace_back(*stamp, line);
        }
    }
    return d;
}

class StateFiles : public Program {
  protected:
    // A run that must succeed; its JSON report.
    json report(const std::string& args, Outcome* outcome = nullptr) const {
        const Outcome o = run("--json " + args);
        EXPECT_EQ(o.status, 0) << args << "\n" << o.err;
        if (outcome != nullptr) {
            *outcome = o;
        }
        return json::parse(o.out, nullptr, false);
    }
    BoardState state_in(const fs::path& path, const std::string& image) const {
        return read_state_file(path.string(), Image::load(image));
    }
};

TEST_F(StateFiles, ThePowerOnImageGoesOnFromASavedStateAsTheStraightRun) {
    const json straight = report("--vcd " + quoted(file("straight.vcd")) + " " + kImage);
    Outcome saving;
    const json saved =
        report("--save-state " + quoted(file("p.state")) + "@1500us " + kImage, &saving);
    EXPECT_EQ(saved, straight) << "taking a state does not change the run";
    const BoardState state = state_in(file("p.state"), kImage);
    EXPECT_GE(state.at, 24'000u);
    EXPECT_LT(state.at, 24'100u) << "the first instruction boundary at or after 1.5 ms";
    EXPECT_NE(saving.err.find(fmt::format("state at {} ({} instructions) saved to",
                                          format_time(state.at), state.position)),
              std::string::npos)
        << saving.err;

    Outcome loading;
    const json loaded = report("--load-state " + quoted(file("p.state")) + " --vcd " +
                                   quoted(file("loaded.vcd")) + " " + kImage,
                               &loading);
    EXPECT_TRUE(loading.err.empty()) << loading.err;
    EXPECT_EQ(loaded, straight) << "latched words, frames, registers, times and counts";
    ASSERT_GT(straight["chip_latches_total"], 0);

    // The waveform starts at the state's time with the lines as they stood, then changes as
    // the straight run's did.
    const Dump whole = read_dump(file("straight.vcd"));
    const Dump part = read_dump(file("loaded.vcd"));
    const std::uint64_t start = VcdWriter::stamp_of(state.at);
    EXPECT_EQ(part.first, start);
    std::map<char, std::string> levels;
    decltype(Dump::changes) after;
    for (const auto& [stamp, change] : whole.changes) {
        if (stamp <= start) {
            levels[change[1]] = change;
        } else {
            after.emplace_back(stamp, change);
        }
    }
    decltype(Dump::changes) initial;
    for (const auto& [wire, change] : levels) {
        initial.emplace_back(start, change);
    }
    ASSERT_FALSE(after.empty());
    decltype(Dump::changes) expected = initial;
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(part.changes, expected);
}

TEST_F(StateFiles, AScriptedDialogueGoesOnFromTheStepTheStateReached) {
    const std::string script = fmt::format("--send '{}' ", kDialogue);
    const json straight =
        report(script + "--transcript " + quoted(file("straight.out")) + " " + kConsoleImage);
    const json saved =
        report(script + "--save-state " + quoted(file("d.state")) + "@9s " + kConsoleImage);
    EXPECT_EQ(saved, straight);

    Outcome loading;
    const json loaded =
        report(script + "--load-state " + quoted(file("d.state")) + " --transcript " +
                   quoted(file("loaded.out")) + " " + kConsoleImage,
               &loading);
    EXPECT_TRUE(loading.err.empty()) << "the same script goes on, nothing to say: " << loading.err;
    EXPECT_EQ(loaded, straight) << "the report, the console's counts and the kept bytes";
    EXPECT_EQ(loaded["console"]["host_bytes"], 25);

    // The bytes the firmware sent after the state are those of the straight run.
    const BoardState state = state_in(file("d.state"), kConsoleImage);
    std::size_t after = 0;
    for (const json& b : straight["uart_tx"]) {
        after += b["at"].get<std::uint64_t>() > state.at ? 1 : 0;
    }
    const std::string whole = slurp(file("straight.out"));
    const std::string part = slurp(file("loaded.out"));
    ASSERT_GT(after, 0u);
    ASSERT_LT(after, whole.size()) << "the state lies inside the dialogue";
    EXPECT_EQ(part, whole.substr(whole.size() - after));
}

// Another host end at load starts at its beginning, says so in one line, and the board goes on
// from the state all the same.
TEST_F(StateFiles, AnotherHostEndAtLoadStartsAtItsBeginning) {
    ASSERT_EQ(run(fmt::format("--send '{}' --save-state {}@9s {}", kDialogue,
                              quoted(file("d.state")), kConsoleImage))
                  .status,
              0);
    const BoardState state = state_in(file("d.state"), kConsoleImage);
    const std::string prefix = fmt::format(
        "mirvex-bench: --load-state {}: the state was saved with ", file("d.state").string());
    struct Case {
        std::string host_end;
        std::string note;
    };
    const Case cases[] = {
        {"--send 'wait 0x07'", "another script; this run's script starts at its first step"},
        {"--until 9100ms", "a script, not continued here; this run has none, and the board goes "
                           "on without one"},
        {"--console stdio --until 9100ms",
         "a script, not continued here; this run's console starts afresh (a console's session "
         "never goes on from a state)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host_end);
        const Outcome o = run("--json " + c.host_end + " --load-state " + quoted(file("d.state")) +
                              " " + kConsoleImage);
        EXPECT_NE(o.status, 2) << o.err;
        EXPECT_EQ(o.err, prefix + c.note + "\n");
        if (c.host_end.starts_with("--send")) {
            const json r = json::parse(o.out);
            std::vector<int> sent_after;
            for (const json& b : r["uart_rx"]) {
                if (b["at"].get<std::uint64_t>() > state.at) {
                    sent_after.push_back(b["byte"]);
                }
            }
            EXPECT_EQ(sent_after, std::vector<int>{0x07}) << "the script's first step, only";
            EXPECT_EQ(r["console"]["host_bytes"], 1) << "the new session counts from the load";
            EXPECT_EQ(r["console"]["landed"], 1);
        }
    }
}

TEST_F(StateFiles, EveryRefusalIsOneLineWithStatusTwo) {
    ASSERT_EQ(run("--save-state " + quoted(file("good.state")) + "@1ms " + kImage).status, 0);
    const std::string good = slurp(file("good.state"));
    ASSERT_GT(good.size(), 60u);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(file(name), std::ios::binary) << bytes;
        return file(name);
    };
    std::string version = good;
    version[8] = 7;
    std::string flipped = good;
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x10);
    fs::create_directories(file("folder"));
    struct Case {
        const char* what;
        fs::path path;
        std::string image;
        std::string line; // after "mirvex-bench: --load-state <path>: "
    };
    const Case cases[] = {
        {"another image's state", file("good.state"), kConsoleImage, "saved on another image"},
        {"another version", write("version.state", version), kImage,
         "a state file of format version 7; this bench reads version 3"},
        {"truncated", write("short.state", good.substr(0, good.size() / 2)), kImage,
         fmt::format("truncated: {} bytes, its header announces {} bytes of state, which would "
                     "make {}",
                     good.size() / 2, good.size() - 52, good.size())},
        {"a flipped byte", write("flipped.state", flipped), kImage,
         "corrupted: its checksum does not match its contents"},
        {"bytes after its end", write("long.state", good + "xyz"), kImage,
         "corrupted: 3 bytes after the end its header gives"},
        {"not a state file", kImage, kImage,
         "not a state file: it does not begin with the bench's mark MVXSTATE"},
        {"an empty file", write("empty.state", ""), kImage, "not a state file: it is empty"},
        {"a missing file", file("missing.state"), kImage, "no such file"},
        {"a folder", file("folder"), kImage,
         "a directory, not a regular file; give the state file as a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run("--load-state " + quoted(c.path) + " " + c.image);
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(o.out.empty()) << o.out;
        const std::string prefix = "mirvex-bench: --load-state " + c.path.string() + ": ";
        EXPECT_TRUE(o.err.starts_with(prefix + c.line)) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_TRUE(o.err.ends_with("\n")) << o.err;
    }
    // A name from outside is shown escaped.
    const Outcome o = run("--load-state \"$(printf 'odd\\033[2Jname')\" " + kImage);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "mirvex-bench: --load-state odd\\x1B[2Jname: no such file\n");
}

// A state runs on under the timing it was saved with, or not at all: a run under another
// timing would go on from it with the SPI's gaps of one and the times of the other.
TEST_F(StateFiles, AStateSavedUnderOtherTimingIsRefusedNamingBoth) {
    struct Case {
        const char* saved;   // the timing options of the saving run
        const char* loading; // those of the loading run
        const char* line;    // after "mirvex-bench: --load-state <path>: "
    };
    const Case cases[] = {
        {"--timing instructions", "",
         "saved under instruction timing; this run is under board timing: load it with "
         "--timing instructions"},
        {"--flash-wait-states 2", "",
         "saved under board timing with 2 flash wait states; this run is under board timing: "
         "load it with --timing board --flash-wait-states 2"},
        {"", "--flash-wait-states 1",
         "saved under board timing; this run is under board timing with 1 flash wait state: "
         "load it with --timing board --flash-wait-states 0"},
        {"", "--timing instructions",
         "saved under board timing; this run is under instruction timing: load it with "
         "--timing board --flash-wait-states 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.saved) + " / " + c.loading);
        const fs::path state = file("t.state");
        ASSERT_EQ(
            run(fmt::format("{} --save-state {}@5ms {}", c.saved, quoted(state), kImage)).status,
            0);
        const Outcome o =
            run(fmt::format("{} --load-state {} {}", c.loading, quoted(state), kImage));
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(o.out.empty()) << o.out;
        EXPECT_EQ(o.err, "mirvex-bench: --load-state " + state.string() + ": " + c.line + "\n");
    }
    // Under the same timing it goes on as the straight run under that timing.
    const json straight = report("--timing instructions " + kImage);
    ASSERT_EQ(
        run("--timing instructions --save-state " + quoted(file("i.state")) + "@5ms " + kImage)
            .status,
        0);
    EXPECT_EQ(
        report("--timing instructions --load-state " + quoted(file("i.state")) + " " + kImage),
        straight);
}

// No output of a run is written over its image or over another output of the same run, by
// its name, a link to it or another path to it: refused before the run, nothing changed.
TEST_F(StateFiles, AnOutputThatIsTheImageOrAnotherOutputIsRefused) {
    fs::copy_file(kImage, file("img.elf"));
    fs::create_symlink(file("img.elf"), file("link.elf"));
    fs::create_directories(file("sub"));
    const std::string image = slurp(file("img.elf"));
    struct Case {
        std::string args;
        std::string line; // after "mirvex-bench: "
    };
    const std::string img = file("img.elf").string();
    const std::string v = file("v.vcd").string();
    const Case cases[] = {
        {"--save-state " + img + "@5ms",
         "--save-state " + img + "@5ms: " + img + " is the image; the state would overwrite it"},
        {"--save-state " + file("link.elf").string() + "@5ms",
         "--save-state " + file("link.elf").string() + "@5ms: " + file("link.elf").string() +
             " is the image; the state would overwrite it"},
        {"--save-state " + file("sub/../img.elf").string() + "@5ms",
         "--save-state " + file("sub/../img.elf").string() + "@5ms: " +
             file("sub/../img.elf").string() + " is the image; the state would overwrite it"},
        {"--coverage " + img,
         "--coverage " + img + ": " + img + " is the image; the tracefile would overwrite it"},
        {"--vcd " + img,
         "--vcd " + img + ": " + img + " is the image; the waveform would overwrite it"},
        {"--transcript " + img + " --send 'wait 0x01'",
         "--transcript " + img + ": " + img + " is the image; the transcript would overwrite it"},
        {"--uart-log " + img,
         "--uart-log " + img + ": " + img + " is the image; the UART log would overwrite it"},
        {"--save-state " + v + "@1ms --vcd " + v,
         "--save-state " + v + "@1ms: " + v + " is also the file of --vcd " + v},
        {"--vcd " + v + " --coverage " + file("sub/../v.vcd").string(),
         "--coverage " + file("sub/../v.vcd").string() + ": " + file("sub/../v.vcd").string() +
             " is also the file of --vcd " + v},
        {"--save-state " + v + "@1ms --save-state " + v + "@2ms",
         "--save-state " + v + "@2ms: " + v + " is also the file of --save-state " + v + "@1ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = run(c.args + " " + img);
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(o.out.empty()) << o.out;
        EXPECT_EQ(o.err, "mirvex-bench: " + c.line + "\n");
        EXPECT_TRUE(slurp(file("img.elf")) == image) << "the image as it was";
        EXPECT_FALSE(fs::exists(file("v.vcd")));
    }
    // Outputs that are other files are written, each.
    const Outcome o =
        run("--save-state " + quoted(file("a.state")) + "@1ms --save-state " +
            quoted(file("b.state")) + "@2ms --vcd " + quoted(file("v.vcd")) + " " + img);
    EXPECT_EQ(o.status, 0) << o.err;
    for (const char* name : {"a.state", "b.state", "v.vcd"}) {
        EXPECT_TRUE(fs::exists(file(name))) << name;
    } // A sink that is no file takes several outputs.
    EXPECT_EQ(run("--vcd /dev/null --uart-log /dev/null " + img).status, 0);
}

// An empty name, as an unset shell variable gives, is refused as what it is: taken for no
// option it would make another run than the one asked for, reported as a success.
TEST_F(StateFiles, AnEmptyPathIsRefusedForEveryPathOption) {
    const std::string options[] = {"--load-state", "--coverage", "--vcd",       "--transcript",
                                   "--uart-log",   "--script",   "--save-state"};
    for (const std::string& option : options) {
        SCOPED_TRACE(option);
        const Outcome o = run(option + " '' " + kImage);
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(o.out.empty()) << o.out;
        EXPECT_TRUE(o.err.starts_with("mirvex-bench: " + option + ": ")) << o.err;
        EXPECT_NE(o.err.find("empty"), std::string::npos) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    for (const std::string& args :
         {std::string("''"), std::string("--console pty --link '' --until 1ms ") + kImage}) {
        SCOPED_TRACE(args);
        const Outcome o = run(args);
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(o.out.empty()) << o.out;
        EXPECT_NE(o.err.find("empty"), std::string::npos) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
}

// --limit counts from where the run starts: a state later than the limit still gets the
// limit's time to settle, rather than ending at once with a verdict about a run never made.
TEST_F(StateFiles, TheLimitCountsFromTheLoadedStatesTime) {
    const std::string script = fmt::format("--send '{}' ", kDialogue);
    ASSERT_EQ(
        run(script + "--save-state " + quoted(file("late.state")) + "@9s " + kConsoleImage).status,
        0);
    const BoardState state = state_in(file("late.state"), kConsoleImage);
    // Without the script the console image waits for its first reply, and never settles.
    const Outcome o =
        run("--json --limit 2s --load-state " + quoted(file("late.state")) + " " + kConsoleImage);
    const json r = json::parse(o.out, nullptr, false);
    EXPECT_EQ(o.status, 1) << o.err;
    const std::uint64_t end = state.at + 2 * mvx::model::kCoreHz;
    EXPECT_GE(r["time"]["cycles"].get<std::uint64_t>(), end) << r["time"];
    EXPECT_LT(r["time"]["cycles"].get<std::uint64_t>(), end + mvx::model::kCoreHz / 1000);
    EXPECT_NE(r["verdict"].get<std::string>().find("within 2000"), std::string::npos)
        << r["verdict"];
    EXPECT_GT(r["time"]["instructions"].get<std::uint64_t>(), state.position + 1000)
        << "the firmware ran on";
}

// The status the report gives is the process's, whatever made it: a state never saved
// because the run ended before its time makes both 2.
TEST_F(StateFiles, TheReportsExitStatusIsTheProcesss) {
    for (const bool as_json : {true, false}) {
        SCOPED_TRACE(as_json ? "json" : "text");
        const Outcome o = run(std::string(as_json ? "--json " : "") + "--save-state " +
                              quoted(file("late.state")) + "@1s " + kImage);
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find("before that time; no state written"), std::string::npos) << o.err;
        if (as_json) {
            const json r = json::parse(o.out, nullptr, false);
            EXPECT_EQ(r["exit_status"], 2) << o.out;
        } else {
            EXPECT_NE(o.out.find("(exit status 2)\n"), std::string::npos) << o.out;
        }
        EXPECT_FALSE(fs::exists(file("late.state")));
    }
}

TEST_F(StateFiles, AStateIsWrittenBesideAndRenamedOverTheOldFile) {
    const Image image = Image::load(kImage);
    const fs::path path = file("s.state");
    write_state_file(path.string(), image, {5, 7, {1, 2, 3}});
    write_state_file(path.string(), image, {11, 13, {4, 5}});
    const BoardState back = read_state_file(path.string(), image);
    EXPECT_EQ(back.at, 11u);
    EXPECT_EQ(back.position, 13u);
    EXPECT_EQ(back.bytes, (std::vector<std::uint8_t>{4, 5}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"s.state"}) << "no temporary file left";

    try {
        write_state_file(file("no-such-folder/s.state").string(), image, {0, 0, {}});
        ADD_FAILURE() << "written into a missing folder";
    } catch (const StateFileError& e) {
        EXPECT_EQ(e.why(), StateFileRefusal::CannotWrite);
        EXPECT_NE(std::string(e.what()).find("cannot write the state"), std::string::npos);
    }
}

} // namespace
