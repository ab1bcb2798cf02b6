/*
 * Turns SPI edges into register words and names the fields in them. A frame runs from select
 * through the SCLK edges to deselect, which reports it to the observer whether or not its word
 * went into registers_. shift_ survives from one frame to the next, and that is what makes
 * read-back work. Decoding stands apart from this state: decode works on the word handed to it,
 * through the kFields table.
 */
#include "ZorvanChip.h"

#include "MirvexMemoryMap.h"

#include <algorithm>

namespace mvx::model {
namespace {
constexpr unsigned kWordBits = 32;
constexpr std::uint32_t kControlMask = 0x7;

// Both bit positions are inclusive, hence the + 1: clock_divider_mode at 20:19 is 2 bits wide, and
// word 0x00180004 shifted down by 19 leaves 3, "reserved".
std::uint32_t extract(std::uint32_t word, const ChipField& f) {
    const unsigned width = f.high - f.low + 1;
    return (word >> f.low) & map::width_mask(width);
}

constexpr ChipChoice kNoiseMode[] = {{0, "low-noise"}, {3, "low-spur"}};
constexpr ChipChoice kSwitch[] = {{0, "disable"}, {1, "enable"}};
constexpr ChipChoice kPrescaler[] = {{0, "4/5"}, {1, "8/9"}};
constexpr ChipChoice kSigmaDeltaReset[] = {{0, "enable"}, {1, "disable"}}; // set means Disable
constexpr ChipChoice kLockDetect[] = {{0, "10ns"}, {1, "6ns"}};
constexpr ChipChoice kPdPolarity[] = {{0, "negative"}, {1, "positive"}};
constexpr ChipChoice kClockDivMode[] = {
    {0, "off"}, {1, "fast-lock"}, {2, "resync-timer"}, {3, "reserved"}};

// clang-format off
constexpr ChipField kFields[] = {
    {"muxout", "MuxOut", 0, 30, 27, {}},
    {"int", "INT_Value", 0, 26, 15, {}},
    {"frac", "FRAC_Value", 0, 14, 3, {}},
    {"phase", "PHASE_Value", 1, 14, 3, {}},
    {"noise_mode", "NoiseMode", 2, 30, 29, kNoiseMode},
    {"cycle_slip_reduction", "Csr", 2, 28, 28, kSwitch},
    {"charge_pump_current", "CurrSett", 2, 27, 24, {}},
    {"prescaler", "Prescalar", 2, 22, 22, kPrescaler},
    {"r_divider", "RDiv", 2, 21, 21, kSwitch},
    {"r_doubler", "RDoub", 2, 20, 20, kSwitch},
    {"r_counter", "RCount", 2, 19, 15, {}},
    {"mod", "MOD_Value", 2, 14, 3, {}},
    {"sigma_delta_reset", "SigDelRst", 3, 14, 14, kSigmaDeltaReset},
    {"lock_detect_precision", "Ldp", 3, 7, 7, kLockDetect},
    {"phase_detector_polarity", "PdPol", 3, 6, 6, kPdPolarity},
    {"power_down", "PowDwn", 3, 5, 5, kSwitch},
    {"charge_pump_three_state", "CpState", 3, 4, 4, kSwitch},
    {"counter_reset", "CountRst", 3, 3, 3, kSwitch},
    {"clock_divider_mode", "ClkDiv", 4, 20, 19, kClockDivMode},
    {"clock_divider_value", "ClkDivVal", 4, 18, 7, {}},
};
// clang-format on
} // namespace

void ZorvanChip::reset() {
    shift_ = 0;
    bits_ = 0;
    selected_ = false;
    miso_ = false;
    registers_ = {};
}

void ZorvanChip::save_state(StateWriter& out) const {
    out.begin_section("ZORVAN");
    out.u32(shift_);
    out.u32(bits_);
    out.flag(selected_);
    out.flag(miso_);
    // The optional keeps a register that never latched apart from one that latched 0. load_state
    // reads the words back in this same order.
    for (const std::optional<std::uint32_t>& word : registers_) {
        out.optional(word, [](StateWriter& w, std::uint32_t v) { w.u32(v); });
    }
    out.end_section();
}

void ZorvanChip::load_state(StateReader& in) {
    in.section("ZORVAN", [&](StateReader& s) {
        shift_ = s.u32();
        bits_ = s.u32();
        selected_ = s.flag();
        miso_ = s.flag();
        for (std::optional<std::uint32_t>& word : registers_) {
            word = s.optional<std::uint32_t>([](StateReader& r) { return r.u32(); });
        }
    });
}

void ZorvanChip::select() {
    selected_ = true;
    bits_ = 0;
    // The first bit goes out here: once a rising edge has shifted, bit 31 already holds the next
    // one.
    miso_ = (shift_ >> 31) != 0;
}

void ZorvanChip::deselect() {
    if (!selected_) {
        return;
    }
    selected_ = false;
    ChipLatch latch{context_.now, bits_, false, 0, 0};
    if (bits_ == kWordBits) {
        // With control bits 5 to 7 the word is still reported, but latched stays false and reg
        // stays 0. A frame of 31 or 33 bits reports a word of 0 as well.
        latch.word = shift_;
        const unsigned reg = shift_ & kControlMask;
        if (reg < registers_.size()) {
            latch.latched = true;
            latch.reg = reg;
            registers_[reg] = shift_;
        }
    }
    context_.observer->on_chip_latch(latch);
}

void ZorvanChip::sclk_rising(bool mosi) {
    if (!selected_) {
        return;
    }
    // In a frame longer than 32 bits the oldest bits fall off the top while bits_ counts on, so
    // deselect can tell 40 bits from 32.
    shift_ = (shift_ << 1) | (mosi ? 1u : 0u);
    ++bits_;
}

void ZorvanChip::sclk_falling() {
    if (selected_) {
        miso_ = (shift_ >> 31) != 0;
    }
}

std::vector<Field> ZorvanChip::decode(unsigned reg, std::uint32_t word) {
    std::vector<Field> fields;
    for (const ChipField& f : kFields) {
        if (f.reg == reg) {
            const std::uint32_t value = extract(word, f);
            // A number field has no choices, and a value may lack a name (noise_mode 1 or 2); both
            // give an empty choice beside the number.
            const auto choice = std::find_if(f.choices.begin(), f.choices.end(),
                                             [&](const ChipChoice& c) { return c.value == value; });
            fields.push_back(
                {f.name, f.identifier, value, choice != f.choices.end() ? choice->name : ""});
        }
    }
    return fields;
}

std::span<const ChipField> ZorvanChip::fields() {
    return kFields;
}

} // namespace mvx::model
