/*
 * Keeps one bit per interrupt in four words: enabled, pending, active and the input lines as they
 * stand. Raised lines and register writes set pending bits, and highest_pending picks among those
 * that are enabled. The active bit, held from activate to deactivate, keeps a raised line from
 * pending its interrupt again.
 */
#include "InterruptController.h"

#include <bit>

namespace mvx::model {
static_assert(block_named("NVIC").base == map::kNvicBase);

// A set or clear word reads back the state it sets or clears.
constinit const InterruptController::Actions InterruptController::kActions = behaviour({
    {ISER0, {.peek = &InterruptController::enabled, .write = &InterruptController::set_enable}},
    {ICER0, {.peek = &InterruptController::enabled, .write = &InterruptController::clear_enable}},
    {ISPR0, {.peek = &InterruptController::pending, .write = &InterruptController::set_pending}},
    {ICPR0, {.peek = &InterruptController::pending, .write = &InterruptController::clear_pending}},
    {IABR0, {.peek = &InterruptController::active}},
});

void InterruptController::reset_state() {
    enabled_ = 0;
    pending_ = 0;
    active_ = 0;
    lines_ = 0;
}

void InterruptController::save_fields(StateWriter& out) const {
    for (const std::uint32_t word : {enabled_, pending_, active_, lines_}) {
        out.u32(word);
    }
}

void InterruptController::load_fields(StateReader& in) {
    for (std::uint32_t* word : {&enabled_, &pending_, &active_, &lines_}) {
        *word = in.u32();
    }
}

// With lines_ at 0b11 and active_ at 0b10, clearing both bits leaves pending_ at 0b01.
void InterruptController::clear_pending(std::uint32_t bits) {
    pending_ &= ~bits;
    latch_raised_lines();
}

void InterruptController::set_line(int irq, bool raised) {
    if (raised) {
        lines_ |= bit(irq);
        latch_raised_lines();
    } else {
        // The pending bit stays, so a short pulse is not lost.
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

// The lowest number wins: 0b1010 gives 1. Zero is caught first because countr_zero would return
// 32.
int InterruptController::highest_pending() const {
    const std::uint32_t ready = pending_ & enabled_;
    return ready == 0 ? -1 : std::countr_zero(ready);
}

} // namespace mvx::model
