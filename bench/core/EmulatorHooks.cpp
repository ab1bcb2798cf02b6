// Code hooks on single instructions: the alignment checks and divide timings some
// instructions need, and the stop at a run's position inside a block.
#include "bench/core/Emulator.h"

#include "bench/core/CoreRegisters.h"

#include <algorithm>
#include <array>

namespace mvx::bench {

// Addresses of the instructions in a block that need a hook of their own: the loads and
// stores the M3 requires aligned, and under board timing the divides.
std::vector<std::uint32_t> Emulator::hooked_instructions(std::uint32_t address,
                                                         std::uint32_t size) const {
    std::vector<std::uint32_t> found;
    std::vector<std::uint8_t> code(size);
    if (!engine_.read(address, code)) {
        return found;
    }
    const bool board = timing().timing == Timing::board;
    for (std::size_t at = 0; at + 1 < code.size();) {
        const auto insn = std::span<const std::uint8_t>(code).subspan(at);
        if (aligned_access(insn) || (board && divide_at(insn))) {
            found.push_back(static_cast<std::uint32_t>(address + at));
        }
        at += thumb_instruction_bytes(insn);
    }
    return found;
}

void Emulator::add_instruction_hooks(std::uint32_t address, std::uint32_t size) {
    for (const std::uint32_t a : hooked_instructions(address, size)) {
        if (hooked_.contains(a)) {
            continue;
        }
        InstructionHook& h = instruction_hooks_.emplace_back(InstructionHook{this, a, {}});
        h.hook = engine_.on_code(&on_hooked_instruction, &h, {a, a}, "adding an instruction hook");
        engine_.retranslate(a, a + 4u, "retranslating code with an instruction hook");
        hooked_.insert(a);
    }
    counter_.clear_needs_hooks(address, size);
}

bool Emulator::missing_instruction_hooks(std::uint32_t address, std::uint32_t size) {
    const auto found = hooked_instructions(address, size);
    if (std::any_of(found.begin(), found.end(),
                    [&](std::uint32_t a) { return !hooked_.contains(a); })) {
        return true;
    }
    counter_.clear_needs_hooks(address, size);
    return false;
}

void Emulator::on_hooked_instruction(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
    const auto& h = *static_cast<const InstructionHook*>(user);
    Emulator& e = *h.core;
    std::array<std::uint8_t, 4> code{};
    if (static_cast<std::uint32_t>(address) != h.address ||
        (!e.engine_.read(h.address, code) &&
         !e.engine_.read(h.address, std::span(code).first(2)))) {
        return;
    }
    // Decoded again each time: code in RAM may have changed since the hook was added.
    if (const auto a = aligned_access(code)) {
        e.check_alignment(h.address, *a);
    } else if (const auto d = divide_at(code)) {
        e.time_divide(h.address, *d);
    }
}

void Emulator::check_alignment(std::uint32_t pc, const AlignedAccess& access) {
    const std::uint32_t base = engine_.reg(engine_register(static_cast<unsigned>(access.base)));
    if ((base & access.mask) != 0) {
        unaligned_ = Unaligned{pc, access, base};
        engine_.stop(); // the instruction does not run
    }
}

// Just before the divide runs: its operands are in their registers, and the block that holds
// it has been charged its worst case. A stop before it (the debugger's, a position) counts no
// saving: the divide runs again after it, and the time at the stop is figured from the block.
void Emulator::time_divide(std::uint32_t pc, const DivideRegisters& divide) {
    constexpr unsigned kSp = 13;
    if (timing().timing != Timing::board || hit_in_slice_ || position_hit_ || pc < block_ ||
        pc >= block_end_ || divide.dividend >= kSp || divide.divisor >= kSp) {
        return; // SP and PC as operands are not divides the core defines: the worst case stays
    }
    const std::uint32_t dividend = engine_.reg(engine_register(divide.dividend));
    const std::uint32_t divisor = engine_.reg(engine_register(divide.divisor));
    const Cycles saved = kDivideStaticCycles - divide_cycles(dividend, divisor, divide.is_signed);
    cycles_ -= saved;
    divide_savings_.push_back({pc, saved});
}

Cycles Emulator::divide_savings_before(std::uint32_t pc) const {
    Cycles saved = 0;
    for (const DivideSaving& d : divide_savings_) {
        if (d.pc < pc) {
            saved += d.saved;
        }
    }
    return saved;
}

// The instruction of the block found by the block hook that the position stops before: a code
// hook there, for the slice that runs the block again (none when that is its first).
void Emulator::arm_position() {
    PositionStop stop = *position_found_;
    position_found_.reset();
    const std::uint64_t before = position_target_ - skipped_instructions_ - stop.instructions;
    std::array<std::uint8_t, 4> code{};
    for (std::uint64_t i = 0; i < before; ++i) {
        if (!engine_.read(stop.pc, std::span(code).first(2))) {
            return; // not code the engine can run: the block faults before the position
        }
        engine_.read(stop.pc, code);
        stop.pc += thumb_instruction_bytes(code);
    }
    if (stop.pc == stop.block) {
        return; // the position is the block's start: the run loop stops there
    }
    position_armed_ = stop;
    position_hook_ =
        engine_.on_code(&on_position, this, {stop.pc, stop.pc}, "adding a position stop");
    engine_.retranslate(stop.pc, stop.pc + 2, "retranslating code for a position stop");
}

void Emulator::disarm_position() {
    position_hook_.reset();
    engine_.retranslate(position_armed_.pc, position_armed_.pc + 2,
                        "retranslating code after a position stop");
}

void Emulator::on_position(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    auto& e = *static_cast<Emulator*>(self);
    const auto pc = static_cast<std::uint32_t>(address);
    const PositionStop& p = e.position_armed_;
    if (e.hit_in_slice_ || e.position_hit_ || pc != p.pc || e.block_ != p.block ||
        e.block_instructions_ != p.instructions) {
        return;
    }
    e.cycles_ = e.cycle_at(pc);
    e.instructions_ = e.block_instructions_ + e.instructions_before(pc);
    e.position_hit_ = true;
    e.engine_.stop();
}

void Emulator::guard_writes(std::uint32_t first, std::uint32_t last) {
    guards_.push_back(engine_.on_memory(UC_HOOK_MEM_WRITE, &on_guarded_write, this, {first, last},
                                        "adding a guard on unused RAM"));
}

void Emulator::on_guarded_write(uc_engine*, uc_mem_type, std::uint64_t address, int size,
                                std::int64_t, void* self) {
    auto& e = *static_cast<Emulator*>(self);
    if (!e.guarded_) {
        e.guarded_ = GuardedWrite{static_cast<std::uint32_t>(address), size, e.block_,
                                  e.engine_.reg(UC_ARM_REG_SP), e.cycles_};
    }
    e.deadline_ = 0; // the slice ends at the next block: the run's watch looks then
}

} // namespace mvx::bench
