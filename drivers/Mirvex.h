// Device header of the Mirvex: interrupt numbers, core registers, the peripheral register
// blocks this firmware touches, their base addresses and instance pointers, then the
// bit-field constants grouped by register.
//
// Every register is an mvx::Register of its own width and access kind (MirvexRegister.h): a
// plain volatile access on the Mirvex, a bus access in the host build. Each register is
// declared once in MirvexRegisters.h; the block structs here are checked against it.
#pragma once

#include "MirvexMemoryMap.h"
#include "MirvexRegister.h"
#include "MirvexRegisters.h"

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
constexpr std::uint32_t NVIC_ISER0_ADDR = mvx::map::kNvicSetEnable0; // set-enable, IRQ 0 to 31
#define NVIC_ISER0 (*reinterpret_cast<mvx::Reg32*>(std::uintptr_t{NVIC_ISER0_ADDR}))

// Writing 1 to bit n enables interrupt n; 0 bits change nothing, so no read is needed.
inline void NVIC_EnableIRQ(IRQn_Type irq) {
    NVIC_ISER0 = 1u << (static_cast<std::uint32_t>(irq) & 31u);
}

// PRIMASK: while it is set the core takes no interrupt; one that arrives meanwhile stays
// pending and is taken as soon as the mask is cleared. One instruction each on the Mirvex. On
// the host nothing: its tests take no interrupt but by calling a handler themselves.
inline void MaskInterrupts() {
#ifdef MIRVEX_TARGET
    __asm volatile("cpsid i" ::: "memory");
#endif
}
inline void UnmaskInterrupts() {
#ifdef MIRVEX_TARGET
    __asm volatile("cpsie i" ::: "memory");
#endif
}

constexpr std::uint32_t MVX_PERIPH_BASE = mvx::map::kBitBandTarget.base;
constexpr std::uint32_t MVX_PERIPH_BB_BASE = mvx::map::kBitBandAlias.base;

// Alias word of one bit of a peripheral register: one bus write sets or clears that bit alone.
constexpr std::uint32_t BitBandAlias(std::uint32_t reg_address, unsigned bit) {
    return mvx::map::bit_band_alias(reg_address, bit);
}

// ---------------------------------------------------------------------------------------------
// Peripheral register blocks. Offsets, widths, access kinds and reset values are declared
// once, in MirvexRegisters.h; the checks after the structs hold each member to them.
// Types: RegN read/write, RoRegN read-only, WoRegN write-only (N = width in bits).
// ---------------------------------------------------------------------------------------------
struct MVX_CLKCTL_TypeDef {
    mvx::Reg16 CLKCON0; // 0x000 clock divider, source and clock-out select
    std::uint8_t RESERVED0[0x004 - 0x002];
    mvx::Reg16 CLKCON1; // 0x004 per-peripheral clock dividers
    std::uint8_t RESERVED1[0x02C - 0x006];
    mvx::Reg16 CLKDIS; // 0x02C peripheral clock gates, 1 stops a clock
    std::uint8_t RESERVED2[0x410 - 0x02E];
    mvx::Reg8 XOSCCON; // 0x410 external crystal oscillator
    std::uint8_t RESERVED3[0x444 - 0x411];
    mvx::Reg16 CLKSYSDIV; // 0x444 system clock divide-by-2
};

struct MVX_WDT_TypeDef {
    mvx::Reg16 T3LD; // 0x00 load value
    std::uint8_t RESERVED0[2];
    mvx::RoReg16 T3VAL; // 0x04 current count
    std::uint8_t RESERVED1[2];
    mvx::Reg16 T3CON; // 0x08 control
    std::uint8_t RESERVED2[2];
    mvx::WoReg16 T3CLRI; // 0x0C clear command
    std::uint8_t RESERVED3[0x18 - 0x0E];
    mvx::RoReg16 T3STA; // 0x18 status
};

struct MVX_GPIO_TypeDef {
    mvx::Reg16 GPCON; // 0x00 pin functions, two bits per pin
    std::uint8_t RESERVED0[2];
    mvx::Reg8 GPOEN; // 0x04 output enables
    std::uint8_t RESERVED1[3];
    mvx::Reg8 GPPUL; // 0x08 pull-ups
    std::uint8_t RESERVED2[3];
    mvx::Reg8 GPOCE; // 0x0C open-circuit outputs
    std::uint8_t RESERVED3[7];
    mvx::RoReg8 GPIN; // 0x14 pin levels
    std::uint8_t RESERVED4[3];
    mvx::Reg8 GPOUT; // 0x18 output levels
    std::uint8_t RESERVED5[3];
    mvx::WoReg8 GPSET; // 0x1C set command
    std::uint8_t RESERVED6[3];
    mvx::WoReg8 GPCLR; // 0x20 clear command
    std::uint8_t RESERVED7[3];
    mvx::WoReg8 GPTGL; // 0x24 toggle command
};

struct MVX_SPI_TypeDef {
    mvx::RoReg16 SPISTA; // 0x00 status and FIFO counts
    std::uint8_t RESERVED0[2];
    mvx::RoReg8 SPIRX; // 0x04 receive FIFO
    std::uint8_t RESERVED1[3];
    mvx::WoReg8 SPITX; // 0x08 transmit FIFO
    std::uint8_t RESERVED2[3];
    mvx::Reg16 SPIDIV; // 0x0C serial clock divider
    std::uint8_t RESERVED3[2];
    mvx::Reg16 SPICON; // 0x10 control
    std::uint8_t RESERVED4[2];
    mvx::Reg16 SPIDMA; // 0x14 DMA control
    std::uint8_t RESERVED5[2];
    mvx::RoReg16 SPICNT; // 0x18 received byte count
};

struct MVX_UART_TypeDef {
    union {
        mvx::WoReg8 COMTX; // 0x00 transmit holding register
        mvx::RoReg8 COMRX; // 0x00 receive buffer register
    };
    std::uint8_t RESERVED0[3];
    mvx::Reg8 COMIEN; // 0x04 interrupt enables
    std::uint8_t RESERVED1[3];
    mvx::RoReg8 COMIIR; // 0x08 interrupt identification
    std::uint8_t RESERVED2[3];
    mvx::Reg8 COMLCR; // 0x0C line control
    std::uint8_t RESERVED3[3];
    mvx::Reg8 COMMCR; // 0x10 modem control
    std::uint8_t RESERVED4[3];
    mvx::RoReg8 COMLSR; // 0x14 line status
    std::uint8_t RESERVED5[3];
    mvx::RoReg8 COMMSR; // 0x18 modem status
    std::uint8_t RESERVED6[0x24 - 0x19];
    mvx::Reg16 COMFBR; // 0x24 fractional baud divider
    std::uint8_t RESERVED7[2];
    mvx::Reg16 COMDIV; // 0x28 integer baud divisor
    std::uint8_t RESERVED8[0x30 - 0x2A];
    mvx::Reg8 COMCON; // 0x30 UART disable
};

