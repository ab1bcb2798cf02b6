// The named fields of the synthesizer's register words, as the bench reports them: by the
// settings file's names, each with the firmware's identifier, a choice field's value with the
// settings file's word for it ([low-spur]) unless its bits are none of the choices.
#include "Board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mvx::test {
namespace {

using model::Field;

// Flattens the fields to one string so that a single comparison covers names, identifiers, values
// and order. Each field ends with a space, so the expected strings do too. The brackets are left
// out when there is no choice word, and an empty list gives an empty string.
std::string text(const std::vector<Field>& fields) {
    std::string s;
    for (const Field& f : fields) {
        s += f.name + "(" + f.identifier + ")=" + std::to_string(f.value) +
             (f.choice.empty() ? "" : "[" + f.choice + "]") + " ";
    }
    return s;
}

TEST(ChipDecode, EveryFieldOfEachRegisterAsANumberInItsField) {
    struct Case {
        unsigned reg;
        std::uint32_t word;
        const char* fields;
    };
    // The low three bits of a word hold the register number and the fields lie above them. In
    // 0x21248000, bits 27 to 30 give 4, bits 15 to 26 give 0x249 = 585, and bits 3 to 14 give 0.
    // The all-ones rows show that each field stops at its own width. In register 3 a set bit means
    // "disable" for sigma_delta_reset but "enable" for power_down, so the words cannot come from
    // one shared rule. Number 5 names no register and yields no fields.
    const Case cases[] = {
        {0, 0x21248000, "muxout(MuxOut)=4 int(INT_Value)=585 frac(FRAC_Value)=0 "},
        {0, 0x7FFFFFF8, "muxout(MuxOut)=15 int(INT_Value)=4095 frac(FRAC_Value)=4095 "},
        {1, 0x00000009, "phase(PHASE_Value)=1 "},
        {2, 0x7F7FFFFA,
         "noise_mode(NoiseMode)=3[low-spur] cycle_slip_reduction(Csr)=1[enable] "
         "charge_pump_current(CurrSett)=15 prescaler(Prescalar)=1[8/9] r_divider(RDiv)=1[enable] "
         "r_doubler(RDoub)=1[enable] r_counter(RCount)=31 mod(MOD_Value)=4095 "},
        {2, 0x03008002,
         "noise_mode(NoiseMode)=0[low-noise] cycle_slip_reduction(Csr)=0[disable] "
         "charge_pump_current(CurrSett)=3 prescaler(Prescalar)=0[4/5] r_divider(RDiv)=0[disable] "
         "r_doubler(RDoub)=0[disable] r_counter(RCount)=1 mod(MOD_Value)=0 "},
        {2, 0x20000002, // noise mode bits 01: neither choice
         "noise_mode(NoiseMode)=1 cycle_slip_reduction(Csr)=0[disable] "
         "charge_pump_current(CurrSett)=0 prescaler(Prescalar)=0[4/5] r_divider(RDiv)=0[disable] "
         "r_doubler(RDoub)=0[disable] r_counter(RCount)=0 mod(MOD_Value)=0 "},
        {3, 0x000040FB,
         "sigma_delta_reset(SigDelRst)=1[disable] lock_detect_precision(Ldp)=1[6ns] "
         "phase_detector_polarity(PdPol)=1[positive] power_down(PowDwn)=1[enable] "
         "charge_pump_three_state(CpState)=1[enable] counter_reset(CountRst)=1[enable] "},
        {3, 0x000000C3,
         "sigma_delta_reset(SigDelRst)=0[enable] lock_detect_precision(Ldp)=1[6ns] "
         "phase_detector_polarity(PdPol)=1[positive] power_down(PowDwn)=0[disable] "
         "charge_pump_three_state(CpState)=0[disable] counter_reset(CountRst)=0[disable] "},
        {4, 0x001FFF84,
         "clock_divider_mode(ClkDiv)=3[reserved] clock_divider_value(ClkDivVal)=4095 "},
        {4, 0x00100004,
         "clock_divider_mode(ClkDiv)=2[resync-timer] clock_divider_value(ClkDivVal)=0 "},
        {5, 0xFFFFFFFD, ""},
    };
    for (const Case& c : cases) {
        // The register number is passed separately from the word. decode_word is called on the
        // class, so no board or earlier write is involved.
        EXPECT_EQ(text(model::Board::decode_word(c.reg, c.word)), c.fields)
            << "R" << c.reg << " 0x" << std::hex << c.word;
    }
}

} // namespace
} // namespace mvx::test
