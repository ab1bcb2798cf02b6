// What one execution put on the UART line, as a bench script: every character and modem change
// at the cycle it went on the line, as `at <N>c` steps, which fire at exactly that cycle, so
// that `mirvex-bench --script FILE IMAGE` runs from power-on the very run the fuzzer ran from
// its saved state.
#pragma once

#include "BoardTypes.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mvx::fuzz {

struct LineStep {
    enum class Kind : std::uint8_t { Character, Modem };
    model::Cycles at;
    Kind kind = Kind::Character;
    std::uint8_t byte = 0;
    model::LineFault fault = model::LineFault::None; // Character
    bool operator==(const LineStep&) const = default;
};

// The script: `comments` first, each line of it as a comment (escaped), then the steps; clean
// characters of one cycle go in one step, back to back.
std::string replay_script(std::string_view comments, std::span<const LineStep> steps);

} // namespace mvx::fuzz
