// The words that settings give and what a word holds, against the firmware's own encoders.
#include "Words.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zorvan {
namespace {

using ::testing::HasSubstr;

// The field's bits in its word when the encoder is given only that field.
std::uint32_t bits_alone(const Field& f, std::uint32_t setting) {
    // With every other setting zero, what is left after removing the control bits, which carry the
    // register number, comes from this field alone.
    ZorvanSettings s = {};
    s.*(f.setting) = setting;
    return encode(s)[f.reg] & ~kControlMask;
}

// The table's bit positions are the encoders' own: a raw field at its widest fills exactly
// its bits, each choice sets exactly its own.
TEST(Fields, BitsAreWhereTheEncodersPutThem) {
    for (const Field& f : kFields) {
        SCOPED_TRACE(f.name);
        // Two probes fix a number's place: the widest value must fill the mask, and 1 must land on
        // the lowest bit. For frac that is 0xFFF << 3 = 0x7FF8 and 1 << 3 = 8.
        if (f.is_raw()) {
            EXPECT_EQ(bits_alone(f, f.raw_max()), f.mask());
            EXPECT_EQ(bits_alone(f, 1), 1u << f.low_bit);
        } else {
            // A choice already holds its bits in place, so the encoder must pass them through
            // without shifting them.
            for (const Choice& c : f.choices) {
                EXPECT_EQ(bits_alone(f, c.positioned), c.positioned) << c.name;
            }
        }
    }
}

// `words` is indexed by register number, not by the order in which the board loads them.
struct Limits {
    const char* name;
    ZorvanSettings settings;
    std::array<std::uint32_t, kRegisterCount> words; // R0 to R4
};

// Users read the settings file's names; developers find the firmware's beside them.
TEST(Fields, TheFirmwareNameStandsBesideTheSettingsFileName) {
    EXPECT_EQ(firmware_name(*find_field(2, "charge_pump_current")), "CurrSett");
    EXPECT_EQ(firmware_name(*find_field(2, "prescaler")), "Prescalar");
    EXPECT_EQ(firmware_name(*find_field(0, "int")), "INT_Value");
    // No position or problem is needed to show words, so the last member stays empty.
    const SettingsFile file{"t.toml", kPowerOnSettings, {}};
    const nlohmann::json j = words_json(file);
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        // Both lists must run in the order of kFields, since they are compared index by index.
        EXPECT_EQ(j["fields"][i]["field"], kFields[i].name);
        EXPECT_EQ(j["fields"][i]["firmware"], firmware_name(kFields[i]));
    }
    EXPECT_THAT(words_text(file), HasSubstr("R2   charge_pump_current      CurrSett     3 (0x3)"));
}

// Carries only the parameter; the cases are listed after the settings they use.
class WordsAtLimits : public ::testing::TestWithParam<Limits> {};

// Every field at the top and at the bottom of what the console takes, and the power-on set.
TEST_P(WordsAtLimits, WordsAreTheEncodersAndDecodeBackToTheSettings) {
    const Limits& l = GetParam();
    SettingsFile file{"limits.toml", l.settings, {}};
    // Compared with literal words, so an error shared by encoder and decoder cannot cancel itself
    // out in the round trip below.
    EXPECT_EQ(encode(l.settings), l.words);

    const nlohmann::json j = words_json(file);
    for (std::size_t i = 0; i < kLoadOrder.size(); ++i) {
        EXPECT_EQ(j["load_order"][i]["register"], fmt::format("R{}", kLoadOrder[i]));
        // The JSON follows kLoadOrder, so the expected word is looked up by register number and
        // not by i.
        EXPECT_EQ(j["load_order"][i]["word"], l.words[kLoadOrder[i]]);
    }
    const std::string text = words_text(file);
    // The text lists the same order, R4 first and R0 last.
    EXPECT_THAT(text,
                HasSubstr(fmt::format("R4  0x{:08X}\n  R3  0x{:08X}\n  R2  0x{:08X}\n  R1  "
                                      "0x{:08X}\n  R0  0x{:08X}",
                                      l.words[4], l.words[3], l.words[2], l.words[1], l.words[0])));

    for (unsigned reg = 0; reg < kRegisterCount; ++reg) {
        const DecodedWord d = decode_word(l.words[reg]);
        // Ends the test on a wrong register, as the fields that follow would then belong to
        // another word.
        ASSERT_EQ(d.reg, reg);
        EXPECT_EQ(d.stray_bits, 0u);
        for (const FieldReading& r : d.fields) {
            // The decoder must give back the form the settings use: the plain value for a number,
            // the bits in place for a choice.
            EXPECT_EQ(r.value, setting_of(l.settings, *r.field)) << r.field->name;
        }
    }
}

