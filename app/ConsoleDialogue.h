// The operator console's dialogue: the twenty field prompts in register order, each asked
// again until its reply lies within the range or choices its text names; then the five words
// encoded, loaded in read-back mode, shown, and the read-back words shown and compared.
#pragma once

#include "Zorvan.h"

#include <cstdint>

// Every field in the form its encoder takes (raw or positioned).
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

void EncodeSettings(const ZorvanSettings& settings, ZorvanWords& words);

// The twenty prompts, each repeated after a short message until its reply is valid.
ZorvanSettings AskSettings();

// One pass of the dialogue; the console image runs it for ever.
void RunConsoleDialogue();
