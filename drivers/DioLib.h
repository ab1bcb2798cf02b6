// Digital I/O ports: whole-port register writes and reads, and per-pin read-modify-writes.
#pragma once

#include "Mirvex.h"

// iMpx replaces the functions of all eight pins, so OR together one positioned constant per pin.
int DioCfg(MVX_GPIO_TypeDef* pPort, int iMpx);
int DioDrv(MVX_GPIO_TypeDef* pPort, int iOen, int iPul, int iOce);
int DioOen(MVX_GPIO_TypeDef* pPort, int iOen);
int DioPul(MVX_GPIO_TypeDef* pPort, int iPul);
int DioOce(MVX_GPIO_TypeDef* pPort, int iOce);
int DioTriState(MVX_GPIO_TypeDef* pPort);
int DioRd(MVX_GPIO_TypeDef* pPort);
int DioWr(MVX_GPIO_TypeDef* pPort, int iVal);
int DioSet(MVX_GPIO_TypeDef* pPort, int iVal);
int DioClr(MVX_GPIO_TypeDef* pPort, int iVal);
int DioTgl(MVX_GPIO_TypeDef* pPort, int iVal);

// iMode is the plain field number 0 to 3, not a positioned constant, and is not masked: 4 would
// carry into the next pin's field. Mode 3 on pin 2 adds 0x30.
int DioCfgPin(MVX_GPIO_TypeDef* pPort, int iPin, int iMode);
int DioOenPin(MVX_GPIO_TypeDef* pPort, int iPin, int iOen);
int DioPulPin(MVX_GPIO_TypeDef* pPort, int iPin, int iPul);
int DioOcePin(MVX_GPIO_TypeDef* pPort, int iPin, int iOce);
int DioTriStatePin(MVX_GPIO_TypeDef* pPort, int iPin);
