#include "ConsoleDialogue.h"

#include "ConsoleDialogueTexts.h"
#include "MirvexDriver.h"

namespace {

enum class Check : std::uint8_t {
    Range,        // the returned value lies in [low, high]
    OffOn,        // the reply byte is 0x00 or 0x01
    ClockDivMode, // the reply byte is 0x00, 0x01, 0x10 or 0x11
};

// A range field's prompt returns its reply as it came; a choice field's returns the value
// its encoder takes and gives the reply byte beside it, for the check.
struct Field {
    std::uint32_t (*prompt)();
    std::uint32_t (*choice)(std::uint32_t& reply);
    std::uint32_t ZorvanSettings::*setting;
    Check check;
    std::uint16_t low, high; // Range only
};

// In the order of the prompts; ranges and choices as each prompt's text names them.
constexpr Field kFields[] = {
    {DispMuxOut, nullptr, &ZorvanSettings::MuxOut, Check::Range, 0x00, 0x0F},
    {DispINTvalue, nullptr, &ZorvanSettings::INT_Value, Check::Range, 0x01F, 0xFFF},
    {DispFRACvalue, nullptr, &ZorvanSettings::FRAC_Value, Check::Range, 0x000, 0xFFF},
    {DispPHASEvalue, nullptr, &ZorvanSettings::PHASE_Value, Check::Range, 0x000, 0xFFF},
    {nullptr, DispNoiseMode, &ZorvanSettings::NoiseMode, Check::OffOn, 0, 0},
    {nullptr, DispCsr, &ZorvanSettings::Csr, Check::OffOn, 0, 0},
    {DispCurrSett, nullptr, &ZorvanSettings::CurrSett, Check::Range, 0x00, 0x0F},
    {nullptr, DispPrescalar, &ZorvanSettings::Prescalar, Check::OffOn, 0, 0},
    {nullptr, DispRDiv, &ZorvanSettings::RDiv, Check::OffOn, 0, 0},
    {nullptr, DispRDoub, &ZorvanSettings::RDoub, Check::OffOn, 0, 0},
    {DispRCount, nullptr, &ZorvanSettings::RCount, Check::Range, 0x00, 0x1F},
    {DispMODvalue, nullptr, &ZorvanSettings::MOD_Value, Check::Range, 0x002, 0xFFF},
    {nullptr, DispSigDelRst, &ZorvanSettings::SigDelRst, Check::OffOn, 0, 0},
    {nullptr, DispLdp, &ZorvanSettings::Ldp, Check::OffOn, 0, 0},
    {nullptr, DispPdPol, &ZorvanSettings::PdPol, Check::OffOn, 0, 0},
    {nullptr, DispPowDwn, &ZorvanSettings::PowDwn, Check::OffOn, 0, 0},
    {nullptr, DispCpState, &ZorvanSettings::CpState, Check::OffOn, 0, 0},
    {nullptr, DispCountRst, &ZorvanSettings::CountRst, Check::OffOn, 0, 0},
    {nullptr, DispClkDiv, &ZorvanSettings::ClkDiv, Check::ClockDivMode, 0, 0},
    {DispClkDivVal, nullptr, &ZorvanSettings::ClkDivVal, Check::Range, 0x000, 0xFFF},
};
// Catches a row added or dropped by accident. It counts rows only, so their order and the pairing
// of prompt and member still need care when the table is edited.
static_assert(sizeof(kFields) / sizeof(kFields[0]) == 20, "one entry per field prompt");

// The reply checked is the one the prompt's receive returned: the mailbox may already hold
// a later byte.
bool IsValid(const Field& field, std::uint32_t value, std::uint32_t reply) {
    switch (field.check) {
    case Check::Range:
        return value >= field.low && value <= field.high;
    case Check::OffOn:
        return reply == 0x00 || reply == 0x01;
    case Check::ClockDivMode:
        return reply == 0x00 || reply == 0x01 || reply == 0x10 || reply == 0x11;
    }
    return false;
}

std::uint32_t AskUntilValid(const Field& field) {
    for (;;) {
        std::uint32_t reply = 0;
        const std::uint32_t value = field.choice != nullptr ? field.choice(reply) : field.prompt();
        if (IsValid(field, value, reply)) {
            return value;
        }
        PutString(field.check == Check::Range ? kOutOfRange : kNotAChoice);
    }
}

void DumpWords(const ZorvanWords& words) {
    DispR0(ArrToByte(words.R0));
    DispR1(ArrToByte(words.R1));
    DispR2(ArrToByte(words.R2));
    DispR3(ArrToByte(words.R3));
    DispR4(ArrToByte(words.R4));
}

// Compares the same ArrToByte values that DumpWords shows, so the closing message agrees with the
// two dumps on the console.
bool SameWords(const ZorvanWords& a, const ZorvanWords& b) {
    return ArrToByte(a.R0) == ArrToByte(b.R0) && ArrToByte(a.R1) == ArrToByte(b.R1) &&
           ArrToByte(a.R2) == ArrToByte(b.R2) && ArrToByte(a.R3) == ArrToByte(b.R3) &&
           ArrToByte(a.R4) == ArrToByte(b.R4);
}

} // namespace

ZorvanSettings AskSettings() {
    ZorvanSettings settings = {};
    for (const Field& field : kFields) {
        settings.*(field.setting) = AskUntilValid(field);
    }
    return settings;
}

void RunConsoleDialogue() {
    PutString(kBanner);
    const ZorvanSettings settings = AskSettings();

    // Separate buffers, so that the comparison at the end sets what was sent against what was
    // received.
    ZorvanWords written = {};
    ZorvanWords readBack = {};
    EncodeSettings(settings, written);
    PutString(kLoading);
    DataTransferZorvan(1 /*read-back mode*/, written.R0, written.R1, written.R2, written.R3,
                       written.R4, readBack.R0, readBack.R1, readBack.R2, readBack.R3, readBack.R4);

    DumpWords(written);
    PutString(kReadBackHeader);
    DumpWords(readBack);
    PutString(SameWords(written, readBack) ? kReadBackMatches : kReadBackDiffers);
}
