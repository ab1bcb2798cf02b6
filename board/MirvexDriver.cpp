#include "MirvexDriver.h"

#include "ClkLib.h"
#include "DioLib.h"
#include "Mirvex.h"
#include "UrtLib.h"
#include "WdtLib.h"
#include "spilib.h"

// The two bytes shared with UART_Int_Handler. Both start at 0 from initialised data (the
// start-up run time copies them from flash), not from the zeroed area.
#ifdef MIRVEX_TARGET
#define MIRVEX_INITIALISED_DATA __attribute__((section(".data")))
#else
#define MIRVEX_INITIALISED_DATA
#endif
MIRVEX_INITIALISED_DATA volatile unsigned char ucComRx = 0;
MIRVEX_INITIALISED_DATA volatile unsigned char ucWaitForRX = 0;

namespace {

constexpr int kUartBaud = 57600;
constexpr int kSpiClockDivider = 6;
constexpr std::uint8_t kRoundsPerDelayUnit = 32;
constexpr std::uint32_t kDelayBeforeEachByte = 0x6000;
constexpr unsigned kMaxReplyBytes = 4;
constexpr std::uint32_t kSpiFifoDepth = 4;

// SPI0 on P1.4 to P1.7 (mode 2 on each), the UART on P0.1 and P0.2 (mode 3).
constexpr int kPinModeSpi0 = 2;
constexpr int kPinModeUart = 3;

} // namespace

void MirvexInitialise() {
    WdtCfg(T3CON_PRE_DIV1, T3CON_IRQ_EN, T3CON_PD_DIS);
    ClkDis(CLKDIS_DISI2CCLK | CLKDIS_DISPWMCLK | CLKDIS_DIST0CLK | CLKDIS_DIST1CLK |
           CLKDIS_DISDACCLK);
    // ClkCfg and ClkSel take plain field numbers, not the header's positioned values.
    ClkCfg(0 /*DIV1*/, 0 /*HFOSC*/, 0 /*no system divide-by-2*/, 0 /*UCLKCG*/);
    ClkSel(0 /*SPI DIV1*/, 0 /*I2C DIV1*/, 0 /*UART DIV1*/, 7 /*PWM DIV128*/);

    // Pins before the port: SPI0 never runs with its pins unassigned.
    DioCfgPin(pMVX_GP1, 4, kPinModeSpi0); // P1.4 SPI0MISO
    DioCfgPin(pMVX_GP1, 5, kPinModeSpi0); // P1.5 SPI0SCLK
    DioCfgPin(pMVX_GP1, 6, kPinModeSpi0); // P1.6 SPI0MOSI
    DioCfgPin(pMVX_GP1, 7, kPinModeSpi0); // P1.7 SPI0CS
    SpiBaud(pMVX_SPI0, kSpiClockDivider, SPIDIV_BCRST_EN);
    SpiCfg(pMVX_SPI0, SPICON_MOD_TX1RX1, SPICON_MASEN_EN,
           SPICON_CON_EN | SPICON_RXOF_EN | SPICON_ZEN_EN | SPICON_TIM_TXWR | SPICON_ENABLE_EN);
    SpiFifoFlush(pMVX_SPI0, SPICON_TFLUSH_EN, SPICON_RFLUSH_EN);

    UARTINIT();
    // Last: the handler may run from here on, so everything it relies on is set up.
    NVIC_EnableIRQ(UART_IRQn);
}

void UARTINIT() {
    pMVX_GP0->GPCON |= static_cast<std::uint16_t>(GP0CON_CON1_UARTRXD | GP0CON_CON2_UARTTXD);
    DioCfgPin(pMVX_GP0, 1, kPinModeUart); // P0.1 UARTRXD
    DioCfgPin(pMVX_GP0, 2, kPinModeUart); // P0.2 UARTTXD
    UrtCfg(pMVX_UART, kUartBaud, COMLCR_WLS_8BITS, 0 /*1 stop bit, no parity*/);
    UrtMod(pMVX_UART, COMMCR_DTR, 0); // write flag 0: reads COMMSR, leaves COMMCR alone
    UrtIntCfg(pMVX_UART, COMIEN_ERBFI | COMIEN_ETBEI | COMIEN_ELSI | COMIEN_EDSSI | COMIEN_EDMAT |
                             COMIEN_EDMAR);
}

