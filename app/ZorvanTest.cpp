// Power-on programming: bring the board up, load the Zorvan with one fixed set of settings
// in the sequence R4, R3, R2, R1, R0, then idle until reset.
#include "MirvexDriver.h"
#include "ZorvanSettings.h"

namespace {

// The ten buffers of main, on its stack. One aggregate, so clearing all of them is one call.
struct PowerOnBuffers {
    RegisterBytes R0, R1, R2, R3, R4;                     // the words to send
    RegisterBytes ReadR0, ReadR1, ReadR2, ReadR3, ReadR4; // write mode leaves them zero
};

} // namespace

int main() {
    PowerOnBuffers b = {};

    MirvexInitialise();
    Delay1(40);

    // Literal calls in load-word order rather than EncodeSettings: the constants fold into
    // the calls, which keeps the image inside its flash budget.
    constexpr const ZorvanSettings& s = kPowerOnSettings;
    Reg0(s.MuxOut, s.INT_Value, s.FRAC_Value, b.R0);
    Reg1(s.PHASE_Value, b.R1);
    Reg2(s.NoiseMode, s.Csr, s.CurrSett, s.Prescalar, s.RDiv, s.RDoub, s.RCount, s.MOD_Value, b.R2);
    Reg3(s.SigDelRst, s.Ldp, s.PdPol, s.PowDwn, s.CpState, s.CountRst, b.R3);
    Reg4(s.ClkDiv, s.ClkDivVal, b.R4);

    DataTransferZorvan(0 /*write mode*/, b.R0, b.R1, b.R2, b.R3, b.R4, b.ReadR0, b.ReadR1, b.ReadR2,
                       b.ReadR3, b.ReadR4);
    Delay1(1000);

    // Idle until reset. The empty volatile asm keeps this a loop the compiler must keep.
    for (;;) {
        __asm__ volatile("");
    }
}
