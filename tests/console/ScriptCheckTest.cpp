// A script's expect and fail steps driven by hand: which of the firmware's bytes each looks at,
// when an expect is late, the one line a failed check gives, and a script's searches carried
// through its state.
#include "bench/console/ScriptedInput.h"
#include "bench/console/TextSearch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string_view>

namespace mvx::console {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The firmware sends `text`, one byte every `spacing` cycles from `from`.
void send(ScriptedInput& input, std::string_view text, Cycles from, Cycles spacing = 10) {
    // The first byte finishes at `from` itself and the last at from + (n - 1) * spacing, so "BA"
    // sent from 10 with the default spacing has its B at 10 and its A at 20. The tests below rely
    // on these times.
    for (const char c : text) {
        input.firmware_sent(from, static_cast<std::uint8_t>(c));
        from += spacing;
    }
}

// Keeps only the value of each action and drops its kind and fault, which is enough here because
// the scripts in these tests send plain bytes alone.
Bytes poll(ScriptedInput& input, Cycles now, LineState line = {}) {
    std::vector<HostAction> out;
    input.poll_line(now, line, out);
    Bytes bytes;
    for (const HostAction& a : out) {
        bytes.push_back(a.value);
    }
    return bytes;
}

TEST(TextSearch, FindsATextWhereverItEndsAsTheWholeOutputSearchedAgainWould) {
    // Texts whose own beginnings come back in them, where a search that forgets a partial
    // match, or keeps a wrong one, misses a find or makes one up.
    std::mt19937 random(7);
    // One generator runs on through all the texts, so each text meets a different stretch of
    // letters, while the fixed seed makes every run of the test see the same ones.
    for (const std::string_view text : {"a", "ab", "aab", "abab", "aabaa", "abaabab", "bbbab"}) {
        TextSearch search(Bytes(text.begin(), text.end()));
        std::string output;
        std::string since_find; // the output since the last find, which a find starts afresh
        for (int i = 0; i < 4000; ++i) {
            const char c = "ab"[random() % 2];
            output += c;
            since_find += c;
            // The plain answer to compare with: the text is found when the output since the last
            // find ends with it. It is slow but keeps no partial match that could be wrong.
            const bool expected = since_find.ends_with(text);
            ASSERT_EQ(search.feed(static_cast<std::uint8_t>(c)), expected)
                << "'" << text << "' at byte " << i << " of " << output;
            // Finds do not overlap. In "ababab" the text "abab" is found at the fourth byte; the
            // last "ab" then counts as two matched bytes of a new search, not as a second find at
            // the sixth.
            if (expected) {
                since_find.clear();
            }
            // matched() is the length of a partial match, so it stays below the text's length: a
            // find starts the search afresh instead of leaving it at the full length.
            ASSERT_LT(search.matched(), text.size());
            // The partial match must really be the end of the output since the last find. One that
            // is too long fails here at once, before it can lead to a find that is not there.
            ASSERT_TRUE(since_find.ends_with(text.substr(0, search.matched())));
        }
    }
}

TEST(TextSearch, GoesOnFromAPartialMatchAndRefusesOneItCannotHave) {
    TextSearch search(Bytes{'T', 'y', 'p', 'e'});
    // Three bytes matched stand for "Typ" already seen, so the single 'e' completes the text.
    search.set_matched(3);
    EXPECT_TRUE(search.feed('e'));
    // The largest partial match of a four-byte text is 3. A value of 4 would be a find already
    // made, a place where a search never stands.
    EXPECT_THROW(search.set_matched(4), std::invalid_argument);
    EXPECT_THROW(TextSearch(Bytes{}), std::invalid_argument);
}

TEST(ScriptChecks, AnExpectLooksOnlyAtWhatCameAfterTheStepBefore) {
    ScriptedInput input(parse_script("at 100c 0x31; expect \"ok\"; at 1000c 0x32"));
    // These bytes finish at 10 and 20, while the step at 100 still holds the script, so the expect
    // is not yet looking.
    send(input, "ok", 10);
    EXPECT_EQ(poll(input, 100), Bytes{'1'}) << "the first step fires at its time";
    EXPECT_EQ(input.steps_fired(), 1u) << "the \"ok\" before it does not count";
    send(input, "o", 110);
    // The expect is met inside firmware_sent: steps_fired is already 2 before another poll. A
    // pause of 390 cycles inside the text does not matter.
    send(input, "k", 500);
    EXPECT_EQ(input.steps_fired(), 2u) << "met at the byte that completes the text";
    EXPECT_EQ(poll(input, 1000), Bytes{'2'});
}

TEST(ScriptChecks, ExpectsOneAfterAnotherTakeTheOutputInOrder) {
    ScriptedInput input(parse_script("expect \"A\"; expect \"B\"; after 50c 0x33"));
    // B finishes at 10 and A at 20. The A meets the first expect, and only from then on does the
    // second look for its B.
    send(input, "BA", 10); // the B before the A is not the second's
    EXPECT_EQ(input.steps_fired(), 1u);
    send(input, "xB", 30); // met at 40
    EXPECT_EQ(input.steps_fired(), 2u);
    EXPECT_EQ(poll(input, 89), Bytes{}) << "the step after counts from the byte that met it";
    // The B finished at 40, so the 50 cycles of the last step end at 90, although the script was
    // not polled at 40.
    EXPECT_EQ(input.next_deadline(89), 90u);
    EXPECT_EQ(poll(input, 90), Bytes{'3'});
    // Both met by the bytes of one slice, in order.
    ScriptedInput both(parse_script("expect \"A\"; expect \"B\""));
    // No poll comes between the two bytes: meeting the first expect must put the second in place
    // before the next byte is looked at.
    send(both, "AB", 10);
    EXPECT_EQ(both.steps_fired(), 2u);
}

// The step before fires at 100; the expect may wait 1000 cycles, to 1100 included.
struct Deadline {
    const char* name;
    // Given to firmware_sent as the time of the byte, which decides whether the text is late; the
    // poll comes afterwards.
    Cycles last_byte_at; // when the text's last byte finished
    bool met;
};

class ExpectDeadline : public testing::TestWithParam<Deadline> {};

TEST_P(ExpectDeadline, CountsFromTheStepBeforeInEmulatedTime) {
    ScriptedInput input(parse_script("at 100c 0x31; expect \"ok\" within 1000c"));
    // Fires the first step, so that the wait of the expect starts at 100 and its deadline is 100 +
    // 1000 = 1100.
    poll(input, 100);
    EXPECT_EQ(input.next_deadline(100), 1100u) << "the run loop looks again at the deadline";
    send(input, "o", 200);
    send(input, "k", GetParam().last_byte_at);
    // Polls at the deadline or at the last byte, whichever is later, so that time never runs
    // backwards: 1100 for the byte at 300, 1101 for the byte at 1101.
    poll(input, std::max<Cycles>(GetParam().last_byte_at, 1100));
    EXPECT_EQ(input.steps_fired(), GetParam().met ? 2u : 1u);
    EXPECT_EQ(input.failure(2000).empty(), GetParam().met) << input.failure(2000);
    // A failure ends the run whatever the line state says. When the text is met the script has no
    // step left, but a default LineState shows no firmware waiting, so finished stays false.
    EXPECT_EQ(input.finished(LineState{}), !GetParam().met)
        << "a late text ends the run at once, while the script is not done";
}

// The names become part of the test names, where GoogleTest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(ScriptChecks, ExpectDeadline,
                         testing::Values(Deadline{"early", 300, true},
                                         Deadline{"at_the_deadline", 1100, true},
                                         Deadline{"one_cycle_late", 1101, false},
                                         Deadline{"long_after", 5000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptChecks, AnExpectWithNoByteAtAllFailsAtItsDeadline) {
    ScriptedInput input(parse_script("expect \"ok\" within 1000c"));
    // As the first step, the expect counts from cycle 0, so its deadline is 1000 and a poll at 999
    // is still in time.
    EXPECT_EQ(poll(input, 999), Bytes{});
    EXPECT_FALSE(input.finished(LineState{}));
    // A poll at the deadline itself fails the expect. A byte that finishes exactly then therefore
    // counts only when it is reported before that poll, as the case at_the_deadline above does.
    poll(input, 1000);
    EXPECT_TRUE(input.finished(LineState{}));
    // A long wait looks at the line every millisecond all the same, as a wait step does, so
    // that a receive wait is seen as soon.
    EXPECT_EQ(ScriptedInput(parse_script("expect \"ok\"")).next_deadline(500), 500u + 16'000u);
    // At 16 cycles a microsecond, 1000 cycles are 62.5 us. The line starts with "script line" here
    // because the script was given no name; with one, the name comes first.
    EXPECT_EQ(input.failure(1000),
              "script line 1: expect \"ok\" not met within 62.5 us of "
              "emulated time (waited from 0.0000 us to 62.5000 us); the firmware "
              "sent nothing");
}

TEST(ScriptChecks, AFailTextCountsFromItsStepOnForTheRestOfTheRun) {
    ScriptedInput input(parse_script("at 100c 0x31; fail \"err\"; at 200c 0x32"), "s.txt");
    // The three bytes finish at 10, 20 and 30, before the poll at 100 fires the first step and
    // lets the fail step take effect.
    send(input, "err", 10);
    EXPECT_EQ(poll(input, 100), Bytes{'1'}) << "an \"err\" before the fail step is no failure";
    EXPECT_FALSE(input.finished(LineState{}));
    EXPECT_EQ(poll(input, 200), Bytes{'2'});
    // The 'r' finishes at 360 and leaves two of the three bytes matched. The match is carried over
    // to the next call, whose first byte completes it.
    send(input, "\r\nan er", 300);
    EXPECT_FALSE(input.finished(LineState{})) << "\"er\" is not yet the text";
    send(input, "r, then", 380);
    EXPECT_TRUE(input.finished(LineState{})) << "the script is done, the fail text still watched";
    // The completing 'r' finished at 380, and 380 / 16 = 23.75 us. The ", then" that follows it is
    // not shown, because the output is held as it was at the failure.
    EXPECT_EQ(input.failure(1000), "s.txt: script line 1: fail text \"err\" appeared at 23.7500 us "
                                   "of emulated time; the output's last line: \"an err\"")
        << "the time of the byte that completed it, and the output up to it";
    // After a failure the next deadline is the present time, so the run loop has no reason to run
    // on.
    EXPECT_EQ(input.next_deadline(400), 400u);
}

TEST(ScriptChecks, OfAnExpectsDeadlineAndAFailTextTheEarlierIsTheFailure) {
    // The bytes of a slice that ran past the deadline come in at its end: a fail text they
    // complete after the deadline came after the expect had failed.
    ScriptedInput late(parse_script("fail \"bad\"\nat 100c 0x31\nexpect \"ok\" within 1000c"));
    poll(late, 100);
    // The bytes finish at 1090, 1100 and 1110. The expect, waiting since 100, fails at 1100, so
    // the 'd' at 1110 comes too late to make the fail text the failure.
    send(late, "bad", 1090);
    poll(late, 1120);
    EXPECT_THAT(late.failure(1120),
                testing::StartsWith("script line 3: expect \"ok\" not met within 62.5 us"));
    ScriptedInput early(parse_script("fail \"bad\"\nat 100c 0x31\nexpect \"ok\" within 1000c"));
    poll(early, 100);
    // Twenty cycles earlier the 'd' finishes at 1090, before the deadline at 1100, and 1090 / 16 =
    // 68.125 us. The polls are the same in both halves; only the byte times decide.
    send(early, "bad", 1070);
    poll(early, 1120);
    EXPECT_THAT(early.failure(1120), testing::StartsWith("script line 1: fail text \"bad\" "
                                                         "appeared at 68.1250 us"));
}

TEST(ScriptChecks, AFailTextEndsTheRunEvenWhileAnExpectWaits) {
    ScriptedInput input(parse_script("fail \"no\"; expect \"no way\""));
    // "no" is complete at 20 and is also the start of the expected text. The bytes of " way" still
    // arrive, but after the failure they no longer meet the expect.
    send(input, "no way", 10);
    EXPECT_EQ(input.steps_fired(), 1u) << "the fail text came first";
    EXPECT_TRUE(input.finished(LineState{}));
    EXPECT_THAT(input.failure(100), testing::HasSubstr("script line 1: fail text \"no\""));
}

TEST(ScriptChecks, TheFailureLineShowsTheTextAndTheOutputsLastLineEscaped) {
    struct Case {
        const char* script;
        std::string output; // sent from cycle 10, one byte every 10 cycles
        std::string ends;   // the failure line from the text on
    };
    // Longer than the failure line shows: of the 150 characters the last 96 remain, with "..."
    // before them.
    const std::string long_line(150, 'x');
    for (const Case& c : {
             Case{R"(expect "\x1B[2J\r\n" within 1000c)", "Type\r\n\r\n",
                  "\"\\x1B[2J\\x0D\\x0A\" not met within 62.5 us of emulated time (waited from "
                  "0.0000 us to 62.5000 us); the output's last line: \"Type\""},
             Case{R"(fail "\x07")", "a\x1B[1m\x07",
                  "\"\\x07\" appeared at 3.7500 us of emulated "
                  "time; the output's last line: "
                  "\"a\\x1B[1m\\x07\""},
             Case{R"(expect "never" within 100000c)", "head\r\n" + long_line,
                  "\"never\" not met within 6.25 ms of emulated time (waited from 0.0000 us to "
                  "6.2500000 ms); the output's last line: \"..." +
                      std::string(96, 'x') + "\""},
             Case{R"(expect "never" within 100000c)", "\r\n\r\n",
                  "\"never\" not met within 6.25 ms of emulated time (waited from 0.0000 us to "
                  "6.2500000 ms); the output's last line: \"\""},
         }) {
        ScriptedInput input(parse_script(c.script));
        // The time in the second case follows from here: its sixth byte, the \x07, finishes at 60,
        // which is 3.75 us.
        send(input, c.output, 10);
        // Late enough for the deadlines at 1000 and at 100000 cycles alike. For the fail script it
        // changes nothing, since that failed at its byte.
        poll(input, 100'000);
        const std::string line = input.failure(100'000);
        EXPECT_TRUE(line.ends_with(c.ends)) << line;
        // The texts and outputs hold escape and control bytes, which could act on a terminal if
        // the failure line carried them raw.
        EXPECT_TRUE(
            std::all_of(line.begin(), line.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; }))
            << "raw bytes in: " << line;
    }
}

TEST(ScriptChecks, AnExpectStillWaitingWhenTheRunEndsIsAFailureAndNothingElseIs) {
    ScriptedInput input(parse_script("at 100c 0x31\nexpect \"ok\" within 1s"), "s.txt");
    EXPECT_EQ(input.failure(50), "") << "a send step waiting is no failed check";
    poll(input, 100);
    send(input, "Type", 200);
    // The expect waits from 100 to 8100: 8000 cycles, or 500 us. 100 and 8100 cycles are the 6.25
    // us and 506.25 us of the message.
    EXPECT_EQ(input.failure(8'100), "s.txt: script line 2: expect \"ok\" not met: the run ended "
                                    "after 500 us of the 1 s it may wait (waited from 6.2500 us "
                                    "to 506.2500 us); the output's last line: \"Type\"");
    EXPECT_FALSE(input.finished(LineState{})) << "the end is the run's, not the script's";
    // Asking for the failure of a run that ends now stores nothing, so the script goes on after
    // the question and the text can still be met.
    send(input, "ok", 300);
    EXPECT_EQ(input.failure(9'000), "");
}

// A state taken anywhere in the middle of texts, restored into the same script, goes on as
// the script that was never stopped: every search where it stood.
TEST(ScriptChecks, AStateTakenMidTextGoesOnAsTheStraightScript) {
    const auto steps = parse_script("fail \"abc\"; expect \"hello\" within 1000c; expect \"!\"; "
                                    "fail \"xyz\"");
    const std::string output = "ab hel xy hello xy! ab xyz abc";
    ScriptedInput straight(steps);
    std::vector<ScriptedInput::State> states;
    for (std::size_t i = 0; i < output.size(); ++i) {
        // Taken before byte i is sent, so the state at index i has seen bytes 0 to i - 1 and the
        // first one is that of a fresh script.
        states.push_back(straight.state());
        send(straight, output.substr(i, 1), 10 + 10 * i);
    }
    // "xyz" counts only once the "!" at index 18 has met its expect. Its 'z' at index 25 finishes
    // at 10 + 250 = 260 cycles, or 16.25 us; the "abc" after it would be a second failure and is
    // not reported.
    ASSERT_EQ(straight.failure(1000), "script line 1: fail text \"xyz\" appeared at 16.2500 us of "
                                      "emulated time; the output's last line: \"ab hel xy hello "
                                      "xy! ab xyz\"");
    for (std::size_t i = 0; i < states.size(); ++i) {
        ScriptedInput restored(steps);
        restored.restore(states[i]);
        EXPECT_EQ(restored.state(), states[i]) << "at byte " << i;
        // The rest goes out at the same times as in the straight run, since the times are part of
        // deadlines and messages. States from index 26 on already hold the failure, which must
        // survive the restore as well.
        send(restored, output.substr(i), 10 + 10 * i);
        EXPECT_EQ(restored.state(), straight.state()) << "from byte " << i;
        EXPECT_EQ(restored.failure(1000), straight.failure(1000)) << "from byte " << i;
    }
}

TEST(ScriptChecks, AStateThatDoesNotFitTheScriptsChecksIsRefused) {
    const auto steps = parse_script("fail \"abc\"; expect \"hello\"; wait 0x01");
    ScriptedInput input(steps);
    // The fail step at index 0 is passed at once and its search is running; the script stands at
    // the expect, index 1, with "he" matched.
    send(input, "he", 10);
    const ScriptedInput::State good = input.state();
    // The two checks make sure that the state really has both kinds of search in it; otherwise the
    // changes below would not test what they name.
    ASSERT_EQ(good.fails_matched.size(), 1u);
    ASSERT_EQ(good.expect_matched, 2u);
    struct Bad {
        const char* name;
        std::function<void(ScriptedInput::State&)> change;
    };
    for (const Bad& bad : {
             // The number of fail searches must equal the number of fail steps passed, here one. A
             // match may be at most one byte short of its text, so 5 for "hello" and 3 for "abc"
             // are refused.
             Bad{"a fail text too many", [](auto& s) { s.fails_matched.push_back(0); }},
             Bad{"a fail text missing", [](auto& s) { s.fails_matched.clear(); }},
             Bad{"a whole text matched", [](auto& s) { s.expect_matched = 5; }},
             Bad{"a fail text's whole text", [](auto& s) { s.fails_matched[0] = 3; }},
             Bad{"a search at a step that sends", [](auto& s) { s.next = 2; }},
             Bad{"standing at a fail step",
                 [](auto& s) {
                     // A script does not rest at a fail step, because such a step takes effect at
                     // once. The fail searches are cleared too, so that their number fits a script
                     // with no fail step behind it.
                     s.next = 0;
                     s.fails_matched.clear();
                 }},
             Bad{"a failure of no kind", [](auto& s) { s.failed = 3; }},
             Bad{"a failure past the steps",
                 [](auto& s) {
                     s.failed = 1;
                     // The three steps have the indexes 0 to 2, so 3 is the first that names no
                     // step.
                     s.failed_step = 3;
                 }},
             Bad{"a tail longer than kept",
                 [](auto& s) { s.tail.resize(ScriptedInput::kTailBytes + 1); }},
         }) {
        ScriptedInput::State state = good;
        bad.change(state);
        ScriptedInput restored(steps);
        EXPECT_THROW(restored.restore(state), std::invalid_argument) << bad.name;
        // restore must check everything before it changes anything; a state taken over in part
        // would show here as a difference from a fresh script.
        EXPECT_EQ(restored.state(), ScriptedInput(steps).state())
            << bad.name << ": a refused state leaves the script as it was";
    }
}

TEST(ScriptChecks, TheOutputsEndIsKeptBoundedHoweverLongTheRun) {
    ScriptedInput input(parse_script("expect \"never\" within 1s"));
    for (int i = 0; i < 100'000; ++i) {
        // The letters hold no line end, so nothing but the bound itself can keep the tail short.
        // The last byte comes at cycle 100009, far before the deadline at 16000000.
        input.firmware_sent(10 + i, static_cast<std::uint8_t>('a' + i % 26));
    }
    EXPECT_LE(input.state().tail.size(), ScriptedInput::kTailBytes);
    // Records that output was dropped, so that a shortened tail can be told from one that holds
    // everything sent.
    EXPECT_TRUE(input.state().tail_cut);
}

TEST(ScriptChecks, ProgressNamesTheExpectWaitingForItsText) {
    ScriptedInput input(parse_script("wait 0x01\nexpect \"Type\""));
    LineState line;
    line.firmware_waiting = true;
    line.waits_begun = 1;
    // The begun wait lets the first step send its byte, which leaves the script standing at the
    // expect.
    poll(input, 10, line);
    EXPECT_EQ(input.progress(), "the script had sent 1 of its 2 steps; the next, line 2, waited "
                                "for its text from the firmware");
}

} // namespace
} // namespace mvx::console
