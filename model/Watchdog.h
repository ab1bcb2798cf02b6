// The watchdog (timer 3: T3LD, T3VAL, T3CON, T3CLRI, T3STA): a 32.768 kHz tick derived
// exactly from the core clock (one every 15625/32 cycles) counts T3VAL down through the
// prescaler, and a time-out interrupts or resets the core as T3CON_IRQ says. T3VAL is worked
// out from the time when it is read. A T3CON write restarts the prescaler: a part-done period
// is lost. Register by register: docs/bench.md#the-emulated-board.
#pragma once

#include "Peripheral.h"

namespace mvx::model {

class Watchdog final : public RegisterBlock<Watchdog, regs::kWdt> {
  public:
    explicit Watchdog(BoardContext& context)
        : RegisterBlock(block_named("WDT"), kActions), context_(context) {}

    Cycles next_change() const override { return timeout_at_; }
    Cycles next_event() const override { return timeout_at_; }
    void run_to(Cycles t) override;

    bool irq_line() const { return status_irq_; }
    bool take_reset_request();

    // Core cycles of one watchdog tick at this prescaler, as a fraction over 32.
    static constexpr std::uint64_t kCyclesPerTickTimes32 = 15625;

  private:
    enum Reg : std::uint8_t { MVX_WDT_REGISTERS(MVX_REGISTER_INDEX, _) };
    static const Actions kActions;

    void reset_state() override;
    void save_fields(StateWriter& out) const override;
    void load_fields(StateReader& in) override;
    std::uint32_t count() const { return count_now(); }
    std::uint32_t status() const;
    void write_control(std::uint32_t value);
    void write_clear(std::uint32_t value);

    std::uint16_t load() const { return static_cast<std::uint16_t>(stored(T3LD)); }
    bool enabled() const;
    std::uint64_t prescaler() const;
    std::uint64_t ticks_since_start(Cycles t) const;
    Cycles tick_time(std::uint64_t tick) const;
    std::uint16_t count_now() const;
    void restart(std::uint16_t count); // new tick grid from now
    void schedule();

    BoardContext& context_;
    bool status_irq_ = false;
    bool reset_request_ = false;

    Cycles start_ = 0;             // when the tick grid began
    std::uint64_t base_tick_ = 0;  // ticks since start_ at which base_count_ held
    std::uint16_t base_count_ = 0; // the count from base_tick_ on
    Cycles timeout_at_ = kNever;
};

} // namespace mvx::model
