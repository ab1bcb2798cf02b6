// The synthesizer chip on SPI port 0, as its serial interface behaves: a 32-bit shift
// register that takes MOSI on each rising SCLK edge while chip select is low. Chip select
// rising after exactly 32 bits latches the word into the register its control bits 2:0
// name (0 to 4; 5 to 7 are reported and not latched); a frame of any other length is
// reported and not latched. MISO gives the shift register's top bit, updated on each
// falling SCLK edge, so the chip shifts out what it last took in: a read-back pass returns
// the words that were written.
#pragma once

#include "Peripheral.h"

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace mvx::model {

// A field of a synthesizer register word. Users read the settings file's name (zorvan's
// table of fields is the same, field for field, as a test checks); the firmware's identifier
// goes beside it for developers.
struct ChipChoice {
    std::uint32_t value; // the field's bits, as a number within the field
    const char* name;    // as a settings file writes it: "low-noise", "8/9", "enable", ...
};

struct ChipField {
    const char* name;                    // "muxout", "int", "charge_pump_current", ...
    const char* identifier;              // "MuxOut", "INT_Value", "CurrSett", ...
    unsigned reg;                        // 0 to 4
    unsigned high, low;                  // bits of the word
    std::span<const ChipChoice> choices; // empty for a field that holds a number
};

class ZorvanChip {
  public:
    explicit ZorvanChip(BoardContext& context) : context_(context) {}

    void reset();
    void select();   // chip select falling
    void deselect(); // chip select rising: latch or report the frame
    void sclk_rising(bool mosi);
    void sclk_falling();
    bool miso() const { return miso_; }

    // The shift register, the bits of this frame and the latched words (StateFormatError).
    void save_state(StateWriter& out) const;
    void load_state(StateReader& in);

    const std::array<std::optional<std::uint32_t>, 5>& latched() const { return registers_; }

    // The named fields of a word for register `reg` (0 to 4), each as a number within its
    // field; no fields for any other register number.
    static std::vector<Field> decode(unsigned reg, std::uint32_t word);
    // Every field, register by register, in the order of the console's prompts.
    static std::span<const ChipField> fields();

  private:
    BoardContext& context_;
    std::uint32_t shift_ = 0;
    unsigned bits_ = 0;
    bool selected_ = false;
    bool miso_ = false;
    std::array<std::optional<std::uint32_t>, 5> registers_{};
};

} // namespace mvx::model