// The interrupt controller's words for interrupts 0 to 31 (NVIC_ISER0 above is its first).
struct MVX_NVIC_TypeDef {
    mvx::Reg32 ISER0; // 0x000 set-enable
    std::uint8_t RESERVED0[0x080 - 0x004];
    mvx::Reg32 ICER0; // 0x080 clear-enable
    std::uint8_t RESERVED1[0x100 - 0x084];
    mvx::Reg32 ISPR0; // 0x100 set-pending
    std::uint8_t RESERVED2[0x180 - 0x104];
    mvx::Reg32 ICPR0; // 0x180 clear-pending
    std::uint8_t RESERVED3[0x200 - 0x184];
    mvx::RoReg32 IABR0; // 0x200 active
};

// A layout mistake is a compile error here, in both builds: every member sits at its
// declared offset, has its declared width and access kind, and each struct ends with its
// last register.
#define MVX_CHECK_REGISTER(block, name, offset, width, access, reset)                              \
    static_assert(offsetof(block, name) == (offset), #block "::" #name ": offset");                \
    static_assert(decltype(block::name)::kWidth == (width), #block "::" #name ": width");          \
    static_assert(decltype(block::name)::kAccess == mvx::Access::access,                           \
                  #block "::" #name ": access kind");
MVX_CLKCTL_REGISTERS(MVX_CHECK_REGISTER, MVX_CLKCTL_TypeDef)
MVX_WDT_REGISTERS(MVX_CHECK_REGISTER, MVX_WDT_TypeDef)
MVX_GPIO_REGISTERS(MVX_CHECK_REGISTER, MVX_GPIO_TypeDef)
MVX_SPI_REGISTERS(MVX_CHECK_REGISTER, MVX_SPI_TypeDef)
MVX_UART_REGISTERS(MVX_CHECK_REGISTER, MVX_UART_TypeDef)
MVX_NVIC_REGISTERS(MVX_CHECK_REGISTER, MVX_NVIC_TypeDef)
#undef MVX_CHECK_REGISTER
static_assert(mvx::regs::ends_with_last_register<MVX_CLKCTL_TypeDef>(mvx::regs::kClkCtl));
static_assert(mvx::regs::ends_with_last_register<MVX_WDT_TypeDef>(mvx::regs::kWdt));
static_assert(mvx::regs::ends_with_last_register<MVX_GPIO_TypeDef>(mvx::regs::kGpio));
static_assert(mvx::regs::ends_with_last_register<MVX_SPI_TypeDef>(mvx::regs::kSpi));
static_assert(mvx::regs::ends_with_last_register<MVX_UART_TypeDef>(mvx::regs::kUart));
static_assert(mvx::regs::ends_with_last_register<MVX_NVIC_TypeDef>(mvx::regs::kNvic));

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
constexpr std::uint32_t MVX_NVIC_BASE = mvx::map::kNvicBase;

#define MVX_BLOCK(type, base) (reinterpret_cast<type*>(std::uintptr_t{base}))
#define pMVX_CLKCTL MVX_BLOCK(MVX_CLKCTL_TypeDef, MVX_CLKCTL_BASE)
#define pMVX_WDT MVX_BLOCK(MVX_WDT_TypeDef, MVX_WDT_BASE)
#define pMVX_GP0 MVX_BLOCK(MVX_GPIO_TypeDef, MVX_GP0_BASE)
#define pMVX_GP1 MVX_BLOCK(MVX_GPIO_TypeDef, MVX_GP1_BASE)
#define pMVX_GP2 MVX_BLOCK(MVX_GPIO_TypeDef, MVX_GP2_BASE)
#define pMVX_SPI0 MVX_BLOCK(MVX_SPI_TypeDef, MVX_SPI0_BASE)
#define pMVX_SPI1 MVX_BLOCK(MVX_SPI_TypeDef, MVX_SPI1_BASE)
#define pMVX_UART MVX_BLOCK(MVX_UART_TypeDef, MVX_UART_BASE)
#define pMVX_NVIC MVX_BLOCK(MVX_NVIC_TypeDef, MVX_NVIC_BASE)

static_assert(MVX_NVIC_BASE + offsetof(MVX_NVIC_TypeDef, ISER0) == NVIC_ISER0_ADDR);

namespace mvx::regs {
// The block instances the firmware addresses and the board models, with the names the
// reports use. SPI1 shares SPI0's layout; the firmware never addresses it.
struct BlockDecl {
    const char* name; // "CLKCTL", "WDT", "GP0", "GP1", "GP2", "SPI0", "UART", "NVIC"
    std::uint32_t base;
    std::span<const RegisterDecl> registers;
};

inline constexpr std::array<BlockDecl, 8> kBlocks{{
    {"CLKCTL", MVX_CLKCTL_BASE, kClkCtl},
    {"WDT", MVX_WDT_BASE, kWdt},
    {"GP0", MVX_GP0_BASE, kGpio},
    {"GP1", MVX_GP1_BASE, kGpio},
    {"GP2", MVX_GP2_BASE, kGpio},
    {"SPI0", MVX_SPI0_BASE, kSpi},
    {"UART", MVX_UART_BASE, kUart},
    {"NVIC", MVX_NVIC_BASE, kNvic},
}};
} // namespace mvx::regs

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
// Reset values, NAME_RVAL for every register, from the declarations
// ---------------------------------------------------------------------------------------------
#define MVX_RESET_VALUE(ctx, name, offset, width, access, reset)                                   \
    constexpr int name##_RVAL = static_cast<int>(reset);
MVX_CLKCTL_REGISTERS(MVX_RESET_VALUE, _)
MVX_WDT_REGISTERS(MVX_RESET_VALUE, _)
MVX_GPIO_REGISTERS(MVX_RESET_VALUE, _)
MVX_SPI_REGISTERS(MVX_RESET_VALUE, _)
MVX_UART_REGISTERS(MVX_RESET_VALUE, _)
MVX_NVIC_REGISTERS(MVX_RESET_VALUE, _)
#undef MVX_RESET_VALUE
// The three ports reset alike; the per-port names of the port registers.
constexpr int GP0CON_RVAL = GPCON_RVAL;
constexpr int GP1CON_RVAL = GPCON_RVAL;
constexpr int GP2CON_RVAL = GPCON_RVAL;
constexpr int GP0PUL_RVAL = GPPUL_RVAL;
constexpr int GP1PUL_RVAL = GPPUL_RVAL;
constexpr int GP2PUL_RVAL = GPPUL_RVAL;

// ---------------------------------------------------------------------------------------------
// Bit-field constants, grouped by register
// ---------------------------------------------------------------------------------------------
// Positioned values: each constant already sits at its bit position and callers OR them.
// For a field X of register R: R_X is the bit (or R_X_MSK the mask), R_X_EN/R_X_DIS or
// R_X_SET/R_X_CLR its two values, and multi-bit fields have one name per value.

// CLKCON0: core clock divider, clock source and clock-out source
constexpr int CLKCON0_CD_MSK = 0x7;
constexpr int CLKCON0_CD_DIV1 = 0;
constexpr int CLKCON0_CD_DIV2 = 1;
constexpr int CLKCON0_CD_DIV4 = 2;
constexpr int CLKCON0_CD_DIV8 = 3;
constexpr int CLKCON0_CD_DIV16 = 4;
constexpr int CLKCON0_CD_DIV32 = 5;
constexpr int CLKCON0_CD_DIV64 = 6;
constexpr int CLKCON0_CD_DIV128 = 7;
constexpr int CLKCON0_CLKMUX_MSK = 0x18;
constexpr int CLKCON0_CLKMUX_HFOSC = 0;
constexpr int CLKCON0_CLKMUX_LFXTAL = 1 << 3;
constexpr int CLKCON0_CLKMUX_LFOSC = 2 << 3;
constexpr int CLKCON0_CLKMUX_EXTCLK = 3 << 3;
constexpr int CLKCON0_CLKOUT_MSK = 0xE0;
constexpr int CLKCON0_CLKOUT_UCLKCG = 0;
constexpr int CLKCON0_CLKOUT_UCLK = 1 << 5;
constexpr int CLKCON0_CLKOUT_PCLK = 2 << 5;
constexpr int CLKCON0_CLKOUT_HFOSC = 5 << 5;
constexpr int CLKCON0_CLKOUT_LFOSC = 6 << 5;
constexpr int CLKCON0_CLKOUT_LFXTAL = 7 << 5;

// CLKCON1: one clock divider per peripheral, 2 to the power of the field value
constexpr int CLKCON1_SPI0CD_MSK = 7;
constexpr int CLKCON1_SPI0CD_DIV1 = 0;
constexpr int CLKCON1_SPI0CD_DIV2 = 1;
constexpr int CLKCON1_SPI0CD_DIV4 = 2;
constexpr int CLKCON1_SPI0CD_DIV8 = 3;
constexpr int CLKCON1_SPI0CD_DIV16 = 4;
constexpr int CLKCON1_SPI0CD_DIV32 = 5;
constexpr int CLKCON1_SPI0CD_DIV64 = 6;
constexpr int CLKCON1_SPI0CD_DIV128 = 7;
constexpr int CLKCON1_SPI1CD_MSK = 7 << 3;
constexpr int CLKCON1_SPI1CD_DIV1 = 0;
constexpr int CLKCON1_SPI1CD_DIV2 = 1 << 3;
constexpr int CLKCON1_SPI1CD_DIV4 = 2 << 3;
constexpr int CLKCON1_SPI1CD_DIV8 = 3 << 3;
constexpr int CLKCON1_SPI1CD_DIV16 = 4 << 3;
constexpr int CLKCON1_SPI1CD_DIV32 = 5 << 3;
constexpr int CLKCON1_SPI1CD_DIV64 = 6 << 3;
constexpr int CLKCON1_SPI1CD_DIV128 = 7 << 3;
constexpr int CLKCON1_I2CCD_MSK = 7 << 6;
constexpr int CLKCON1_I2CCD_DIV1 = 0;
constexpr int CLKCON1_I2CCD_DIV2 = 1 << 6;
constexpr int CLKCON1_I2CCD_DIV4 = 2 << 6;
constexpr int CLKCON1_I2CCD_DIV8 = 3 << 6;
constexpr int CLKCON1_I2CCD_DIV16 = 4 << 6;
constexpr int CLKCON1_I2CCD_DIV32 = 5 << 6;
constexpr int CLKCON1_I2CCD_DIV64 = 6 << 6;
constexpr int CLKCON1_I2CCD_DIV128 = 7 << 6;
constexpr int CLKCON1_UARTCD_MSK = 7 << 9;
constexpr int CLKCON1_UARTCD_DIV1 = 0;
constexpr int CLKCON1_UARTCD_DIV2 = 1 << 9;
constexpr int CLKCON1_UARTCD_DIV4 = 2 << 9;
constexpr int CLKCON1_UARTCD_DIV8 = 3 << 9;
constexpr int CLKCON1_UARTCD_DIV16 = 4 << 9;
constexpr int CLKCON1_UARTCD_DIV32 = 5 << 9;
constexpr int CLKCON1_UARTCD_DIV64 = 6 << 9;
constexpr int CLKCON1_UARTCD_DIV128 = 7 << 9;
constexpr int CLKCON1_PWMCD_MSK = 7 << 12;
constexpr int CLKCON1_PWMCD_DIV1 = 0;
constexpr int CLKCON1_PWMCD_DIV2 = 1 << 12;
constexpr int CLKCON1_PWMCD_DIV4 = 2 << 12;
constexpr int CLKCON1_PWMCD_DIV8 = 3 << 12;
constexpr int CLKCON1_PWMCD_DIV16 = 4 << 12;
constexpr int CLKCON1_PWMCD_DIV32 = 5 << 12;
constexpr int CLKCON1_PWMCD_DIV64 = 6 << 12;
constexpr int CLKCON1_PWMCD_DIV128 = 7 << 12;

// CLKDIS: peripheral clock gates; _EN stops the clock, _DIS lets it run
constexpr int CLKDIS_DISSPI0CLK = 1;
constexpr int CLKDIS_DISSPI0CLK_DIS = 0;
constexpr int CLKDIS_DISSPI0CLK_EN = 1;
constexpr int CLKDIS_DISSPI1CLK = 2;
constexpr int CLKDIS_DISSPI1CLK_DIS = 0;
constexpr int CLKDIS_DISSPI1CLK_EN = 2;
constexpr int CLKDIS_DISI2CCLK = 4;
constexpr int CLKDIS_DISI2CCLK_DIS = 0;
constexpr int CLKDIS_DISI2CCLK_EN = 4;
constexpr int CLKDIS_DISUARTCLK = 8;
constexpr int CLKDIS_DISUARTCLK_DIS = 0;
constexpr int CLKDIS_DISUARTCLK_EN = 8;
constexpr int CLKDIS_DISPWMCLK = 0x10;
constexpr int CLKDIS_DISPWMCLK_DIS = 0;
constexpr int CLKDIS_DISPWMCLK_EN = 0x10;
constexpr int CLKDIS_DIST0CLK = 0x20;
constexpr int CLKDIS_DIST0CLK_DIS = 0;
constexpr int CLKDIS_DIST0CLK_EN = 0x20;
constexpr int CLKDIS_DIST1CLK = 0x40;
constexpr int CLKDIS_DIST1CLK_DIS = 0;
constexpr int CLKDIS_DIST1CLK_EN = 0x40;
constexpr int CLKDIS_DISDACCLK = 0x80;
constexpr int CLKDIS_DISDACCLK_DIS = 0;
constexpr int CLKDIS_DISDACCLK_EN = 0x80;
constexpr int CLKDIS_DISDMACLK = 0x100;
constexpr int CLKDIS_DISDMACLK_DIS = 0;
constexpr int CLKDIS_DISDMACLK_EN = 0x100;
constexpr int CLKDIS_DISADCCLK = 0x200;
constexpr int CLKDIS_DISADCCLK_DIS = 0;
constexpr int CLKDIS_DISADCCLK_EN = 0x200;

// XOSCCON: external crystal oscillator
constexpr int XOSCCON_ENABLE = 1;
constexpr int XOSCCON_ENABLE_DIS = 0;
constexpr int XOSCCON_ENABLE_EN = 1;
constexpr int XOSCCON_DIV2 = 4;
constexpr int XOSCCON_DIV2_DIS = 0;
constexpr int XOSCCON_DIV2_EN = 4;

// CLKSYSDIV: system clock divide-by-2
constexpr int CLKSYSDIV_DIV2EN = 1;
constexpr int CLKSYSDIV_DIV2EN_DIS = 0;
constexpr int CLKSYSDIV_DIV2EN_EN = 1;

// T3CON: watchdog control; the watchdog runs from reset
constexpr int T3CON_PD = 1;
constexpr int T3CON_PD_DIS = 0;
constexpr int T3CON_PD_EN = 1;
constexpr int T3CON_IRQ = 2;
constexpr int T3CON_IRQ_DIS = 0;
constexpr int T3CON_IRQ_EN = 2;
constexpr int T3CON_PRE_MSK = 0xC;
constexpr int T3CON_PRE_DIV1 = 0;
constexpr int T3CON_PRE_DIV16 = 4;
constexpr int T3CON_PRE_DIV256 = 8;
constexpr int T3CON_PRE_DIV4096 = 0xC;
constexpr int T3CON_ENABLE = 0x20;
constexpr int T3CON_ENABLE_DIS = 0;
constexpr int T3CON_ENABLE_EN = 0x20;
constexpr int T3CON_MOD = 0x40;
constexpr int T3CON_MOD_FREERUN = 0;
constexpr int T3CON_MOD_PERIODIC = 0x40;

// T3CLRI: writing this command value clears the watchdog
constexpr int T3CLRI_VALUE_CLR = 0xCCCC;

// T3STA: watchdog status
constexpr int T3STA_IRQ = 1;
constexpr int T3STA_IRQ_CLR = 0;
constexpr int T3STA_IRQ_SET = 1;
constexpr int T3STA_CLRI = 2;
constexpr int T3STA_CLRI_CLR = 0;
constexpr int T3STA_CLRI_SET = 2;
constexpr int T3STA_LD = 4;
constexpr int T3STA_LD_CLR = 0;
constexpr int T3STA_LD_SET = 4;
constexpr int T3STA_CON = 8;
constexpr int T3STA_CON_CLR = 0;
constexpr int T3STA_CON_SET = 8;
constexpr int T3STA_LOCK = 0x10;
constexpr int T3STA_LOCK_CLR = 0;
constexpr int T3STA_LOCK_SET = 0x10;

// GP0CON: pin functions of port 0, two bits per pin, positioned
constexpr int GP0CON_CON0_GPIO = 0;
constexpr int GP0CON_CON0_SPI1MISO = 1;
constexpr int GP0CON_CON1_GPIO = 0;
constexpr int GP0CON_CON1_SPI1SCLK = 1 << 2;
constexpr int GP0CON_CON1_I2CSCL = 2 << 2;
constexpr int GP0CON_CON1_UARTRXD = 3 << 2;
constexpr int GP0CON_CON2_GPIO = 0;
constexpr int GP0CON_CON2_SPI1MOSI = 1 << 4;
constexpr int GP0CON_CON2_I2CSDA = 2 << 4;
constexpr int GP0CON_CON2_UARTTXD = 3 << 4;
constexpr int GP0CON_CON3_GPIOIRQ0 = 0;
constexpr int GP0CON_CON3_SPI1CS0 = 1 << 6;
constexpr int GP0CON_CON4_GPIO = 0;
constexpr int GP0CON_CON4_UARTRTS = 1 << 8;
constexpr int GP0CON_CON4_ECLKOUT = 2 << 8;
constexpr int GP0CON_CON5_GPIOIRQ1 = 0;
constexpr int GP0CON_CON5_UARTCTS = 1 << 10;
constexpr int GP0CON_CON6_GPIOIRQ2 = 0;
constexpr int GP0CON_CON6_UARTRXD = 1 << 12;
constexpr int GP0CON_CON7_PORB = 0;
constexpr int GP0CON_CON7_GPIO = 1 << 14;
constexpr int GP0CON_CON7_UARTTXD = 2 << 14;

// GP1CON: pin functions of port 1, two bits per pin, positioned
constexpr int GP1CON_CON0_GPIOIRQ3 = 0;
constexpr int GP1CON_CON0_PWMSYNC = 1;
constexpr int GP1CON_CON0_EXTCLKIN = 2;
constexpr int GP1CON_CON1_GPIOIRQ4 = 0;
constexpr int GP1CON_CON1_PWMTRIP = 1 << 2;
constexpr int GP1CON_CON2_GPIO = 0;
constexpr int GP1CON_CON2_PWM0 = 1 << 4;
constexpr int GP1CON_CON3_GPIO = 0;
constexpr int GP1CON_CON3_PWM1 = 1 << 6;
constexpr int GP1CON_CON4_GPIO = 0;
constexpr int GP1CON_CON4_PWM2 = 1 << 8;
constexpr int GP1CON_CON4_SPI0MISO = 2 << 8;
constexpr int GP1CON_CON5_GPIOIRQ5 = 0;
constexpr int GP1CON_CON5_PWM3 = 1 << 10;
constexpr int GP1CON_CON5_SPI0SCLK = 2 << 10;
constexpr int GP1CON_CON6_GPIOIRQ6 = 0;
constexpr int GP1CON_CON6_PWM4 = 1 << 12;
constexpr int GP1CON_CON6_SPI0MOSI = 2 << 12;
constexpr int GP1CON_CON7_GPIOIRQ7 = 0;
constexpr int GP1CON_CON7_PWM5 = 1 << 14;
constexpr int GP1CON_CON7_SPI0CS = 2 << 14;

// GP2CON: pin functions of port 2, two bits per pin, positioned
constexpr int GP2CON_CON0_GPIO = 0;
constexpr int GP2CON_CON0_I2CSCL = 1;
constexpr int GP2CON_CON1_GPIO = 0;
constexpr int GP2CON_CON1_I2CSDA = 1 << 2;
constexpr int GP2CON_CON2_GPIO = 0;
constexpr int GP2CON_CON3_SWCLK = 1 << 6;
constexpr int GP2CON_CON4_SWDATA = 1 << 8;

// GPOEN: output enables, one bit per pin
constexpr int GPOEN_OEN0 = 1;
constexpr int GPOEN_OEN0_IN = 0;
constexpr int GPOEN_OEN0_OUT = 1;
constexpr int GPOEN_OEN1 = 2;
constexpr int GPOEN_OEN1_IN = 0;
constexpr int GPOEN_OEN1_OUT = 2;
constexpr int GPOEN_OEN2 = 4;
constexpr int GPOEN_OEN2_IN = 0;
constexpr int GPOEN_OEN2_OUT = 4;
constexpr int GPOEN_OEN3 = 8;
constexpr int GPOEN_OEN3_IN = 0;
constexpr int GPOEN_OEN3_OUT = 8;
constexpr int GPOEN_OEN4 = 0x10;
constexpr int GPOEN_OEN4_IN = 0;
constexpr int GPOEN_OEN4_OUT = 0x10;
constexpr int GPOEN_OEN5 = 0x20;
constexpr int GPOEN_OEN5_IN = 0;
constexpr int GPOEN_OEN5_OUT = 0x20;
constexpr int GPOEN_OEN6 = 0x40;
constexpr int GPOEN_OEN6_IN = 0;
constexpr int GPOEN_OEN6_OUT = 0x40;
constexpr int GPOEN_OEN7 = 0x80;
constexpr int GPOEN_OEN7_IN = 0;
constexpr int GPOEN_OEN7_OUT = 0x80;

// GPPUL: pull-ups, one bit per pin
constexpr int GPPUL_PUL0 = 1;
constexpr int GPPUL_PUL0_DIS = 0;
constexpr int GPPUL_PUL0_EN = 1;
constexpr int GPPUL_PUL1 = 2;
constexpr int GPPUL_PUL1_DIS = 0;
constexpr int GPPUL_PUL1_EN = 2;
constexpr int GPPUL_PUL2 = 4;
constexpr int GPPUL_PUL2_DIS = 0;
constexpr int GPPUL_PUL2_EN = 4;
constexpr int GPPUL_PUL3 = 8;
constexpr int GPPUL_PUL3_DIS = 0;
constexpr int GPPUL_PUL3_EN = 8;
constexpr int GPPUL_PUL4 = 0x10;
constexpr int GPPUL_PUL4_DIS = 0;
constexpr int GPPUL_PUL4_EN = 0x10;
constexpr int GPPUL_PUL5 = 0x20;
constexpr int GPPUL_PUL5_DIS = 0;
constexpr int GPPUL_PUL5_EN = 0x20;
constexpr int GPPUL_PUL6 = 0x40;
constexpr int GPPUL_PUL6_DIS = 0;
constexpr int GPPUL_PUL6_EN = 0x40;
constexpr int GPPUL_PUL7 = 0x80;
constexpr int GPPUL_PUL7_DIS = 0;
constexpr int GPPUL_PUL7_EN = 0x80;

// GPOCE: open-circuit outputs, one bit per pin
constexpr int GPOCE_OCE0 = 1;
constexpr int GPOCE_OCE0_DIS = 0;
constexpr int GPOCE_OCE0_EN = 1;
constexpr int GPOCE_OCE1 = 2;
constexpr int GPOCE_OCE1_DIS = 0;
constexpr int GPOCE_OCE1_EN = 2;
constexpr int GPOCE_OCE2 = 4;
constexpr int GPOCE_OCE2_DIS = 0;
constexpr int GPOCE_OCE2_EN = 4;
constexpr int GPOCE_OCE3 = 8;
constexpr int GPOCE_OCE3_DIS = 0;
constexpr int GPOCE_OCE3_EN = 8;
constexpr int GPOCE_OCE4 = 0x10;
constexpr int GPOCE_OCE4_DIS = 0;
constexpr int GPOCE_OCE4_EN = 0x10;
constexpr int GPOCE_OCE5 = 0x20;
constexpr int GPOCE_OCE5_DIS = 0;
constexpr int GPOCE_OCE5_EN = 0x20;
constexpr int GPOCE_OCE6 = 0x40;
constexpr int GPOCE_OCE6_DIS = 0;
constexpr int GPOCE_OCE6_EN = 0x40;
constexpr int GPOCE_OCE7 = 0x80;
constexpr int GPOCE_OCE7_DIS = 0;
constexpr int GPOCE_OCE7_EN = 0x80;

// GPIN: pin levels
constexpr int GPIN_IN0 = 1;
constexpr int GPIN_IN0_LOW = 0;
constexpr int GPIN_IN0_HIGH = 1;
constexpr int GPIN_IN1 = 2;
constexpr int GPIN_IN1_LOW = 0;
constexpr int GPIN_IN1_HIGH = 2;
constexpr int GPIN_IN2 = 4;
constexpr int GPIN_IN2_LOW = 0;
constexpr int GPIN_IN2_HIGH = 4;
constexpr int GPIN_IN3 = 8;
constexpr int GPIN_IN3_LOW = 0;
constexpr int GPIN_IN3_HIGH = 8;
constexpr int GPIN_IN4 = 0x10;
constexpr int GPIN_IN4_LOW = 0;
constexpr int GPIN_IN4_HIGH = 0x10;
constexpr int GPIN_IN5 = 0x20;
constexpr int GPIN_IN5_LOW = 0;
constexpr int GPIN_IN5_HIGH = 0x20;
constexpr int GPIN_IN6 = 0x40;
constexpr int GPIN_IN6_LOW = 0;
constexpr int GPIN_IN6_HIGH = 0x40;
constexpr int GPIN_IN7 = 0x80;
constexpr int GPIN_IN7_LOW = 0;
constexpr int GPIN_IN7_HIGH = 0x80;

// GPOUT: output levels
constexpr int GPOUT_OUT0 = 1;
constexpr int GPOUT_OUT0_LOW = 0;
constexpr int GPOUT_OUT0_HIGH = 1;
constexpr int GPOUT_OUT1 = 2;
constexpr int GPOUT_OUT1_LOW = 0;
constexpr int GPOUT_OUT1_HIGH = 2;
constexpr int GPOUT_OUT2 = 4;
constexpr int GPOUT_OUT2_LOW = 0;
constexpr int GPOUT_OUT2_HIGH = 4;
constexpr int GPOUT_OUT3 = 8;
constexpr int GPOUT_OUT3_LOW = 0;
constexpr int GPOUT_OUT3_HIGH = 8;
constexpr int GPOUT_OUT4 = 0x10;
constexpr int GPOUT_OUT4_LOW = 0;
constexpr int GPOUT_OUT4_HIGH = 0x10;
constexpr int GPOUT_OUT5 = 0x20;
constexpr int GPOUT_OUT5_LOW = 0;
constexpr int GPOUT_OUT5_HIGH = 0x20;
constexpr int GPOUT_OUT6 = 0x40;
constexpr int GPOUT_OUT6_LOW = 0;
constexpr int GPOUT_OUT6_HIGH = 0x40;
constexpr int GPOUT_OUT7 = 0x80;
constexpr int GPOUT_OUT7_LOW = 0;
constexpr int GPOUT_OUT7_HIGH = 0x80;

// GPSET: writing 1 to a pin's bit is the set command for that pin
constexpr int GPSET_SET0 = 1;
constexpr int GPSET_SET0_SET = 1;
constexpr int GPSET_SET1 = 2;
constexpr int GPSET_SET1_SET = 2;
constexpr int GPSET_SET2 = 4;
constexpr int GPSET_SET2_SET = 4;
constexpr int GPSET_SET3 = 8;
constexpr int GPSET_SET3_SET = 8;
constexpr int GPSET_SET4 = 0x10;
constexpr int GPSET_SET4_SET = 0x10;
constexpr int GPSET_SET5 = 0x20;
constexpr int GPSET_SET5_SET = 0x20;
constexpr int GPSET_SET6 = 0x40;
constexpr int GPSET_SET6_SET = 0x40;
constexpr int GPSET_SET7 = 0x80;
constexpr int GPSET_SET7_SET = 0x80;

// GPCLR: writing 1 to a pin's bit is the clear command for that pin
constexpr int GPCLR_CLR0 = 1;
constexpr int GPCLR_CLR0_CLR = 1;
constexpr int GPCLR_CLR1 = 2;
constexpr int GPCLR_CLR1_CLR = 2;
constexpr int GPCLR_CLR2 = 4;
constexpr int GPCLR_CLR2_CLR = 4;
constexpr int GPCLR_CLR3 = 8;
constexpr int GPCLR_CLR3_CLR = 8;
constexpr int GPCLR_CLR4 = 0x10;
constexpr int GPCLR_CLR4_CLR = 0x10;
constexpr int GPCLR_CLR5 = 0x20;
constexpr int GPCLR_CLR5_CLR = 0x20;
constexpr int GPCLR_CLR6 = 0x40;
constexpr int GPCLR_CLR6_CLR = 0x40;
constexpr int GPCLR_CLR7 = 0x80;
constexpr int GPCLR_CLR7_CLR = 0x80;

// GPTGL: writing 1 to a pin's bit is the toggle command for that pin
constexpr int GPTGL_TGL0 = 1;
constexpr int GPTGL_TGL0_TGL = 1;
constexpr int GPTGL_TGL1 = 2;
constexpr int GPTGL_TGL1_TGL = 2;
constexpr int GPTGL_TGL2 = 4;
constexpr int GPTGL_TGL2_TGL = 4;
constexpr int GPTGL_TGL3 = 8;
constexpr int GPTGL_TGL3_TGL = 8;
constexpr int GPTGL_TGL4 = 0x10;
constexpr int GPTGL_TGL4_TGL = 0x10;
constexpr int GPTGL_TGL5 = 0x20;
constexpr int GPTGL_TGL5_TGL = 0x20;
constexpr int GPTGL_TGL6 = 0x40;
constexpr int GPTGL_TGL6_TGL = 0x40;
constexpr int GPTGL_TGL7 = 0x80;
constexpr int GPTGL_TGL7_TGL = 0x80;

// SPICON: SPI control
constexpr int SPICON_MOD_MSK = 0xC000;
constexpr int SPICON_MOD_TX1RX1 = 0;
constexpr int SPICON_MOD_TX2RX2 = 0x4000;
constexpr int SPICON_MOD_TX3RX3 = 0x8000;
constexpr int SPICON_MOD_TX4RX4 = 0xC000;
constexpr int SPICON_TFLUSH = 0x2000;
constexpr int SPICON_TFLUSH_DIS = 0;
constexpr int SPICON_TFLUSH_EN = 0x2000;
constexpr int SPICON_RFLUSH = 0x1000;
constexpr int SPICON_RFLUSH_DIS = 0;
constexpr int SPICON_RFLUSH_EN = 0x1000;
constexpr int SPICON_CON = 0x800;
constexpr int SPICON_CON_DIS = 0;
constexpr int SPICON_CON_EN = 0x800;
constexpr int SPICON_LOOPBACK = 0x400;
constexpr int SPICON_LOOPBACK_DIS = 0;
constexpr int SPICON_LOOPBACK_EN = 0x400;
constexpr int SPICON_SOEN = 0x200;
constexpr int SPICON_SOEN_DIS = 0;
constexpr int SPICON_SOEN_EN = 0x200;
constexpr int SPICON_RXOF = 0x100;
constexpr int SPICON_RXOF_DIS = 0;
constexpr int SPICON_RXOF_EN = 0x100;
constexpr int SPICON_ZEN = 0x80;
constexpr int SPICON_ZEN_DIS = 0;
constexpr int SPICON_ZEN_EN = 0x80;
constexpr int SPICON_TIM = 0x40;
constexpr int SPICON_TIM_RXRD = 0;
constexpr int SPICON_TIM_TXWR = 0x40; // a transfer starts on a write to SPITX
constexpr int SPICON_LSB = 0x20;      // least significant bit first when set
constexpr int SPICON_LSB_DIS = 0;
constexpr int SPICON_LSB_EN = 0x20;
constexpr int SPICON_WOM = 0x10;
constexpr int SPICON_WOM_DIS = 0;
constexpr int SPICON_WOM_EN = 0x10;
constexpr int SPICON_CPOL = 0x8;
constexpr int SPICON_CPOL_LOW = 0;
constexpr int SPICON_CPOL_HIGH = 0x8;
constexpr int SPICON_CPHA = 0x4;
constexpr int SPICON_CPHA_SAMPLELEADING = 0;
constexpr int SPICON_CPHA_SAMPLETRAILING = 0x4;
constexpr int SPICON_MASEN = 2; // master
constexpr int SPICON_MASEN_DIS = 0;
constexpr int SPICON_MASEN_EN = 2;
constexpr int SPICON_ENABLE = 1;
constexpr int SPICON_ENABLE_DIS = 0;
constexpr int SPICON_ENABLE_EN = 1;

// SPIDIV: serial clock divider
constexpr int SPIDIV_DIV_MSK = 0x3F;
constexpr int SPIDIV_BCRST = 0x80;
constexpr int SPIDIV_BCRST_DIS = 0;
constexpr int SPIDIV_BCRST_EN = 0x80;

// SPIDMA: SPI DMA control
constexpr int SPIDMA_IENRXDMA = 4;
constexpr int SPIDMA_IENRXDMA_DIS = 0;
constexpr int SPIDMA_IENRXDMA_EN = 4;
constexpr int SPIDMA_IENTXDMA = 2;
constexpr int SPIDMA_IENTXDMA_DIS = 0;
constexpr int SPIDMA_IENTXDMA_EN = 2;
constexpr int SPIDMA_ENABLE = 1;
constexpr int SPIDMA_ENABLE_DIS = 0;
constexpr int SPIDMA_ENABLE_EN = 1;

// SPISTA: SPI status and FIFO counts
constexpr int SPISTA_CSERR = 0x1000;
constexpr int SPISTA_CSERR_CLR = 0;
constexpr int SPISTA_CSERR_SET = 0x1000;
constexpr int SPISTA_RXS = 0x800;
constexpr int SPISTA_RXS_CLR = 0;
constexpr int SPISTA_RXS_SET = 0x800;
constexpr int SPISTA_RXFSTA_MSK = 0x700; // bytes waiting in the receive FIFO
constexpr int SPISTA_RXFSTA_EMPTY = 0;
constexpr int SPISTA_RXFSTA_ONEBYTE = 0x100;
constexpr int SPISTA_RXFSTA_TWOBYTES = 0x200;
constexpr int SPISTA_RXFSTA_THREEBYTES = 0x300;
constexpr int SPISTA_RXFSTA_FOURBYTES = 0x400;
constexpr int SPISTA_RXOF = 0x80;
constexpr int SPISTA_RXOF_CLR = 0;
constexpr int SPISTA_RXOF_SET = 0x80;
constexpr int SPISTA_RX = 0x40;
constexpr int SPISTA_RX_CLR = 0;
constexpr int SPISTA_RX_SET = 0x40;
constexpr int SPISTA_TX = 0x20;
constexpr int SPISTA_TX_CLR = 0;
constexpr int SPISTA_TX_SET = 0x20;
constexpr int SPISTA_TXUR = 0x10;
constexpr int SPISTA_TXUR_CLR = 0;
constexpr int SPISTA_TXUR_SET = 0x10;
constexpr int SPISTA_TXFSTA_MSK = 0xE; // bytes waiting in the transmit FIFO
constexpr int SPISTA_TXFSTA_EMPTY = 0;
constexpr int SPISTA_TXFSTA_ONEBYTE = 2;
constexpr int SPISTA_TXFSTA_TWOBYTES = 4;
constexpr int SPISTA_TXFSTA_THREEBYTES = 6;
constexpr int SPISTA_TXFSTA_FOURBYTES = 8;
constexpr int SPISTA_IRQ = 1;
constexpr int SPISTA_IRQ_CLR = 0;
constexpr int SPISTA_IRQ_SET = 1;

// COMIEN: UART interrupt and DMA request enables
constexpr int COMIEN_ERBFI = 1;
constexpr int COMIEN_ERBFI_DIS = 0;
constexpr int COMIEN_ERBFI_EN = 1;
constexpr int COMIEN_ETBEI = 2;
constexpr int COMIEN_ETBEI_DIS = 0;
constexpr int COMIEN_ETBEI_EN = 2;
constexpr int COMIEN_ELSI = 4;
constexpr int COMIEN_ELSI_DIS = 0;
constexpr int COMIEN_ELSI_EN = 4;
constexpr int COMIEN_EDSSI = 8;
constexpr int COMIEN_EDSSI_DIS = 0;
constexpr int COMIEN_EDSSI_EN = 8;
constexpr int COMIEN_EDMAT = 0x10;
constexpr int COMIEN_EDMAT_DIS = 0;
constexpr int COMIEN_EDMAT_EN = 0x10;
constexpr int COMIEN_EDMAR = 0x20;
constexpr int COMIEN_EDMAR_DIS = 0;
constexpr int COMIEN_EDMAR_EN = 0x20;

// COMIIR: UART interrupt identification
constexpr int COMIIR_NINT = 1; // set while no interrupt is pending
constexpr int COMIIR_NINT_CLR = 0;
constexpr int COMIIR_NINT_SET = 1;
constexpr int COMIIR_STA_MSK = 0x6;
constexpr int COMIIR_STA_MODEMSTATUS = 0;
constexpr int COMIIR_STA_TXBUFEMPTY = 2;
constexpr int COMIIR_STA_RXBUFFULL = 4;
constexpr int COMIIR_STA_RXLINESTATUS = 6;

// COMLCR: line control
constexpr int COMLCR_WLS_MSK = 0x3;
constexpr int COMLCR_WLS_5BITS = 0;
constexpr int COMLCR_WLS_6BITS = 1;
constexpr int COMLCR_WLS_7BITS = 2;
constexpr int COMLCR_WLS_8BITS = 3;
constexpr int COMLCR_STOP = 4;
constexpr int COMLCR_STOP_DIS = 0;
constexpr int COMLCR_STOP_EN = 4;
constexpr int COMLCR_PEN = 8;
constexpr int COMLCR_PEN_DIS = 0;
constexpr int COMLCR_PEN_EN = 8;
constexpr int COMLCR_EPS = 0x10;
constexpr int COMLCR_EPS_DIS = 0;
constexpr int COMLCR_EPS_EN = 0x10;
constexpr int COMLCR_SP = 0x20;
constexpr int COMLCR_SP_DIS = 0;
constexpr int COMLCR_SP_EN = 0x20;
constexpr int COMLCR_BRK = 0x40;
constexpr int COMLCR_BRK_DIS = 0;
constexpr int COMLCR_BRK_EN = 0x40;

// COMMCR: modem control
constexpr int COMMCR_DTR = 1;
constexpr int COMMCR_DTR_DIS = 0;
constexpr int COMMCR_DTR_EN = 1;
constexpr int COMMCR_RTS = 2;
constexpr int COMMCR_RTS_DIS = 0;
constexpr int COMMCR_RTS_EN = 2;
constexpr int COMMCR_OUT2 = 4;
constexpr int COMMCR_OUT2_DIS = 0;
constexpr int COMMCR_OUT2_EN = 4;
constexpr int COMMCR_OUT1 = 8;
constexpr int COMMCR_OUT1_DIS = 0;
constexpr int COMMCR_OUT1_EN = 8;
constexpr int COMMCR_LOOPBACK = 0x10;
constexpr int COMMCR_LOOPBACK_DIS = 0;
constexpr int COMMCR_LOOPBACK_EN = 0x10;

// COMLSR: line status
constexpr int COMLSR_DR = 1;
constexpr int COMLSR_DR_CLR = 0;
constexpr int COMLSR_DR_SET = 1;
constexpr int COMLSR_OE = 2;
constexpr int COMLSR_OE_CLR = 0;
constexpr int COMLSR_OE_SET = 2;
constexpr int COMLSR_PE = 4;
constexpr int COMLSR_PE_CLR = 0;
constexpr int COMLSR_PE_SET = 4;
constexpr int COMLSR_FE = 8;
constexpr int COMLSR_FE_CLR = 0;
constexpr int COMLSR_FE_SET = 8;
constexpr int COMLSR_BI = 0x10;
constexpr int COMLSR_BI_CLR = 0;
constexpr int COMLSR_BI_SET = 0x10;
constexpr int COMLSR_THRE = 0x20;
constexpr int COMLSR_THRE_CLR = 0;
constexpr int COMLSR_THRE_SET = 0x20;
constexpr int COMLSR_TEMT = 0x40;
constexpr int COMLSR_TEMT_CLR = 0;
constexpr int COMLSR_TEMT_SET = 0x40;

// COMMSR: modem status
constexpr int COMMSR_DCTS = 1;
constexpr int COMMSR_DCTS_DIS = 0;
constexpr int COMMSR_DCTS_EN = 1;
constexpr int COMMSR_DDSR = 2;
constexpr int COMMSR_DDSR_DIS = 0;
constexpr int COMMSR_DDSR_EN = 2;
constexpr int COMMSR_TERI = 4;
constexpr int COMMSR_TERI_DIS = 0;
constexpr int COMMSR_TERI_EN = 4;
constexpr int COMMSR_DDCD = 8;
constexpr int COMMSR_DDCD_DIS = 0;
constexpr int COMMSR_DDCD_EN = 8;
constexpr int COMMSR_CTS = 0x10;
constexpr int COMMSR_CTS_DIS = 0;
constexpr int COMMSR_CTS_EN = 0x10;
constexpr int COMMSR_DSR = 0x20;
constexpr int COMMSR_DSR_DIS = 0;
constexpr int COMMSR_DSR_EN = 0x20;
constexpr int COMMSR_RI = 0x40;
constexpr int COMMSR_RI_DIS = 0;
constexpr int COMMSR_RI_EN = 0x40;
constexpr int COMMSR_DCD = 0x80;
constexpr int COMMSR_DCD_DIS = 0;
constexpr int COMMSR_DCD_EN = 0x80;

// COMFBR: fractional baud divider; DIVN is the fraction in 2048ths
constexpr int COMFBR_ENABLE = 0x8000;
constexpr int COMFBR_ENABLE_DIS = 0;
constexpr int COMFBR_ENABLE_EN = 0x8000;
constexpr int COMFBR_DIVM_MSK = 0x1800;
constexpr int COMFBR_DIVN_MSK = 0x7FF;

// COMCON: UART disable
constexpr int COMCON_DISABLE = 1;
constexpr int COMCON_DISABLE_DIS = 0;
constexpr int COMCON_DISABLE_EN = 1;

// Worked values the bring-up and the console depend on.
static_assert((SPICON_CON_EN | SPICON_RXOF_EN | SPICON_ZEN_EN | SPICON_TIM_TXWR | SPICON_ENABLE_EN |
               SPICON_MASEN_EN | SPICON_MOD_TX1RX1) == 0x09C3);
static_assert((6 | SPIDIV_BCRST_EN) == 0x0086);
static_assert((COMFBR_ENABLE | (1 << 11)) == 0x8800 && (COMFBR_DIVM_MSK & (1 << 11)) != 0);
static_assert((GP1CON_CON4_SPI0MISO | GP1CON_CON5_SPI0SCLK | GP1CON_CON6_SPI0MOSI |
               GP1CON_CON7_SPI0CS) == 0xAA00);
static_assert((GP0CON_CON1_UARTRXD | GP0CON_CON2_UARTTXD) == 0x003C);
static_assert(CLKCON1_UARTCD_MSK == 0x0E00 && CLKCON1_PWMCD_DIV128 == 0x7000);
static_assert((T3CON_RVAL & T3CON_ENABLE) != 0);
static_assert(T3CLRI_VALUE_CLR > 0 && T3CLRI_VALUE_CLR <= 0xFFFF);
