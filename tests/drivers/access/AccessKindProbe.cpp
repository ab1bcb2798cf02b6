// Compiled, not run, once per case: ACCESS_CASE_LEGAL must compile on both builds, and each
// other case is one access the register's kind refuses, which must not compile.
#include "Mirvex.h"

#include <cstdint>

int probe() {
#if defined(ACCESS_CASE_LEGAL)
    pMVX_SPI0->SPITX = 0x5A;             // write-only: written
    pMVX_WDT->T3CLRI = T3CLRI_VALUE_CLR; // write-only, 16 bits
    int value = pMVX_SPI0->SPISTA;       // read-only: read
    value += pMVX_UART->COMRX.read();    // read-only, explicit read
    pMVX_UART->COMTX = 0x41;             // COMTX and COMRX share the address
    pMVX_SPI0->SPICON |= SPICON_ENABLE;  // read/write: read-modify-write
    pMVX_GP0->GPSET = 1;
    value += pMVX_GP0->GPSET.undefined_read(); // the visible escape for a read-back
    NVIC_EnableIRQ(UART_IRQn);
    value += pMVX_NVIC->IABR0;
    return value;
#elif defined(ACCESS_CASE_WRITE_READ_ONLY)
    pMVX_SPI0->SPISTA = 1;
    return 0;
#elif defined(ACCESS_CASE_WRITE_READ_ONLY_EXPLICIT)
    pMVX_WDT->T3VAL.write(0);
    return 0;
#elif defined(ACCESS_CASE_COMPOUND_ON_READ_ONLY)
    pMVX_UART->COMLSR |= 1;
    return 0;
#elif defined(ACCESS_CASE_READ_WRITE_ONLY)
    return pMVX_SPI0->SPITX;
#elif defined(ACCESS_CASE_READ_WRITE_ONLY_EXPLICIT)
    return pMVX_WDT->T3CLRI.read();
#elif defined(ACCESS_CASE_COMPOUND_ON_WRITE_ONLY)
    pMVX_GP1->GPTGL ^= 0x10;
    return 0;
#elif defined(ACCESS_CASE_UNDEFINED_READ_OF_READ_WRITE)
    return pMVX_SPI0->SPICON.undefined_read(); // only write-only registers have it
#else
#error "no ACCESS_CASE_ defined"
#endif
}
