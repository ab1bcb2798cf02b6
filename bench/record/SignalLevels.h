// The level of each board pin the waveform shows: at power-on every line is at its idle level
// (chip select and both UART lines high, the rest low); a run loaded from a board state starts
// its waveform with the levels the loaded board stands at.
#pragma once

#include "Board.h"

#include <array>
#include <cstddef>

namespace mvx::bench {

constexpr std::size_t kSignalCount = static_cast<std::size_t>(model::Signal::UartTxd) + 1;
using Levels = std::array<bool, kSignalCount>;

constexpr Levels kIdleLevels{false, false, false, true, true, true};

inline Levels levels_of(const model::Board& board) {
    Levels levels{};
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        levels[i] = board.signal_level(static_cast<model::Signal>(i));
    }
    return levels;
}

} // namespace mvx::bench
