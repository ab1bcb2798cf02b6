// The debugger's side of the emulated core: breakpoints, watchpoints, single steps, register
// and memory access while halted. Every engine hook here exists only while something needs
// it, so a run with a debugger attached and nothing set runs as fast as one without.
#include "bench/core/Emulator.h"

#include "RegisterMap.h"
#include "bench/core/AccessSites.h"
#include "bench/core/CoreRegisters.h"
#include "bench/core/ThumbCode.h"

#include <algorithm>

namespace mvx::bench {

namespace {

// What a watchpoint stop restores: everything one Thumb instruction can change in registers.
// r0 to lr and the xPSR (the pc is the core's own, kept apart).
constexpr std::array<int, 16> kSavedRegisterIds = [] {
    std::array<int, 16> ids{};
    for (unsigned r = 0; r < kPcNumber; ++r) {
        ids[r] = engine_register(r);
    }
    ids[kPcNumber] = UC_ARM_REG_XPSR;
    return ids;
}();

// A load or store multiple moves at most 16 words in ascending order: every access of the
// instruction before the one that reaches a watched range lies within this distance below it.
constexpr std::uint32_t kMultipleReach = 64;

bool register_space(std::uint32_t address, std::uint64_t length) {
    return map::kPeripheral.contains(address, length) ||
           map::kSystemControl.contains(address, length);
}

bool watches(WatchKind kind, model::Dir dir) {
    return kind == WatchKind::Access || (kind == WatchKind::Write) == (dir == model::Dir::Write);
}

} // namespace

Emulator::~Emulator() = default;

// Code translated before a code hook came would miss it: only the blocks holding the one
// address are translated again (a removed hook is skipped at once; its blocks are dropped too,
// so that they run without the call).
void Emulator::add_breakpoint(std::uint32_t address) {
    address &= ~1u;
    if (breakpoints_.contains(address)) {
        return;
    }
    breakpoints_.emplace(
        address, engine_.on_code(&on_breakpoint, this, {address, address}, "adding a breakpoint"));
    engine_.retranslate(address, address + 2, "retranslating code with a breakpoint");
}

void Emulator::remove_breakpoint(std::uint32_t address) {
    const auto it = breakpoints_.find(address & ~1u);
    if (it == breakpoints_.end()) {
        return;
    }
    breakpoints_.erase(it);
    engine_.retranslate(address & ~1u, (address & ~1u) + 2,
                        "retranslating code without a breakpoint");
}

// Watchpoints on plain memory share one memory hook per direction on all of flash and RAM:
// the instruction that makes a watched access is found by the order of its block's accesses,
// which needs all of them, each seen once (those far from every watchpoint only counted). Those on
// registers are a check in the MMIO path.
bool Emulator::add_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
    const bool memory = map::in_flash_or_ram(address, length);
    if (length == 0 || (!memory && !register_space(address, length))) {
        return false;
    }
    if (!watch_sites_) {
        watch_sites_ = std::make_unique<AccessSites>(running_block(), AccessSites::Counted::yes);
    }
    watchpoints_.push_back({kind, address, length, memory});
    update_watch_hooks();
    return true;
}

bool Emulator::remove_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
    const auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const auto& w) {
        return w.kind == kind && w.address == address && w.length == length;
    });
    if (it == watchpoints_.end()) {
        return false;
    }
    watchpoints_.erase(it);
    update_watch_hooks();
    return true;
}

// Stores look for write hooks in all code; loads only in code translated after a read hook
// came: when it comes or goes, the code is translated again, block by block (without it, loads
// take the engine's fast path again).
void Emulator::update_watch_hooks() {
    auto any = [&](auto wanted) {
        return std::any_of(watchpoints_.begin(), watchpoints_.end(), wanted);
    };
    const bool reads =
        any([](const Watchpoint& w) { return w.memory && w.kind != WatchKind::Write; });
    const bool writes =
        any([](const Watchpoint& w) { return w.memory && w.kind != WatchKind::Read; });
    watch_mmio_ = any([](const Watchpoint& w) { return !w.memory; });
    const HookRange code_and_data{map::kFlash.base, map::kRam.base + map::kRam.size - 1};
    if (writes != static_cast<bool>(watch_writes_)) {
        watch_writes_ = writes ? engine_.on_memory(UC_HOOK_MEM_WRITE, &on_watched, this,
                                                   code_and_data, "adding a write watchpoint")
                               : Hook();
    }
    if (reads != static_cast<bool>(watch_reads_)) {
        watch_reads_ = reads ? engine_.on_memory(UC_HOOK_MEM_READ, &on_watched, this, code_and_data,
                                                 "adding a read watchpoint")
                             : Hook();
        engine_.retranslate_code("retranslating code for a read watchpoint");
    }
}

