#include "InterruptController.h"

#include "Mirvex.h"

#include <array>
#include <bit>

namespace mvx::model {
namespace {
constexpr std::uint32_t kIser = 0x000;
constexpr std::uint32_t kIcer = 0x080;
constexpr std::uint32_t kIspr = 0x100;
constexpr std::uint32_t kIcpr = 0x180;
constexpr std::uint32_t kIabr = 0x200;

constexpr std::array kRegisters{
    RegisterInfo{"ISER0", kIser, 32, RegAccess::ReadWrite},
    RegisterInfo{"ICER0", kIcer, 32, RegAccess::ReadWrite},
    RegisterInfo{"ISPR0", kIspr, 32, RegAccess::ReadWrite},
    RegisterInfo{"ICPR0", kIcpr, 32, RegAccess::ReadWrite},
    RegisterInfo{"IABR0", kIabr, 32, RegAccess::ReadOnly},
};

static_assert(InterruptController::kBase + kIser == NVIC_ISER0_ADDR);
} // namespace

std::span<const RegisterInfo> InterruptController::registers() const {
    return kRegisters;
}

void InterruptController::reset() {
    enabled_ = 0;
    pending_ = 0;
    active_ = 0;
    lines_ = 0;
}

void InterruptController::write(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
    case kIser:
        enabled_ |= value;
        break;
    case kIcer:
        enabled_ &= ~value;
        break;
    case kIspr:
        pending_ |= value;
        break;
    case kIcpr:
        pending_ &= ~value;
        latch_raised_lines();
        break;
    default:
        break;
    }
}

std::uint32_t InterruptController::peek(std::uint32_t offset) const {
    switch (offset) {
    case kIser:
    case kIcer:
        return enabled_;
    case kIspr:
    case kIcpr:
        return pending_;
    case kIabr:
        return active_;
    default:
        return 0;
    }
}

void InterruptController::set_line(int irq, bool raised) {
    if (raised) {
        lines_ |= bit(irq);
        latch_raised_lines();
    } else {
        lines_ &= ~bit(irq);
    }
}

void InterruptController::pend(int irq) {
    pending_ |= bit(irq);
}

void InterruptController::activate(int irq) {
    pending_ &= ~bit(irq);
    active_ |= bit(irq);
}

void InterruptController::deactivate(int irq) {
    active_ &= ~bit(irq);
    latch_raised_lines();
}

int InterruptController::highest_pending() const {
    const std::uint32_t ready = pending_ & enabled_;
    return ready == 0 ? -1 : std::countr_zero(ready);
}

} // namespace mvx::model
