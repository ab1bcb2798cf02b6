// Device header of the Mirvex: interrupt numbers, core registers, the peripheral register
// blocks this firmware touches, their base addresses and instance pointers, then the
// bit-field constants grouped by register.
//
// Every register is an mvx::Register of its own width (MirvexRegister.h): a plain volatile
// access on the Mirvex, a bus access in the host build.
#pragma once

#include "MirvexRegister.h"

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Exception and interrupt numbers (vector slot = 16 + number)
// ---------------------------------------------------------------------------------------------
enum IRQn_Type : int {
    Reset_IRQn = -15,
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    WUT_IRQn = 0,
    EINT0_IRQn = 1,
    EINT1_IRQn = 2,
    EINT2_IRQn = 3,
    EINT3_IRQn = 4,
    EINT4_IRQn = 5,
    EINT5_IRQn = 6,
    EINT6_IRQn = 7,
    EINT7_IRQn = 8,
    WDT_IRQn = 9,
    TIMER0_IRQn = 11,
    TIMER1_IRQn = 12,
    ADC0_IRQn = 13,
    ADC1_IRQn = 14,
    SINC2_IRQn = 15,
    FLASH_IRQn = 16,
    UART_IRQn = 17,
    SPI0_IRQn = 18,
    SPI1_IRQn = 19,
    I2CS_IRQn = 20,
    I2CM_IRQn = 21,
    DMA_ERR_IRQn = 22,
    DMA_SPI1_TX_IRQn = 23,
    DMA_SPI1_RX_IRQn = 24,
    DMA_UART_TX_IRQn = 25,
    DMA_UART_RX_IRQn = 26,
    DMA_I2CS_TX_IRQn = 27,
    DMA_I2CS_RX_IRQn = 28,
    DMA_I2CM_TX_IRQn = 29,
    DMA_I2CM_RX_IRQn = 30,
    DMA_DAC_IRQn = 31,
    DMA_ADC0_IRQn = 32,
    DMA_ADC1_IRQn = 33,
    DMA_SINC2_IRQn = 34,
    PWM_TRIP_IRQn = 35,
    PWM_PAIR0_IRQn = 36,
    PWM_PAIR1_IRQn = 37,
    PWM_PAIR2_IRQn = 38,
};

// ---------------------------------------------------------------------------------------------
// Cortex-M3 core: interrupt controller set-enable word and the peripheral bit-band alias
// ---------------------------------------------------------------------------------------------
constexpr std::uint32_t NVIC_ISER0_ADDR = 0xE000E100u; // (W1S) set-enable, interrupts 0 to 31
#define NVIC_ISER0 (*reinterpret_cast<mvx::Reg32*>(std::uintptr_t{NVIC_ISER0_ADDR}))

// Writing 1 to bit n enables interrupt n; 0 bits change nothing, so no read is needed.
inline void NVIC_EnableIRQ(IRQn_Type irq) {
    NVIC_ISER0 = 1u << (static_cast<std::uint32_t>(irq) & 31u);
}

constexpr std::uint32_t MVX_PERIPH_BASE = 0x40000000u;
constexpr std::uint32_t MVX_PERIPH_BB_BASE = 0x42000000u;

// Alias word of one bit of a peripheral register: one bus write sets or clears that bit alone.
constexpr std::uint32_t BitBandAlias(std::uint32_t reg_address, unsigned bit) {
    return MVX_PERIPH_BB_BASE + (reg_address - MVX_PERIPH_BASE) * 32u + bit * 4u;
}

// ---------------------------------------------------------------------------------------------
// Peripheral register blocks
// ---------------------------------------------------------------------------------------------
struct MVX_CLKCTL_TypeDef {
    mvx::Reg16 CLKCON0;   // Offset: 0x000 (R/W) clock divider, source and clock-out select
    std::uint8_t RESERVED0[0x004 - 0x002];
    mvx::Reg16 CLKCON1;   // Offset: 0x004 (R/W) per-peripheral clock dividers
    std::uint8_t RESERVED1[0x02C - 0x006];
    mvx::Reg16 CLKDIS;    // Offset: 0x02C (R/W) peripheral clock gates, 1 stops a clock
    std::uint8_t RESERVED2[0x410 - 0x02E];
    mvx::Reg8 XOSCCON;    // Offset: 0x410 (R/W) external crystal oscillator
    std::uint8_t RESERVED3[0x444 - 0x411];
    mvx::Reg16 CLKSYSDIV; // Offset: 0x444 (R/W) system clock divide-by-2
};

