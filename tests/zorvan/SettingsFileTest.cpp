// The settings file: what it accepts, and every way it is refused, with file:line.
#include "SettingsFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace zorvan {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The template with a MOD value the console takes: a file zorvan program would send.
std::string valid_text() {
    // The template holds mod = 0, which parses but lies below the console's minimum of 2. The
    // newline in front ties the match to the start of a line; if the template no longer has this
    // text, replace throws and the test fails.
    std::string text = settings_template();
    const std::string mod = "\nmod = 0 ";
    text.replace(text.find(mod), mod.size(), "\nmod = 1000 ");
    return text;
}

// `line` of the text replaced by `with` (an empty `with` removes it).
std::string with_line(std::string text, const std::string& starting, const std::string& with) {
    // The newline is part of the search so that only a line's beginning matches, and + 1 steps
    // over it. `starting` therefore has to begin a line after the first one.
    const std::size_t at = text.find("\n" + starting) + 1;
    const std::size_t end = text.find('\n', at);
    // The old line goes together with its newline, so an empty `with` closes the gap and later
    // lines move up by one. `with` may hold several lines, as the cases that add a field or table
    // do.
    text.replace(at, end - at + 1, with.empty() ? "" : with + "\n");
    return text;
}

unsigned line_of(const std::string& text, const std::string& starting) {
    const std::size_t at = text.find("\n" + starting) + 1;
    return static_cast<unsigned>(
               std::count(text.begin(), text.begin() + static_cast<long>(at), '\n')) +
           1;
}

TEST(SettingsFile, TheTemplateReadsBackAsThePowerOnSettings) {
    const LoadedSettings loaded = parse_settings(settings_template(), "t.toml");
    ASSERT_TRUE(loaded.file) << ::testing::PrintToString(loaded.problems);
    const auto words = encode(loaded.file->settings);
    // Read from the words: R0 holds muxout 4 and int 585 (0x249 << 15 is 0x01248000), R1 holds
    // phase 1, R2 holds charge pump current 3, r_counter 1 and mod 0, and R4 has nothing but its
    // control bits.
    EXPECT_THAT(words,
                ElementsAre(0x21248000u, 0x00000009u, 0x03008002u, 0x000000C3u, 0x00000004u));
}

TEST(SettingsFile, NumbersInDecimalOrHexadecimalAndChoicesByName) {
    std::string text = with_line(valid_text(), "int =", "int = 0x258");
    text = with_line(text, "noise_mode =", "noise_mode = \"low-spur\"");
    text = with_line(text, "prescaler =", "prescaler = \"8/9\"");
    text = with_line(text, "clock_divider_mode =", "clock_divider_mode = \"fast-lock\"");
    const LoadedSettings loaded = parse_settings(text, "t.toml");
    ASSERT_TRUE(loaded.file) << ::testing::PrintToString(loaded.problems);
    EXPECT_EQ(loaded.file->settings.INT_Value, 600u);
    // A choice is stored as its bits in the word, not as a running number or as the byte sent to
    // the console.
    EXPECT_EQ(loaded.file->settings.NoiseMode, 0x60000000u);
    EXPECT_EQ(loaded.file->settings.Prescalar, 0x00400000u);
    EXPECT_EQ(loaded.file->settings.ClkDiv, 0x00080000u);
    // Holds only because valid_text() has replaced the template's mod = 0.
    EXPECT_TRUE(console_problems(*loaded.file).empty());
}

// Each case changes one place in a valid file and must yield exactly one problem, so the
// replacement has to leave the rest valid: the case with an unknown table writes [R4] back after
// its own lines.
struct Refusal {
    const char* name;
    const char* line_starting; // the line replaced
    const char* with;          // its replacement; "" removes it
    const char* message;       // what the one problem says
    const char* reported_at;   // the line it names: this line's start, in the changed text
};

// Has no state of its own; it only ties the parameter type to the test.
class SettingsRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SettingsRefusal, OneLineWithFileLineFieldValueAndWhatIsAllowed) {
    const Refusal& r = GetParam();
    const std::string text = with_line(valid_text(), r.line_starting, r.with);
    const LoadedSettings loaded = parse_settings(text, "my.toml");
    EXPECT_FALSE(loaded.file);
    ASSERT_EQ(loaded.problems.size(), 1u) << ::testing::PrintToString(loaded.problems);
    // The line is looked up in the changed text, because a removed or added line shifts those
    // after it. A missing field has no line and is reported at its table's header.
    const std::string where = "my.toml:" + std::to_string(line_of(text, r.reported_at)) + ":";
    EXPECT_THAT(loaded.problems[0], ::testing::StartsWith(where));
    EXPECT_THAT(loaded.problems[0], HasSubstr(r.message));
}

