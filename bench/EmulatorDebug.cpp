// The debugger's side of the emulated core: breakpoints, watchpoints, single steps, register
// and memory access while halted. Every engine hook here exists only while something needs
// it, so a run with a debugger attached and nothing set runs as fast as one without.
#include "Emulator.h"

#include "RegisterMap.h"

#include <algorithm>

namespace mvx::bench {

namespace {

// What a watchpoint stop restores: everything one Thumb instruction can change in registers.
constexpr std::array<int, 16> kSavedRegisterIds{
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR};

// A store multiple writes at most 16 words in ascending order: every write of the instruction
// that reaches a watched range lies within this distance of it, and is undone with it.
constexpr std::uint32_t kMultipleReach = 64;

bool register_space(std::uint32_t address, std::uint64_t length) {
    return map::kPeripheral.contains(address, length) ||
           map::kSystemControl.contains(address, length);
}

bool watches(WatchKind kind, model::Dir dir) {
    return kind == WatchKind::Access || (kind == WatchKind::Write) == (dir == model::Dir::Write);
}

} // namespace

void Emulator::flush_translations() {
    // Code translated before a hook came or went would keep or miss it.
    engine_.retranslate_all("flushing translated code");
}

void Emulator::add_breakpoint(std::uint32_t address) {
    address &= ~1u;
    if (breakpoints_.contains(address)) {
        return;
    }
    breakpoints_.emplace(
        address, engine_.on_code(&on_breakpoint, this, {address, address}, "adding a breakpoint"));
    flush_translations();
}

void Emulator::remove_breakpoint(std::uint32_t address) {
    const auto it = breakpoints_.find(address & ~1u);
    if (it == breakpoints_.end()) {
        return;
    }
    breakpoints_.erase(it);
    flush_translations();
}

bool Emulator::add_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
    const bool memory = map::in_flash_or_ram(address, length);
    if (length == 0 || (!memory && !register_space(address, length))) {
        return false;
    }
    Watchpoint w{kind, address, length, {}};
    if (memory) {
        auto add = [&](int type, std::uint64_t first, std::uint64_t last) {
            w.hooks.push_back(
                engine_.on_memory(type, &on_watched, this, {first, last}, "adding a watchpoint"));
        };
        const std::uint64_t last = std::uint64_t{address} + length - 1;
        if (kind != WatchKind::Write) {
            // The engine bounds a hook by an access's first byte: a word read may start 3 below.
            add(UC_HOOK_MEM_READ, address >= 3 ? address - 3 : 0, last);
        }
        if (kind != WatchKind::Read) {
            add(UC_HOOK_MEM_WRITE, address >= kMultipleReach ? address - kMultipleReach : 0,
                last + kMultipleReach);
        }
    }
    watchpoints_.push_back(std::move(w));
    watch_mmio_ = watch_mmio_ || !memory;
    update_instruction_hook();
    flush_translations();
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
    watch_mmio_ = std::any_of(watchpoints_.begin(), watchpoints_.end(),
                              [](const auto& w) { return w.hooks.empty(); });
    update_instruction_hook();
    flush_translations();
    return true;
}

void Emulator::request_step() {
    step_pending_ = true;
    step_started_ = false;
    update_instruction_hook();
}

void Emulator::end_step() {
    step_pending_ = false;
    step_started_ = false;
    update_instruction_hook();
}

void Emulator::update_instruction_hook() {
    const bool wanted = step_pending_ || !watchpoints_.empty();
    if (wanted == instruction_hook_.has_value()) {
        return;
    }
    if (wanted) {
        instruction_hook_ =
            engine_.on_code(&on_instruction, this, {}, "adding the instruction hook");
    } else {
        instruction_hook_.reset();
    }
    flush_translations();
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
    engine_.stop();
}

void Emulator::on_breakpoint(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    auto& e = *static_cast<Emulator*>(self);
    const auto pc = static_cast<std::uint32_t>(address);
    if (e.hit_in_slice_ || pc < e.block_) {
        return;
    }
    std::vector<std::uint8_t> before(pc - e.block_);
    const Cycles at =
        e.block_cycles_ + (e.engine_.read(e.block_, before) ? thumb_instruction_count(before) : 0u);
    if (!e.passes(pc, at)) {
        e.debug_hit({DebugStop::Kind::Breakpoint, pc}, at);
    }
}

void Emulator::on_instruction(uc_engine* uc, std::uint64_t address, std::uint32_t, void* self) {
    auto& e = *static_cast<Emulator*>(self);
    const auto pc = static_cast<std::uint32_t>(address);
    if (e.hit_in_slice_) {
        return;
    }
    e.insn_cycles_ = pc == e.block_ ? e.block_cycles_ : e.insn_cycles_ + 1;
    if (e.step_pending_) {
        if (e.step_started_) {
            e.debug_hit({DebugStop::Kind::Step, pc}, e.insn_cycles_);
            return;
        }
        e.step_started_ = true;
    }
    if (!e.watchpoints_.empty()) {
        e.insn_pc_ = pc;
        e.undo_.clear();
        std::array<int, kSavedRegisters> ids = kSavedRegisterIds;
        std::array<void*, kSavedRegisters> values{};
        for (std::size_t i = 0; i < kSavedRegisters; ++i) {
            values[i] = &e.insn_registers_[i];
        }
        uc_reg_read_batch(uc, ids.data(), values.data(), static_cast<int>(kSavedRegisters));
    }
}

bool Emulator::on_watched(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                          std::int64_t, void* self) {
    auto& e = *static_cast<Emulator*>(self);
    const auto at = static_cast<std::uint32_t>(address);
    const bool write = type == UC_MEM_WRITE;
    if (write) {
        // Called before the bytes change: kept so that a stop can undo the instruction.
        for (int i = 0; i < size; ++i) {
            std::array<std::uint8_t, 1> old{};
            if (e.engine_.read(at + static_cast<std::uint32_t>(i), old)) {
                e.undo_.push_back({at + static_cast<std::uint32_t>(i), old[0]});
            }
        }
    }
    if (!e.hit_in_slice_) {
        e.watch_hit(at, static_cast<unsigned>(size), write ? model::Dir::Write : model::Dir::Read);
    }
    return true;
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
    pc_ = stop.pc;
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
};
// The board models exactly the declared registers (regs::kBlocks).
std::optional<std::vector<RegisterAccess>> register_plan(std::uint32_t address, std::size_t size,
                                                         model::Dir dir) {
    if (!register_space(address, size)) {
        return std::nullopt;
    }
    std::vector<RegisterAccess> plan;
    for (std::size_t at = 0; at < size;) {
        const auto a = address + static_cast<std::uint32_t>(at);
        const auto reg = regs::register_at(a, dir);
        const unsigned bytes = reg ? reg->reg->width / 8 : 0;
        if (bytes == 0 || bytes > size - at) {
            return std::nullopt;
        }
        plan.push_back({a, bytes});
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
        const std::uint32_t value = board_.read(r.address, r.bytes * 8);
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
