// One declaration per register of the device header: block, name, offset from the block's
// base, width in bits, access kind and reset value. Everything else that states a register
// is derived from these lists: the layout checks of the block structs in Mirvex.h (offset,
// width and access type of every member), the reset-value constants, and the tables that
// the register models and the bench's trace take names, widths and access kinds from.
//
// Each list is an X-macro, X(ctx, NAME, OFFSET, WIDTH, ACCESS, RESET), in address order. A
// macro because a register's name is needed both as a member of its block struct (offsetof,
// the member's type) and as text (traces, reports); only the preprocessor gives both from
// one spelling. `ctx` is passed through to X untouched (the block struct, for the checks).
#pragma once

#include "MirvexMemoryMap.h"
#include "MirvexRegister.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// clang-format off
#define MVX_CLKCTL_REGISTERS(X, ctx)                                                               \
    X(ctx, CLKCON0,   0x000, 16, ReadWrite, 0x0000) /* clock divider, source, clock-out */         \
    X(ctx, CLKCON1,   0x004, 16, ReadWrite, 0x0000) /* per-peripheral clock dividers */            \
    X(ctx, CLKDIS,    0x02C, 16, ReadWrite, 0xFFFF) /* clock gates: every clock stopped */         \
    X(ctx, XOSCCON,   0x410,  8, ReadWrite, 0x00)   /* external crystal oscillator */              \
    X(ctx, CLKSYSDIV, 0x444, 16, ReadWrite, 0x0000) /* system clock divide-by-2 */

#define MVX_WDT_REGISTERS(X, ctx)                                                                  \
    X(ctx, T3LD,   0x00, 16, ReadWrite, 0x1000) /* load value */                                   \
    X(ctx, T3VAL,  0x04, 16, ReadOnly,  0x1000) /* current count */                                \
    X(ctx, T3CON,  0x08, 16, ReadWrite, 0x00E9) /* control: the watchdog runs from reset */        \
    X(ctx, T3CLRI, 0x0C, 16, WriteOnly, 0x0000) /* clear command */                                \
    X(ctx, T3STA,  0x18, 16, ReadOnly,  0x0000) /* status */

#define MVX_GPIO_REGISTERS(X, ctx)                                                                 \
    X(ctx, GPCON, 0x00, 16, ReadWrite, 0x0000) /* pin functions, two bits per pin */               \
    X(ctx, GPOEN, 0x04,  8, ReadWrite, 0x00)   /* output enables */                                \
    X(ctx, GPPUL, 0x08,  8, ReadWrite, 0xFF)   /* pull-ups, all on */                              \
    X(ctx, GPOCE, 0x0C,  8, ReadWrite, 0x00)   /* open-circuit outputs */                          \
    X(ctx, GPIN,  0x14,  8, ReadOnly,  0xFF)   /* pin levels: undriven pins read high */           \
    X(ctx, GPOUT, 0x18,  8, ReadWrite, 0x00)   /* output levels */                                 \
    X(ctx, GPSET, 0x1C,  8, WriteOnly, 0x00)   /* set command */                                   \
    X(ctx, GPCLR, 0x20,  8, WriteOnly, 0x00)   /* clear command */                                 \
    X(ctx, GPTGL, 0x24,  8, WriteOnly, 0x00)   /* toggle command */

#define MVX_SPI_REGISTERS(X, ctx)                                                                  \
    X(ctx, SPISTA, 0x00, 16, ReadOnly,  0x0000) /* status and FIFO counts */                       \
    X(ctx, SPIRX,  0x04,  8, ReadOnly,  0x00)   /* receive FIFO */                                 \
    X(ctx, SPITX,  0x08,  8, WriteOnly, 0x00)   /* transmit FIFO */                                \
    X(ctx, SPIDIV, 0x0C, 16, ReadWrite, 0x0000) /* serial clock divider */                         \
    X(ctx, SPICON, 0x10, 16, ReadWrite, 0x0000) /* control */                                      \
    X(ctx, SPIDMA, 0x14, 16, ReadWrite, 0x0000) /* DMA control */                                  \
    X(ctx, SPICNT, 0x18, 16, ReadOnly,  0x0000) /* received byte count */

