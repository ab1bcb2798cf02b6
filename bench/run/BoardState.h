// A state of the whole board at one instruction boundary: the core's registers, RAM, every
// board model, the emulator's own state (exceptions pending and active, time, sleep,
// counters), the recorder's summary and the host end of the UART. Restoring one and running
// on gives, bit for bit, the run that never stopped there: the bench is deterministic.
//
// A state is plain bytes (model::StateWriter's sections, each named and sized), so that the
// debugger keeps them in its history and a file keeps one.
#pragma once

#include "Board.h"
#include "bench/core/BlockCost.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace mvx::model {
class StateWriter;
class StateReader;
} // namespace mvx::model

namespace mvx::bench {

// A state that does not fit this run (another layout, a model's section of the wrong size):
// its what() is one line saying which.
struct StateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct BoardState {
    model::Cycles at = 0;       // emulated time
    std::uint64_t position = 0; // instructions the core retired: run, or stepped over in loops
    std::vector<std::uint8_t> bytes;
};

// Something outside the core and the board whose state belongs to a board state: the host end
// of the UART (the console session, a script's position).
class StatePart {
  public:
    virtual ~StatePart() = default;
    virtual void save_state(model::StateWriter& out) const = 0;
    virtual void load_state(model::StateReader& in) = 0; // throws StateError
};

// The timing the state was saved under; throws StateError.
TimingOptions saved_timing(const BoardState& state);

} // namespace mvx::bench
