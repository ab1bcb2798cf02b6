// The console's field prompts and register dumps: the exact bytes each sends, that all of it
// is sent before the first wait, and the value each forms from the reply bytes. The prompts'
// texts and replies come from the tests' prompt table (tests/console/prompts.json).
#include "ConsoleTexts.h"
#include "PromptTable.h"
#include "UartTerminal.h"
#include "Zorvan.h"

#include "DriverTest.h"

#include <string>
#include <string_view>
#include <vector>

namespace mvx::test {
namespace {

using Prompt = std::uint32_t (*)();

// The firmware's prompt functions by the names the table gives them, in the console's order.
struct NamedPrompt {
    std::string_view name;
    Prompt prompt;
};
constexpr NamedPrompt kPrompts[] = {
    {"DispMuxOut", DispMuxOut},       {"DispINTvalue", DispINTvalue},
    {"DispFRACvalue", DispFRACvalue}, {"DispPHASEvalue", DispPHASEvalue},
    {"DispNoiseMode", DispNoiseMode}, {"DispCsr", DispCsr},
    {"DispCurrSett", DispCurrSett},   {"DispPrescalar", DispPrescalar},
    {"DispRDiv", DispRDiv},           {"DispRDoub", DispRDoub},
    {"DispRCount", DispRCount},       {"DispMODvalue", DispMODvalue},
    {"DispSigDelRst", DispSigDelRst}, {"DispLdp", DispLdp},
    {"DispPdPol", DispPdPol},         {"DispPowDwn", DispPowDwn},
    {"DispCpState", DispCpState},     {"DispCountRst", DispCountRst},
    {"DispClkDiv", DispClkDiv},       {"DispClkDivVal", DispClkDivVal},
};

Prompt PromptNamed(std::string_view name) {
    for (const NamedPrompt& p : kPrompts) {
        if (p.name == name) {
            return p.prompt;
        }
    }
    return nullptr;
}

// One reply to one prompt of the table.
struct PromptCase {
    std::string name; // the prompt and the reply bytes, DispINTvalue_012C
    const PromptEntry* entry;
    PromptReply reply;
};

void PrintTo(const PromptCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<PromptCase> EveryReplyOfEveryPrompt() {
    std::vector<PromptCase> cases;
    for (const PromptEntry& entry : prompt_table()) {
        for (const PromptReply& reply : entry.cases) {
            std::string name = entry.name + "_";
            for (std::uint8_t byte : reply.reply) {
                constexpr char kDigits[] = "0123456789ABCDEF";
                name += kDigits[byte >> 4];
                name += kDigits[byte & 0xF];
            }
            cases.push_back({name, &entry, reply});
        }
    }
    return cases;
}

class PromptTable : public DriverTableTest<PromptCase> {};

TEST_P(PromptTable, SendsItsTextsThenFormsTheResultFromTheReply) {
    const PromptCase& c = GetParam();
    const Prompt prompt = PromptNamed(c.entry->name);
    ASSERT_NE(prompt, nullptr) << "no prompt function " << c.entry->name;
    UartTerminal terminal(bus);
    for (std::uint8_t byte : c.reply.reply) {
        terminal.Reply({byte});
    }

    EXPECT_EQ(prompt(), c.reply.result);
    EXPECT_EQ(terminal.Sent(), c.entry->shown);
    ASSERT_FALSE(terminal.SentAtEachWait().empty());
    EXPECT_EQ(terminal.SentAtEachWait().front(), c.entry->shown.size())
        << "sent all before waiting";
    EXPECT_EQ(terminal.SentAtEachWait().size(), c.reply.reply.size());
}

INSTANTIATE_TEST_SUITE_P(EveryPrompt, PromptTable, ::testing::ValuesIn(EveryReplyOfEveryPrompt()),
                         CaseName{});

// The table and the firmware name the same twenty prompts, in the console's order.
TEST(PromptTableNames, AreThePromptFunctionsInTheConsolesOrder) {
    std::vector<std::string> in_table;
    for (const PromptEntry& entry : prompt_table()) {
        in_table.push_back(entry.name);
    }
    std::vector<std::string> in_firmware;
    for (const NamedPrompt& p : kPrompts) {
        in_firmware.emplace_back(p.name);
    }
    EXPECT_EQ(in_table, in_firmware);
}

using namespace text;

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