// 2 or 4; 2 where the code cannot be read (the fetch faults).
std::uint32_t Emulator::instruction_bytes(std::uint32_t pc) const {
    std::array<std::uint8_t, 4> code{};
    return engine_.read(pc, code) ? thumb_instruction_bytes(code) : 2u;
}

void Emulator::request_step() {
    step_pending_ = true;
    step_started_ = false;
    arm_step();
}

// A code hook on the instruction at the pc and the one after it: the step starts at the first
// and stops before the second; a branch, an exception or the slice's end ends it elsewhere
// (the debugger's slice ends after the first block). Armed again when the core moved before
// the step began (an exception entered first).
void Emulator::arm_step() {
    if (step_hook_ && step_pc_ == pc_) {
        return;
    }
    disarm_step();
    const std::uint32_t bytes = instruction_bytes(pc_);
    step_pc_ = pc_;
    step_hook_ =
        engine_.on_code(&on_step, this, {pc_, std::uint64_t{pc_} + bytes}, "adding a step");
    engine_.retranslate(pc_, pc_ + bytes + 2, "retranslating code for a step");
}

void Emulator::disarm_step() {
    if (!step_hook_) {
        return;
    }
    step_hook_.reset();
    const std::uint32_t bytes = instruction_bytes(step_pc_);
    engine_.retranslate(step_pc_, step_pc_ + bytes + 2, "retranslating code after a step");
}

void Emulator::end_step() {
    step_pending_ = false;
    step_started_ = false;
    disarm_step();
}

void Emulator::pass_here() {
    pass_pc_ = pc_;
    pass_cycles_ = cycles_;
}

std::optional<DebugStop> Emulator::take_debug_stop() {
    std::optional<DebugStop> stop = debug_stop_;
    debug_stop_.reset();
    return stop;
}

bool Emulator::passes(std::uint32_t pc, Cycles at) const {
    return pc == pass_pc_ && at == pass_cycles_;
}

// Stops the engine; the slice ends with the core before the instruction at stop.pc, at cycle
// `at` (the instructions of the block before it, not the whole block).
void Emulator::debug_hit(DebugStop stop, Cycles at) {
    hit_in_slice_ = true;
    debug_stop_ = stop;
    cycles_ = at;
    instructions_ = block_instructions_ + instructions_before(stop.pc);
    engine_.stop();
}

// The cycle at which the instruction at `pc` of the block running now starts. The core goes
// on from there in a block of its own, [pc, block end), charged what such a block costs: the
// instructions before pc take what is left of the whole block's cycles, so that a run stopped
// there and resumed takes as long as one that was not.
Cycles Emulator::cycle_at(std::uint32_t pc) const {
    if (pc == block_) {
        return block_cycles_ - branch_into_.refill; // before the refill into it (see BranchInto)
    }
    if (pc >= block_end_ || pc < block_) {
        // The block has run and the engine is at the next one before its block hook: the
        // whole block, and the refill when it branched here.
        std::array<std::uint8_t, 2> first{};
        const bool taken = pc != block_end_ && engine_.read(pc, first);
        return block_cycles_ + block_info_.cycles +
               (taken ? block_info_.refill_of_branch_to(pc, halfword(first, 0), timing()) : 0) -
               divide_savings_before(block_end_);
    }
    if (timing().timing == Timing::instructions) {
        return block_cycles_ + instructions_before(pc);
    }
    std::vector<std::uint8_t> rest(block_end_ - pc);
    if (!engine_.read(pc, rest)) {
        return block_cycles_;
    }
    const std::uint32_t after = block_cycles(rest, pc, timing().cycles).cycles_if_not_taken;
    return block_cycles_ + (block_info_.cycles > after ? block_info_.cycles - after : 0) -
           divide_savings_before(pc);
}

