// The console's field prompts and register dumps: the exact bytes each sends, that all of it
// is sent before the first wait, and the value each forms from the reply bytes.
#include "ConsoleTexts.h"
#include "UartTerminal.h"
#include "Zorvan.h"

#include "DriverTest.h"

#include <string>
#include <vector>

namespace mvx::test {
namespace {

using Prompt = std::uint32_t (*)();

struct PromptCase {
    const char* name;
    Prompt prompt;
    std::string sent;
    std::vector<std::uint8_t> reply;
    std::uint32_t result;
};

void PrintTo(const PromptCase& c, std::ostream* out) {
    *out << c.name;
}

class PromptTable : public DriverTableTest<PromptCase> {};

TEST_P(PromptTable, SendsItsTextsThenFormsTheResultFromTheReply) {
    const PromptCase& c = GetParam();
    UartTerminal terminal(bus);
    for (std::uint8_t byte : c.reply) {
        terminal.Reply({byte});
    }

    EXPECT_EQ(c.prompt(), c.result);
    EXPECT_EQ(terminal.Sent(), c.sent);
    ASSERT_FALSE(terminal.SentAtEachWait().empty());
    EXPECT_EQ(terminal.SentAtEachWait().front(), c.sent.size()) << "sent all before waiting";
    EXPECT_EQ(terminal.SentAtEachWait().size(), c.reply.size());
}

using namespace text;

INSTANTIATE_TEST_SUITE_P(
    EveryPrompt, PromptTable,
    ::testing::Values(
        PromptCase{"MuxOut", DispMuxOut, kR0 + kMuxOut, {0x04}, 0x04},
        PromptCase{"MuxOutOutOfRangeUnchanged", DispMuxOut, kR0 + kMuxOut, {0x1F}, 0x1F},
        PromptCase{"MuxOutTypedCharacter", DispMuxOut, kR0 + kMuxOut, {'1'}, 0x31},
        PromptCase{"INTvalue", DispINTvalue, kInt, {0x01, 0x2C}, 0x12C},
        PromptCase{"INTvalueBelowRangeUnchanged", DispINTvalue, kInt, {0x00, 0x05}, 5},
        PromptCase{"FRACvalue", DispFRACvalue, kFrac, {0xFF, 0xFF}, 0xFFFF},
        PromptCase{"PHASEvalue", DispPHASEvalue, kR1 + kPhase, {0x0A, 0xBC}, 0xABC},
        PromptCase{"NoiseModeLowNoise", DispNoiseMode, kR2 + kNoise, {0x00}, 0},
        PromptCase{"NoiseModeLowSpur", DispNoiseMode, kR2 + kNoise, {0x01}, 0x60000000},
        PromptCase{"NoiseModeAnyNonZero", DispNoiseMode, kR2 + kNoise, {0xFF}, 0x60000000},
        PromptCase{"CsrTypedCharacter", DispCsr, kCsr, {'1'}, 0x10000000},
        PromptCase{"CsrOff", DispCsr, kCsr, {0x00}, 0},
        PromptCase{"CurrSett", DispCurrSett, kCurrSett, {0x0F}, 0x0F},
        PromptCase{"Prescalar", DispPrescalar, kPrescalar, {0x01}, 0x400000},
        PromptCase{"RDiv", DispRDiv, kRDiv, {0x01}, 0x200000},
        PromptCase{"RDoub", DispRDoub, kRDoub, {0x02}, 0x100000},
        PromptCase{"RCount", DispRCount, kRCount, {0x1F}, 0x1F},
        PromptCase{"MODvalue", DispMODvalue, kMod, {0x0F, 0xFF}, 0xFFF},
        PromptCase{"SigDelRst", DispSigDelRst, kR3 + kSigDelRst, {0x01}, 0x4000},
        PromptCase{"Ldp", DispLdp, kLdp, {0x01}, 0x80},
        PromptCase{"PdPol", DispPdPol, kPdPol, {0x01}, 0x40},
        PromptCase{"PowDwn", DispPowDwn, kPowDwn, {0x01}, 0x20},
        PromptCase{"CpState", DispCpState, kCpState, {0x01}, 0x10},
        PromptCase{"CountRst", DispCountRst, kCountRst, {0x01}, 0x8},
        PromptCase{"ClkDivOff", DispClkDiv, kR4 + kClkDiv, {0x00}, 0},
        PromptCase{"ClkDivFastLock", DispClkDiv, kR4 + kClkDiv, {0x01}, 0x80000},
        PromptCase{"ClkDivResync", DispClkDiv, kR4 + kClkDiv, {0x10}, 0x100000},
        PromptCase{"ClkDivReserved", DispClkDiv, kR4 + kClkDiv, {0x11}, 0x180000},
        PromptCase{"ClkDivUnlistedTwo", DispClkDiv, kR4 + kClkDiv, {0x02}, 0x180000},
        PromptCase{"ClkDivUnlistedFF", DispClkDiv, kR4 + kClkDiv, {0xFF}, 0x180000},
        PromptCase{"ClkDivTypedCharacter", DispClkDiv, kR4 + kClkDiv, {'1'}, 0x180000},
        PromptCase{"ClkDivVal", DispClkDivVal, kClkDivVal, {0x01, 0x00}, 0x100}),
    [](const auto& info) { return std::string(info.param.name); });

struct DumpCase {
    void (*dump)(std::uint32_t);
    std::uint32_t word;
    std::string sent;
};

TEST(RegisterDumps, SendTheirHeaderThenEightDigits) {
    const DumpCase cases[] = {
        {DispR0, 0, kDumpR0 + "00000000"},          {DispR1, 0x00000009, kDumpR1 + "00000009"},
        {DispR2, 0x03008002, kDumpR2 + "03008002"}, {DispR3, 0xDEADBEEF, kDumpR3 + "DEADBEEF"},
        {DispR4, 0x001FFF84, kDumpR4 + "001FFF84"},
    };
    for (const DumpCase& c : cases) {
        BusFixture fixture;
        UartTerminal terminal(fixture.bus);
        c.dump(c.word);
        EXPECT_EQ(terminal.Sent(), c.sent);
    }
}

} // namespace
} // namespace mvx::test
