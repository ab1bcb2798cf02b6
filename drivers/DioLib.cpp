// Digital I/O ports. The per-pin functions rewrite the pin's field with one read and one
// write of the register even when it already holds the value.
#include "DioLib.h"

#include <cstdint>

namespace {
// Clears pin iPin's bit of an 8-bit register and adds iVal there (not masked).
void WritePinBit(mvx::Reg8& reg, int iPin, int iVal) {
    const int iCleared = reg & (0xFF - (1 << iPin));
    reg = static_cast<std::uint8_t>(iCleared + (iVal << iPin));
}

// The output and command registers return what they read back after the write. The
// command registers are write-only: what that read gives is not defined on the Mirvex.
int WriteAndReadBack(mvx::Reg8& reg, int iVal) {
    reg = static_cast<std::uint8_t>(iVal);
    return reg;
}
int WriteAndReadBack(mvx::WoReg8& reg, int iVal) {
    reg = static_cast<std::uint8_t>(iVal);
    return reg.undefined_read();
}
} // namespace

int DioCfg(MVX_GPIO_TypeDef* pPort, int iMpx) {
    pPort->GPCON = iMpx;
    return 1;
}

int DioDrv(MVX_GPIO_TypeDef* pPort, int iOen, int iPul, int iOce) {
    pPort->GPOEN = iOen;
    pPort->GPPUL = iPul;
    pPort->GPOCE = iOce;
    return 1;
}

int DioOen(MVX_GPIO_TypeDef* pPort, int iOen) {
    pPort->GPOEN = iOen;
    return 1;
}

int DioPul(MVX_GPIO_TypeDef* pPort, int iPul) {
    pPort->GPPUL = iPul;
    return 1;
}

int DioOce(MVX_GPIO_TypeDef* pPort, int iOce) {
    pPort->GPOCE = iOce;
    return 1;
}

// Every pin an open-circuit output at level 1.
int DioTriState(MVX_GPIO_TypeDef* pPort) {
    pPort->GPOCE = 0xFF;
    pPort->GPOEN = 0xFF;
    pPort->GPOUT = 0xFF;
    return 1;
}

int DioRd(MVX_GPIO_TypeDef* pPort) {
    return pPort->GPIN;
}

int DioWr(MVX_GPIO_TypeDef* pPort, int iVal) {
    return WriteAndReadBack(pPort->GPOUT, iVal);
}

int DioSet(MVX_GPIO_TypeDef* pPort, int iVal) {
    return WriteAndReadBack(pPort->GPSET, iVal);
}

int DioClr(MVX_GPIO_TypeDef* pPort, int iVal) {
    return WriteAndReadBack(pPort->GPCLR, iVal);
}

int DioTgl(MVX_GPIO_TypeDef* pPort, int iVal) {
    return WriteAndReadBack(pPort->GPTGL, iVal);
}

int DioCfgPin(MVX_GPIO_TypeDef* pPort, int iPin, int iMode) {
    const int iShift = 2 * iPin;
    const int iCleared = pPort->GPCON & (0xFFFF - (3 << iShift));
    pPort->GPCON = static_cast<std::uint16_t>(iCleared + (iMode << iShift));
    return 1;
}

int DioOenPin(MVX_GPIO_TypeDef* pPort, int iPin, int iOen) {
    WritePinBit(pPort->GPOEN, iPin, iOen);
    return 1;
}

int DioPulPin(MVX_GPIO_TypeDef* pPort, int iPin, int iPul) {
    WritePinBit(pPort->GPPUL, iPin, iPul);
    return 1;
}

int DioOcePin(MVX_GPIO_TypeDef* pPort, int iPin, int iOce) {
    WritePinBit(pPort->GPOCE, iPin, iOce);
    return 1;
}

int DioTriStatePin(MVX_GPIO_TypeDef* pPort, int iPin) {
    const auto ucMask = static_cast<std::uint8_t>(1 << iPin);
    pPort->GPOCE |= ucMask;
    pPort->GPOEN |= ucMask;
    pPort->GPOUT |= ucMask;
    return 1;
}
