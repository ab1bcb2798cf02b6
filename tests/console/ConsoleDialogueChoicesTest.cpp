// The console image's dialogue on the bench where a reply has more than one outcome: each
// choice of the clock divider mode, the other choice of every switch, and replies refused
// below and above a range and outside a choice list, each prompt asked again until the
// operator's next reply fits. Held by what the operator sees (the refusals, the two dumps,
// the read-back verdict) and by what the chip latched, field by field as the chip decodes it.
#include "ConsoleBench.h"
#include "PromptTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mvx::console::testing {
namespace {

using mvx::test::prompt_table;
using mvx::test::PromptEntry;

const std::string kConsole = firmware_image("ZorvanConsole.elf");
const std::string kOutOfRange = " Out of range\r\n\r\n";
const std::string kNotAChoice = " Not one of the choices\r\n\r\n";

using Reply = std::vector<std::uint8_t>;

// One prompt's replies: the refused ones in order, each answered with `refusal`, then the one
// it takes. A prompt the case does not name takes its table's first reply, which fits.
struct Answer {
    std::vector<Reply> refused;
    const std::string* refusal;
    Reply taken;
};

struct DialogueCase {
    const char* name;
    std::map<std::string, Answer> answers;          // by prompt, DispClkDiv ...
    std::map<std::string, std::string> chip_fields; // identifier -> choice, as the chip decodes
};

void PrintTo(const DialogueCase& c, std::ostream* out) {
    *out << c.name;
}

// What the prompt returns for `reply`, from the shared table: a reply the test takes must be
// one of the table's cases, so the words expected never come from the firmware's own code.
std::optional<std::uint32_t> table_result(const PromptEntry& entry, const Reply& reply) {
    const auto c = std::find_if(entry.cases.begin(), entry.cases.end(),
                                [&](const mvx::test::PromptReply& r) { return r.reply == reply; });
    return c == entry.cases.end() ? std::nullopt : std::optional<std::uint32_t>(c->result);
}

class ConsoleDialogueChoices : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(ConsoleDialogueChoices, RefusesWhatDoesNotFitAndLatchesWhatWasTaken) {
    const DialogueCase& c = GetParam();
    std::string script;
    std::string expected_prompts;
    std::array<std::uint32_t, 5> words = {0, 1, 2, 3, 4}; // control bits: the register number
    std::size_t used = 0;
    for (const PromptEntry& entry : prompt_table()) {
        Answer answer{{}, nullptr, entry.cases.front().reply};
        if (const auto named = c.answers.find(entry.name); named != c.answers.end()) {
            answer = named->second;
            ++used;
        }
        for (const Reply& refused : answer.refused) {
            script += wait_steps(refused);
            expected_prompts += entry.shown + *answer.refusal;
        }
        script += wait_steps(answer.taken);
        expected_prompts += entry.shown;
        const auto result = table_result(entry, answer.taken);
        ASSERT_TRUE(result) << entry.name << ": the reply taken is none of the table's cases";
        words[entry.reg] |= *result << entry.shift;
    }
    ASSERT_EQ(used, c.answers.size()) << "a prompt the case names is not in the table";

    const ConsoleRun run = run_console(kConsole, script);
    ASSERT_EQ(run.reason, bench::StopReason::Requested) << run.log;
    expect_dialogue_pass(run, expected_prompts, words);

    const auto chip = run.bench->board().chip_registers();
    std::map<std::string, std::string> decoded;
    for (unsigned r = 0; r < 5; ++r) {
        ASSERT_TRUE(chip[r]) << "R" << r;
        for (const model::Field& f : model::Board::decode_word(r, *chip[r])) {
            decoded[f.identifier] = f.choice;
        }
    }
    for (const auto& [identifier, choice] : c.chip_fields) {
        EXPECT_EQ(decoded[identifier], choice) << identifier;
    }
}

const std::map<std::string, std::string> kEverySwitchOn = {
    {"NoiseMode", "low-spur"},
    {"Csr", "enable"},
    {"Prescalar", "8/9"},
    {"RDiv", "enable"},
    {"RDoub", "enable"},
    {"SigDelRst", "disable"},
    {"Ldp", "6ns"},
    {"PdPol", "positive"},
    {"PowDwn", "enable"},
    {"CpState", "enable"},
    {"CountRst", "enable"},
};

std::map<std::string, Answer> every_switch_on() {
    std::map<std::string, Answer> answers;
    for (const auto& [identifier, choice] : kEverySwitchOn) {
        answers["Disp" + identifier] = Answer{{}, nullptr, {0x01}};
    }
    return answers;
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, ConsoleDialogueChoices,
    ::testing::Values(
        DialogueCase{
            "ClockDividerOff", {{"DispClkDiv", {{}, nullptr, {0x00}}}}, {{"ClkDiv", "off"}}},
        DialogueCase{"ClockDividerFastLock",
                     {{"DispClkDiv", {{}, nullptr, {0x01}}}},
                     {{"ClkDiv", "fast-lock"}}},
        DialogueCase{"ClockDividerResyncTimer",
                     {{"DispClkDiv", {{}, nullptr, {0x10}}}},
                     {{"ClkDiv", "resync-timer"}}},
        DialogueCase{"ClockDividerReserved",
                     {{"DispClkDiv", {{}, nullptr, {0x11}}}},
                     {{"ClkDiv", "reserved"}}},
        // Only bits 0 and 4 may be set: 0x02 and 0x20 beside the choices, 0xFF far off.
        DialogueCase{"ClockDividerRefusesBytesBesideTheChoices",
                     {{"DispClkDiv", {{{0x02}, {0x20}, {0xFF}}, &kNotAChoice, {0x10}}}},
                     {{"ClkDiv", "resync-timer"}}},
        DialogueCase{"EverySwitchOn", every_switch_on(), kEverySwitchOn},
        // INT starts at 0x01F and MOD at 0x002: 0x005 and 0x001 lie below, 0x1000 above; a
        // switch's prompt would take 0xFF as on, the dialogue refuses it.
        DialogueCase{"RangesRefuseBelowAndAboveChoicesRefuseOtherBytes",
                     {{"DispINTvalue", {{{0x00, 0x05}, {0x10, 0x00}}, &kOutOfRange, {0x01, 0x2C}}},
                      {"DispMODvalue", {{{0x00, 0x01}}, &kOutOfRange, {0x00, 0x05}}},
                      {"DispNoiseMode", {{{0xFF}}, &kNotAChoice, {0x01}}}},
                     {{"NoiseMode", "low-spur"}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mvx::console::testing
