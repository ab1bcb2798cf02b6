// Watchdog timer (the timer-3 registers T3LD, T3VAL, T3CON, T3CLRI, T3STA).
//
// A 32.768 kHz clock, derived exactly from the 16 MHz core (one tick every 15625/32 core
// cycles), through the prescaler (1, 16, 256 or 4096) decrements T3VAL. The tick on which
// the count reaches 0 is a time-out: periodic mode reloads T3LD at that tick, free-running
// mode goes on from 0 to 0xFFFF. A time-out raises the WDT interrupt line and sets
// T3STA_IRQ when T3CON_IRQ is set, else it requests a core reset.
//
// The prescaled tick grid starts when the count is (re)started: at reset, at a T3CON write
// (the count is kept, a part-done prescaler period is lost) and at the clear command, which
// reloads T3LD and clears T3STA_IRQ. T3VAL is worked out from the time when it is read.
// T3STA's synchronisation and lock bits (CLRI, LD, CON, LOCK) read 0: writes take effect
// at once and T3CON is never locked. A T3CLRI write of any other value is ignored, and
// T3CON_PD is kept without effect (the bench has no power-down). In interrupt mode further
// time-outs while T3STA_IRQ is still set only report again; they never reset the core.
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
