// The core's exception rules: entry with the eight-word frame, return through EXC_RETURN,
// tail-chaining, the execution priority from PRIMASK, FAULTMASK and BASEPRI against the reset
// priorities, bus and usage faults escalated to HardFault (the firmware leaves the configurable
// fault handlers disabled), a failed push of exception entry taken into HardFault on its corrupt
// frame, and lockup on a fault at HardFault's priority. Entry, return and tail-chain cost
// kExceptionEntryCycles, kExceptionReturnCycles and kTailChainCycles (CycleCost.h).
#include "bench/core/Emulator.h"

#include "AddressMap.h"
#include "MirvexMemory.h"
#include "bench/core/CoreRegisters.h"
#include "bench/core/ExceptionFrame.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace mvx::bench {

namespace {

constexpr int kThreadPriority = 256; // below every exception's

// The registers of an exception frame, in its order.
constexpr std::array kFrameRegisters{engine_register(0), engine_register(1),  engine_register(2),
                                     engine_register(3), engine_register(12), engine_register(14)};

} // namespace

void Emulator::enter_exception(int number, std::uint32_t return_pc) {
    if (tally_) {
        tally_->went_to(return_pc); // the block before went on to where the handler returns
    }
    const std::uint32_t sp = engine_.reg(UC_ARM_REG_SP);
    const std::uint32_t xpsr = engine_.reg(UC_ARM_REG_XPSR);
    // The frame starts on an 8-byte boundary; bit 9 of the stacked xPSR records the padding.
    const bool pad = (sp & 4u) != 0;
    const std::uint32_t frame = (sp & ~7u) - kFrameBytes;
    std::array<std::uint32_t, 8> words{};
    for (std::size_t i = 0; i < kFrameRegisters.size(); ++i) {
        words[i] = engine_.reg(kFrameRegisters[i]);
    }
    words[6] = return_pc;
    words[7] = (xpsr & ~kStackAlignBit) | (pad ? kStackAlignBit : 0);
    const unsigned pushed = stack_frame(frame, words);
    const bool from_thread = active_.empty();
    engine_.set_reg(UC_ARM_REG_SP, frame);
    engine_.set_reg(UC_ARM_REG_LR, from_thread ? kExcReturnThreadMsp : kExcReturnHandlerMsp);
    if (pushed != kFrameWords) {
        // A fault on the push of exception entry does not lock the core up, not even on
        // HardFault's own entry: SP moves all the same and the handler runs on the frame as far
        // as it went. An interrupt or SVCall gives way to HardFault (the interrupt stays
        // pending); HardFault and NMI run their own handler.
        ++faults_;
        const int runs = number == kNmi ? kNmi : kHardFault;
        events_.add(
            {CoreEvent::Kind::Fault, cycles_, return_pc,
             fmt::format("bus fault: failed stack push: exception {}'s frame at 0x{:08X} lies "
                         "outside RAM ({} of {} words pushed); {} runs on a corrupt frame",
                         number, frame, pushed, kFrameWords, runs == kNmi ? "NMI" : "HardFault")});
        number = runs;
    }
    engine_.set_reg(UC_ARM_REG_IPSR, static_cast<std::uint32_t>(number));
    active_.push_back(number);
    ++taken_[number];
    ++entries_;
    if (number >= kFirstInterrupt) {
        board_.activate_irq(number - kFirstInterrupt);
    }
    // Stacking, the vector fetch and the refill at the handler; a tail-chain paid at the return.
    cycles_ += std::exchange(tail_chain_, false) ? 0 : entry_cycles_;
    forget_branch();
    const std::uint32_t vector = engine_.read_word(memory::kFlashOrigin + 4u * number);
    pc_ = vector & ~1u;
    if ((vector & 1u) == 0) {
        fault(pc_,
              fmt::format("usage fault: vector {} is 0x{:08X}, not Thumb code", number, vector),
              pc_);
    }
}

