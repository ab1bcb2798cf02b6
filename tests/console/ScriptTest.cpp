// Scripted host input: the script language and when each step puts its bytes on the line.
#include "bench/console/ScriptedInput.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mvx::console {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Trigger = ScriptStep::Trigger;
using Kind = ScriptStep::Kind;
using model::LineFault;

struct GoodScript {
    // Kept as written in the cases, line ends and comments included, since both are part of the
    // language.
    const char* text;
    // Trigger, time in cycles and bytes of each step; a kind is written only where the step is not
    // plain bytes. The time is a moment for `at`, a delay for `after` and `wait`, and the longest
    // wait for `expect`.
    std::vector<ScriptStep> steps;
};

// GoogleTest finds this by argument lookup and shows the script's text when a case fails, instead
// of the raw bytes of the struct.
void PrintTo(const GoodScript& script, std::ostream* out) {
    *out << '"' << script.text << '"';
}

class GoodScriptTest : public testing::TestWithParam<GoodScript> {};

TEST_P(GoodScriptTest, ParsesToSteps) {
    // Compares whole lists, so a step too many, one missing or two in the wrong order fails as a
    // wrong byte does.
    EXPECT_EQ(parse_script(GetParam().text), GetParam().steps);
}

// Times become cycles at 16 a microsecond: 500ns is 8, 2us is 32, 3ms is 48000, and the 10 s of an
// expect without a bound are 160000000.
INSTANTIATE_TEST_SUITE_P(
    Script, GoodScriptTest,
    testing::Values(
        GoodScript{"", {}}, GoodScript{"# only a comment\n\n", {}},
        GoodScript{"wait 0x01; wait 0x2C",
                   {{Trigger::OnWait, 0, {0x01}}, {Trigger::OnWait, 0, {0x2C}}}},
        GoodScript{"wait 0x12 0x34  # back to back\nwait 255",
                   {{Trigger::OnWait, 0, {0x12, 0x34}}, {Trigger::OnWait, 0, {0xFF}}}},
        GoodScript{"at 1000c 0x55\nat 2us 1\nat 3ms 2\nat 1s 3\nat 500ns 4",
                   {{Trigger::AtTime, 1000, {0x55}},
                    {Trigger::AtTime, 32, {1}},
                    {Trigger::AtTime, 48'000, {2}},
                    {Trigger::AtTime, 16'000'000, {3}},
                    {Trigger::AtTime, 8, {4}}}},
        GoodScript{"after 10ms 0x77 0x78", {{Trigger::AfterPrevious, 160'000, {0x77, 0x78}}}},
        GoodScript{"wait 5ms 0x56; wait 16c \"5ms\"",
                   {{Trigger::OnWait, 80'000, {0x56}}, {Trigger::OnWait, 16, {'5', 'm', 's'}}}},
        // A quoted text is its bytes; ';' and '#' inside quotes are bytes too.
        GoodScript{
            R"(wait "1"; wait "a;#\"\\\r\n\x00\xFF" 0x7F)",
            {{Trigger::OnWait, 0, {'1'}},
             {Trigger::OnWait, 0, {'a', ';', '#', '"', '\\', '\r', '\n', 0x00, 0xFF, 0x7F}}}},
        GoodScript{"  wait\t0x0a \r\n", {{Trigger::OnWait, 0, {0x0A}}}},
        // Line faults and modem inputs, in every trigger's form; a bare modem step follows the
        // step before it at once.
        GoodScript{"wait break; wait framing 0x41; wait 2ms parity \"A\"",
                   {{Trigger::OnWait, 0, {}, 0, Kind::Break},
                    {Trigger::OnWait, 0, {0x41}, 0, Kind::Framing},
                    {Trigger::OnWait, 32'000, {'A'}, 0, Kind::Parity}}},
        GoodScript{"at 250ms break\nafter 10ms framing 0x41\nafter 1c parity 7",
                   {{Trigger::AtTime, 4'000'000, {}, 0, Kind::Break},
                    {Trigger::AfterPrevious, 160'000, {0x41}, 0, Kind::Framing},
                    {Trigger::AfterPrevious, 1, {7}, 0, Kind::Parity}}},
        GoodScript{"modem 0x10; at 1ms modem 0xF0; after 5us modem 0; wait modem 0x40",
                   {{Trigger::AfterPrevious, 0, {0x10}, 0, Kind::Modem},
                    {Trigger::AtTime, 16'000, {0xF0}, 0, Kind::Modem},
                    {Trigger::AfterPrevious, 80, {0x00}, 0, Kind::Modem},
                    {Trigger::OnWait, 0, {0x40}, 0, Kind::Modem}}},
        // Quoted, the words are bytes.
        GoodScript{"wait \"break\"", {{Trigger::OnWait, 0, {'b', 'r', 'e', 'a', 'k'}}}},
        // Checks: the text, and how long an expect waits (10 s unless given).
        GoodScript{R"(expect "Type"; expect "a;b" within 2s; fail "x\"y")",
                   {{Trigger::AfterPrevious, 160'000'000, {'T', 'y', 'p', 'e'}, 0, Kind::Expect},
                    {Trigger::AfterPrevious, 32'000'000, {'a', ';', 'b'}, 0, Kind::Expect},
                    {Trigger::AfterPrevious, 0, {'x', '"', 'y'}, 0, Kind::Fail}}},
        GoodScript{"expect \"\\x1B\\r\\n\\\\\"\twithin\t150us  # a comment\nfail \"\\xFF\"",
                   {{Trigger::AfterPrevious, 2'400, {0x1B, '\r', '\n', '\\'}, 0, Kind::Expect},
                    {Trigger::AfterPrevious, 0, {0xFF}, 0, Kind::Fail}}},
        GoodScript{"expect \"ok\" within 16000c; expect \"ok\" within 1ms",
                   {{Trigger::AfterPrevious, 16'000, {'o', 'k'}, 0, Kind::Expect},
                    {Trigger::AfterPrevious, 16'000, {'o', 'k'}, 0, Kind::Expect}}}));

struct BadScript {
    const char* text;
    // Only a part, so that a case can name the reason it is about and leave out the rest of the
    // wording.
    const char* message; // part of the error
};

void PrintTo(const BadScript& script, std::ostream* out) {
    *out << '"' << script.text << '"';
}

class BadScriptTest : public testing::TestWithParam<BadScript> {};

TEST_P(BadScriptTest, IsRefusedWithTheLineAndReason) {
    try {
        // A script that is wrongly accepted goes on to FAIL. An exception of a type other than
        // std::invalid_argument is not caught below and fails the test as well.
        parse_script(GetParam().text);
        FAIL() << "accepted: " << GetParam().text;
    } catch (const std::invalid_argument& error) {
        EXPECT_THAT(error.what(), testing::HasSubstr(GetParam().message));
        const std::string message = error.what();
        // Checked for every case, not just those with control bytes in them: the message must be
        // one line of printable ASCII.
        EXPECT_TRUE(std::all_of(message.begin(), message.end(),
                                [](char c) { return c >= 0x20 && c < 0x7F; }))
            << "raw bytes in: " << message;
    }
}

// The time of 1152921504606 s would be 18446744073696000000 cycles, just under 2^64. It would not
// wrap around in 64 unsigned bits, so a check for overflow alone would let it through; the limit
// in seconds refuses it.
INSTANTIATE_TEST_SUITE_P(
    Script, BadScriptTest,
    testing::Values(
        BadScript{"send 1", "line 1: unknown step 'send' (expected wait, at, after, modem, expect "
                            "or fail)"},
        BadScript{"wait break 0x00", "'wait break' takes no byte"},
        BadScript{"at 1ms break 1", "'at break' takes no byte"},
        BadScript{"wait framing", "'framing' needs one byte"},
        BadScript{"after 1ms parity 1 2", "'parity' takes one byte, not 2"},
        BadScript{"wait framing 0x100", "byte 0x100 is out of the range"},
        BadScript{"modem", "'modem' needs one byte"},
        BadScript{"modem 0x11", "modem inputs 0x11 have bits outside CTS 0x10"},
        BadScript{"modem DCD", "'DCD' is not a byte"},
        BadScript{"wait 1\nwait 256", "line 2: byte 256 is out of the range"},
        BadScript{"wait 0x100", "byte 0x100 is out of the range"},
        BadScript{"wait", "needs at least one byte"}, BadScript{"wait 12x", "'12x' is not a byte"},
        BadScript{"wait -1", "'-1' is not a byte"},
        BadScript{"at 5ms", "needs a time and at least one byte"},
        BadScript{"after 1", "'after' needs a time and at least one byte"},
        BadScript{"at soon 1", "'soon' is not a time"},
        BadScript{"at 1000 1", "'1000' is not a time"},
        BadScript{"\n\nwait \"abc", "line 3: text without its closing quote"},
        BadScript{R"(wait "\q")", "unknown escape \\q"}, BadScript{R"(wait "\x4")", "\\x"},
        // Raw bytes of the script are shown escaped, never echoed.
        BadScript{"wait \x1B[2J", "'\\x1B[2J' is not a byte"},
        BadScript{"s\xFF\xFEnd 1", "unknown step 's\\xFF\\xFEnd'"},
        BadScript{"at 5\rms 1", "'5\\x0Dms' is not a time"},
        BadScript{"wait \"\\\x07\"", "unknown escape \\\\x07"},
        BadScript{"wait 1\x85", "'1\\x85' is not a byte"},
        BadScript{"wait 0x", "'0x' is not a byte: 0x needs hexadecimal digits"},
        BadScript{"at 1152921504606s 1", "longer than the 1000000 s"},
        // Checks take one quoted text, not empty; an expect's bound is a time above zero.
        BadScript{"expect", "'expect' needs a quoted text (expect \"Type\" or expect \"Type\" "
                            "within 2s)"},
        BadScript{"expect Type", "'expect' needs a quoted text"},
        BadScript{"fail 0x41", "'fail' needs a quoted text (fail \"Error\")"},
        BadScript{"wait 1\nexpect \"\"", "line 2: 'expect' needs a text of one byte at least"},
        BadScript{"fail \"\"", "'fail' needs a text of one byte at least"},
        BadScript{"expect \"a\" within", "'within' after the text of 'expect'"},
        BadScript{"expect \"a\" within soon", "line 1: 'soon' is not a time"},
        BadScript{"expect \"a\" within 2", "'2' is not a time"},
        BadScript{"expect \"a\" within 0s", "'within' needs a time above zero"},
        BadScript{"expect \"a\" within 1s 2s", "'within 1s 2s' after the text of 'expect'"},
        BadScript{"expect \"a\" in 2s", "'in 2s' after the text of 'expect'"},
        BadScript{"expect \"a\" \"b\"", "'\"b\"' after the text of 'expect'"},
        BadScript{"fail \"a\" within 2s", "'within 2s' after the text of 'fail'"},
        BadScript{"expect \"a\" within 2000000s", "longer than the 1000000 s"},
        BadScript{"expect \"a\x07\" within\x1B", "'within\\x1B' after the text"},
        BadScript{"expect \"a\\x4\"", "'4\"' is not a \\x byte"},
        BadScript{"\n\nexpect \"abc", "line 3: text without its closing quote"}));

// A script driven by hand through the states the session reports at slice boundaries.
// As the session does, a poll that sent characters leaves the line busy until the test says
// what became of them.
class ScriptedInputTest : public testing::Test {
  protected:
    std::vector<HostAction> poll_actions(ScriptedInput& input, Cycles now) {
        std::vector<HostAction> out;
        // Hands over the line as the test has set it so far; only after the poll is it changed to
        // show what was sent.
        input.poll_line(now, line, out);
        // Only characters occupy the line. A poll that gave nothing but modem inputs leaves it
        // idle, so a wait step can still send in the same receive.
        if (std::any_of(out.begin(), out.end(), [](const HostAction& a) {
                return a.kind == HostAction::Kind::Character;
            })) {
            line.line_idle = false;
        }
        return out;
    }
    // The plain bytes a poll sent (a script of bytes only).
    Bytes poll(ScriptedInput& input, Cycles now) {
        Bytes bytes;
        for (const HostAction& a : poll_actions(input, now)) {
            // The expected action is built from kind and value alone, so a character with a line
            // fault, or a modem input, does not compare equal and is reported.
            EXPECT_EQ(a, (HostAction{HostAction::Kind::Character, a.value})) << "not a plain byte";
            bytes.push_back(a.value);
        }
        return bytes;
    }
    void begin_wait() {
        line.firmware_waiting = true;
        // The count is what tells a new receive from the one already served, as firmware_waiting
        // is true in both.
        ++line.waits_begun;
    }
    // The bytes landed and the firmware took them: the receive returned.
    void byte_taken() {
        // waits_begun stays as it is: a receive that returned is not a new one, and the next wait
        // step has to hold until begin_wait.
        line.firmware_waiting = false;
        line.line_idle = true;
    }
    // The bytes landed and the firmware dropped them: the same receive still waits.
    void byte_dropped() { line.line_idle = true; }

    // GoogleTest builds the fixture anew for each test, so every test starts with a default line:
    // no wait begun and nothing sent.
    LineState line;
};

TEST_F(ScriptedInputTest, WaitStepsSendOneStepPerNewWait) {
    ScriptedInput input(parse_script("wait 0x12; wait 0x34 0x56"));
    EXPECT_EQ(poll(input, 100), Bytes{}) << "nothing before the firmware waits";
    begin_wait();
    EXPECT_EQ(poll(input, 200), Bytes{0x12});
    // Nothing has changed but the time: the first byte is still on the line and no further wait
    // has begun.
    EXPECT_EQ(poll(input, 300), Bytes{}) << "the same wait is served once";
    byte_taken();
    // The line is idle again, but the firmware is not waiting, so the second step is held back.
    EXPECT_EQ(poll(input, 400), Bytes{});
    begin_wait();
    // Both bytes belong to one step and go out together; the second does not need a wait of its
    // own.
    EXPECT_EQ(poll(input, 500), (Bytes{0x34, 0x56}));
    EXPECT_EQ(input.steps_fired(), 2u);
}

TEST_F(ScriptedInputTest, TimedStepsFireAtTheirTimeWhateverTheFirmwareDoes) {
    ScriptedInput input(parse_script("at 1000c 0x01 0x02; at 1000c 0x03; at 5000c 0x04"));
    EXPECT_EQ(input.next_deadline(0), 1000u) << "the run loop stops at the step's time";
    EXPECT_EQ(poll(input, 999), Bytes{});
    // One poll fires every step that is due, in script order, so the two steps at 1000 give three
    // bytes at once.
    EXPECT_EQ(poll(input, 1000), (Bytes{0x01, 0x02, 0x03})) << "steps due together go together";
    EXPECT_EQ(input.next_deadline(1000), 5000u);
    // The boundary is 2000 cycles past the step's time. A step that has been missed is sent late
    // rather than dropped.
    EXPECT_EQ(poll(input, 7000), Bytes{0x04}) << "a late boundary still fires the step";
}

TEST_F(ScriptedInputTest, AfterStepsCountFromTheStepBefore) {
    ScriptedInput input(parse_script("after 100c 0x01; wait 0x02; after 50c 0x03"));
    EXPECT_EQ(input.next_deadline(0), 100u) << "the first counts from the start of the run";
    EXPECT_EQ(poll(input, 100), Bytes{0x01});
    begin_wait();
    // The wait step fires at the poll that sees the wait, at 730, and the next step counts its 50
    // cycles from there: 780.
    EXPECT_EQ(poll(input, 730), Bytes{0x02});
    EXPECT_EQ(input.next_deadline(730), 780u);
    EXPECT_EQ(poll(input, 779), Bytes{});
    EXPECT_EQ(poll(input, 780), Bytes{0x03});
}

TEST_F(ScriptedInputTest, AWaitWithADelaySendsThatLongAfterTheWaitBegan) {
    ScriptedInput input(parse_script("wait 100c 0x01; wait 0x02"));
    begin_wait();
    // This poll is the first to see the wait, so the delay starts at 1000 and ends at 1100.
    // Without a poll here the script would not know when the wait began.
    EXPECT_EQ(poll(input, 1000), Bytes{});
    EXPECT_EQ(input.next_deadline(1000), 1100u);
    EXPECT_EQ(poll(input, 1099), Bytes{});
    EXPECT_EQ(poll(input, 1100), Bytes{0x01});
    // The receive from 1000 has been served by the first step, and no other has begun.
    EXPECT_EQ(poll(input, 1200), Bytes{}) << "the next step needs a new wait";
}

TEST_F(ScriptedInputTest, WithoutVisibleWaitsTimedStepsEndTheRunAndWaitStepsAreNeeded) {
    // Stands for firmware whose receive waits the session cannot see. The end of the run must then
    // follow from the script and the line alone.
    line.waits_visible = false;
    ScriptedInput timed(parse_script("at 10c 0x01"));
    EXPECT_FALSE(timed.needs_waits());
    EXPECT_FALSE(timed.finished(line));
    EXPECT_EQ(poll(timed, 10), Bytes{0x01});
    line.line_idle = false;
    EXPECT_FALSE(timed.finished(line)) << "the byte is still on its way";
    line.line_idle = true;
    EXPECT_TRUE(timed.finished(line)) << "no wait will ever come to end it otherwise";
    // With no step at all there is nothing whose end could finish the run, unlike the timed script
    // above, which is done once its byte has landed.
    EXPECT_FALSE(ScriptedInput({}).finished(line)) << "a log only: --until and --limit end it";
    // The wait step is the second one here, so looking at the first step alone would not be
    // enough.
    EXPECT_TRUE(ScriptedInput(parse_script("at 1c 0x01; wait 0x02")).needs_waits());
}

TEST_F(ScriptedInputTest, StepsKeepTheirOrder) {
    // A timed step after a wait step is not sent before the wait step has fired.
    ScriptedInput input(parse_script("wait 0x01; at 10c 0x02"));
    // The second step has been overdue since cycle 10, yet it stays behind the wait step.
    EXPECT_EQ(poll(input, 50), Bytes{});
    begin_wait();
    // As soon as the wait step has fired, the overdue step follows in the same poll.
    EXPECT_EQ(poll(input, 60), (Bytes{0x01, 0x02}));
}

TEST_F(ScriptedInputTest, FinishesOnlyWhenDoneIdleAndWaitingAfresh) {
    ScriptedInput input(parse_script("wait 0x07"));
    begin_wait();
    EXPECT_FALSE(input.finished(line)) << "a step is still to fire";
    poll(input, 10);
    EXPECT_FALSE(input.finished(line)) << "the byte is still on the line";
    byte_taken();
    EXPECT_FALSE(input.finished(line)) << "the firmware is busy";
    begin_wait();
    // All the conditions hold together for the first time: no step left, the line idle, and a wait
    // begun after the one the last byte served.
    EXPECT_TRUE(input.finished(line));
}

TEST_F(ScriptedInputTest, FaultsAndModemInputsGoOutAsTheirActions) {
    ScriptedInput input(
        parse_script("wait break; modem 0x90; wait framing 0x41; wait parity 0x42 "));
    begin_wait();
    // A break goes out as a character of value 0 with its fault set. The modem step has no trigger
    // of its own and counts zero cycles from the break, so the same poll gives both.
    EXPECT_EQ(poll_actions(input, 10),
              (std::vector<HostAction>{{HostAction::Kind::Character, 0x00, LineFault::Break},
                                       {HostAction::Kind::ModemInputs, 0x90}}))
        << "the modem step follows the break at once";
    byte_taken();
    begin_wait();
    // Framing and parity steps keep the byte of the script and add the fault, while the break
    // above has no byte to keep.
    EXPECT_EQ(poll_actions(input, 20),
              (std::vector<HostAction>{{HostAction::Kind::Character, 0x41, LineFault::Framing}}));
    byte_taken();
    begin_wait();
    EXPECT_EQ(poll_actions(input, 30),
              (std::vector<HostAction>{{HostAction::Kind::Character, 0x42, LineFault::Parity}}));
}

// The firmware drops a garbled byte and goes on waiting (ucWaitForRX stays 1, so no new wait
// begins): the next wait step goes to that same receive once the byte has landed.
TEST_F(ScriptedInputTest, AfterADroppedByteTheNextWaitStepGoesToTheReceiveStillWaiting) {
    ScriptedInput input(parse_script("wait break; wait 100c 0x41; wait 0x42"));
    begin_wait();
    EXPECT_EQ(poll_actions(input, 10).size(), 1u);
    // The receive still waits, but the line is busy. Until the break has landed it is open whether
    // the firmware will take it, so the next step must hold.
    EXPECT_EQ(poll(input, 20), Bytes{}) << "the break is still on its way";
    EXPECT_FALSE(input.finished(line));
    byte_dropped();
    // At 3000 a poll first sees the line idle with the same receive still waiting. The delay of
    // 100 cycles starts there, not at the wait's beginning or at the break, and ends at 3100.
    EXPECT_EQ(poll(input, 3000), Bytes{}) << "the delay counts from when the break was dropped";
    EXPECT_EQ(input.next_deadline(3000), 3100u);
    EXPECT_EQ(poll(input, 3100), Bytes{0x41});
    EXPECT_EQ(poll(input, 3200), Bytes{}) << "0x41 is on its way to the same receive";
    byte_taken();
    // This is the other outcome: 0x41 was taken, so the line is idle but no receive is open, and
    // the last step waits for a new one.
    EXPECT_EQ(poll(input, 4000), Bytes{}) << "the receive returned: the next step needs a wait";
    begin_wait();
    EXPECT_EQ(poll(input, 5000), Bytes{0x42});
}

TEST_F(ScriptedInputTest, AScriptEndingInADroppedByteFinishesWhileTheReceiveStillWaits) {
    ScriptedInput input(parse_script("wait parity 0x31"));
    begin_wait();
    poll_actions(input, 10);
    EXPECT_FALSE(input.finished(line)) << "the byte is still on the line";
    byte_dropped();
    // No new wait has begun since the byte was sent. The idle line together with the receive still
    // open shows that the byte was dropped and that the firmware has nothing left to do.
    EXPECT_TRUE(input.finished(line));
}

TEST_F(ScriptedInputTest, AModemStepServesNoReceive) {
    ScriptedInput input(parse_script("wait modem 0x10; wait 0x01"));
    begin_wait();
    // The modem step needs the wait as its trigger but does not use it up, since it sends no
    // character that the receive could take. The byte of the next step therefore goes out in the
    // same poll.
    EXPECT_EQ(poll_actions(input, 10),
              (std::vector<HostAction>{{HostAction::Kind::ModemInputs, 0x10},
                                       {HostAction::Kind::Character, 0x01}}))
        << "the same wait takes the byte";
}

TEST_F(ScriptedInputTest, AnEmptyScriptEndsAtTheFirstWait) {
    ScriptedInput input({});
    // With visible waits even an empty script lets the firmware run until it first asks for input;
    // only then is there nothing left to give it.
    EXPECT_FALSE(input.finished(line));
    begin_wait();
    EXPECT_TRUE(input.finished(line));
}

} // namespace
} // namespace mvx::console
