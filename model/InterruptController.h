// The interrupt controller's words for interrupts 0 to 31: set-enable (ISER0), clear-enable
// (ICER0), set-pending (ISPR0), clear-pending (ICPR0) and active (IABR0, read-only). The
// rest of the system control space is not modelled.
//
// Pending latch: a raised line pends its interrupt unless that interrupt is active;
// exception entry (activate) clears the latch, exception return (deactivate) pends it again
// while the line is still raised. Clearing a pending interrupt whose line is still raised
// has no lasting effect, as on the core.
#pragma once

#include "Peripheral.h"

namespace mvx::model {

class InterruptController final : public RegisterBlock<InterruptController, regs::kNvic> {
  public:
    InterruptController() : RegisterBlock(block_named("NVIC"), kActions) {}

    void set_line(int irq, bool raised);
    void enable(int irq) { enabled_ |= bit(irq); }
    void pend(int irq);
    void activate(int irq);
    void deactivate(int irq);
    std::uint32_t enabled() const { return enabled_; }
    int highest_pending() const;

  private:
    enum Reg : std::uint8_t { MVX_NVIC_REGISTERS(MVX_REGISTER_INDEX, _) };
    static const Actions kActions;

    void reset_state() override;
    void save_fields(StateWriter& out) const override;
    void load_fields(StateReader& in) override;
    std::uint32_t pending() const { return pending_; }
    std::uint32_t active() const { return active_; }
    void set_enable(std::uint32_t bits) { enabled_ |= bits; }
    void clear_enable(std::uint32_t bits) { enabled_ &= ~bits; }
    void set_pending(std::uint32_t bits) { pending_ |= bits; }
    void clear_pending(std::uint32_t bits);

    static std::uint32_t bit(int irq) { return irq >= 0 && irq < 32 ? 1u << irq : 0u; }
    void latch_raised_lines() { pending_ |= lines_ & ~active_; }

    std::uint32_t enabled_ = 0;
    std::uint32_t pending_ = 0;
    std::uint32_t active_ = 0;
    std::uint32_t lines_ = 0;
};

} // namespace mvx::model