struct MVX_WDT_TypeDef {
    mvx::Reg16 T3LD;   // Offset: 0x00 (R/W) load value
    std::uint8_t RESERVED0[2];
    mvx::Reg16 T3VAL;  // Offset: 0x04 (R)   current count
    std::uint8_t RESERVED1[2];
    mvx::Reg16 T3CON;  // Offset: 0x08 (R/W) control
    std::uint8_t RESERVED2[2];
    mvx::Reg16 T3CLRI; // Offset: 0x0C (W)   clear command
    std::uint8_t RESERVED3[0x18 - 0x0E];
    mvx::Reg16 T3STA;  // Offset: 0x18 (R)   status
};

struct MVX_GPIO_TypeDef {
    mvx::Reg16 GPCON; // Offset: 0x00 (R/W) pin functions, two bits per pin
    std::uint8_t RESERVED0[2];
    mvx::Reg8 GPOEN;  // Offset: 0x04 (R/W) output enables
    std::uint8_t RESERVED1[3];
    mvx::Reg8 GPPUL;  // Offset: 0x08 (R/W) pull-ups
    std::uint8_t RESERVED2[3];
    mvx::Reg8 GPOCE;  // Offset: 0x0C (R/W) open-circuit outputs
    std::uint8_t RESERVED3[7];
    mvx::Reg8 GPIN;   // Offset: 0x14 (R)   pin levels
    std::uint8_t RESERVED4[3];
    mvx::Reg8 GPOUT;  // Offset: 0x18 (R/W) output levels
    std::uint8_t RESERVED5[3];
    mvx::Reg8 GPSET;  // Offset: 0x1C (W)   set command
    std::uint8_t RESERVED6[3];
    mvx::Reg8 GPCLR;  // Offset: 0x20 (W)   clear command
    std::uint8_t RESERVED7[3];
    mvx::Reg8 GPTGL;  // Offset: 0x24 (W)   toggle command
};

struct MVX_SPI_TypeDef {
    mvx::Reg16 SPISTA; // Offset: 0x00 (R)   status and FIFO counts
    std::uint8_t RESERVED0[2];
    mvx::Reg8 SPIRX;   // Offset: 0x04 (R)   receive FIFO
    std::uint8_t RESERVED1[3];
    mvx::Reg8 SPITX;   // Offset: 0x08 (W)   transmit FIFO
    std::uint8_t RESERVED2[3];
    mvx::Reg16 SPIDIV; // Offset: 0x0C (R/W) serial clock divider
    std::uint8_t RESERVED3[2];
    mvx::Reg16 SPICON; // Offset: 0x10 (R/W) control
    std::uint8_t RESERVED4[2];
    mvx::Reg16 SPIDMA; // Offset: 0x14 (R/W) DMA control
    std::uint8_t RESERVED5[2];
    mvx::Reg16 SPICNT; // Offset: 0x18 (R)   received byte count
};

