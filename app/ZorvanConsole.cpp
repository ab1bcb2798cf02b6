// The console image: the same bring-up and power-on programming as ZorvanTest, then the
// operator console's dialogue, pass after pass, until reset.
#include "ConsoleDialogue.h"
#include "MirvexDriver.h"

namespace {

// The power-on settings of ZorvanTest, in the encoders' forms.
constexpr ZorvanSettings kPowerOnSettings = {
    .MuxOut = 4,
    .INT_Value = 585,
    .FRAC_Value = 0,
    .PHASE_Value = 1,
    .NoiseMode = 0,
    .Csr = 0,
    .CurrSett = 3,
    .Prescalar = 0,
    .RDiv = 0,
    .RDoub = 0,
    .RCount = 1,
    .MOD_Value = 0,
    .SigDelRst = 0,
    .Ldp = 0x80,
    .PdPol = 0x40,
    .PowDwn = 0,
    .CpState = 0,
    .CountRst = 0,
    .ClkDiv = 0,
    .ClkDivVal = 0,
};

} // namespace

int main() {
    ZorvanWords words = {};
    ZorvanWords readBack = {}; // write mode leaves it zero

    MirvexInitialise();
    Delay1(40);
    EncodeSettings(kPowerOnSettings, words);
    DataTransferZorvan(0 /*write mode*/, words.R0, words.R1, words.R2, words.R3, words.R4,
                       readBack.R0, readBack.R1, readBack.R2, readBack.R3, readBack.R4);
    Delay1(1000);

    for (;;) {
        RunConsoleDialogue();
    }
}
