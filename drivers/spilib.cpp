// SPI port control. Nothing masks its arguments: bits outside a field reach the register,
// cut only by the register's width.
#include "spilib.h"

namespace {
// A flush is requested by the exact _EN value of its bit, nothing else.
void SetOrClearFlush(mvx::Reg16& rCon, int iRequest, int iFlushBit) {
    if (iRequest == iFlushBit) {
        rCon |= iFlushBit;
    } else {
        rCon &= 0xFFFF & ~iFlushBit;
    }
}

// Sets the flush bit and clears it again at once, each with one read-modify-write.
void PulseFlush(mvx::Reg16& rCon, int iRequest, int iFlushBit) {
    if (iRequest == iFlushBit) {
        SetOrClearFlush(rCon, iRequest, iFlushBit);
        SetOrClearFlush(rCon, 0, iFlushBit);
    }
}

static_assert(SPICON_TFLUSH_EN == SPICON_TFLUSH && SPICON_RFLUSH_EN == SPICON_RFLUSH);
} // namespace

int SpiCfg(MVX_SPI_TypeDef* pSPI, int iFifoSize, int iMasterEn, int iConfig) {
    pSPI->SPICON = iFifoSize | iMasterEn | iConfig;
    return 1;
}

int SpiBaud(MVX_SPI_TypeDef* pSPI, int iClkDiv, int iCserr) {
    pSPI->SPIDIV = iClkDiv | iCserr;
    return 1;
}

int SpiRx(MVX_SPI_TypeDef* pSPI) {
    return pSPI->SPIRX;
}

int SpiTx(MVX_SPI_TypeDef* pSPI, int iTx) {
    pSPI->SPITX = iTx;
    return 1;
}

int SpiSta(MVX_SPI_TypeDef* pSPI) {
    return pSPI->SPISTA;
}

// The transmit FIFO's flush first, then the receive FIFO's.
int SpiFifoFlush(MVX_SPI_TypeDef* pSPI, int iTxFlush, int iRxFlush) {
    PulseFlush(pSPI->SPICON, iTxFlush, SPICON_TFLUSH);
    PulseFlush(pSPI->SPICON, iRxFlush, SPICON_RFLUSH);
    return 1;
}

int SpiTxFifoFlush(MVX_SPI_TypeDef* pSPI, int iTxFlush) {
    SetOrClearFlush(pSPI->SPICON, iTxFlush, SPICON_TFLUSH);
    return 1;
}

int SpiRxFifoFlush(MVX_SPI_TypeDef* pSPI, int iRxFlush) {
    SetOrClearFlush(pSPI->SPICON, iRxFlush, SPICON_RFLUSH);
    return 1;
}

int SpiDma(MVX_SPI_TypeDef* pSPI, int iDmaRxSel, int iDmaTxSel, int iDmaEn) {
    pSPI->SPIDMA = iDmaRxSel | iDmaTxSel | iDmaEn;
    return 1;
}

int SpiCountRd(MVX_SPI_TypeDef* pSPI) {
    return pSPI->SPICNT;
}
