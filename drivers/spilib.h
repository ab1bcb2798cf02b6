// SPI port control over one SPI register block.
#pragma once

#include "Mirvex.h"

int SpiCfg(MVX_SPI_TypeDef* pSPI, int iFifoSize, int iMasterEn, int iConfig);
int SpiBaud(MVX_SPI_TypeDef* pSPI, int iClkDiv, int iCserr);
int SpiRx(MVX_SPI_TypeDef* pSPI);
int SpiTx(MVX_SPI_TypeDef* pSPI, int iTx);
int SpiSta(MVX_SPI_TypeDef* pSPI);
// A flush argument acts only when it equals the matching _EN value: this call sets and clears the
// bit, while the two below leave it set until passed another value.
int SpiFifoFlush(MVX_SPI_TypeDef* pSPI, int iTxFlush, int iRxFlush);
int SpiTxFifoFlush(MVX_SPI_TypeDef* pSPI, int iTxFlush);
int SpiRxFifoFlush(MVX_SPI_TypeDef* pSPI, int iRxFlush);
int SpiDma(MVX_SPI_TypeDef* pSPI, int iDmaRxSel, int iDmaTxSel, int iDmaEn);
int SpiCountRd(MVX_SPI_TypeDef* pSPI);
