// Whether a run of the console dialogue gave the right result, worked out from the replies
// and the prompts' table alone: the transcript the firmware must send for the characters
// that landed, the words the chip must latch for the settings the dialogue accepted, in the
// load sequence's order, and the dumps of what was written and what the chip shifted back.
// One pass over the output, the landed characters and the latches; nothing allocated unless
// the run is wrong.
#pragma once

#include "BoardTypes.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mvx::fuzz {

// One character that landed in the UART's receive register during the run, in order.
struct LandedByte {
    std::uint8_t byte;      // 0x00 for a break
    model::LineFault fault; // None: a clean character
    bool receive_waiting;   // a receive waited (ucWaitForRX was 1) when it landed
};

struct DialogueVerdict {
    bool wrong = false;
    std::string why; // one line when wrong, outside text escaped (mvx::text::readable_text)
};

// The dialogue's whole run from power-on or from any point before its first prompt was
// answered: what the firmware sent on the UART (from its first byte), the characters that
// landed, and what the chip latched (model::ChipLatch, in order; unlatched frames included).
// A run from a saved state passes the output from before the state, then what followed.
// A run may end anywhere: what it sent must then be a prefix of what was due. The power-on
// words the image loads before its first dialogue may lead the latches, or be left out.
DialogueVerdict check_dialogue(std::string_view uart_output, std::span<const LandedByte> landed,
                               std::span<const model::ChipLatch> latches);

} // namespace mvx::fuzz