void Emulator::return_from_exception(std::uint32_t target) {
    const std::uint32_t exc_return = target | 1u;
    const bool to_thread = exc_return == kExcReturnThreadMsp;
    const bool valid = (to_thread && active_.size() == 1) ||
                       (exc_return == kExcReturnHandlerMsp && active_.size() > 1);
    if (!valid) {
        fault(block_,
              fmt::format("usage fault: branch to 0x{:08X} {}", exc_return,
                          active_.empty() ? "in thread mode" : "is not a valid exception return"),
              block_);
        return;
    }
    const std::uint32_t sp = engine_.reg(UC_ARM_REG_SP);
    std::array<std::uint8_t, kFrameBytes> bytes{};
    if (!engine_.read(sp, bytes)) {
        fault(block_, fmt::format("bus fault: unstacking from SP 0x{:08X}", sp), block_);
        return;
    }
    std::array<std::uint32_t, 8> words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = bytes[i * 4] | (bytes[i * 4 + 1] << 8) | (bytes[i * 4 + 2] << 16) |
                   (static_cast<std::uint32_t>(bytes[i * 4 + 3]) << 24);
    }
    for (std::size_t i = 0; i < kFrameRegisters.size(); ++i) {
        engine_.set_reg(kFrameRegisters[i], words[i]);
    }
    const std::uint32_t xpsr = words[7];
    engine_.set_reg(UC_ARM_REG_SP, sp + kFrameBytes + ((xpsr & kStackAlignBit) ? 4u : 0u));
    const int number = active_.back();
    active_.pop_back();
    if (number >= kFirstInterrupt) {
        board_.deactivate_irq(number - kFirstInterrupt);
    }
    engine_.set_reg(UC_ARM_REG_XPSR, (xpsr & ~kStackAlignBit) | kThumbBit);
    engine_.set_reg(UC_ARM_REG_IPSR, static_cast<std::uint32_t>(active_exception()));
    if (number != kNmi) {
        engine_.set_reg(UC_ARM_REG_FAULTMASK, 0); // cleared by every return but NMI's
    }
    pc_ = words[6] & ~1u;
    forget_branch();
    // An interrupt pending as the handler returns is tail-chained: the core goes straight to
    // its handler (the run loop enters it next, unstacking and stacking the same frame).
    board_.advance_to(cycles_);
    if (interrupt_can_preempt()) {
        cycles_ += tail_chain_cycles_;
        tail_chain_ = tail_chain_cycles_ != 0;
    } else {
        cycles_ += return_cycles_;
    }
}

// Words of a frame go to RAM only; returns how many did (those outside are not written, the
// rest are, as the core's separate stores would do).
unsigned Emulator::stack_frame(std::uint32_t frame, std::span<const std::uint32_t, 8> words) {
    unsigned pushed = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint32_t at = frame + 4u * static_cast<std::uint32_t>(i);
        if (!map::kRam.contains(at, 4)) {
            continue;
        }
        std::array<std::uint8_t, 4> bytes{};
        for (unsigned b = 0; b < 4; ++b) {
            bytes[b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
        }
        engine_.write(at, bytes);
        ++pushed;
    }
    return pushed;
}

int Emulator::execution_priority(bool with_primask) const {
    int priority = kThreadPriority;
    for (const int n : active_) {
        priority = std::min(priority, n == kNmi ? -2 : n == kHardFault ? -1 : kInterruptPriority);
    }
    if (const auto basepri = static_cast<int>(engine_.reg(UC_ARM_REG_BASEPRI) & 0xFFu);
        basepri != 0) {
        priority = std::min(priority, basepri);
    }
    if (with_primask && (engine_.reg(UC_ARM_REG_PRIMASK) & 1u) != 0) {
        priority = std::min(priority, 0);
    }
    if ((engine_.reg(UC_ARM_REG_FAULTMASK) & 1u) != 0) {
        priority = std::min(priority, -1);
    }
    return priority;
}

bool Emulator::interrupt_can_preempt() const {
    return board_.highest_pending_irq() >= 0 && kInterruptPriority < execution_priority(true);
}

// A fault the firmware cannot have enabled a handler for: it escalates to HardFault, and a
// fault at HardFault's priority or above (in HardFault or NMI, or with FAULTMASK set) locks
// the core up; so does a bus fault unstacking on the return from either, which is raised
// while the returning handler is still active.
void Emulator::fault(std::uint32_t pc, const std::string& what, std::uint32_t return_pc) {
    ++faults_;
    if (tally_) {
        tally_->forget(); // the faulting block did not end at its branch
    }
    if (execution_priority(true) <= -1) {
        events_.add({CoreEvent::Kind::Lockup, cycles_, pc, "lockup: " + what});
        lockup_ = true;
        return;
    }
    events_.add({CoreEvent::Kind::Fault, cycles_, pc, what});
    enter_exception(kHardFault, return_pc);
}

} // namespace mvx::bench
