#include "GpioPort.h"

namespace mvx::model {

static_assert(GP0PUL_RVAL == 0xFF && GP1PUL_RVAL == 0xFF && GP2PUL_RVAL == 0xFF);

// GPCON, GPOEN, GPPUL, GPOCE and GPOUT only hold their values.
constinit const GpioPort::Actions GpioPort::kActions = behaviour({
    {GPIN, {.peek = &GpioPort::input}},
    {GPSET, {.write = &GpioPort::set}},
    {GPCLR, {.write = &GpioPort::clear}},
    {GPTGL, {.write = &GpioPort::toggle}},
});

std::uint8_t GpioPort::levels() const {
    const std::uint32_t output = stored(GPOUT);
    // Driven: output enabled and not an open-circuit output at 1.
    const std::uint32_t driven = stored(GPOEN) & ~(stored(GPOCE) & output);
    return static_cast<std::uint8_t>((driven & output) | (~driven & stored(GPPUL)));
}

} // namespace mvx::model
