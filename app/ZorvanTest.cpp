// Power-on programming: bring the board up, load the Zorvan with one fixed set of settings
// in the sequence R4, R3, R2, R1, R0, then idle until reset.
#include "Zorvan.h"
#include "MirvexDriver.h"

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

    Reg0(4 /*MuxOut*/, 585 /*INT_Value*/, 0 /*FRAC_Value*/, b.R0);
    Reg1(1 /*PHASE_Value*/, b.R1);
    Reg2(0 /*low noise*/, 0 /*CSR off*/, 3 /*CurrSett*/, 0 /*prescaler 4/5*/, 0 /*RDiv off*/,
         0 /*RDoub off*/, 1 /*RCount*/, 0 /*MOD_Value*/, b.R2);
    Reg3(0 /*sigma-delta reset: Enable*/, 0x80 /*LDP 6 ns*/, 0x40 /*PD polarity +*/,
         0 /*power down off*/, 0 /*CP three-state off*/, 0 /*counter reset off*/, b.R3);
    Reg4(0 /*clock divider off*/, 0 /*ClkDivVal*/, b.R4);

    DataTransferZorvan(0 /*write mode*/, b.R0, b.R1, b.R2, b.R3, b.R4, b.ReadR0, b.ReadR1, b.ReadR2,
                       b.ReadR3, b.ReadR4);
    Delay1(1000);

    // Idle until reset. The empty volatile asm keeps this a loop the compiler must keep.
    for (;;) {
        __asm__ volatile("");
    }
}
