// The twenty register fields as an operator names them in a settings file: where each sits in
// its word, the range or choices the console's prompt states, the reply bytes the prompt takes,
// and the prompt's own text. One table, in the order of the console's prompts, serves the
// settings file, the words report, the decoder and the dialogue.
#pragma once

#include "ZorvanConsoleTexts.h"
#include "ZorvanSettings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zorvan {

constexpr unsigned kRegisterCount = 5;
constexpr std::uint32_t kControlMask = 0x7; // bits 2:0 hold the register number

// One choice of a two-choice or mode field.
struct Choice {
    std::string_view name;    // as written in a settings file
    std::uint8_t reply;       // the byte the console takes for it
    std::uint32_t positioned; // the field's bits in the word
    std::string_view label;   // the console's own words for it
};

struct Field {
    std::string_view name;  // key in the register's table of a settings file
    std::string_view title; // what the field is, for people
    unsigned reg;           // 0 to 4
    unsigned high_bit, low_bit;
    std::uint32_t ZorvanSettings::*setting; // in the form its encoder takes
    std::string_view header;                // printed before the text: first field of a register
    const char* text;                       // the prompt's text
    unsigned reply_bytes;                   // 1 or 2
    std::uint32_t low, high;                // raw fields: the range the prompt states
    std::span<const Choice> choices;        // empty for raw fields

    constexpr bool is_raw() const { return choices.empty(); }
    constexpr unsigned width() const { return high_bit - low_bit + 1; }
    constexpr std::uint32_t mask() const {
        return static_cast<std::uint32_t>(((std::uint64_t{1} << width()) - 1) << low_bit);
    }
    // The largest raw value that stays inside the field's bits.
    constexpr std::uint32_t raw_max() const { return mask() >> low_bit; }
};

namespace choices {
inline constexpr Choice kNoiseMode[] = {{"low-noise", 0x00, 0x00000000, "Low noise mode"},
                                        {"low-spur", 0x01, 0x60000000, "Low spur mode"}};
inline constexpr Choice kCsr[] = {{"disable", 0x00, 0, "Disable"},
                                  {"enable", 0x01, 0x10000000, "Enable"}};
inline constexpr Choice kPrescaler[] = {{"4/5", 0x00, 0, "4/5"}, {"8/9", 0x01, 0x00400000, "8/9"}};
inline constexpr Choice kRDivider[] = {{"disable", 0x00, 0, "Disable"},
                                       {"enable", 0x01, 0x00200000, "Enable"}};
inline constexpr Choice kRDoubler[] = {{"disable", 0x00, 0, "Disable"},
                                       {"enable", 0x01, 0x00100000, "Enable"}};
// The one switch whose set bit means Disable.
inline constexpr Choice kSigmaDeltaReset[] = {{"enable", 0x00, 0, "Enable"},
                                              {"disable", 0x01, 0x00004000, "Disable"}};
inline constexpr Choice kLockDetect[] = {{"10ns", 0x00, 0, "10ns"}, {"6ns", 0x01, 0x80, "6ns"}};
inline constexpr Choice kPdPolarity[] = {{"negative", 0x00, 0, "Negative"},
                                         {"positive", 0x01, 0x40, "Positive"}};
inline constexpr Choice kPowerDown[] = {{"disable", 0x00, 0, "Disable"},
                                        {"enable", 0x01, 0x20, "Enable"}};
inline constexpr Choice kCpThreeState[] = {{"disable", 0x00, 0, "Disable"},
                                           {"enable", 0x01, 0x10, "Enable"}};
inline constexpr Choice kCounterReset[] = {{"disable", 0x00, 0, "Disable"},
                                           {"enable", 0x01, 0x08, "Enable"}};
inline constexpr Choice kClockDivMode[] = {
    {"off", 0x00, 0x00000000, "clk div off"},
    {"fast-lock", 0x01, 0x00080000, "fast lock mode"},
    {"resync-timer", 0x10, 0x00100000, "resync timer enable"},
    {"reserved", 0x11, 0x00180000, "reserved"},
};
} // namespace choices

using S = ZorvanSettings;

