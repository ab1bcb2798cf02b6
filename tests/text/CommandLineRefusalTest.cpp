// A refused command line in one line, the program's name first, outside text in it escaped;
// and the parse that says it, against a small parser of the same kind as the programs'.
#include "CommandLineRefusal.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace mvx::text {
namespace {

TEST(CommandLineRefusal, IsOneLineStartingWithTheProgramAndEscapesWhatItQuotes) {
    // The newline and the escape byte in the quoted text each come out as four visible characters,
    // so the only real newline is the one that ends the message.
    EXPECT_EQ(command_line_refusal("mirvex-bench", "--until: soon\n\x1B[2J"),
              "mirvex-bench: --until: soon\\x0A\\x1B[2J; mirvex-bench --help lists the options\n");
    EXPECT_EQ(command_line_refusal("zorvan", "A subcommand is required"),
              "zorvan: A subcommand is required; zorvan --help lists the options\n");
}

struct Parsed {
    // Empty means the program should run on; a number is the exit status to end with.
    std::optional<int> status;
    std::string err;
    std::string out;
};

Parsed parse(std::vector<std::string> args) {
    CLI::App app{"a test program"};
    unsigned level = 0;
    app.add_option("--level", level)->check(CLI::Range(0u, 15u));
    std::vector<char*> argv{const_cast<char*>("program")};
    // By reference, because argv keeps pointers into these strings; a copy made for each turn
    // would be gone before the parse.
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    // Both streams are captured just around the parse, so each text can be checked for what
    // belongs in the other.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const auto status =
        parse_command_line(app, static_cast<int>(argv.size()), argv.data(), "program");
    Parsed p{status, "", ""};
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

TEST(CommandLineRefusal, TheParseRunsOnRefusesWithTwoOrEndsAfterHelp) {
    const Parsed good = parse({"--level", "3"});
    EXPECT_FALSE(good.status.has_value());
    EXPECT_EQ(good.err, "");

    const struct {
        std::vector<std::string> args;
        // The value "3 " is not trimmed but refused, and its own space is why two stand before
        // "not".
        std::string err;
    } refused[] = {
        {{"--level", "3 "},
         "program: --level: Value 3  not in range 0 to 15; program --help lists the options\n"},
        {{"--bogus"},
         "program: The following argument was not expected: --bogus; program --help lists the "
         "options\n"},
    };
    for (const auto& r : refused) {
        const Parsed p = parse(r.args);
        // An empty status compares unequal to 2, so a parse that wrongly runs on fails here as
        // well.
        EXPECT_EQ(p.status, 2) << r.args[0];
        EXPECT_EQ(p.err, r.err);
        EXPECT_EQ(p.out, "");
    }

    const Parsed help = parse({"--help"});
    // Help is no refusal: it ends with 0 and writes to standard output, leaving the error stream
    // empty.
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--level"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
}

} // namespace
} // namespace mvx::text
