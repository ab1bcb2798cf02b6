/*
 * Turns a vector table slot into the device header's name for it, and into a label for reports.
 * exception_name searches a constant table by IRQn value, and exception_label adds both numbers to
 * the name it finds. An empty name is the sign of a slot without an entry, which the label shows
 * as reserved.
 */
#include "bench/core/ExceptionName.h"

#include "Mirvex.h"

#include <fmt/format.h>

#include <array>

namespace mvx::bench {

namespace {

// The name views a string literal, so what exception_name returns stays valid for the whole run.
struct Named {
    IRQn_Type irqn;
    std::string_view name;
};

// The enumerator and its name from one token, so that the two cannot differ.
#define MVX_NAMED(e)                                                                               \
    Named {                                                                                        \
        e, #e                                                                                      \
    }
// The search compares values, so the order of entries is free; an exception left out here is
// reported as reserved.
constexpr std::array kNamed{
    MVX_NAMED(Reset_IRQn),       MVX_NAMED(NonMaskableInt_IRQn),
    MVX_NAMED(HardFault_IRQn),   MVX_NAMED(MemoryManagement_IRQn),
    MVX_NAMED(BusFault_IRQn),    MVX_NAMED(UsageFault_IRQn),
    MVX_NAMED(SVCall_IRQn),      MVX_NAMED(DebugMonitor_IRQn),
    MVX_NAMED(PendSV_IRQn),      MVX_NAMED(SysTick_IRQn),
    MVX_NAMED(WUT_IRQn),         MVX_NAMED(EINT0_IRQn),
    MVX_NAMED(EINT1_IRQn),       MVX_NAMED(EINT2_IRQn),
    MVX_NAMED(EINT3_IRQn),       MVX_NAMED(EINT4_IRQn),
    MVX_NAMED(EINT5_IRQn),       MVX_NAMED(EINT6_IRQn),
    MVX_NAMED(EINT7_IRQn),       MVX_NAMED(WDT_IRQn),
    MVX_NAMED(TIMER0_IRQn),      MVX_NAMED(TIMER1_IRQn),
    MVX_NAMED(ADC0_IRQn),        MVX_NAMED(ADC1_IRQn),
    MVX_NAMED(SINC2_IRQn),       MVX_NAMED(FLASH_IRQn),
    MVX_NAMED(UART_IRQn),        MVX_NAMED(SPI0_IRQn),
    MVX_NAMED(SPI1_IRQn),        MVX_NAMED(I2CS_IRQn),
    MVX_NAMED(I2CM_IRQn),        MVX_NAMED(DMA_ERR_IRQn),
    MVX_NAMED(DMA_SPI1_TX_IRQn), MVX_NAMED(DMA_SPI1_RX_IRQn),
    MVX_NAMED(DMA_UART_TX_IRQn), MVX_NAMED(DMA_UART_RX_IRQn),
    MVX_NAMED(DMA_I2CS_TX_IRQn), MVX_NAMED(DMA_I2CS_RX_IRQn),
    MVX_NAMED(DMA_I2CM_TX_IRQn), MVX_NAMED(DMA_I2CM_RX_IRQn),
    MVX_NAMED(DMA_DAC_IRQn),     MVX_NAMED(DMA_ADC0_IRQn),
    MVX_NAMED(DMA_ADC1_IRQn),    MVX_NAMED(DMA_SINC2_IRQn),
    MVX_NAMED(PWM_TRIP_IRQn),    MVX_NAMED(PWM_PAIR0_IRQn),
    MVX_NAMED(PWM_PAIR1_IRQn),   MVX_NAMED(PWM_PAIR2_IRQn),
};
#undef MVX_NAMED

// The first 16 slots belong to the core itself, so device interrupt 0 sits in slot 16.
constexpr int kFirstInterruptSlot = 16;

} // namespace

std::string_view exception_name(int slot) {
    for (const Named& n : kNamed) {
        // Slot 3 is compared as 3 - 16 = -13, the value of HardFault_IRQn.
        if (n.irqn == slot - kFirstInterruptSlot) {
            return n.name;
        }
    }
    return "";
}

std::string exception_label(int slot) {
    const std::string_view name = exception_name(slot);
    // Both numbers are printed even without a name: slot 0 gives "reserved (IRQn -16, slot 0)".
    return fmt::format("{} (IRQn {}, slot {})", name.empty() ? "reserved" : name,
                       slot - kFirstInterruptSlot, slot);
}

} // namespace mvx::bench
