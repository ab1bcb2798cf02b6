#include "Watchdog.h"

#include "Mirvex.h"

#include <array>
#include <cstddef>

namespace mvx::model {
namespace {
constexpr std::uint32_t kT3Ld = offsetof(MVX_WDT_TypeDef, T3LD);
constexpr std::uint32_t kT3Val = offsetof(MVX_WDT_TypeDef, T3VAL);
constexpr std::uint32_t kT3Con = offsetof(MVX_WDT_TypeDef, T3CON);
constexpr std::uint32_t kT3ClrI = offsetof(MVX_WDT_TypeDef, T3CLRI);
constexpr std::uint32_t kT3Sta = offsetof(MVX_WDT_TypeDef, T3STA);

constexpr std::array kRegisters{
    RegisterInfo{"T3LD", kT3Ld, 16, RegAccess::ReadWrite},
    RegisterInfo{"T3VAL", kT3Val, 16, RegAccess::ReadOnly},
    RegisterInfo{"T3CON", kT3Con, 16, RegAccess::ReadWrite},
    RegisterInfo{"T3CLRI", kT3ClrI, 16, RegAccess::WriteOnly},
    RegisterInfo{"T3STA", kT3Sta, 16, RegAccess::ReadOnly},
};

constexpr std::uint64_t kCountSpan = 0x10000; // a count of 0 runs a full turn to the next 0

// 32.768 kHz from 16 MHz: 16000000 / 32768 = 15625 / 32 core cycles per tick.
static_assert(kCoreHz * 32 == Watchdog::kCyclesPerTickTimes32 * 32768);
} // namespace

std::uint32_t Watchdog::base() const {
    return MVX_WDT_BASE;
}
std::span<const RegisterInfo> Watchdog::registers() const {
    return kRegisters;
}

void Watchdog::reset() {
    load_ = T3LD_RVAL;
    control_ = T3CON_RVAL;
    status_irq_ = false;
    reset_request_ = false;
    restart(T3VAL_RVAL);
}

bool Watchdog::enabled() const {
    return (control_ & T3CON_ENABLE) != 0;
}

std::uint64_t Watchdog::prescaler() const {
    switch (control_ & T3CON_PRE_MSK) {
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
    return (t - start_) * 32 / (kCyclesPerTickTimes32 * prescaler());
}

// The first core cycle at or after the tick's exact time.
Cycles Watchdog::tick_time(std::uint64_t tick) const {
    const std::uint64_t per32 = kCyclesPerTickTimes32 * prescaler();
    return start_ + (tick * per32 + 31) / 32;
}

std::uint16_t Watchdog::count_now() const {
    if (!enabled()) {
        return base_count_;
    }
    const std::uint64_t elapsed = ticks_since_start(context_.now) - base_tick_;
    return static_cast<std::uint16_t>((base_count_ + kCountSpan - elapsed % kCountSpan) %
                                      kCountSpan);
}

void Watchdog::restart(std::uint16_t count) {
    start_ = context_.now;
    base_tick_ = 0;
    base_count_ = count;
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
        const bool interrupt_mode = (control_ & T3CON_IRQ) != 0;
        base_tick_ += base_count_ == 0 ? kCountSpan : base_count_;
        base_count_ = (control_ & T3CON_MOD) == T3CON_MOD_PERIODIC ? load_ : 0;
        if (interrupt_mode) {
            status_irq_ = true;
        } else {
            reset_request_ = true;
        }
        schedule();
        context_.observer->on_watchdog(
            {at, interrupt_mode ? WatchdogAction::Interrupt : WatchdogAction::Reset});
    }
}

void Watchdog::write(std::uint32_t offset, std::uint32_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    switch (offset) {
    case kT3Ld:
        load_ = v;
        break; // used from the next reload on
    case kT3Con: {
        const std::uint16_t count = count_now();
        control_ = v;
        restart(count);
        break;
    }
    case kT3ClrI:
        if (v == T3CLRI_VALUE_CLR) {
            status_irq_ = false;
            restart(load_);
        }
        break;
    default:
        break; // T3VAL and T3STA are read-only
    }
}

std::uint32_t Watchdog::peek(std::uint32_t offset) const {
    switch (offset) {
    case kT3Ld:
        return load_;
    case kT3Val:
        return count_now();
    case kT3Con:
        return control_;
    case kT3Sta:
        return status_irq_ ? T3STA_IRQ : 0;
    default:
        return 0; // T3CLRI reads 0
    }
}

bool Watchdog::take_reset_request() {
    const bool requested = reset_request_;
    reset_request_ = false;
    return requested;
}

} // namespace mvx::model
