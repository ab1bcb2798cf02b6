// Holds emulated time to the wall clock for a person at a terminal: the bench runs faster
// than the 16 MHz core, so without this the Delay1(0x6000) before each receive would last
// a few milliseconds instead of its true fifth of a second, and a person's keystrokes would
// meet the firmware at other moments than on the board.
//
// Emulated time may run ahead of the wall clock by at most one slice; the pacer says how
// long to sleep. When the bench falls behind (a loaded machine) or has been paused (while
// no terminal is connected, or while the firmware waits with nothing to receive), the pacer
// is anchored afresh instead of racing to catch up.
#pragma once

#include "Board.h"

#include <chrono>

namespace mvx::console {

class WallClockPacer {
  public:
    using Clock = std::chrono::steady_clock;

    explicit WallClockPacer(model::Cycles now = 0) { anchor(now); }

    void anchor(model::Cycles now);

    // How far emulated time `now` is ahead of the wall clock (zero when behind). Falling
    // behind by more than the slack re-anchors.
    Clock::duration ahead(model::Cycles now);

  private:
    static constexpr auto kSlack = std::chrono::milliseconds(100);
    Clock::time_point wall_origin_;
    model::Cycles cycle_origin_ = 0;
};

} // namespace mvx::console
