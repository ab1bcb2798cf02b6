/*
 * Models a countdown timer without stepping it: the count is computed from an anchor, base_count_
 * at base_tick_, on a grid of ticks that begins at start_. schedule() turns the anchor into the
 * cycle of the next timeout, and run_to() handles the timeouts that are due and moves the anchor
 * on. Writing the control register or clearing the timer begins a new grid. A timeout sets either
 * the interrupt status or a reset request, which take_reset_request() hands over once.
 */
#include "Watchdog.h"

namespace mvx::model {
namespace {
constexpr std::uint64_t kCountSpan = 0x10000; // a count of 0 runs a full turn to the next 0

// 32.768 kHz from 16 MHz: 16000000 / 32768 = 15625 / 32 core cycles per tick.
static_assert(kCoreHz * 32 == Watchdog::kCyclesPerTickTimes32 * 32768);
} // namespace

// T3LD only holds the value the next reload takes.
constinit const Watchdog::Actions Watchdog::kActions = behaviour({
    {T3VAL, {.peek = &Watchdog::count}},
    {T3CON, {.write = &Watchdog::write_control}},
    {T3CLRI, {.write = &Watchdog::write_clear}},
    {T3STA, {.peek = &Watchdog::status}},
});

void Watchdog::reset_state() {
    status_irq_ = false;
    reset_request_ = false;
    restart(static_cast<std::uint16_t>(reset_value(T3VAL)));
}

void Watchdog::save_fields(StateWriter& out) const {
    out.flag(status_irq_);
    out.flag(reset_request_);
    out.u64(start_);
    out.u64(base_tick_);
    out.u16(base_count_);
    out.u64(timeout_at_);
}

void Watchdog::load_fields(StateReader& in) {
    status_irq_ = in.flag();
    reset_request_ = in.flag();
    // A start later than the present would make the unsigned t - start_ wrap to a huge number of
    // ticks.
    start_ = in.within<Cycles>(in.u64(), 0, context_.now, "a tick grid started at cycle");
    base_tick_ = in.u64();
    base_count_ = in.u16();
    timeout_at_ = in.u64();
}

bool Watchdog::enabled() const {
    return (stored(T3CON) & T3CON_ENABLE) != 0;
}

std::uint64_t Watchdog::prescaler() const {
    switch (stored(T3CON) & T3CON_PRE_MSK) {
    case T3CON_PRE_DIV1:
        return 1;
    case T3CON_PRE_DIV16:
        return 16;
    case T3CON_PRE_DIV256:
        return 256;
    default:
        return 4096;
    }
}

std::uint64_t Watchdog::ticks_since_start(Cycles t) const {
    // Multiplied before dividing to keep the fraction: with a prescaler of 1, 488 cycles give
    // 15616 / 15625, still tick 0, and 489 give tick 1.
    return (t - start_) * 32 / (kCyclesPerTickTimes32 * prescaler());
}

// The first core cycle at or after the tick's exact time.
Cycles Watchdog::tick_time(std::uint64_t tick) const {
    const std::uint64_t per32 = kCyclesPerTickTimes32 * prescaler();
    // Adding 31 rounds up, in step with ticks_since_start(): tick 1 falls at 15656 / 32 = 489
    // cycles.
    return start_ + (tick * per32 + 31) / 32;
}

std::uint16_t Watchdog::count_now() const {
    if (!enabled()) {
        return base_count_;
    }
    const std::uint64_t elapsed = ticks_since_start(context_.now) - base_tick_;
    // Adding a full span first keeps the unsigned subtraction from going below zero: a base of 0
    // reads 65535 one tick later.
    return static_cast<std::uint16_t>((base_count_ + kCountSpan - elapsed % kCountSpan) %
                                      kCountSpan);
}

void Watchdog::restart(std::uint16_t count) {
    start_ = context_.now;
    base_tick_ = 0;
    base_count_ = count;
    // Uses the enable and prescaler now in T3CON, so a new control value must be stored before
    // restart() is called.
    schedule();
}

void Watchdog::schedule() {
    if (!enabled()) {
        timeout_at_ = kNever;
        return;
    }
    const std::uint64_t to_zero = base_count_ == 0 ? kCountSpan : base_count_;
    timeout_at_ = tick_time(base_tick_ + to_zero);
}

void Watchdog::run_to(Cycles t) {
    while (timeout_at_ <= t) {
        const Cycles at = timeout_at_;
        const bool interrupt_mode = (stored(T3CON) & T3CON_IRQ) != 0;
        // The anchor moves along the existing grid instead of restarting at the rounded cycle, so
        // rounding errors do not build up over many periods.
        base_tick_ += base_count_ == 0 ? kCountSpan : base_count_;
        // Outside periodic mode the count goes on from 0, so the next timeout comes 65536 ticks
        // later.
        base_count_ = (stored(T3CON) & T3CON_MOD) == T3CON_MOD_PERIODIC ? load() : 0;
        if (interrupt_mode) {
            status_irq_ = true;
        } else {
            reset_request_ = true;
        }
        // Done before the observer is called, so that it finds the next timeout already set.
        schedule();
        context_.observer->on_watchdog(
            {at, interrupt_mode ? WatchdogAction::Interrupt : WatchdogAction::Reset});
    }
}

// The count is kept; a part-done prescaler period is lost.
void Watchdog::write_control(std::uint32_t value) {
    // Read before the store, because count_now() must use the old enable bit and prescaler.
    const std::uint16_t count = count_now();
    store(T3CON, value);
    restart(count);
}

void Watchdog::write_clear(std::uint32_t value) {
    // Any other value is ignored and the count runs on.
    if (value == T3CLRI_VALUE_CLR) {
        status_irq_ = false;
        restart(load());
    }
}

std::uint32_t Watchdog::status() const {
    return status_irq_ ? T3STA_IRQ : 0;
}

bool Watchdog::take_reset_request() {
    const bool requested = reset_request_;
    reset_request_ = false;
    return requested;
}

} // namespace mvx::model