// COMTX and COMRX share offset 0: a write reaches COMTX, a read COMRX.
#define MVX_UART_REGISTERS(X, ctx)                                                                 \
    X(ctx, COMTX,  0x00,  8, WriteOnly, 0x00)   /* transmit holding register */                    \
    X(ctx, COMRX,  0x00,  8, ReadOnly,  0x00)   /* receive buffer register */                      \
    X(ctx, COMIEN, 0x04,  8, ReadWrite, 0x00)   /* interrupt enables */                            \
    X(ctx, COMIIR, 0x08,  8, ReadOnly,  0x01)   /* interrupt identification: none pending */       \
    X(ctx, COMLCR, 0x0C,  8, ReadWrite, 0x00)   /* line control */                                 \
    X(ctx, COMMCR, 0x10,  8, ReadWrite, 0x00)   /* modem control */                                \
    X(ctx, COMLSR, 0x14,  8, ReadOnly,  0x60)   /* line status: transmitter empty */               \
    X(ctx, COMMSR, 0x18,  8, ReadOnly,  0x00)   /* modem status */                                 \
    X(ctx, COMFBR, 0x24, 16, ReadWrite, 0x0000) /* fractional baud divider */                      \
    X(ctx, COMDIV, 0x28, 16, ReadWrite, 0x0001) /* integer baud divisor */                         \
    X(ctx, COMCON, 0x30,  8, ReadWrite, 0x00)   /* UART disable */

// Interrupt controller words for interrupts 0 to 31; a 1 bit sets or clears, 0 bits change
// nothing (the words read back the state they set or clear).
#define MVX_NVIC_REGISTERS(X, ctx)                                                                 \
    X(ctx, ISER0, 0x000, 32, ReadWrite, 0x00000000) /* set-enable */                               \
    X(ctx, ICER0, 0x080, 32, ReadWrite, 0x00000000) /* clear-enable */                             \
    X(ctx, ISPR0, 0x100, 32, ReadWrite, 0x00000000) /* set-pending */                              \
    X(ctx, ICPR0, 0x180, 32, ReadWrite, 0x00000000) /* clear-pending */                            \
    X(ctx, IABR0, 0x200, 32, ReadOnly,  0x00000000) /* active */
// clang-format on

namespace mvx::regs {

struct RegisterDecl {
    const char* name;     // as in the device header: "T3CON", "COMRX", ...
    std::uint32_t offset; // from the block's base
    unsigned width;       // 8, 16 or 32
    Access access;
    std::uint32_t reset; // value after power-on reset, as a read gives it
};

#define MVX_REGISTER_DECL(ctx, name, offset, width, access, reset)                                 \
    RegisterDecl{#name, offset, width, Access::access, reset},

inline constexpr std::array kClkCtl{MVX_CLKCTL_REGISTERS(MVX_REGISTER_DECL, _)};
inline constexpr std::array kWdt{MVX_WDT_REGISTERS(MVX_REGISTER_DECL, _)};
inline constexpr std::array kGpio{MVX_GPIO_REGISTERS(MVX_REGISTER_DECL, _)};
inline constexpr std::array kSpi{MVX_SPI_REGISTERS(MVX_REGISTER_DECL, _)};
inline constexpr std::array kUart{MVX_UART_REGISTERS(MVX_REGISTER_DECL, _)};
inline constexpr std::array kNvic{MVX_NVIC_REGISTERS(MVX_REGISTER_DECL, _)};

#undef MVX_REGISTER_DECL

// Bytes from the block's base to the end of its last register: the block struct's size.
constexpr std::uint32_t block_span(std::span<const RegisterDecl> block) {
    std::uint32_t end = 0;
    for (const RegisterDecl& r : block) {
        end = r.offset + r.width / 8 > end ? r.offset + r.width / 8 : end;
    }
    return end;
}

// A block struct holds its registers and nothing past the last one but alignment padding.
template <typename Block>
constexpr bool ends_with_last_register(std::span<const RegisterDecl> block) {
    const std::size_t span = block_span(block);
    return sizeof(Block) == (span + alignof(Block) - 1) / alignof(Block) * alignof(Block);
}

// In address order, aligned to their width, not overlapping; two registers share an
// address only as one read-only and one write-only register (COMRX and COMTX).
constexpr bool well_formed(std::span<const RegisterDecl> block) {
    for (std::size_t i = 0; i < block.size(); ++i) {
        const RegisterDecl& r = block[i];
        if (!map::is_access_width(r.width) || r.offset % (r.width / 8) != 0 ||
            r.reset > map::width_mask(r.width)) {
            return false;
        }
        if (i == 0) {
            continue;
        }
        const RegisterDecl& p = block[i - 1];
        const bool read_and_write_pair =
            (p.access == Access::ReadOnly && r.access == Access::WriteOnly) ||
            (p.access == Access::WriteOnly && r.access == Access::ReadOnly);
        const bool shared = p.offset == r.offset && p.width == r.width && read_and_write_pair;
        if (!shared && r.offset < p.offset + p.width / 8) {
            return false;
        }
    }
    return true;
}

static_assert(well_formed(kClkCtl) && well_formed(kWdt) && well_formed(kGpio));
static_assert(well_formed(kSpi) && well_formed(kUart) && well_formed(kNvic));

} // namespace mvx::regs
