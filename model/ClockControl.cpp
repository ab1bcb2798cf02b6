/*
 * Derives clock gates and dividers from the stored registers at each call, so a write counts from
 * the next query.
 */
#include "ClockControl.h"

namespace mvx::model {
namespace {
constexpr unsigned kUartCdShift = 9;
static_assert((CLKCON1_UARTCD_MSK >> kUartCdShift) == 7);
} // namespace

// Every register only holds its value.
constinit const ClockControl::Actions ClockControl::kActions = behaviour({});

bool ClockControl::spi0_clock_running() const {
    return (stored(CLKDIS) & CLKDIS_DISSPI0CLK) == 0;
}
bool ClockControl::uart_clock_running() const {
    return (stored(CLKDIS) & CLKDIS_DISUARTCLK) == 0;
}

unsigned ClockControl::spi0_clock_divider() const {
    return 1u << (stored(CLKCON1) & CLKCON1_SPI0CD_MSK);
}

unsigned ClockControl::uart_clock_divider() const {
    // Shifted down, the field is 0 to 7: 3 gives a factor of 8, or 16 with DIV2EN set.
    const unsigned factor = 1u << ((stored(CLKCON1) & CLKCON1_UARTCD_MSK) >> kUartCdShift);
    return (stored(CLKSYSDIV) & CLKSYSDIV_DIV2EN) != 0 ? 2 * factor : factor;
}

} // namespace mvx::model
