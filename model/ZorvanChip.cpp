#include "ZorvanChip.h"

#include "MirvexMemoryMap.h"

namespace mvx::model {
namespace {
constexpr unsigned kWordBits = 32;
constexpr std::uint32_t kControlMask = 0x7;

std::uint32_t extract(std::uint32_t word, const ChipField& f) {
    const unsigned width = f.high - f.low + 1;
    return (word >> f.low) & map::width_mask(width);
}

// clang-format off
constexpr ChipField kFields[] = {
    {"muxout", "MuxOut", 0, 30, 27},
    {"int", "INT_Value", 0, 26, 15},
    {"frac", "FRAC_Value", 0, 14, 3},
    {"phase", "PHASE_Value", 1, 14, 3},
    {"noise_mode", "NoiseMode", 2, 30, 29},
    {"cycle_slip_reduction", "Csr", 2, 28, 28},
    {"charge_pump_current", "CurrSett", 2, 27, 24},
    {"prescaler", "Prescalar", 2, 22, 22},
    {"r_divider", "RDiv", 2, 21, 21},
    {"r_doubler", "RDoub", 2, 20, 20},
    {"r_counter", "RCount", 2, 19, 15},
    {"mod", "MOD_Value", 2, 14, 3},
    {"sigma_delta_reset", "SigDelRst", 3, 14, 14},
    {"lock_detect_precision", "Ldp", 3, 7, 7},
    {"phase_detector_polarity", "PdPol", 3, 6, 6},
    {"power_down", "PowDwn", 3, 5, 5},
    {"charge_pump_three_state", "CpState", 3, 4, 4},
    {"counter_reset", "CountRst", 3, 3, 3},
    {"clock_divider_mode", "ClkDiv", 4, 20, 19},
    {"clock_divider_value", "ClkDivVal", 4, 18, 7},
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

void ZorvanChip::select() {
    selected_ = true;
    bits_ = 0;
    miso_ = (shift_ >> 31) != 0;
}

void ZorvanChip::deselect() {
    if (!selected_) {
        return;
    }
    selected_ = false;
    ChipLatch latch{context_.now, bits_, false, 0, 0};
    if (bits_ == kWordBits) {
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
            fields.push_back({f.name, f.identifier, extract(word, f)});
        }
    }
    return fields;
}

std::span<const ChipField> ZorvanChip::fields() {
    return kFields;
}

} // namespace mvx::model
