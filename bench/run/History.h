// The recent past of a debugged run, for going back: whole-board states taken every 100 ms of
// emulated time over the last `window`, and what the host's side did at slice boundaries since
// the oldest of them (characters and modem changes the console put on the line, the receive
// waits it let pass without running while it slept for a host byte, the interrupts raised by
// --raise-irq, and the places where the debugger halted the core), each at the position and
// cycle it happened at. Restoring a state and running on with those inputs applied again at
// the same positions gives the run again, without asking the console.
//
// Memory: at most window / interval + 2 states, and a bounded input log; when the log is full
// its oldest states go first, so going back reaches less far, never more memory.
#pragma once

#include "BoardTypes.h"
#include "bench/run/BoardState.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace mvx::bench {

using model::Cycles;

// One thing the host's side did to the board at a slice boundary.
struct HostInput {
    enum class Kind : std::uint8_t {
        Line,     // a character or a modem change from the console (`line`)
        RaiseIrq, // --raise-irq: interrupt `irq` enabled and pended
        Skip,     // the receive wait passed over without running, up to `until`
        Halt,     // the debugger halted the core here: a slice ended here
    };
    Kind kind = Kind::Halt;
    model::HostAction line{};
    int irq = 0;
    Cycles until = 0;     // Skip: the console's idle_until
    Cycles run_until = 0; // Skip: the slice bound that went with it
};

struct InputAt {
    std::uint64_t position; // instructions retired when it happened
    Cycles at;              // and the emulated time
    HostInput input;
};

class History {
  public:
    static constexpr Cycles kInterval = model::kCoreHz / 10; // 100 ms between states, at most

    static constexpr std::size_t kMaxInputs = 1u << 18; // some 12 MB at most

    explicit History(Cycles window, std::size_t max_inputs = kMaxInputs);

    Cycles window() const { return window_; }
    // A tenth of a short window, so that it too holds a few states.
    Cycles interval() const { return interval_; }
    // A state is due at this time (none kept, or the newest is an interval old).
    bool due(Cycles now) const;
    // Keeps the state; drops those that fell out of the window and the inputs before the
    // oldest one kept.
    void add_state(BoardState state);
    void add_input(std::uint64_t position, Cycles at, const HostInput& input);
    // Everything forgotten: the run changed under the debugger (a write, a reset), so the
    // states before it no longer lead to the present. The next due() is true.
    void clear();

    bool empty() const { return states_.empty(); }
    const BoardState& oldest() const { return states_.front(); }
    // The newest state taken at or before `position`; null when even the oldest is later.
    const BoardState* state_at_or_before(std::uint64_t position) const;
    // The newest state before `state` (null for the oldest).
    const BoardState* state_before(const BoardState& state) const;

    // Inputs by sequence number, counted from the first ever kept, so that a replay's place
    // in the log survives the oldest entries being dropped.
    std::uint64_t first_input_after(const BoardState& state) const;
    std::uint64_t end_of_inputs() const { return dropped_ + inputs_.size(); }
    const InputAt* input(std::uint64_t sequence) const;

    std::size_t states() const { return states_.size(); }
    std::size_t inputs() const { return inputs_.size(); }
    std::size_t state_bytes() const { return bytes_; }

  private:
    void drop_oldest_state();
    void drop_inputs_before_oldest();

    Cycles window_;
    Cycles interval_;
    std::size_t max_states_;
    std::size_t max_inputs_;
    std::deque<BoardState> states_;
    std::deque<InputAt> inputs_;
    std::uint64_t dropped_ = 0; // inputs dropped from the front so far
    std::size_t bytes_ = 0;
};

} // namespace mvx::bench
