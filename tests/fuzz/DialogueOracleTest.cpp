// The dialogue's oracle on runs built here from the console's texts, with the words each
// case's replies encode to written out by hand.
#include "bench/fuzz/DialogueOracle.h"
#include "bench/fuzz/DialoguePrompts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace mvx::fuzz {
namespace {

namespace txt = dialogue_text;
using model::LineFault;

// One run as the oracle sees it, put together step by step.
struct DialogueRun {
    std::string output;
    std::vector<LandedByte> landed;
    std::vector<model::ChipLatch> latches;

    void prompt(std::size_t index) {
        const DialoguePrompt& p = dialogue_prompts()[index];
        output += p.header;
        output += p.text;
    }
    void reply(std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) {
            landed.push_back({b, LineFault::None, true});
        }
    }
    void latch(std::uint32_t word) {
        latches.push_back({latches.size() * 1000, 32, true, word & 7, word});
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
    DialogueVerdict check() const { return check_dialogue(output, landed, latches); }
};

// A reply to each prompt, and the words they give (worked out by hand from the bit map).
const std::vector<std::vector<std::uint8_t>> kReplies = {
    {0x04},       {0x02, 0x49}, {0x00, 0x00},                                               // R0
    {0x00, 0x01},                                                                           // R1
    {0x00},       {0x01},       {0x07},       {0x01}, {0x00}, {0x01}, {0x03}, {0x01, 0x00}, // R2
    {0x01},       {0x01},       {0x01},       {0x00}, {0x00}, {0x01},                       // R3
    {0x10},       {0x01, 0x23},                                                             // R4
};
constexpr Words kWords = {0x21248000, 0x00000009, 0x17518802, 0x000040CB, 0x00109184};

DialogueRun whole_dialogue() {
    DialogueRun run;
    run.output += txt::kBanner;
    for (std::size_t i = 0; i < kPromptCount; ++i) {
        run.prompt(i);
        for (std::uint8_t b : kReplies[i]) {
            run.reply({b});
        }
    }
    run.output += txt::kLoading;
    run.load(kWords);
    run.dump(kWords);
    run.output += txt::kReadBackHeader;
    run.dump(kWords);
    run.output += txt::kReadBackMatches;
    return run;
}

TEST(DialogueOracle, WholeDialogueIsRight) {
    const DialogueVerdict verdict = whole_dialogue().check();
    EXPECT_FALSE(verdict.wrong) << verdict.why;
}

TEST(DialogueOracle, WrongLatchedWordIsFound) {
    DialogueRun run = whole_dialogue();
    run.latches[2].word = 0x17518902;
    const DialogueVerdict verdict = run.check();
    EXPECT_TRUE(verdict.wrong);
    EXPECT_EQ(
        verdict.why.rfind("R2 latched 0x17518902, the settings accepted encode 0x17518802", 0), 0u)
        << verdict.why;
}

} // namespace
} // namespace mvx::fuzz