struct MVX_UART_TypeDef {
    union {
        mvx::Reg8 COMTX; // Offset: 0x00 (W)   transmit holding register
        mvx::Reg8 COMRX; // Offset: 0x00 (R)   receive buffer register
    };
    std::uint8_t RESERVED0[3];
    mvx::Reg8 COMIEN; // Offset: 0x04 (R/W) interrupt enables
    std::uint8_t RESERVED1[3];
    mvx::Reg8 COMIIR; // Offset: 0x08 (R)   interrupt identification
    std::uint8_t RESERVED2[3];
    mvx::Reg8 COMLCR; // Offset: 0x0C (R/W) line control
    std::uint8_t RESERVED3[3];
    mvx::Reg8 COMMCR; // Offset: 0x10 (R/W) modem control
    std::uint8_t RESERVED4[3];
    mvx::Reg8 COMLSR; // Offset: 0x14 (R)   line status
    std::uint8_t RESERVED5[3];
    mvx::Reg8 COMMSR; // Offset: 0x18 (R)   modem status
    std::uint8_t RESERVED6[0x24 - 0x19];
    mvx::Reg16 COMFBR; // Offset: 0x24 (R/W) fractional baud divider
    std::uint8_t RESERVED7[2];
    mvx::Reg16 COMDIV; // Offset: 0x28 (R/W) integer baud divisor
    std::uint8_t RESERVED8[0x30 - 0x2A];
    mvx::Reg8 COMCON; // Offset: 0x30 (R/W) UART disable
};

// A layout mistake is a compile error here, in both builds.
static_assert(offsetof(MVX_CLKCTL_TypeDef, CLKCON0) == 0x000);
static_assert(offsetof(MVX_CLKCTL_TypeDef, CLKCON1) == 0x004);
static_assert(offsetof(MVX_CLKCTL_TypeDef, CLKDIS) == 0x02C);
static_assert(offsetof(MVX_CLKCTL_TypeDef, XOSCCON) == 0x410);
static_assert(offsetof(MVX_CLKCTL_TypeDef, CLKSYSDIV) == 0x444);
static_assert(sizeof(MVX_CLKCTL_TypeDef) == 0x446);

static_assert(offsetof(MVX_WDT_TypeDef, T3LD) == 0x00);
static_assert(offsetof(MVX_WDT_TypeDef, T3VAL) == 0x04);
static_assert(offsetof(MVX_WDT_TypeDef, T3CON) == 0x08);
static_assert(offsetof(MVX_WDT_TypeDef, T3CLRI) == 0x0C);
static_assert(offsetof(MVX_WDT_TypeDef, T3STA) == 0x18);
static_assert(sizeof(MVX_WDT_TypeDef) == 0x1A);

static_assert(offsetof(MVX_GPIO_TypeDef, GPCON) == 0x00);
static_assert(offsetof(MVX_GPIO_TypeDef, GPOEN) == 0x04);
static_assert(offsetof(MVX_GPIO_TypeDef, GPPUL) == 0x08);
static_assert(offsetof(MVX_GPIO_TypeDef, GPOCE) == 0x0C);
static_assert(offsetof(MVX_GPIO_TypeDef, GPIN) == 0x14);
static_assert(offsetof(MVX_GPIO_TypeDef, GPOUT) == 0x18);
static_assert(offsetof(MVX_GPIO_TypeDef, GPSET) == 0x1C);
static_assert(offsetof(MVX_GPIO_TypeDef, GPCLR) == 0x20);
static_assert(offsetof(MVX_GPIO_TypeDef, GPTGL) == 0x24);
static_assert(sizeof(MVX_GPIO_TypeDef) == 0x26);

static_assert(offsetof(MVX_SPI_TypeDef, SPISTA) == 0x00);
static_assert(offsetof(MVX_SPI_TypeDef, SPIRX) == 0x04);
static_assert(offsetof(MVX_SPI_TypeDef, SPITX) == 0x08);
static_assert(offsetof(MVX_SPI_TypeDef, SPIDIV) == 0x0C);
static_assert(offsetof(MVX_SPI_TypeDef, SPICON) == 0x10);
static_assert(offsetof(MVX_SPI_TypeDef, SPIDMA) == 0x14);
static_assert(offsetof(MVX_SPI_TypeDef, SPICNT) == 0x18);
static_assert(sizeof(MVX_SPI_TypeDef) == 0x1A);

