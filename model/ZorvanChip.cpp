/*
 * Follows the chip's serial pins edge by edge: select() opens a frame, rising clocks shift bits
 * in, falling clocks present the top bit, and deselect() judges the frame by its length and
 * control bits. Each frame that was opened is reported to the observer, latched or not. decode()
 * stands apart from this state and splits a given word into named fields using the tables below.
 */
#include "ZorvanChip.h"

#include "MirvexMemoryMap.h"

namespace mvx::model {
namespace {
constexpr unsigned kWordBits = 32;
constexpr std::uint32_t kControlMask = 0x7;

struct FieldLayout {
    const char* name;
    unsigned high;
    unsigned low;
};

// Both ends are inclusive. PHASE_Value at 14:3 is 12 bits wide, so 0x8009 shifts to 0x1001 and
// masks to 1.
std::uint32_t extract(std::uint32_t word, const FieldLayout& f) {
    const unsigned width = f.high - f.low + 1;
    return (word >> f.low) & map::width_mask(width);
}

constexpr FieldLayout kR0[] = {{"MuxOut", 30, 27}, {"INT_Value", 26, 15}, {"FRAC_Value", 14, 3}};
constexpr FieldLayout kR1[] = {{"PHASE_Value", 14, 3}};
// Bits that no row covers, such as bit 23 here, do not appear in the decoded fields.
constexpr FieldLayout kR2[] = {{"NoiseMode", 30, 29}, {"Csr", 28, 28},     {"CurrSett", 27, 24},
                               {"Prescalar", 22, 22}, {"RDiv", 21, 21},    {"RDoub", 20, 20},
                               {"RCount", 19, 15},    {"MOD_Value", 14, 3}};
constexpr FieldLayout kR3[] = {{"SigDelRst", 14, 14}, {"Ldp", 7, 7},     {"PdPol", 6, 6},
                               {"PowDwn", 5, 5},      {"CpState", 4, 4}, {"CountRst", 3, 3}};
constexpr FieldLayout kR4[] = {{"ClkDiv", 20, 19}, {"ClkDivVal", 18, 7}};

template <std::size_t N>
std::vector<Field> decode_with(const FieldLayout (&layout)[N], std::uint32_t word) {
    std::vector<Field> fields;
    fields.reserve(N);
    for (const FieldLayout& f : layout) {
        fields.push_back({f.name, extract(word, f)});
    }
    return fields;
}
} // namespace

void ZorvanChip::reset() {
    shift_ = 0;
    bits_ = 0;
    selected_ = false;
    miso_ = false;
    registers_ = {};
}

// Only the bit count restarts. shift_ keeps the previous frame's bits for read-back, and its top
// bit goes on MISO now, before the first clock edge.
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
    // A longer frame fails too, since bits_ keeps counting past 32. For control bits 5 to 7 the
    // word is reported but reg stays 0, so latched has to be checked before reg is used.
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
    switch (reg) {
    case 0:
        return decode_with(kR0, word);
    case 1:
        return decode_with(kR1, word);
    case 2:
        return decode_with(kR2, word);
    case 3:
        return decode_with(kR3, word);
    case 4:
        return decode_with(kR4, word);
    default:
        return {};
    }
}

} // namespace mvx::model