void Emulator::on_breakpoint(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    auto& e = *static_cast<Emulator*>(self);
    const auto pc = static_cast<std::uint32_t>(address);
    if (e.hit_in_slice_ || pc < e.block_) {
        return;
    }
    const Cycles at = e.cycle_at(pc);
    if (!e.passes(pc, at)) {
        e.debug_hit({DebugStop::Kind::Breakpoint, pc}, at);
    }
}

void Emulator::on_step(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    auto& e = *static_cast<Emulator*>(self);
    const auto pc = static_cast<std::uint32_t>(address);
    if (e.hit_in_slice_ || !e.step_pending_) {
        return;
    }
    if (!e.step_started_) {
        e.step_started_ = pc == e.step_pc_;
        return;
    }
    e.debug_hit({DebugStop::Kind::Step, pc}, e.cycle_at(pc));
}

// An access of a watched range or within reach below it (every access to the registers while
// one is watched). The instruction that makes it is found as the trace finds it; at its first
// access its registers are kept, and the RAM bytes its stores overwrite, so that a stop can
// undo it: the engine stops right after the access that stops it, before the instruction
// writes a register.
void Emulator::note_access(std::uint32_t address, unsigned bytes, model::Dir dir, bool memory) {
    const model::Access a{dir, address, bytes * 8, 0, cycles_};
    if (memory && !near_watchpoint(address)) {
        watch_sites_->pass(a); // only counted: most accesses are far from every watchpoint
        return;
    }
    const std::uint32_t pc = watch_sites_->site_of(a).value_or(block_);
    const WatchedInstruction here{block_, block_cycles_, pc};
    if (here != watched_) {
        watched_ = here;
        undo_.clear();
        engine_.read_regs(kSavedRegisterIds, insn_registers_);
        insn_pc_ = pc;
        insn_cycles_ = cycle_at(pc);
    }
    if (memory && dir == model::Dir::Write) {
        // Called before the bytes change.
        for (unsigned i = 0; i < bytes; ++i) {
            std::array<std::uint8_t, 1> old{};
            if (engine_.read(address + i, old)) {
                undo_.push_back({address + i, old[0]});
            }
        }
    }
}

// Within a watched range or the reach of a multiple transfer below it.
bool Emulator::near_watchpoint(std::uint32_t address) const {
    return std::any_of(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint& w) {
        return address - (w.address - kMultipleReach) < w.length + kMultipleReach;
    });
}

bool Emulator::on_watched(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                          std::int64_t, void* self) {
    auto& e = *static_cast<Emulator*>(self);
    if (e.hit_in_slice_) {
        return true;
    }
    const auto at = static_cast<std::uint32_t>(address);
    const model::Dir dir = type == UC_MEM_WRITE ? model::Dir::Write : model::Dir::Read;
    e.note_access(at, static_cast<unsigned>(size), dir, true);
    e.watch_hit(at, static_cast<unsigned>(size), dir);
    return true;
}

bool Emulator::stops_at_register(std::uint32_t address, unsigned bytes, model::Dir dir) {
    if (hit_in_slice_) {
        return false;
    }
    note_access(address, bytes, dir, false);
    return watch_hit(address, bytes, dir);
}

bool Emulator::watch_hit(std::uint32_t address, unsigned bytes, model::Dir dir) {
    if (hit_in_slice_) {
        return false;
    }
    for (const Watchpoint& w : watchpoints_) {
        const bool overlaps = std::uint64_t{address} < std::uint64_t{w.address} + w.length &&
                              w.address < std::uint64_t{address} + bytes;
        if (!overlaps || !watches(w.kind, dir) || passes(insn_pc_, insn_cycles_)) {
            continue;
        }
        debug_hit({DebugStop::Kind::Watchpoint, insn_pc_, std::max(address, w.address), w.kind},
                  insn_cycles_);
        return true;
    }
    return false;
}

