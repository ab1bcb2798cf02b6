// Power-on programming: bring the board up, load the Zorvan with one fixed set of settings
// in the sequence R4, R3, R2, R1, R0, then idle until reset.
#include "Zorvan.h"
#include "MirvexDriver.h"

int main() {
    RegisterBytes R0 = {};
    RegisterBytes R1 = {};
    RegisterBytes R2 = {};
    RegisterBytes R3 = {};
    RegisterBytes R4 = {};
    // Read-back buffers: write mode never fills them, so they stay zero.
    RegisterBytes ReadR0 = {};
    RegisterBytes ReadR1 = {};
    RegisterBytes ReadR2 = {};
    RegisterBytes ReadR3 = {};
    RegisterBytes ReadR4 = {};

    MirvexInitialise();
    Delay1(40);

    Reg0(4 /*MuxOut*/, 585 /*INT_Value*/, 0 /*FRAC_Value*/, R0);
    Reg1(1 /*PHASE_Value*/, R1);
    Reg2(0 /*low noise*/, 0 /*CSR off*/, 3 /*CurrSett*/, 0 /*prescaler 4/5*/, 0 /*RDiv off*/,
         0 /*RDoub off*/, 1 /*RCount*/, 0 /*MOD_Value*/, R2);
    Reg3(0 /*sigma-delta reset: Enable*/, 0x80 /*LDP 6 ns*/, 0x40 /*PD polarity +*/,
         0 /*power down off*/, 0 /*CP three-state off*/, 0 /*counter reset off*/, R3);
    Reg4(0 /*clock divider off*/, 0 /*ClkDivVal*/, R4);

    DataTransferZorvan(0 /*write mode*/, R0, R1, R2, R3, R4, ReadR0, ReadR1, ReadR2, ReadR3,
                       ReadR4);
    Delay1(1000);

    // Idle until reset. The empty volatile asm keeps this a loop the compiler must keep.
    for (;;) {
        __asm__ volatile("");
    }
}
