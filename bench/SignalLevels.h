// The level of each board pin the waveform shows, as the board last reported it: a run
// loaded from a board state starts its waveform with these, at the state's time. It listens
// from power-on, where every line is at its idle level (chip select and both UART lines
// high, the rest low).
#pragma once

#include "Board.h"

#include <array>
#include <cstddef>

namespace mvx::bench {

constexpr std::size_t kSignalCount = static_cast<std::size_t>(model::Signal::UartTxd) + 1;
using Levels = std::array<bool, kSignalCount>;

constexpr Levels kIdleLevels{false, false, false, true, true, true};

class SignalLevels final : public model::BoardObserver {
  public:
    void on_signal(model::Cycles, model::Signal s, bool level) override {
        levels_[static_cast<std::size_t>(s)] = level;
    }
    const Levels& levels() const { return levels_; }
    void set(const Levels& levels) { levels_ = levels; }

  private:
    Levels levels_ = kIdleLevels;
};

} // namespace mvx::bench
