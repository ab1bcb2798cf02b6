// The emulated core's state as bytes: what a run restored from it needs to go on exactly as
// the run that was saved. Scratch of one slice (the block running, a bad access, the engine's
// exception) is not kept: between slices it holds nothing the next slice reads.
#include "bench/core/Emulator.h"

#include "MirvexMemory.h"

#include <array>

namespace mvx::bench {

namespace {

using model::StateReader;
using model::StateWriter;

// In the order they are written back: the exception number and CONTROL before the stack
// pointers, which the engine banks by mode, then the current SP, which must agree.
constexpr std::array<int, 23> kStateRegisters{
    UC_ARM_REG_XPSR,    UC_ARM_REG_IPSR,      UC_ARM_REG_CONTROL, UC_ARM_REG_PRIMASK,
    UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_MSP,     UC_ARM_REG_PSP,
    UC_ARM_REG_SP,      UC_ARM_REG_R0,        UC_ARM_REG_R1,      UC_ARM_REG_R2,
    UC_ARM_REG_R3,      UC_ARM_REG_R4,        UC_ARM_REG_R5,      UC_ARM_REG_R6,
    UC_ARM_REG_R7,      UC_ARM_REG_R8,        UC_ARM_REG_R9,      UC_ARM_REG_R10,
    UC_ARM_REG_R11,     UC_ARM_REG_R12,       UC_ARM_REG_LR};

constexpr std::size_t kExceptionsMost = 512; // exception numbers 0 to 511 on a v7-M core

} // namespace

void Emulator::save_state(StateWriter& out) const {
    out.begin_section("core");
    out.u8(static_cast<std::uint8_t>(timing().timing));
    out.u32(timing().cycles.flash_wait_states);
    out.u32(static_cast<std::uint32_t>(kStateRegisters.size()));
    for (const int id : kStateRegisters) {
        out.u32(engine_.reg(id));
    }
    std::vector<std::uint8_t> ram(memory::kRamLength);
    engine_.read(memory::kRamOrigin, ram);
    out.bytes(ram);
    out.u32(pc_);
    out.u64(cycles_);
    out.u64(instructions_);
    out.u8(static_cast<std::uint8_t>(pending_branch_));
    out.u32(fall_through_);
    out.u64(skipped_);
    out.u64(skipped_instructions_);
    out.u64(skip_carry_);
    out.flag(tail_chain_);
    out.u64(asleep_);
    out.flag(sleeping_);
    out.flag(at_bkpt_);
    out.list(active_, [](StateWriter& w, int n) { w.u32(static_cast<std::uint32_t>(n)); });
    out.u32(static_cast<std::uint32_t>(taken_.size()));
    for (const auto& [number, count] : taken_) {
        out.u32(static_cast<std::uint32_t>(number));
        out.u64(count);
    }
    events_.save(out);
    out.u32(faults_);
    out.flag(lockup_);
    out.flag(reset_pending_);
    out.flag(stopped_at_breakpoint_);
    out.end_section();
}

TimingOptions Emulator::saved_timing(StateReader& core) {
    const auto kind = static_cast<Timing>(core.below(2, "a timing"));
    const std::uint32_t wait_states =
        core.within<std::uint32_t>(core.u32(), 0, kFlashWaitStatesMost, "flash wait states");
    return {.timing = kind, .cycles = {.flash_wait_states = wait_states}};
}

void Emulator::load_state(StateReader& in) {
    in.section("core", [&](StateReader& s) {
        set_timing(saved_timing(s));
        if (s.u32() != kStateRegisters.size()) {
            s.fail("another set of registers");
        }
        std::array<std::uint32_t, kStateRegisters.size()> values{};
        for (std::uint32_t& v : values) {
            v = s.u32();
        }
        std::vector<std::uint8_t> ram(memory::kRamLength);
        s.bytes_into(ram);
        pc_ = s.u32();
        cycles_ = s.u64();
        instructions_ = s.u64();
        pending_branch_ = static_cast<BranchTarget>(s.below(4, "a branch kind"));
        fall_through_ = s.u32();
        skipped_ = s.u64();
        skipped_instructions_ = s.u64();
        skip_carry_ = s.u64();
        tail_chain_ = s.flag();
        asleep_ = s.u64();
        sleeping_ = s.flag();
        at_bkpt_ = s.flag();
        active_ = s.list<int>(kExceptionsMost, [](StateReader& r) {
            const std::uint32_t n = r.u32();
            if (n >= kExceptionsMost || n < kNmi) {
                r.fail("an active exception numbered " + std::to_string(n));
            }
            return static_cast<int>(n);
        });
        const std::uint32_t kinds = s.u32();
        if (kinds > kExceptionsMost) {
            s.fail("exceptions of " + std::to_string(kinds) + " numbers taken");
        }
        taken_.clear();
        entries_ = 0;
        for (std::uint32_t i = 0; i < kinds; ++i) {
            const std::uint32_t number = s.within<std::uint32_t>(s.u32(), 0, kExceptionsMost - 1,
                                                                 "an exception taken numbered");
            entries_ += taken_[static_cast<int>(number)] = s.u64();
        }
        events_.load(s);
        faults_ = s.u32();
        lockup_ = s.flag();
        reset_pending_ = s.flag();
        stopped_at_breakpoint_ = s.flag();
        // Plain memory and registers: the engine keeps its translated code (flash only).
        engine_.write(memory::kRamOrigin, ram);
        engine_.set_regs(kStateRegisters, values);
    });
    if (tally_) {
        tally_->forget(); // the block before is not the restored core's
    }
    watched_ = {};
    undo_.clear();
    pass_pc_ = kNoBreakpoint;
    entry_at_block_end_ = false;
    if (step_pending_) {
        step_started_ = false;
        arm_step(); // from the restored pc
    }
    ++restores_;
}

} // namespace mvx::bench
