/*
 * Lets a program stop on a refused command line with one line on standard error and a status, or
 * carry on when it gets none.
 */
#include "CommandLineRefusal.h"

#include "ReadableText.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace mvx::text {

std::string command_line_refusal(std::string_view program, std::string_view message) {
    std::string line(program);
    line += ": ";
    line += readable_text(message); // a quoted argument may hold any byte, a line end among them
    line += "; ";
    line += program;
    line += " --help lists the options\n";
    return line;
}

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv,
                                      std::string_view program) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 throws for a help request too, with exit code 0; app.exit() prints the help and
        // returns that 0.
        if (e.get_exit_code() == 0) { // --help
            return app.exit(e);
        }
        std::cerr << command_line_refusal(program, e.what());
        return 2;
    }
    return std::nullopt;
}

} // namespace mvx::text
