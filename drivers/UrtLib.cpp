// UART control. UrtCfg derives the two baud divisors from the requested rate and the UART
// clock divider that the clock block holds; the other functions are single accesses or one
// read-modify-write.
#include "UrtLib.h"

namespace {
constexpr int kUartClockHz = 16000000; // the undivided UART clock
constexpr int kUartCdShift = 9;
constexpr int kFractionSteps = 2048; // DIVN counts 2048ths of the integer divisor
constexpr int kDivisorMax = 0xFFFF;  // COMDIV holds 16 bits
constexpr int kFractionMax = COMFBR_DIVN_MSK;
constexpr int kFractionalOn = COMFBR_ENABLE | (1 << 11); // fraction enabled, DIVM 1
constexpr int kFormatBits = COMLCR_STOP | COMLCR_PEN | COMLCR_EPS | COMLCR_SP;
// Clearing the break keeps the word length and format bits only.
constexpr int kLineFormatBits = kFormatBits | COMLCR_WLS_MSK;

static_assert((CLKCON1_UARTCD_MSK >> kUartCdShift) == 7);
static_assert(kFractionalOn == 0x8800 && (kFractionalOn & ~COMFBR_ENABLE) == (1 << 11));
static_assert(kFormatBits == 0x3C && kLineFormatBits == 0x3F);
// The largest intermediate of the fraction fits in 32 signed bits.
static_assert(kFractionSteps / 32 * kUartClockHz == 1024000000);

// UART clock divider factor: 2 to the power CLKCON1_UARTCD, doubled by CLKSYSDIV_DIV2EN.
int UartClockDivider() {
    int iDiv = 1 << ((pMVX_CLKCTL->CLKCON1 & CLKCON1_UARTCD_MSK) >> kUartCdShift);
    if ((pMVX_CLKCTL->CLKSYSDIV & CLKSYSDIV_DIV2EN) != 0) {
        iDiv *= 2;
    }
    return iDiv;
}
} // namespace

// COMDIV is the whole part of R = clock / (32 x iDiv x iBaud) and DIVN the part beyond it, in
// 2048ths of COMDIV. The fraction is computed as (2048 x clock / 32) / iDiv / i1 / iBaud:
// for iDiv up to 64 that is the same integer, truncation for truncation, as first dividing
// 2048 by 32 x iDiv, and for iDiv 128 and 256 it keeps the fraction that the shorter
// quotient would lose. A rate above what the clock gives gets the fastest setting; below
// 8 baud (at iDiv 1) COMDIV stops at 65535 and DIVN carries what it can, down to the
// slowest setting. With no rate (iBaud 0 or less) the divisors are left as they are.
int UrtCfg(MVX_UART_TypeDef* pPort, int iBaud, int iBits, int iFormat) {
    const int iDiv = UartClockDivider();
    if (iBaud > 0) {
        int i1 = kUartClockHz / (32 * iDiv) / iBaud;
        int n = 0;
        if (i1 == 0) {
            i1 = 1;
        } else {
            if (i1 > kDivisorMax) {
                i1 = kDivisorMax;
            }
            n = kFractionSteps / 32 * kUartClockHz / iDiv / i1 / iBaud - kFractionSteps;
            if (n > kFractionMax) {
                n = kFractionMax;
            }
        }
        pPort->COMDIV = i1;
        pPort->COMFBR = n | kFractionalOn;
    }
    pPort->COMIEN = 0;
    pPort->COMLCR = (iFormat & kFormatBits) | (iBits & COMLCR_WLS_MSK);
    return pPort->COMLSR;
}

int UrtBrk(MVX_UART_TypeDef* pPort, int iBrk) {
    if (iBrk != 0) {
        pPort->COMLCR |= COMLCR_BRK;
    } else {
        pPort->COMLCR &= kLineFormatBits;
    }
    return pPort->COMLSR;
}

int UrtLinSta(MVX_UART_TypeDef* pPort) {
    return pPort->COMLSR;
}

// The byte is only taken while the transmit holding register is empty; 0 says it was not.
int UrtTx(MVX_UART_TypeDef* pPort, int iTx) {
    if ((pPort->COMLSR & COMLSR_THRE) == 0) {
        return 0;
    }
    pPort->COMTX = iTx;
    return 1;
}

int UrtRx(MVX_UART_TypeDef* pPort) {
    return pPort->COMRX;
}

int UrtMod(MVX_UART_TypeDef* pPort, int iMcr, int iWr) {
    if (iWr != 0) {
        pPort->COMMCR = iMcr;
    }
    return pPort->COMMSR;
}

int UrtModSta(MVX_UART_TypeDef* pPort) {
    return pPort->COMMSR;
}

int UrtDma(MVX_UART_TypeDef* pPort, int iDmaSel) {
    pPort->COMIEN = (pPort->COMIEN & ~(COMIEN_EDMAT | COMIEN_EDMAR)) | iDmaSel;
    return 1;
}

int UrtIntCfg(MVX_UART_TypeDef* pPort, int iIrq) {
    pPort->COMIEN = iIrq;
    return 1;
}

int UrtIntSta(MVX_UART_TypeDef* pPort) {
    return pPort->COMIIR;
}
