// The fuzzer's parts that need no image: the input's decoder, the script an execution's line
// steps give, the findings folder, the figures and their one line, the seeds and dictionary.
#include "bench/fuzz/Campaign.h"
#include "bench/fuzz/ReplayScript.h"
#include "bench/fuzz/Seeds.h"
#include "bench/fuzz/UartProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace mvx::fuzz {
namespace {

namespace fs = std::filesystem;
using Kind = UartEvent::Kind;
using model::LineFault;

// Pairs raw input bytes with the events they must decode to. A row may leave out an event's
// trailing members, which then compare against UartEvent's own defaults.
struct DecodeCase {
    std::vector<std::uint8_t> input;
    std::vector<UartEvent> events;
};

TEST(UartProgram, DecodesEachOperationAndItsArgument) {
    // The low three bits of an operation byte choose the kind: 0 to 2 reply, 3 back to back, 4
    // delay, 5 line fault, 6 modem, 7 pause. The upper five bits refine it: 0xFC holds 31 there,
    // so its delay is (31 + 1) * 20,000, and 0x15 holds 2, which selects parity. A pause also
    // scales with its argument: 0x3F, 0xFF gives (255 + 1) * 10 << 7 = 327,680. A modem event
    // keeps just the argument's upper four bits, so 0x3F becomes 0x30.
    const std::vector<DecodeCase> cases = {
        {{}, {}},
        {{0x00, 0x04}, {{Kind::Reply, 0x04}}},
        {{0x09, 0x31, 0x12, 0xFF}, {{Kind::Reply, 0x31}, {Kind::Reply, 0xFF}}},
        {{0x03, 0x99}, {{Kind::BackToBack, 0x99}}},
        {{0x04, 0x66}, {{Kind::MidDelay, 0x66, LineFault::None, 20'000}}},
        {{0xFC, 0x66}, {{Kind::MidDelay, 0x66, LineFault::None, 32 * 20'000}}},
        {{0x05, 0x41}, {{Kind::LineFault, 0x00, LineFault::Break}}},
        {{0x0D, 0x41}, {{Kind::LineFault, 0x41, LineFault::Framing}}},
        {{0x15, 0x41}, {{Kind::LineFault, 0x41, LineFault::Parity}}},
        {{0x1D, 0x41}, {{Kind::LineFault, 0x00, LineFault::Break}}}, // (0x1D >> 3) % 3 == 0
        {{0x06, 0x3F}, {{Kind::Modem, 0x30}}},
        {{0x07, 0x00}, {{Kind::Pause, 0, LineFault::None, 10}}},
        {{0x3F, 0xFF}, {{Kind::Pause, 0, LineFault::None, 256u * 10u << 7}}},
        // A byte left over is an operation with argument 0.
        {{0x00, 0x04, 0x03}, {{Kind::Reply, 0x04}, {Kind::BackToBack, 0x00}}},
    };
    for (const DecodeCase& c : cases) {
        // The rows have no names, so a failure prints the input bytes to tell which one it was.
        EXPECT_EQ(decode_program(c.input), c.events) << ::testing::PrintToString(c.input);
    }
}

TEST(UartProgram, EveryByteStringDecodesWithinTheBound) {
    // The fixed seed gives the same 2000 inputs on each run, so a failure can be repeated.
    std::mt19937 random(24);
    std::vector<UartEvent> out;
    for (int i = 0; i < 2000; ++i) {
        std::vector<std::uint8_t> input(random() % 300);
        for (auto& b : input) {
            b = static_cast<std::uint8_t>(random());
        }
        decode_program(input, out);
        // Two bytes make one event and an odd last byte makes one more: 299 bytes give 150 events
        // unless kMaxEvents is lower. Because `out` is reused, events left from the round before
        // would also show up here as a wrong size.
        ASSERT_EQ(out.size(), std::min(kMaxEvents, (input.size() + 1) / 2));
        for (const UartEvent& e : out) {
            EXPECT_TRUE(e.kind != Kind::LineFault || e.fault != LineFault::None);
            EXPECT_TRUE(e.kind != Kind::Modem || (e.byte & 0x0F) == 0);
            // The shift binds after the products, so the larger bound is 2560 << 7 = 327,680. An
            // operation byte such as 0xFF holds 31 in its upper bits, and its pause still has to
            // stay within a shift of 7.
            EXPECT_LE(e.micros, e.kind == Kind::MidDelay ? 32u * 20'000u : 256u * 10u << 7);
        }
    }
}

TEST(ReplayScript, StepsAtTheirCyclesCharactersOfOneCycleBackToBack) {
    using SKind = LineStep::Kind;
    // Characters share an "at" line only while the cycle is the same and no fault is involved. At
    // cycle 200 the bytes 0x12 and 0x99 join, but the break gets its own line, as do the modem
    // step and the framing error at cycle 300.
    const std::vector<LineStep> steps = {
        {100, SKind::Character, 0x04},
        {200, SKind::Character, 0x12},
        {200, SKind::Character, 0x99},
        {200, SKind::Character, 0x00, LineFault::Break},
        {300, SKind::Modem, 0x30},
        {300, SKind::Character, 0x41, LineFault::Framing},
        {400, SKind::Character, 0x42, LineFault::Parity},
        {500, SKind::Character, 0x07},
    };
    // Both lines of the reason need their own "# ", or the second would be read as a script step.
    // The escape character is written out as the text \x1B.
    EXPECT_EQ(replay_script("fault: a reason with \x1b in it\nsecond line", steps),
              "# fault: a reason with \\x1B in it\n"
              "# second line\n"
              "at 100c 0x04\n"
              "at 200c 0x12 0x99\n"
              "at 200c break\n"
              "at 300c modem 0x30\n"
              "at 300c framing 0x41\n"
              "at 400c parity 0x42\n"
              "at 500c 0x07\n");
}

// Gives each test a path of its own under the temporary directory and removes it afterwards. The
// process id and the test's name keep parallel runs apart. The constructor only builds the path,
// so a test that needs the directory itself to exist must create it.
class FuzzFolder : public ::testing::Test {
  protected:
    FuzzFolder()
        : dir_(fs::temp_directory_path() /
               ("mirvex-fuzz-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {}
    ~FuzzFolder() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(FuzzFolder, AFindingIsWrittenOnceWhoeverFindsItAgain) {
    // `fault` and `again` differ in their description but share kind and signature, so they count
    // as one finding.
    const Finding fault{FindingKind::Fault, "hard fault at main", "fault 00000400"};
    const Finding again{FindingKind::Fault, "hard fault at main, later", "fault 00000400"};
    const Finding other{FindingKind::Hang, "no output", "hang 00000B26"};
    FindingsFolder folder((dir_ / "findings").string());
    EXPECT_TRUE(folder.write(fault, "# fault\nat 1c 0x04\n"));
    EXPECT_FALSE(folder.write(again, "# again\n"));
    EXPECT_TRUE(folder.write(other, "# hang\n"));
    EXPECT_EQ(folder.written(), 2u);
    const fs::path file = dir_ / "findings" / FindingsFolder::file_name(fault);
    EXPECT_EQ(file.filename().string().substr(0, 6), "fault-");
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // The first script has to survive: a repeat neither replaces nor extends the file.
    EXPECT_EQ(text.str(), "# fault\nat 1c 0x04\n");
    // Another process of the run (or a later run) finds the file there: not written again.
    FindingsFolder later((dir_ / "findings").string());
    EXPECT_FALSE(later.write(again, "# again\n"));
    EXPECT_EQ(later.written(), 0u);
}

TEST(ResultSignature, OneFaultWithOtherValuesIsOneFinding) {
    // The signature drops what varies between runs of one fault: hex values, frame and reply
    // numbers, and quoted text. The digit in a register name such as R2 must stay, or the R2 and
    // R3 mismatches below would fall together.
    const std::string r2 = result_signature(
        "R2 latched 0x17518902, the settings accepted encode 0x17518802 (frame 7)");
    EXPECT_EQ(result_signature(
                  "R2 latched 0x0000ABCD, the settings accepted encode 0x00000002 (frame 12)"),
              r2);
    EXPECT_EQ(
        result_signature("after reply 3 the firmware sent ' Out of range' where 'Type' was "
                         "due"),
        result_signature("after reply 17 the firmware sent 'x' where ' R1 Settings' was due"));
    EXPECT_NE(result_signature("the written dump of R2 shows 0x17518902"), r2);
    EXPECT_NE(result_signature("R3 latched 0x17518902, the settings accepted encode 0x17518802"),
              result_signature("R2 latched 0x17518902, the settings accepted encode 0x17518802"));
}

TEST_F(FuzzFolder, FiguresOfTheJobsAddUpIntoTheOneLine) {
    fs::create_directories(dir_);
    // Each call must leave its own figures even within one process, or the second would replace
    // the first and the sum would miss 1000 executions.
    write_figures(dir_.string(), {1000, 5.0, 1, {1, 0, 0, 1}});
    write_figures(dir_.string(), {500, 2.5, 2, {0, 1, 0, 1}}); // the same process again
    write_figures(dir_.string(), {0, 0.1, 0, {}});             // a job that ran nothing
    Figures sum = sum_figures(dir_.string());
    EXPECT_EQ(sum.executions, 1500u);
    EXPECT_EQ(sum.findings, 3u);
    // Reached blocks combine by position, so a block counts once however many jobs reached it. The
    // idle job's empty list must not shorten the result.
    EXPECT_EQ(sum.reached, (std::vector<std::uint8_t>{1, 1, 0, 1}));
    // Seconds and jobs are set by hand to fix the rate: 1500 / 3.0 = 500 a second.
    sum.seconds = 3.0;
    sum.jobs = 2;
    EXPECT_EQ(summary_line(sum), "mirvex-fuzz: 1500 executions, 500 a second (2 jobs), 3 of 4 "
                                 "image blocks reached, 3 findings");
    EXPECT_EQ(summary_line({7, 1.0, 1, {1}}),
              "mirvex-fuzz: 7 executions, 7 a second (1 job), 1 of 1 image blocks reached, 1 "
              "finding");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // folder is summed. A malformed figures file must throw rather than be skipped.
    std::ofstream(dir_ / "bad.figures") << "7 seconds\n";
    EXPECT_THROW(sum_figures(dir_.string()), std::runtime_error);
}

TEST(Seeds, TheWholeDialogueAndTheDictionaryAreReplyEvents) {
    const auto seeds = seed_programs();
    ASSERT_FALSE(seeds.empty());
    // 20 prompts, 5 of them of two bytes: 25 reply events.
    const auto whole = decode_program(seeds.front());
    ASSERT_EQ(whole.size(), 25u);
    for (const UartEvent& e : whole) {
        EXPECT_EQ(e.kind, Kind::Reply);
    }
    // An entry is itself fuzzer input: each value byte follows an operation byte of 0x00, which
    // decodes as a reply. 0xFFF is sent as 0x0F, 0xFF and so becomes 00 0F 00 FF. Searching with
    // both quotes and the newline matches a whole entry, not part of a longer one.
    const std::string dict = dictionary_text();
    // The ends of INT's range, 0x01F and 0xFFF, as two reply events each.
    EXPECT_NE(dict.find("\"\\x00\\x00\\x00\\x1F\"\n"), std::string::npos) << dict;
    EXPECT_NE(dict.find("\"\\x00\\x0F\\x00\\xFF\"\n"), std::string::npos) << dict;
    EXPECT_NE(dict.find("\"\\x00\\x10\"\n"), std::string::npos) << dict; // MUXOUT's 0x0F + 1
    EXPECT_NE(dict.find("\"\\x00\\x11\"\n"), std::string::npos) << dict; // a clock div mode
}

} // namespace
} // namespace mvx::fuzz