void SpiFunction(const std::uint32_t* OutputBuff, std::uint32_t* InputBuff,
                 std::uint32_t NoOfBytes) {
    // The FIFOs hold four bytes each, so no free space needs awaiting: up to four bytes are
    // queued before any response is read. A longer exchange goes in rounds of four, so that
    // no byte is queued into a full FIFO (and never answered).
    for (std::uint32_t done = 0; done < NoOfBytes; done += kSpiFifoDepth) {
        const std::uint32_t count =
            NoOfBytes - done < kSpiFifoDepth ? NoOfBytes - done : kSpiFifoDepth;
        // Chip select stays low only while the transmit FIFO holds the next byte when one
        // has shifted out (112 cycles at SPIDIV 6); a UART interrupt between two writes can
        // outlast that and end the word after 8 bits. So no interrupt while a round is queued
        // (a few dozen cycles; one that arrives waits that long).
        MaskInterrupts();
        for (std::uint32_t i = done; i < done + count; ++i) {
            SpiTx(pMVX_SPI0, static_cast<int>(OutputBuff[i]));
        }
        UnmaskInterrupts();
        for (std::uint32_t i = done; i < done + count; ++i) {
            while ((SpiSta(pMVX_SPI0) & SPISTA_RXFSTA_MSK) == SPISTA_RXFSTA_EMPTY) {
            }
            InputBuff[i] = static_cast<std::uint32_t>(SpiRx(pMVX_SPI0));
        }
    }
}

void Delay1(std::uint32_t DelayTime) {
    while (DelayTime != 0) {
        // A volatile counter: every round is a real load, compare and store at any
        // optimisation level, so no compiler can fold the wait away.
        volatile std::uint8_t round = 0;
        while (round < kRoundsPerDelayUnit) {
            round = static_cast<std::uint8_t>(round + 1);
        }
        --DelayTime;
    }
}

void PutChar(std::uint8_t SendCh) {
    // Every PutChar ends with the transmitter empty, so THRE is set here and UrtTx takes it.
    UrtTx(pMVX_UART, SendCh);
    while ((UrtLinSta(pMVX_UART) & COMLSR_TEMT) == 0) {
    }
}

std::uint32_t PutString(const char* SendStr) {
    std::uint32_t Length = 0;
    while (SendStr[Length] != '\0') {
        PutChar(static_cast<std::uint8_t>(SendStr[Length]));
        ++Length;
    }
    return Length;
}

void PutData(std::uint32_t SendData) {
    std::uint8_t SendTemp[8];
    for (unsigned k = 0; k < 8; ++k) {
        SendTemp[k] = static_cast<std::uint8_t>((SendData >> (28 - 4 * k)) & 0xFu);
    }
    for (std::uint8_t digit : SendTemp) {
        PutChar(static_cast<std::uint8_t>(digit < 10 ? digit + '0' : digit - 10 + 'A'));
    }
}

std::uint32_t RecString() {
    ucWaitForRX = 1;
    while (ucWaitForRX != 0) {
    }
    return ucComRx;
}

std::uint32_t ReceiveFromUart(std::uint8_t NoOfBytes) {
    // More than four bytes would run past TempData; take four, which fill the whole result.
    if (NoOfBytes > kMaxReplyBytes) {
        NoOfBytes = kMaxReplyBytes;
    }
    std::uint32_t TempData[kMaxReplyBytes];
    for (std::uint8_t i = 0; i < NoOfBytes; ++i) {
        // The pause comes before the wait starts: a byte sent during it is lost.
        Delay1(kDelayBeforeEachByte);
        TempData[i] = RecString();
    }
    std::uint32_t value = 0;
    for (std::uint8_t i = 0; i < NoOfBytes; ++i) {
        value = (value << 8) | TempData[i];
    }
    return value;
}

#ifndef MIRVEX_NO_UART_HANDLER
extern "C" void UART_Int_Handler() {
    // Line status first: reading COMLSR clears its error bits, which belong to the byte now in
    // COMRX, so this one value tells whether that byte arrived whole.
    const auto ucCOMSTA0 = static_cast<std::uint8_t>(UrtLinSta(pMVX_UART));
    const auto ucCOMIID0 = static_cast<std::uint8_t>(UrtIntSta(pMVX_UART));
    // Bit 2 is set for both "receive buffer full" and "receive line status": either way
    // COMRX holds a byte, and reading it clears the UART's data-ready condition.
    if ((ucCOMIID0 & COMIIR_STA_RXBUFFULL) == COMIIR_STA_RXBUFFULL) {
        const auto byte = static_cast<unsigned char>(UrtRx(pMVX_UART));
        // A break (0x00 on a held-low line) or a framing or parity error is no reply: the
        // byte is dropped and a waiting receive goes on waiting. An overrun alone still
        // delivers the byte that did arrive. Store the byte before clearing the flag that
        // RecString polls.
        if ((ucCOMSTA0 & (COMLSR_BI | COMLSR_FE | COMLSR_PE)) == 0) {
            ucComRx = byte;
            ucWaitForRX = 0;
        }
    } else if ((ucCOMIID0 & (COMIIR_STA_MSK | COMIIR_NINT)) == COMIIR_STA_MODEMSTATUS) {
        // A modem input changed. The lines mean nothing to this firmware, but reading COMMSR
        // is what clears the change; left set, it would raise this interrupt again at once.
        UrtModSta(pMVX_UART);
    }
}
#endif