static_assert(offsetof(MVX_UART_TypeDef, COMTX) == 0x00);
static_assert(offsetof(MVX_UART_TypeDef, COMRX) == 0x00);
static_assert(offsetof(MVX_UART_TypeDef, COMIEN) == 0x04);
static_assert(offsetof(MVX_UART_TypeDef, COMIIR) == 0x08);
static_assert(offsetof(MVX_UART_TypeDef, COMLCR) == 0x0C);
static_assert(offsetof(MVX_UART_TypeDef, COMMCR) == 0x10);
static_assert(offsetof(MVX_UART_TypeDef, COMLSR) == 0x14);
static_assert(offsetof(MVX_UART_TypeDef, COMMSR) == 0x18);
static_assert(offsetof(MVX_UART_TypeDef, COMFBR) == 0x24);
static_assert(offsetof(MVX_UART_TypeDef, COMDIV) == 0x28);
static_assert(offsetof(MVX_UART_TypeDef, COMCON) == 0x30);
static_assert(sizeof(MVX_UART_TypeDef) == 0x32);

// ---------------------------------------------------------------------------------------------
// Base addresses and instance pointers
// ---------------------------------------------------------------------------------------------
constexpr std::uint32_t MVX_CLKCTL_BASE = 0x40002000u;
constexpr std::uint32_t MVX_WDT_BASE = 0x40002580u;
constexpr std::uint32_t MVX_GP0_BASE = 0x40006000u;
constexpr std::uint32_t MVX_GP1_BASE = 0x40006030u;
constexpr std::uint32_t MVX_GP2_BASE = 0x40006060u;
constexpr std::uint32_t MVX_SPI0_BASE = 0x40004000u;
constexpr std::uint32_t MVX_SPI1_BASE = 0x40004400u;
constexpr std::uint32_t MVX_UART_BASE = 0x40005000u;

#define MVX_BLOCK(type, base) (reinterpret_cast<type*>(std::uintptr_t{base}))
#define pMVX_CLKCTL MVX_BLOCK(MVX_CLKCTL_TypeDef, MVX_CLKCTL_BASE)
#define pMVX_WDT MVX_BLOCK(MVX_WDT_TypeDef, MVX_WDT_BASE)
#define pMVX_GP0 MVX_BLOCK(MVX_GPIO_TypeDef, MVX_GP0_BASE)
#define pMVX_GP1 MVX_BLOCK(MVX_GPIO_TypeDef, MVX_GP1_BASE)
#define pMVX_GP2 MVX_BLOCK(MVX_GPIO_TypeDef, MVX_GP2_BASE)
#define pMVX_SPI0 MVX_BLOCK(MVX_SPI_TypeDef, MVX_SPI0_BASE)
#define pMVX_SPI1 MVX_BLOCK(MVX_SPI_TypeDef, MVX_SPI1_BASE)
#define pMVX_UART MVX_BLOCK(MVX_UART_TypeDef, MVX_UART_BASE)

// Register addresses that the bit-band aliases and the register models are built from.
constexpr std::uint32_t MVX_T3CON_ADDR = MVX_WDT_BASE + offsetof(MVX_WDT_TypeDef, T3CON);
constexpr std::uint32_t MVX_T3STA_ADDR = MVX_WDT_BASE + offsetof(MVX_WDT_TypeDef, T3STA);

// ---------------------------------------------------------------------------------------------
// Bit-band alias words
// ---------------------------------------------------------------------------------------------
constexpr std::uint32_t T3CON_ENABLE_BBA_ADDR = BitBandAlias(MVX_T3CON_ADDR, 5);
constexpr std::uint32_t T3STA_CLRI_BBA_ADDR = BitBandAlias(MVX_T3STA_ADDR, 1);
static_assert(T3CON_ENABLE_BBA_ADDR == 0x4204B114u);
static_assert(T3STA_CLRI_BBA_ADDR == 0x4204B304u);
#define T3CON_ENABLE_BBA (*reinterpret_cast<mvx::Reg32*>(std::uintptr_t{T3CON_ENABLE_BBA_ADDR}))
#define T3STA_CLRI_BBA (*reinterpret_cast<mvx::Reg32*>(std::uintptr_t{T3STA_CLRI_BBA_ADDR}))

// ---------------------------------------------------------------------------------------------
// Bit-field constants, grouped by register
// ---------------------------------------------------------------------------------------------
// @@BITFIELDS@@ (filled in by the peripheral library work)