// The engine stopped for the debugger: a watchpoint's instruction has run, and is undone.
void Emulator::end_debug_slice() {
    const DebugStop& stop = *debug_stop_;
    if (stop.kind == DebugStop::Kind::Watchpoint) {
        engine_.set_regs(kSavedRegisterIds, insn_registers_);
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
            engine_.write(it->address, std::span(&it->old, 1));
        }
        undo_.clear();
    }
    watched_ = {};
    pc_ = stop.pc;
    if (tally_ && stop.pc >= block_ && stop.pc < block_end_) {
        tally_->cut(block_, block_end_ - block_, stop.pc - block_); // the rest did not run
    }
    forget_branch(); // the block stopped before its end; the next starts at the stop
    if (stop.pc == block_) {
        // Stopped before the block's first instruction: it runs again, after its refill.
        pending_branch_ = branch_into_.branch;
        fall_through_ = branch_into_.fall_through;
    }
    pass_pc_ = stop.pc;
    pass_cycles_ = cycles_;
    if (step_pending_) {
        end_step();
    }
}

std::optional<std::uint32_t> Emulator::debug_register(int id) const {
    if (id == UC_ARM_REG_PC) {
        return pc_;
    }
    return engine_.reg(id);
}

bool Emulator::set_debug_register(int id, std::uint32_t value) {
    if (id == UC_ARM_REG_PC) {
        pc_ = value & ~1u;
        forget_branch();
        return true;
    }
    try {
        engine_.set_reg(id, value);
    } catch (const EngineError&) {
        return false;
    }
    return true;
}

namespace {
// The peripheral registers that cover [address, address + size) exactly, each at its width.
struct RegisterAccess {
    std::uint32_t address;
    unsigned bytes;
    bool write_only = false; // read as the value last written
};
// The board models exactly the declared registers (regs::kBlocks). A read reaches a write-only
// register where no readable one shares its address.
std::optional<std::vector<RegisterAccess>> register_plan(std::uint32_t address, std::size_t size,
                                                         model::Dir dir) {
    if (!register_space(address, size)) {
        return std::nullopt;
    }
    std::vector<RegisterAccess> plan;
    for (std::size_t at = 0; at < size;) {
        const auto a = address + static_cast<std::uint32_t>(at);
        auto reg = regs::register_at(a, dir);
        const bool write_only = !reg && dir == model::Dir::Read;
        if (write_only) {
            reg = regs::register_at(a, model::Dir::Write);
        }
        const unsigned bytes = reg ? reg->reg->width / 8 : 0;
        if (bytes == 0 || bytes > size - at) {
            return std::nullopt;
        }
        plan.push_back({a, bytes, write_only});
        at += bytes;
    }
    return plan;
}
} // namespace

bool Emulator::debug_read(std::uint32_t address, std::span<std::uint8_t> out) {
    if (engine_.read(address, out)) {
        return true;
    }
    const auto plan = register_plan(address, out.size(), model::Dir::Read);
    if (!plan) {
        return false;
    }
    board_.advance_to(cycles_);
    std::size_t at = 0;
    for (const RegisterAccess& r : *plan) {
        const std::uint32_t value = r.write_only
                                        ? board_.last_written(r.address, r.bytes * 8).value_or(0)
                                        : board_.read(r.address, r.bytes * 8);
        for (unsigned b = 0; b < r.bytes; ++b) {
            out[at++] = static_cast<std::uint8_t>(value >> (8 * b));
        }
    }
    after_access();
    return true;
}

bool Emulator::debug_write(std::uint32_t address, std::span<const std::uint8_t> data) {
    if (data.empty() || map::kRam.contains(address, data.size())) {
        return engine_.write(address, data);
    }
    const auto plan = register_plan(address, data.size(), model::Dir::Write);
    if (!plan) {
        return false; // flash among them: the image is never patched
    }
    board_.advance_to(cycles_);
    std::size_t at = 0;
    for (const RegisterAccess& r : *plan) {
        std::uint32_t value = 0;
        for (unsigned b = 0; b < r.bytes; ++b) {
            value |= std::uint32_t{data[at++]} << (8 * b);
        }
        board_.write(r.address, r.bytes * 8, value);
    }
    after_access();
    return true;
}

void Emulator::reset() {
    board_.reset();
    board_.advance_to(cycles_);
    reset_core();
    reset_pending_ = false;
    pass_pc_ = kNoBreakpoint;
    if (step_pending_) {
        end_step();
    }
}

} // namespace mvx::bench