// int = 4096 is one more than twelve bits hold. The message quotes the console's range, yet
// parsing refuses only what does not fit the field: int = 30 still loads in a test further down.
// The names become part of the test names and must be unique, made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRefusal,
    ::testing::Values(
        Refusal{"AboveTheField", "int =", "int = 4096",
                "R0.int = 4096: out of range; the console takes 0x01F to 0xFFF", "int ="},
        Refusal{"Negative", "muxout =", "muxout = -1",
                "R0.muxout = -1: out of range; the console takes 0x00 to 0x0F", "muxout ="},
        Refusal{"UnknownChoice", "noise_mode =", "noise_mode = \"low\"",
                "R2.noise_mode = \"low\": not one of the choices; write \"low-noise\" or "
                "\"low-spur\"",
                "noise_mode ="},
        Refusal{"ChoiceAsNumber", "prescaler =", "prescaler = 1",
                "R2.prescaler = 1: not one of the choices; write \"4/5\" or \"8/9\"",
                "prescaler ="},
        Refusal{"NumberAsText", "frac =", "frac = \"100\"",
                "R0.frac = \"100\": expected a number, decimal or 0x hexadecimal", "frac ="},
        Refusal{"Fraction", "phase =", "phase = 1.5", "R1.phase = 1.5: expected a number",
                "phase ="},
        Refusal{"MissingField", "r_counter =", "",
                "[R2]: field r_counter is missing (R-counter divide ratio: 0x00 to 0x1F)", "[R2]"},
        Refusal{"UnknownField", "frac =", "frac = 0\nfrac2 = 1",
                "R0.frac2: no such field; the fields of [R0] are muxout, int, frac", "frac2 ="},
        Refusal{"UnknownTable", "[R4]", "[R5]\nx = 1\n[R4]",
                "R5: not a register; the tables are [R0] to [R4]", "[R5]"},
        Refusal{"Malformed", "int =", "int = ", "not a valid settings file", "int ="},
        Refusal{"GivenTwice", "frac =", "frac = 0\nfrac = 1", "not a valid settings file",
                "frac = 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three faults of different kinds in R0, R3 and R4: the first must not end the parsing.
// ElementsAre also fixes the order, which is that of the registers.
TEST(SettingsFile, EveryProblemIsReportedOnItsOwnLine) {
    std::string text = with_line(valid_text(), "muxout =", "muxout = 16");
    text = with_line(text, "power_down =", "power_down = \"on\"");
    text = with_line(text, "clock_divider_value =", "");
    const LoadedSettings loaded = parse_settings(text, "my.toml");
    EXPECT_FALSE(loaded.file);
    EXPECT_THAT(loaded.problems,
                ElementsAre(HasSubstr("R0.muxout = 16"), HasSubstr("R3.power_down = \"on\""),
                            HasSubstr("field clock_divider_value is missing")));
}

TEST(SettingsFile, AMissingRegisterTableNamesItsFields) {
    std::string text = valid_text();
    text.erase(text.find("\n[R1]"), text.find("\n[R2]") - text.find("\n[R1]"));
    const LoadedSettings loaded = parse_settings(text, "my.toml");
    EXPECT_THAT(loaded.problems,
                ElementsAre(::testing::StartsWith("my.toml:1: [R1] is missing; its fields are "
                                                  "phase")));
}

// Values that fit their field but lie outside the range the console's prompt states: the
// words can be shown, the console would refuse them.
TEST(SettingsFile, ConsoleRangesApartFromFieldWidths) {
    const LoadedSettings power_on = parse_settings(settings_template(), "t.toml");
    ASSERT_TRUE(power_on.file);
    const unsigned mod_line = line_of(settings_template(), "mod =");
    // Parsing and console_problems are separate steps: the power-on mod = 0 fits its twelve bits
    // and loads, and only the second step objects.
    EXPECT_THAT(console_problems(*power_on.file),
                ElementsAre(AllOf(::testing::StartsWith("t.toml:" + std::to_string(mod_line) +
                                                        ": R2.mod = 0: outside the range the "
                                                        "console takes, 0x002 to 0xFFF"),
                                  HasSubstr("power-on value"))));

    // 30 is 0x1E, one below the lowest value the console takes.
    const std::string low_int = with_line(valid_text(), "int =", "int = 30");
    const LoadedSettings loaded = parse_settings(low_int, "t.toml");
    ASSERT_TRUE(loaded.file);
    EXPECT_THAT(console_problems(*loaded.file),
                ElementsAre(HasSubstr("R0.int = 30: outside the range the console takes, 0x01F "
                                      "to 0xFFF (31 to 4095)")));
}

TEST(SettingsFile, FilesThatAreNotSettingsAreRefusedBeforeParsing) {
    const std::string dir = ::testing::TempDir();
    // The process id keeps test runs that share the temporary directory from using the same file.
    const std::string big = dir + "/zorvan-big-" + std::to_string(::getpid()) + ".toml";
    // The stream is a temporary, destroyed at the end of this statement, so the file is written
    // and closed before it is loaded. A single line of # would be a valid TOML comment, which
    // leaves its size, one byte over the limit, as the reason for the refusal.
    std::ofstream(big) << std::string(kMaxSettingsFileBytes + 1, '#');
    EXPECT_THAT(load_settings(big).problems, ElementsAre(HasSubstr("at most 65536")));
    std::filesystem::remove(big);
    EXPECT_THAT(load_settings(dir).problems, ElementsAre(HasSubstr("not a regular file")));
    EXPECT_THAT(load_settings(dir + "/absent.toml").problems,
                ElementsAre(HasSubstr("cannot read: No such file")));
}

} // namespace
} // namespace zorvan
