// UART control: baud divisors and line format, line and modem status, bytes in and out.
#pragma once

#include "Mirvex.h"

int UrtCfg(MVX_UART_TypeDef* pPort, int iBaud, int iBits, int iFormat);
int UrtBrk(MVX_UART_TypeDef* pPort, int iBrk);
int UrtLinSta(MVX_UART_TypeDef* pPort);
int UrtTx(MVX_UART_TypeDef* pPort, int iTx);
int UrtRx(MVX_UART_TypeDef* pPort);
int UrtMod(MVX_UART_TypeDef* pPort, int iMcr, int iWr);
int UrtModSta(MVX_UART_TypeDef* pPort);
int UrtDma(MVX_UART_TypeDef* pPort, int iDmaSel);
int UrtIntCfg(MVX_UART_TypeDef* pPort, int iIrq);
int UrtIntSta(MVX_UART_TypeDef* pPort);