// clang-format off
inline constexpr std::array<Field, 20> kFields = {{
    {"muxout", "MUXOUT setting", 0, 30, 27, &S::MuxOut, kR0Header, kMuxOutText, 1, 0x00, 0x0F, {}},
    {"int", "INT value", 0, 26, 15, &S::INT_Value, {}, kIntText, 2, 0x01F, 0xFFF, {}},
    {"frac", "FRAC value", 0, 14, 3, &S::FRAC_Value, {}, kFracText, 2, 0x000, 0xFFF, {}},
    {"phase", "PHASE value", 1, 14, 3, &S::PHASE_Value, kR1Header, kPhaseText, 2, 0x000, 0xFFF, {}},
    {"noise_mode", "noise mode", 2, 30, 29, &S::NoiseMode, kR2Header, kNoiseModeText, 1, 0, 0, choices::kNoiseMode},
    {"cycle_slip_reduction", "cycle slip reduction", 2, 28, 28, &S::Csr, {}, kCsrText, 1, 0, 0, choices::kCsr},
    {"charge_pump_current", "charge pump current setting", 2, 27, 24, &S::CurrSett, {}, kCurrSettText, 1, 0x00, 0x0F, {}},
    {"prescaler", "prescaler", 2, 22, 22, &S::Prescalar, {}, kPrescalarText, 1, 0, 0, choices::kPrescaler},
    {"r_divider", "R-divider", 2, 21, 21, &S::RDiv, {}, kRDivText, 1, 0, 0, choices::kRDivider},
    {"r_doubler", "R-doubler", 2, 20, 20, &S::RDoub, {}, kRDoubText, 1, 0, 0, choices::kRDoubler},
    {"r_counter", "R-counter divide ratio", 2, 19, 15, &S::RCount, {}, kRCountText, 1, 0x00, 0x1F, {}},
    {"mod", "MOD value", 2, 14, 3, &S::MOD_Value, {}, kModText, 2, 0x002, 0xFFF, {}},
    {"sigma_delta_reset", "sigma-delta reset", 3, 14, 14, &S::SigDelRst, kR3Header, kSigDelRstText, 1, 0, 0, choices::kSigmaDeltaReset},
    {"lock_detect_precision", "lock detect precision", 3, 7, 7, &S::Ldp, {}, kLdpText, 1, 0, 0, choices::kLockDetect},
    {"phase_detector_polarity", "phase detector polarity", 3, 6, 6, &S::PdPol, {}, kPdPolText, 1, 0, 0, choices::kPdPolarity},
    {"power_down", "power down", 3, 5, 5, &S::PowDwn, {}, kPowDwnText, 1, 0, 0, choices::kPowerDown},
    {"charge_pump_three_state", "charge pump three-state", 3, 4, 4, &S::CpState, {}, kCpStateText, 1, 0, 0, choices::kCpThreeState},
    {"counter_reset", "counter reset", 3, 3, 3, &S::CountRst, {}, kCountRstText, 1, 0, 0, choices::kCounterReset},
    {"clock_divider_mode", "clock divider mode", 4, 20, 19, &S::ClkDiv, kR4Header, kClkDivText, 1, 0, 0, choices::kClockDivMode},
    {"clock_divider_value", "clock divider value", 4, 18, 7, &S::ClkDivVal, {}, kClkDivValText, 2, 0x000, 0xFFF, {}},
}};
// clang-format on

// An upper-case hexadecimal digit's value, as the console prints them; -1 for anything else.
constexpr int hex_digit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The field of register `reg` called `name`, if there is one.
const Field* find_field(unsigned reg, std::string_view name);

// The choice of a choice field that the field's bits `positioned` select, if any.
const Choice* choice_with_bits(const Field& field, std::uint32_t positioned);
const Choice* choice_named(const Field& field, std::string_view name);

// The value a settings file writes for the field (raw) or the choice's bits (positioned).
std::uint32_t setting_of(const ZorvanSettings& settings, const Field& field);

// The reply bytes the console takes for the field's setting, first byte first.
std::array<std::uint8_t, 2> reply_of(const Field& field, std::uint32_t setting);

// The five words of a whole set of settings, as the firmware's encoders build them.
std::array<std::uint32_t, kRegisterCount> encode(const ZorvanSettings& settings);

// "0x01F to 0xFFF"
std::string range_text(const Field& field);

// The firmware's own name of the field, its member of ZorvanSettings ("CurrSett" for
// charge_pump_current), for developers beside the settings file's name.
std::string_view firmware_name(const Field& field);

} // namespace zorvan
