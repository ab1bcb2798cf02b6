// The dialogue's oracle on runs put together here from the console's texts, with the words
// each case's replies encode to written out by hand from the register bit map: whole runs,
// runs cut anywhere, and runs with one thing changed, each with the line that names it.
#include "bench/fuzz/DialogueOracle.h"
#include "bench/fuzz/DialoguePrompts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

namespace mvx::fuzz {
namespace {

namespace txt = dialogue_text;
using model::LineFault;

// One try at a prompt: the reply's bytes and the refusal the dialogue answers it with ("":
// taken).
struct Try {
    std::vector<std::uint8_t> bytes;
    std::string_view refusal = {};
};
using Tries = std::vector<Try>; // per prompt, the last one taken

// One run as the oracle sees it, put together step by step. Each landed character and each
// latch notes how much output had gone out when it came, so that the run can be cut.
struct DialogueRun {
    std::string output;
    std::vector<LandedByte> landed;
    std::vector<std::size_t> landed_at;
    std::vector<model::ChipLatch> latches;
    std::vector<std::size_t> latched_at;

    void send(std::string_view text) { output += text; }
    void prompt(std::size_t index) {
        const DialoguePrompt& p = dialogue_prompts()[index];
        output += p.header;
        output += p.text;
    }
    void land(std::uint8_t byte, LineFault fault, bool waiting) {
        landed.push_back({byte, fault, waiting});
        landed_at.push_back(output.size());
    }
    void reply(const std::vector<std::uint8_t>& bytes) {
        for (std::uint8_t b : bytes) {
            land(b, LineFault::None, true);
        }
    }
    void latch(std::uint32_t word, unsigned bits = 32) {
        const bool latched = bits == 32 && (word & 7) <= 4;
        latches.push_back({latches.size() * 1000, bits, latched, latched ? word & 7 : 0, word});
        latched_at.push_back(output.size());
    }
    void load(const Words& words) {
        for (int round = 0; round < 3; ++round) {
            for (int reg = 4; reg >= 0; --reg) {
                latch(words[reg]);
            }
        }
    }
    void dump(const Words& words) {
        for (std::size_t reg = 0; reg < kWordCount; ++reg) {
            char digits[9];
            std::snprintf(digits, sizeof digits, "%08X", words[reg]);
            output += txt::kDumpHeaders[reg];
            output += digits;
        }
    }
    void pass(const std::vector<Tries>& tries, const Words& words) {
        send(txt::kBanner);
        for (std::size_t i = 0; i < kPromptCount; ++i) {
            for (const Try& t : tries[i]) {
                prompt(i);
                reply(t.bytes);
                send(t.refusal);
            }
        }
        send(txt::kLoading);
        load(words);
        dump(words);
        send(txt::kReadBackHeader);
        dump(words);
        send(txt::kReadBackMatches);
    }
    // The run as it stood once `n` bytes had gone out (and, at that point, `latched` frames
    // of a load under way: all by default).
    DialogueRun cut(std::size_t n, std::size_t latched = SIZE_MAX) const {
        DialogueRun c;
        c.output = output.substr(0, n);
        for (std::size_t i = 0; i < landed.size() && landed_at[i] <= n; ++i) {
            c.land(landed[i].byte, landed[i].fault, landed[i].receive_waiting);
        }
        for (std::size_t i = 0; i < latches.size() && latched_at[i] <= n; ++i) {
            if (latched_at[i] == n && latched-- == 0) {
                break;
            }
            c.latches.push_back(latches[i]);
        }
        return c;
    }
    DialogueVerdict check() const { return check_dialogue(output, landed, latches); }
};

// A reply to each prompt, and the words they give.
const std::vector<Tries> kReplies = {
    {{{0x04}}},       {{{0x02, 0x49}}}, {{{0x00, 0x00}}},                                     // R0
    {{{0x00, 0x01}}},                                                                         // R1
    {{{0x00}}},       {{{0x01}}},       {{{0x07}}},       {{{0x01}}}, {{{0x00}}}, {{{0x01}}}, // R2
    {{{0x03}}},       {{{0x01, 0x00}}},                                                       //
    {{{0x01}}},       {{{0x01}}},       {{{0x01}}},       {{{0x00}}}, {{{0x00}}}, {{{0x01}}}, // R3
    {{{0x10}}},       {{{0x01, 0x23}}},                                                       // R4
};
constexpr Words kWords = {0x21248000, 0x00000009, 0x17518802, 0x000040CB, 0x00109184};

// The same settings reached through refusals: every range field once below or above its
// range (a bound itself taken where it is one), every choice field once off its choices.
std::vector<Tries> replies_with_refusals() {
    const Try out{{0x10}, txt::kOutOfRange};
    const Try no_choice{{0x02}, txt::kNotAChoice};
    std::vector<Tries> tries = kReplies;
    tries[0].insert(tries[0].begin(), {{0x1F}, txt::kOutOfRange});
    tries[1].insert(tries[1].begin(), {{0x00, 0x1E}, txt::kOutOfRange}); // INT 0x01E
    tries[2].insert(tries[2].begin(), {{0x10, 0x00}, txt::kOutOfRange}); // FRAC 0x1000
    tries[3].insert(tries[3].begin(), {{0xFF, 0xFF}, txt::kOutOfRange});
    tries[4].insert(tries[4].begin(), {{0xFF}, txt::kNotAChoice});
    tries[5].insert(tries[5].begin(), {{0x31}, txt::kNotAChoice}); // the character '1'
    tries[6].insert(tries[6].begin(), out);
    for (std::size_t i : {7, 8, 9, 12, 13, 14, 15, 16, 17}) {
        tries[i].insert(tries[i].begin(), no_choice);
    }
    tries[10].insert(tries[10].begin(), {{0x20}, txt::kOutOfRange});
    tries[11].insert(tries[11].begin(), {{0x00, 0x01}, txt::kOutOfRange}); // MOD 0x001
    tries[18] = {{{0x02}, txt::kNotAChoice}, {{0xFF}, txt::kNotAChoice}, {{0x10}}};
    tries[19].insert(tries[19].begin(), {{0x10, 0x00}, txt::kOutOfRange});
    return tries;
}

DialogueRun whole_dialogue() {
    DialogueRun run;
    run.pass(kReplies, kWords);
    return run;
}

// The power-on load's words `words` latched, then a whole dialogue or nothing.
DialogueRun latched_first(std::initializer_list<std::uint32_t> words, bool dialogue) {
    DialogueRun run;
    for (std::uint32_t w : words) {
        run.latch(w);
    }
    if (dialogue) {
        run.pass(kReplies, kWords);
    }
    return run;
}

// Right runs.
struct RightCase {
    const char* name;
    std::function<DialogueRun()> make;
};

const RightCase kRightCases[] = {
    {"WholeDialogue", whole_dialogue},
    {"RefusalsAndAskedAgain",
     [] {
         DialogueRun run;
         run.pass(replies_with_refusals(), kWords);
         return run;
     }},
    {"TwoPassesAndTheThirdBanner",
     [] {
         DialogueRun run = whole_dialogue();
         std::vector<Tries> second = kReplies;
         second[0] = {{{0x0F}}};        // MUXOUT 15
         second[19] = {{{0x0F, 0xFF}}}; // clock divider value 0xFFF
         second[18] = {{{0x11}}};       // reserved clock divider mode
         run.pass(second, {0x79248000, 0x00000009, 0x17518802, 0x000040CB, 0x001FFF84});
         run.send(txt::kBanner);
         return run;
     }},
    {"BytesLostWhileNoneWaitedAndFaultedOnesDropped",
     [] {
         DialogueRun run;
         run.send(txt::kBanner);
         run.land(0x41, LineFault::None, false); // before the first receive
         for (std::size_t i = 0; i < kPromptCount; ++i) {
             run.prompt(i);
             run.land(0x00, LineFault::Break, true);
             run.land(0x01, LineFault::Framing, true);
             for (std::uint8_t b : kReplies[i][0].bytes) {
                 run.land(0x7E, LineFault::Parity, true);
                 run.reply({b});
                 run.land(0x55, LineFault::None, false); // in the delay after it
             }
         }
         run.send(txt::kLoading);
         run.load(kWords);
         run.dump(kWords);
         run.send(txt::kReadBackHeader);
         run.dump(kWords);
         run.send(txt::kReadBackMatches);
         return run;
     }},
    {"AfterThePowerOnLoad",
     [] {
         return latched_first({0x4, 0xC3, 0x03008002, 0x9, 0x21248000}, true);
     }},
    {"CutInThePowerOnLoad",
     [] {
         return latched_first({0x00000004, 0x000000C3}, false);
     }},
    {"FromInsideThePowerOnLoad",
     [] {
         return latched_first({0x00000009, 0x21248000}, true);
     }},
    {"NothingYet", [] { return DialogueRun{}; }},
};

class DialogueOracleRight : public testing::TestWithParam<RightCase> {};

TEST_P(DialogueOracleRight, IsRight) {
    const DialogueVerdict verdict = GetParam().make().check();
    EXPECT_FALSE(verdict.wrong) << verdict.why;
    EXPECT_TRUE(verdict.why.empty());
}

INSTANTIATE_TEST_SUITE_P(Runs, DialogueOracleRight, testing::ValuesIn(kRightCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every prefix of a run with refusals, lost and faulted bytes is right: the run may end
// anywhere, mid-prompt and mid-load included.
TEST(DialogueOracle, EveryCutOfARightRunIsRight) {
    DialogueRun run;
    run.pass(replies_with_refusals(), kWords);
    for (std::size_t n = 0; n <= run.output.size(); ++n) {
        const DialogueVerdict verdict = run.cut(n).check();
        ASSERT_FALSE(verdict.wrong) << "cut at " << n << ": " << verdict.why;
    }
    const std::size_t loading = run.output.find(txt::kLoading) + txt::kLoading.size();
    for (std::size_t frames = 0; frames <= 15; ++frames) {
        const DialogueVerdict verdict = run.cut(loading, frames).check();
        ASSERT_FALSE(verdict.wrong) << frames << " frames of the load: " << verdict.why;
    }
}

// Wrong runs, each with the line the oracle must give (its start, or a part of it).
struct WrongCase {
    const char* name;
    std::function<DialogueRun()> make;
    const char* why;
};

DialogueRun changed(const std::function<void(DialogueRun&)>& change) {
    DialogueRun run = whole_dialogue();
    change(run);
    return run;
}

// The output with the first `from` after `after` replaced by `to`.
void replace(std::string& output, std::string_view from, std::string_view to,
             std::string_view after = {}) {
    const std::size_t at = output.find(from, output.find(after));
    ASSERT_NE(at, std::string::npos) << from;
    output.replace(at, from.size(), to);
}

const WrongCase kWrongCases[] = {
    {"LatchedWordDiffers",
     [] { return changed([](DialogueRun& r) { r.latches[2].word ^= 0x100; }); },
     "R2 latched 0x17518902, the settings accepted encode 0x17518802 (frame 3 of the load after "
     "the reply 0x01 0x23 to DispClkDivVal)"},
    {"FrameCutShort",
     [] { return changed([](DialogueRun& r) {
              r.latches[6] = {6000, 31, false, 0, 0};
          }); },
     "frame 7 of the load after the reply 0x01 0x23 to DispClkDivVal was a frame of 31 bits "
     "where R3 0x000040CB was due"},
    {"WordsInAnotherOrder",
     [] { return changed([](DialogueRun& r) { std::swap(r.latches[3], r.latches[4]); }); },
     "frame 4 of the load after the reply 0x01 0x23 to DispClkDivVal was R0 0x21248000 where R1 "
     "0x00000009 was due"},
    {"LastFrameMissing", [] { return changed([](DialogueRun& r) { r.latches.pop_back(); }); },
     "after the reply 0x01 0x23 to DispClkDivVal frame 15 of the load (R0 0x21248000) never came, "
     "yet the firmware went on to send ' Contents of R0:"},
    {"ExtraFrameAfterTheLoad", [] { return changed([](DialogueRun& r) { r.latch(0x00000009); }); },
     "after the reply 0x01 0x23 to DispClkDivVal the chip took R1 0x00000009 where no frame was "
     "due"},
    {"FrameBeforeTheSettingsWereAccepted",
     [] {
         DialogueRun run = whole_dialogue().cut(txt::kBanner.size() + 40);
         run.latch(0x00000004);
         return run;
     },
     "before the first reply (DispMuxOut) the chip took R4 0x00000004 where no frame was due"},
    {"PowerOnLoadCutShortBeforeTheBanner",
     [] {
         return latched_first({0x00000004, 0x000000C3}, true);
     },
     "R4 latched 0x00000004, the settings accepted encode 0x00109184 (frame 1 of the load"},
    {"ReadBackDumpDiffersFromWhatWasLatched",
     [] {
         return changed([](DialogueRun& r) {
             replace(r.output, "Contents of R4:\r\n00109184", "Contents of R4:\r\n00109084",
                     txt::kReadBackHeader);
         });
     },
     "after the reply 0x01 0x23 to DispClkDivVal the firmware sent '00109084\\x0D\\x0A\\x0D\\x0A "
     "Read-back matches\\x0D\\x0A' where '00109184' (the read-back dump of R4) was due"},
    {"WrittenDumpDiffersFromTheSettings",
     [] { return changed([](DialogueRun& r) { replace(r.output, "17518802", "17518803"); }); },
     "(the written dump of R2) was due"},
    {"DiffersSaidOfWordsThatMatch",
     [] {
         return changed([](DialogueRun& r) {
             replace(r.output, txt::kReadBackMatches, txt::kReadBackDiffers);
         });
     },
     "(the read-back matches line) was due"},
    {"RefusedAValidReply",
     [] {
         return changed([](DialogueRun& r) {
             replace(r.output, " CHARGE PUMP CURRENT",
                     " Not one of the choices\r\n\r\n CHARGE PUMP CURRENT");
         });
     },
     "after the reply 0x01 to DispCsr the firmware sent ' Not one of the "
     "choices\\x0D\\x0A\\x0D\\x0A "
     "CHARGE PUMP ' where ' CHARGE PUMP CURRENT SETTINGS\\x0D\\x0A 0x00 to ' (DispCurrSett) was "
     "due"},
    {"TookAReplyOutOfRange",
     [] {
         DialogueRun run;
         std::vector<Tries> tries = kReplies;
         tries[10] = {{{0x20}}}; // R-counter 0x20, its text names 0x00 to 0x1F
         run.pass(tries, {0x21248000, 0x00000009, 0x17600802, 0x000040CB, 0x00109184});
         return run;
     },
     "after the reply 0x20 to DispRCount the firmware sent ' MOD value\\x0D\\x0A 0x002 to "
     "0xFFF\\x0D\\x0A Type\\x0D\\x0A\\x0D\\x0A\\x0D\\x0A' where ' Out of "
     "range\\x0D\\x0A\\x0D\\x0A' (the "
     "out-of-range message) was due"},
    {"TookAFaultedByteAsTheReply",
     [] {
         DialogueRun run;
         run.send(txt::kBanner);
         run.prompt(0);
         run.land(0x00, LineFault::Break, true);
         run.prompt(1);
         return run;
     },
     "before the first reply (DispMuxOut) the firmware sent ' Enter the INT value\\x0D\\x0A 0x01F "
     "to 0xFFF\\x0D\\x0A ' while DispMuxOut's receive should still wait for a reply"},
    {"TookAByteThatLandedWhileNoneWaited",
     [] {
         DialogueRun run;
         run.send(txt::kBanner);
         run.prompt(0);
         run.reply({0x04});
         run.prompt(1);
         run.land(0x02, LineFault::None, false);
         run.reply({0x49});
         run.prompt(2);
         return run;
     },
     "after the reply 0x04 to DispMuxOut the firmware sent ' Enter the FRAC value\\x0D\\x0A 0x000 "
     "to 0xFFF\\x0D\\x0A' while DispINTvalue's receive should still wait for a reply"},
    {"ReceiveTookAByteBeforeItsPromptWasSent",
     [] {
         DialogueRun run = whole_dialogue().cut(txt::kBanner.size() + 20);
         run.reply({0x04});
         return run;
     },
     "before the first reply (DispMuxOut) a receive took 0x04, yet the firmware's output ends "
     "before the prompt that waits for it"},
    {"HeaderLeftOutWhenAskedAgain",
     [] {
         DialogueRun run;
         run.send(txt::kBanner);
         run.prompt(0);
         run.reply({0x10});
         run.send(txt::kOutOfRange);
         run.send(dialogue_prompts()[0].text);
         return run;
     },
     "after the reply 0x10 to DispMuxOut the firmware sent ' MUXOUT settings\\x0D\\x0A 0x00 to "
     "0x0F\\x0D\\x0A Type\\x0D\\x0A' where ' R0 Settings\\x0D\\x0A\\x0D\\x0A' (DispMuxOut) was "
     "due"},
    {"SomethingAfterTheRun", [] { return changed([](DialogueRun& r) { r.send("\x1b[2J"); }); },
     "after the reply 0x01 0x23 to DispClkDivVal the firmware sent '\\x1B[2J' where "
     "'\\x0D\\x0A Zorvan console: settings for R0 to R4' (the banner) was due"},
};

class DialogueOracleWrong : public testing::TestWithParam<WrongCase> {};

TEST_P(DialogueOracleWrong, SaysWhatDiffersWhere) {
    const DialogueVerdict verdict = GetParam().make().check();
    EXPECT_TRUE(verdict.wrong);
    EXPECT_NE(verdict.why.find(GetParam().why), std::string::npos) << verdict.why;
    EXPECT_EQ(verdict.why.find('\n'), std::string::npos) << verdict.why;
}

INSTANTIATE_TEST_SUITE_P(Runs, DialogueOracleWrong, testing::ValuesIn(kWrongCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The encoding at the ends of every range, worked out by hand from the bit map; the console
// gives no reply that reaches these words otherwise than through its table.
TEST(DialogueOracle, EncodesTheTopOfEveryRange) {
    Results top{};
    const std::vector<std::uint32_t> values = {
        0xF,        0xFFF,      0xFFF, 0xFFF,                                           // R0, R1
        0x60000000, 0x10000000, 0xF,   0x00400000, 0x00200000, 0x00100000, 0x1F, 0xFFF, // R2
        0x4000,     0x80,       0x40,  0x20,       0x10,       0x08,                    // R3
        0x00180000, 0xFFF};                                                             // R4
    std::copy(values.begin(), values.end(), top.begin());
    EXPECT_EQ(encode_words(top),
              (Words{0x7FFFFFF8, 0x00007FF9, 0x7F7FFFFA, 0x000040FB, 0x001FFF84}));
    EXPECT_EQ(encode_words(Results{}), (Words{0, 1, 2, 3, 4}));
}

} // namespace
} // namespace mvx::fuzz
