// One whole set of Zorvan settings, every field in the form its encoder takes (raw or
// positioned), the power-on set that both images load, and the encoding of a set into the
// five register words.
#pragma once

#include "Zorvan.h"

#include <cstdint>

struct ZorvanSettings {
    std::uint32_t MuxOut, INT_Value, FRAC_Value;
    std::uint32_t PHASE_Value;
    std::uint32_t NoiseMode, Csr, CurrSett, Prescalar, RDiv, RDoub, RCount, MOD_Value;
    std::uint32_t SigDelRst, Ldp, PdPol, PowDwn, CpState, CountRst;
    std::uint32_t ClkDiv, ClkDivVal;
};

struct ZorvanWords {
    RegisterBytes R0, R1, R2, R3, R4;
};

// What the board loads at power-on. MOD_Value 0 lies below the console's range (0x002 to
// 0xFFF): the chip takes it as written.
constexpr ZorvanSettings kPowerOnSettings = {
    .MuxOut = 4,
    .INT_Value = 585,
    .FRAC_Value = 0,
    .PHASE_Value = 1,
    .NoiseMode = 0, // low noise
    .Csr = 0,       // cycle slip reduction off
    .CurrSett = 3,
    .Prescalar = 0, // 4/5
    .RDiv = 0,      // R-divider off
    .RDoub = 0,     // R-doubler off
    .RCount = 1,
    .MOD_Value = 0,
    .SigDelRst = 0, // sigma-delta reset: Enable
    .Ldp = 0x80,    // lock detect precision 6 ns
    .PdPol = 0x40,  // phase detector polarity positive
    .PowDwn = 0,    // power down off
    .CpState = 0,   // charge pump three-state off
    .CountRst = 0,  // counter reset off
    .ClkDiv = 0,    // clock divider off
    .ClkDivVal = 0,
};

void EncodeSettings(const ZorvanSettings& settings, ZorvanWords& words);