// Each number at its field's maximum and each choice with its bits set. In R0, 0xF << 27, 0xFFF <<
// 15 and 0xFFF << 3 add up to 0x7FFFFFF8, leaving only bit 31 and the control bits clear.
constexpr ZorvanSettings kTop = {.MuxOut = 0xF,
                                 .INT_Value = 0xFFF,
                                 .FRAC_Value = 0xFFF,
                                 .PHASE_Value = 0xFFF,
                                 .NoiseMode = 0x60000000,
                                 .Csr = 0x10000000,
                                 .CurrSett = 0xF,
                                 .Prescalar = 0x00400000,
                                 .RDiv = 0x00200000,
                                 .RDoub = 0x00100000,
                                 .RCount = 0x1F,
                                 .MOD_Value = 0xFFF,
                                 .SigDelRst = 0x4000,
                                 .Ldp = 0x80,
                                 .PdPol = 0x40,
                                 .PowDwn = 0x20,
                                 .CpState = 0x10,
                                 .CountRst = 0x08,
                                 .ClkDiv = 0x00180000,
                                 .ClkDivVal = 0xFFF};
// All zero except the two fields whose console minimum is higher: int 31 gives 0x1F << 15 =
// 0xF8000, and mod 2 gives 2 << 3 = 0x10, plus control bits 2 for R2.
constexpr ZorvanSettings bottom() {
    ZorvanSettings s = {};
    s.INT_Value = 0x01F;
    s.MOD_Value = 0x002;
    return s;
}
// Here the clock divider fields are used with a single bit each: 0x00100000 for the mode, 1 << 7 =
// 0x80 for the value and 4 for R4 give 0x00100084.
constexpr ZorvanSettings resync_timer() {
    ZorvanSettings s = {};
    s.INT_Value = 0x100;
    s.MOD_Value = 0x80;
    s.ClkDiv = 0x00100000;
    s.ClkDivVal = 1;
    return s;
}

// The words were worked out per register, R0 to R4, and each ends in its own register number in
// the lowest three bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, WordsAtLimits,
    ::testing::Values(
        Limits{"PowerOn",
               kPowerOnSettings,
               {0x21248000, 0x00000009, 0x03008002, 0x000000C3, 0x00000004}},
        Limits{"Top", kTop, {0x7FFFFFF8, 0x00007FF9, 0x7F7FFFFA, 0x000040FB, 0x001FFF84}},
        Limits{"Bottom", bottom(), {0x000F8000, 0x00000001, 0x00000012, 0x00000003, 0x00000004}},
        Limits{"ResyncTimer",
               resync_timer(),
               {0x00800000, 0x00000001, 0x00000402, 0x00000003, 0x00100084}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every bit above the control bits is set for R0 and R1, so the stray bits are those no field
// claims: bit 31 in R0, and bits 31 to 15 in R1, where phase ends at bit 14.
TEST(Decode, BitsOutsideEveryFieldAreShown) {
    const DecodedWord r0 = decode_word(0xFFFFFFF8);
    EXPECT_EQ(r0.reg, 0u);
    EXPECT_EQ(r0.stray_bits, 0x80000000u);
    EXPECT_THAT(decoded_text(r0),
                HasSubstr("outside every field                  0x80000000 (bit 31)"));

    const DecodedWord r1 = decode_word(0xFFFFFFF9);
    EXPECT_EQ(r1.stray_bits, 0xFFFF8000u);
    EXPECT_THAT(fields_summary(r1), HasSubstr("phase=4095 outside every field: 0xFFFF8000 (bits "
                                              "31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, "
                                              "19, 18, 17, 16, 15)"));

    // The gap in the middle of R3: its fields lie at bits 3 to 7 and at bit 14, so bits 8 to 13
    // are stray. The field bits are all zero and still read as named choices.
    const DecodedWord r3 = decode_word(0x00003F03);
    EXPECT_EQ(r3.stray_bits, 0x00003F00u);
    EXPECT_EQ(fields_summary(r3),
              "sigma_delta_reset=enable lock_detect_precision=10ns phase_detector_polarity="
              "negative power_down=disable charge_pump_three_state=disable counter_reset=disable "
              "outside every field: 0x00003F00 (bits 13, 12, 11, 10, 9, 8)");
}

TEST(Decode, ModeBitsThatNameNoChoiceAreShownAsBits) {
    // "low-spur" sets bits 30 and 29 together, so bit 29 alone matches no choice and has to be
    // shown as 01 rather than rounded to a name.
    const DecodedWord r2 = decode_word(0x20000002); // one noise-mode bit of the two
    EXPECT_THAT(decoded_text(r2), HasSubstr("noise_mode               bits 30:29  01 (not one of "
                                            "the choices)"));
}

TEST(Decode, ControlBitsFiveToSevenNameNoRegister) {
    // The lowest three bits select the register, and only 0 to 4 exist. 0x21248007 is the power-on
    // R0 word with control bits 7, showing that plausible field bits do not make up for them.
    for (const std::uint32_t word : {0x5u, 0x6u, 0x21248007u}) {
        const DecodedWord d = decode_word(word);
        EXPECT_FALSE(d.reg);
        EXPECT_THAT(decoded_text(d), HasSubstr("name no register"));
    }
}

} // namespace
} // namespace zorvan
