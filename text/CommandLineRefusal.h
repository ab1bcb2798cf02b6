// A refused command line, as every program of the project says it: one line that starts with
// the program's name, the parser's message with any outside text in it escaped, and where the
// options are listed; exit status 2.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
} // namespace CLI

namespace mvx::text {

// "mirvex-bench: --until: ...; mirvex-bench --help lists the options\n"
std::string command_line_refusal(std::string_view program, std::string_view message);

// Parses the command line: nothing when the program is to run on, else the status to exit
// with (0 after --help, 2 after the refusal, said on standard error).
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv,
                                      std::string_view program);

} // namespace mvx::text
