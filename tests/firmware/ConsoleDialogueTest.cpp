// One pass of the console dialogue: replies outside a prompt's range or choices are refused
// and the prompt asked again; the words are loaded in read-back mode, both sets dumped and
// compared.
#include "ConsoleDialogue.h"
#include "ConsoleTexts.h"
#include "PromptTable.h"
#include "SpiPortFake.h"
#include "UartTerminal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace mvx::test {
namespace {

using namespace text;

const std::string kBanner = "\r\n Zorvan console: settings for R0 to R4\r\n\r\n";
const std::string kOutOfRange = " Out of range\r\n\r\n";
const std::string kNotAChoice = " Not one of the choices\r\n\r\n";
const std::string kLoading = " Loading R4 to R0 with read-back\r\n\r\n";
const std::string kReadBackHeader = "\r\n\r\n Read back from the Zorvan:\r\n\r\n";
const std::string kMatches = "\r\n\r\n Read-back matches\r\n";
const std::string kDiffers = "\r\n\r\n Read-back differs\r\n";

// Valid replies, field by field, and the words they give.
const std::vector<std::vector<std::uint8_t>> kValidReplies = {
    {0x04}, {0x02, 0x49}, {0x00, 0x00}, {0x00, 0x01}, // MuxOut, INT 585, FRAC, PHASE 1
    {0x00}, {0x00},       {0x03},       {0x00},       // NoiseMode, Csr, CurrSett, Prescalar
    {0x00}, {0x00},       {0x01},       {0x00, 0x02}, // RDiv, RDoub, RCount, MOD 2
    {0x00}, {0x01},       {0x01},       {0x00},       // SigDelRst, Ldp, PdPol, PowDwn
    {0x00}, {0x00},       {0x01},       {0x00, 0x10}, // CpState, CountRst, ClkDiv, value
};
const std::string kWordsDumped = kDumpR0 + "21248000" + kDumpR1 + "00000009" + kDumpR2 +
                                 "03008012" + kDumpR3 + "000000C3" + kDumpR4 + "00080804";
// What each prompt shows, in the console's order.
std::vector<std::string> Prompts() {
    std::vector<std::string> shown;
    for (const PromptEntry& entry : prompt_table()) {
        shown.push_back(entry.shown);
    }
    return shown;
}

// The board as far as the dialogue reaches it: SPI port 0 in front of a chip, the UART
// registers as memory, and the terminal at the other end of the line.
struct ConsoleBench {
    explicit ConsoleBench(SpiPortFake::Answer answer)
        : port(answer, SpiPortFake::OtherRegisters::Memory) {}
    SpiPortFake port;
    seam::RecordingBus bus{port};
    seam::BusAttachment attachment{bus};
    UartTerminal terminal{bus};
};

class ConsoleDialogueTest : public ::testing::Test {
  protected:
    void Replies(const std::vector<std::vector<std::uint8_t>>& fields) {
        for (const auto& bytes : fields) {
            for (std::uint8_t byte : bytes) {
                bench->terminal.Reply({byte});
            }
        }
    }
    static std::string AllPrompts() {
        std::string all;
        for (const auto& prompt : Prompts()) {
            all += prompt;
        }
        return all;
    }
    std::string Sent() const { return bench->terminal.Sent(); }

    // A chip that shifts each word back out during the next one: read-back matches.
    std::unique_ptr<ConsoleBench> bench =
        std::make_unique<ConsoleBench>(SpiPortFake::Answer::WordBefore);
};

TEST_F(ConsoleDialogueTest, AsksEveryFieldLoadsWithReadBackAndReportsAMatch) {
    Replies(kValidReplies);
    RunConsoleDialogue();

    EXPECT_EQ(Sent(), kBanner + AllPrompts() + kLoading + kWordsDumped + kReadBackHeader +
                          kWordsDumped + kMatches);
    EXPECT_EQ(bench->terminal.RepliesLeft(), 0u);
    ASSERT_EQ(bench->port.mosi().size(), 60u) << "read-back mode moves fifteen words";
    const std::vector<std::uint8_t> first_load(bench->port.mosi().begin(),
                                               bench->port.mosi().begin() + 20);
    EXPECT_EQ(first_load, (std::vector<std::uint8_t>{0x00, 0x08, 0x08, 0x04, 0x00, 0x00, 0x00,
                                                     0xC3, 0x03, 0x00, 0x80, 0x12, 0x00, 0x00,
                                                     0x00, 0x09, 0x21, 0x24, 0x80, 0x00}));
}

TEST_F(ConsoleDialogueTest, RefusesRepliesOutsideTheTextsAndAsksTheSamePromptAgain) {
    auto replies = kValidReplies;
    replies.insert(replies.begin() + 0, {0x10});        // MuxOut above 0x0F
    replies.insert(replies.begin() + 2, {0x00, 0x1E});  // INT below 0x01F
    replies.insert(replies.begin() + 7, {0x02});        // Csr: neither 0x00 nor 0x01
    replies.insert(replies.begin() + 14, {0x00, 0x01}); // MOD below 0x002
    replies.insert(replies.begin() + 22, {0x02});       // ClkDiv: not 0x00/0x01/0x10/0x11
    Replies(replies);
    RunConsoleDialogue();

    const std::vector<std::string> prompts = Prompts();
    ASSERT_EQ(prompts.size(), kValidReplies.size());
    std::string expected = kBanner;
    for (std::size_t i = 0; i < prompts.size(); ++i) {
        if (i == 0 || i == 1 || i == 11) {
            expected += prompts[i] + kOutOfRange;
        } else if (i == 5 || i == 18) {
            expected += prompts[i] + kNotAChoice;
        }
        expected += prompts[i];
    }
    expected += kLoading + kWordsDumped + kReadBackHeader + kWordsDumped + kMatches;
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(bench->terminal.RepliesLeft(), 0u);
}

TEST_F(ConsoleDialogueTest, AcceptsTheEdgesOfEachRangeAndTheReservedClockMode) {
    auto replies = kValidReplies;
    replies[0] = {0x0F};        // MuxOut top
    replies[1] = {0x00, 0x1F};  // INT bottom
    replies[2] = {0x0F, 0xFF};  // FRAC top
    replies[10] = {0x1F};       // RCount top
    replies[11] = {0x0F, 0xFF}; // MOD top
    replies[18] = {0x11};       // ClkDiv reserved
    Replies(replies);
    RunConsoleDialogue();

    EXPECT_EQ(Sent().find(kOutOfRange), std::string::npos);
    EXPECT_EQ(Sent().find(kNotAChoice), std::string::npos);
    EXPECT_NE(Sent().find(kDumpR0 + "780FFFF8"), std::string::npos);
    EXPECT_NE(Sent().find(kDumpR4 + "00180804"), std::string::npos);
}

TEST_F(ConsoleDialogueTest, ReportsADifferenceWhenTheChipAnswersOtherBytes) {
    bench.reset();
    bench = std::make_unique<ConsoleBench>(SpiPortFake::Answer::Counting);
    Replies(kValidReplies);
    RunConsoleDialogue();

    // Each read-back word holds the answers to the word sent after it (transfers 7 to 11).
    const std::string read_back = kDumpR0 + "A8A9AAAB" + kDumpR1 + "A4A5A6A7" + kDumpR2 +
                                  "A0A1A2A3" + kDumpR3 + "9C9D9E9F" + kDumpR4 + "98999A9B";
    EXPECT_EQ(Sent(), kBanner + AllPrompts() + kLoading + kWordsDumped + kReadBackHeader +
                          read_back + kDiffers);
}

} // namespace
} // namespace mvx::test
