// What the model tests share: a board with an observer that keeps everything it reports,
// attached to the register seam so the real driver sources run against it.
#pragma once

#include "Board.h"
#include "Bus.h"
#include "EventLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace mvx::test {

using model::Cycles;
using model::Signal;

using model::UartByte;
using SignalEdge = model::SignalChange;
using BoardRecorder = model::EventLog;

// A board fresh from reset, its observer, and the driver sources routed to it. Each access
// of the drivers moves the board's time on by `kCyclesPerAccess`, as the core would.
class BoardTest : public ::testing::Test {
  protected:
    static constexpr Cycles kCyclesPerAccess = 4;

    BoardRecorder recorder;
    model::Board board{&recorder};
    model::ClockedBus clocked{board, kCyclesPerAccess};
    seam::BusAttachment attachment{clocked};

    // Time passes with the core doing nothing on the bus.
    void wait(Cycles cycles) { board.advance_to(board.now() + cycles); }
    // Runs the board up to the cycle at which it next changes on its own.
    void run_to_next_event() { board.advance_to(board.next_event()); }
};

} // namespace mvx::test
