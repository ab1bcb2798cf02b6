// The console's field prompts and register dumps: the exact bytes each sends, that all of it
// is sent before the first wait, and the value each forms from the reply bytes.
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

const std::string kR0 = " R0 Settings\r\n\r\n";
const std::string kR1 = " R1 Settings\r\n\r\n";
const std::string kR2 = " R2 Settings\r\n\r\n";
const std::string kR3 = " R3 Settings\r\n\r\n";
const std::string kR4 = " R4 Settings\r\n\r\n";
const std::string kMuxOut = " MUXOUT settings\r\n 0x00 to 0x0F\r\n Type\r\n\r\n";
const std::string kInt = " Enter the INT value\r\n 0x01F to 0xFFF\r\n Type\r\n\r\n";
const std::string kNoise =
    " NOISE MODE\r\n 0x00 for Low noise mode\r\n 0x01 for Low spur mode\r\n Type\r\n\r\n";
const std::string kCsr =
    " CYCLE SLIP REDUCTION\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n";
const std::string kClkDiv = " CLOCK DIV MODE\r\n 0x00 for clk div off\r\n 0x01 for fast lock "
                            "mode\r\n 0x10 for resync timer enable\r\n 0x11 for reserved\r\n "
                            "Type\r\n\r\n";
const std::string kDisableEnable = "\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    EveryPrompt, PromptTable,
    ::testing::Values(
        PromptCase{"MuxOut", DispMuxOut, kR0 + kMuxOut, {0x04}, 0x04},
        PromptCase{"MuxOutOutOfRangeUnchanged", DispMuxOut, kR0 + kMuxOut, {0x1F}, 0x1F},
        PromptCase{"MuxOutTypedCharacter", DispMuxOut, kR0 + kMuxOut, {'1'}, 0x31},
        PromptCase{"INTvalue", DispINTvalue, kInt, {0x01, 0x2C}, 0x12C},
        PromptCase{"INTvalueBelowRangeUnchanged", DispINTvalue, kInt, {0x00, 0x05}, 5},
        PromptCase{"FRACvalue",
                   DispFRACvalue,
                   " Enter the FRAC value\r\n 0x000 to 0xFFF\r\n Type\r\n\r\n\r\n",
                   {0xFF, 0xFF},
                   0xFFFF},
        PromptCase{"PHASEvalue",
                   DispPHASEvalue,
                   kR1 + " Enter the PHASE value\r\n 0x000 to 0xFFF\r\n Type\r\n\r\n\r\n",
                   {0x0A, 0xBC},
                   0xABC},
        PromptCase{"NoiseModeLowNoise", DispNoiseMode, kR2 + kNoise, {0x00}, 0},
        PromptCase{"NoiseModeLowSpur", DispNoiseMode, kR2 + kNoise, {0x01}, 0x60000000},
        PromptCase{"NoiseModeAnyNonZero", DispNoiseMode, kR2 + kNoise, {0xFF}, 0x60000000},
        PromptCase{"CsrTypedCharacter", DispCsr, kCsr, {'1'}, 0x10000000},
        PromptCase{"CsrOff", DispCsr, kCsr, {0x00}, 0},
        PromptCase{"CurrSett",
                   DispCurrSett,
                   " CHARGE PUMP CURRENT SETTINGS\r\n 0x00 to 0x0F\r\n Type\r\n\r\n",
                   {0x0F},
                   0x0F},
        PromptCase{"Prescalar",
                   DispPrescalar,
                   " PRESCALAR\r\n 0x00 for 4/5\r\n 0x01 for 8/9\r\n Type\r\n\r\n",
                   {0x01},
                   0x400000},
        PromptCase{"RDiv", DispRDiv, " R-DIVIDER" + kDisableEnable, {0x01}, 0x200000},
        PromptCase{"RDoub", DispRDoub, " R-DOUBLER" + kDisableEnable, {0x02}, 0x100000},
        PromptCase{"RCount",
                   DispRCount,
                   " R-COUNTER DIVIDE RATIO\r\n 0x00 to 0x1F\r\n Type\r\n\r\n",
                   {0x1F},
                   0x1F},
        PromptCase{"MODvalue",
                   DispMODvalue,
                   " MOD value\r\n 0x002 to 0xFFF\r\n Type\r\n\r\n\r\n",
                   {0x0F, 0xFF},
                   0xFFF},
        PromptCase{"SigDelRst",
                   DispSigDelRst,
                   kR3 + " SIGMA-DELTA RESET\r\n 0x00 for Enable\r\n 0x01 for Disable\r\n "
                         "Type\r\n\r\n",
                   {0x01},
                   0x4000},
        PromptCase{"Ldp",
                   DispLdp,
                   " LOCK DETECT PRECISION\r\n 0x00 for 10ns\r\n 0x01 for 6ns\r\n Type\r\n\r\n",
                   {0x01},
                   0x80},
        PromptCase{"PdPol",
                   DispPdPol,
                   " PHASE DETECTOR POLARITY\r\n 0x00 for Negative\r\n 0x01 for Positive\r\n "
                   "Type\r\n\r\n",
                   {0x01},
                   0x40},
        PromptCase{"PowDwn", DispPowDwn, " POWER DOWN" + kDisableEnable, {0x01}, 0x20},
        PromptCase{"CpState", DispCpState, " CHARGE PUMP TRI-STATE" + kDisableEnable, {0x01}, 0x10},
        PromptCase{
            "CountRst", DispCountRst, " COUNTER RESET" + kDisableEnable + "\r\n", {0x01}, 0x8},
        PromptCase{"ClkDivOff", DispClkDiv, kR4 + kClkDiv, {0x00}, 0},
        PromptCase{"ClkDivFastLock", DispClkDiv, kR4 + kClkDiv, {0x01}, 0x80000},
        PromptCase{"ClkDivResync", DispClkDiv, kR4 + kClkDiv, {0x10}, 0x100000},
        PromptCase{"ClkDivReserved", DispClkDiv, kR4 + kClkDiv, {0x11}, 0x180000},
        PromptCase{"ClkDivUnlistedTwo", DispClkDiv, kR4 + kClkDiv, {0x02}, 0x180000},
        PromptCase{"ClkDivUnlistedFF", DispClkDiv, kR4 + kClkDiv, {0xFF}, 0x180000},
        PromptCase{"ClkDivTypedCharacter", DispClkDiv, kR4 + kClkDiv, {'1'}, 0x180000},
        PromptCase{"ClkDivVal",
                   DispClkDivVal,
                   " CLOCK DIVIDER VALUE\r\n 0x000 to 0xFFF\r\n Type\r\n\r\n",
                   {0x01, 0x00},
                   0x100}),
    [](const auto& info) { return std::string(info.param.name); });

struct DumpCase {
    void (*dump)(std::uint32_t);
    std::uint32_t word;
    std::string sent;
};

TEST(RegisterDumps, SendTheirHeaderThenEightDigits) {
    const DumpCase cases[] = {
        {DispR0, 0, " Contents of R0:\r\n00000000"},
        {DispR1, 0x00000009, "\r\n\r\n Contents of R1:\r\n00000009"},
        {DispR2, 0x03008002, "\r\n\r\n Contents of R2:\r\n03008002"},
        {DispR3, 0xDEADBEEF, "\r\n\r\n Contents of R3:\r\nDEADBEEF"},
        {DispR4, 0x001FFF84, "\r\n\r\n Contents of R4:\r\n001FFF84"},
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
