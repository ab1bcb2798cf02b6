// What zorvan's messages tell the user to do next, in the terms of how zorvan was called:
// run by hand against a board, `--pace` and a reset; under `make program`, `PACE=` and a new
// run (each starts a fresh bench, which has no reset button).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zorvan {

enum class Caller { Operator, MakeProgram };

// scripts/program-on-bench sets ZORVAN_CALLER=make-program in zorvan's environment.
Caller caller_from_environment();

// "Reset the board", "Run make program again (each run starts a fresh bench)"
std::string start_over(Caller caller);

// "try a longer --pace (now 0.80 s), such as --pace 1.1s": half again, at least the default;
// under make program "such as make program SETTINGS=FILE PACE=1.1s", FILE the settings given
std::string longer_pace(Caller caller, std::chrono::milliseconds pace,
                        std::string_view settings_file);

} // namespace zorvan
