// A fuzzer's input as what the host does on the console's UART line: a short program of
// events, two bytes each (an operation and its argument), so that every byte string is a
// valid program and a mutation of one byte changes one event. A byte left over at the end is
// an operation with argument 0; past kMaxEvents the rest is ignored.
//
//   operation & 7   event
//   0, 1, 2         Reply: the argument, once the next receive waits (a receive still waiting
//                   after its characters were dropped counts as the next)
//   3               BackToBack: the argument right behind what went on the line before
//   4               MidDelay: the argument ((operation >> 3) + 1) * 20 ms after the characters
//                   before it landed, inside the pause before the next receive
//   5               LineFault, once the next receive waits: (operation >> 3) % 3 picks a break,
//                   the argument with a framing error, or with a parity error
//   6               Modem: the modem inputs CTS DSR RI DCD at once, the argument's top four bits
//   7               Pause: (argument + 1) * 10 us << ((operation >> 3) & 7) of board time
#pragma once

#include "BoardTypes.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mvx::fuzz {

struct UartEvent {
    enum class Kind : std::uint8_t { Reply, BackToBack, MidDelay, LineFault, Modem, Pause };
    Kind kind = Kind::Reply;
    std::uint8_t byte = 0;                           // Reply, BackToBack, MidDelay, LineFault
    model::LineFault fault = model::LineFault::None; // LineFault
    std::uint32_t micros = 0;                        // MidDelay, Pause
    bool operator==(const UartEvent&) const = default;
};

constexpr std::size_t kMaxEvents = 64;

// `out` cleared and filled, its capacity kept (an execution allocates nothing).
void decode_program(std::span<const std::uint8_t> input, std::vector<UartEvent>& out);
std::vector<UartEvent> decode_program(std::span<const std::uint8_t> input);

// The two bytes of a reply event, for seeds and the dictionary.
inline std::array<std::uint8_t, 2> reply_bytes(std::uint8_t byte) {
    return {0x00, byte};
}

} // namespace mvx::fuzz
