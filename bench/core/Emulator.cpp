#include "bench/core/Emulator.h"

#include "MirvexMemory.h"
#include "bench/core/AccessSites.h"
#include "bench/core/ExceptionFrame.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace mvx::bench {

namespace {

// Exception numbers the engine's interrupt hook reports (the engine's own numbering).
constexpr std::uint32_t kEngineSvc = 2;
constexpr std::uint32_t kEngineBkpt = 7;

constexpr int kThreadPriority = 256;  // below every exception's
constexpr int kInterruptPriority = 0; // every configurable priority keeps its reset value

int register_id(int number) {
    return number == 14 ? UC_ARM_REG_LR : UC_ARM_REG_R0 + number;
}

constexpr std::array kFrameRegisters{UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                                     UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};

std::string access_text(uc_mem_type type, std::uint32_t address, int size) {
    const char* what = "access to";
    switch (type) {
    case UC_MEM_READ_UNMAPPED:
        what = "read of unmapped";
        break;
    case UC_MEM_WRITE_UNMAPPED:
        what = "write to unmapped";
        break;
    case UC_MEM_FETCH_UNMAPPED:
        what = "instruction fetch from unmapped";
        break;
    case UC_MEM_WRITE_PROT:
        what = "write to read-only";
        break;
    case UC_MEM_READ_PROT:
        what = "read of unreadable";
        break;
    case UC_MEM_FETCH_PROT:
        what = "instruction fetch from non-executable";
        break;
    default:
        break;
    }
    return fmt::format("bus fault: {} address 0x{:08X} ({} bytes)", what, address, size);
}

} // namespace

const char* to_string(StopReason reason) {
    switch (reason) {
    case StopReason::Idle:
        return "idle";
    case StopReason::TimeReached:
        return "time limit";
    case StopReason::Breakpoint:
        return "breakpoint";
    case StopReason::HaltedInHandler:
        return "halted in handler";
    case StopReason::Lockup:
        return "lockup";
    case StopReason::Requested:
        return "stop requested";
    case StopReason::BreakpointInstruction:
        return "bkpt instruction";
    case StopReason::PositionReached:
        return "position reached";
    }
    return "?";
}

Emulator::Emulator(const Image& image, model::Board& board, const TimingOptions& timing)
    : image_(image), board_(board),
      engine_(this), hooks_{engine_.on_block(&on_block, this, "adding the block hook"),
                            engine_.on_interrupt(&on_interrupt, this, "adding the interrupt hook"),
                            engine_.on_memory(UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                                              &on_bad_access, this, {},
                                              "adding the bad-access hook")},
      counter_(engine_, timing) {
    set_timing(timing);
    power_on();
}

void Emulator::set_timing(const TimingOptions& timing) {
    if (timing.timing != counter_.timing().timing ||
        timing.cycles.flash_wait_states != counter_.timing().cycles.flash_wait_states) {
        counter_.set_timing(timing);
    }
    const bool board = timing.timing == Timing::board;
    entry_cycles_ = board ? kExceptionEntryCycles : 0;
    return_cycles_ = board ? kExceptionReturnCycles : 0;
    tail_chain_cycles_ = board ? kTailChainCycles : 0;
}

void Emulator::power_on() {
    const std::vector<std::uint8_t> ram(memory::kRamLength, kRamPowerOnByte);
    engine_.write(memory::kRamOrigin, ram);
    for (const LoadChunk& c : image_.chunks()) {
        if (!engine_.write(c.address, c.bytes)) {
            throw ImageError(fmt::format("{}: cannot load {} bytes at 0x{:08X}", image_.path(),
                                         c.bytes.size(), c.address));
        }
    }
    board_.reset();
    board_.advance_to(cycles_);
    reset_core();
}

// What the core does on reset: SP from word 0, PC from word 1, thread mode, nothing active.
void Emulator::reset_core() {
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) {
        engine_.set_reg(r, 0);
    }
    engine_.set_reg(UC_ARM_REG_LR, 0xFFFFFFFFu);
    engine_.set_reg(UC_ARM_REG_XPSR, kThumbBit);
    engine_.set_reg(UC_ARM_REG_IPSR, 0);
    engine_.set_reg(UC_ARM_REG_PRIMASK, 0);
    engine_.set_reg(UC_ARM_REG_FAULTMASK, 0);
    engine_.set_reg(UC_ARM_REG_BASEPRI, 0);
    engine_.set_reg(UC_ARM_REG_CONTROL, 0);
    // The core ignores the two low bits of the stack pointer.
    const std::uint32_t sp = engine_.read_word(memory::kFlashOrigin) & ~3u;
    engine_.set_reg(UC_ARM_REG_MSP, sp);
    engine_.set_reg(UC_ARM_REG_SP, sp);
    pc_ = engine_.read_word(memory::kFlashOrigin + 4) & ~1u;
    active_.clear();
    lockup_ = false;
    sleeping_ = false;
    entry_at_block_end_ = false;
    forget_branch();
}

void Emulator::enable_coverage() {
    if (tally_) {
        return;
    }
    std::uint32_t end = memory::kFlashOrigin;
    for (const LoadChunk& c : image_.chunks()) {
        const std::uint64_t chunk_end = std::uint64_t{c.address} + c.bytes.size();
        if (c.address >= memory::kFlashOrigin &&
            chunk_end <= std::uint64_t{memory::kFlashOrigin} + memory::kFlashLength) {
            end = std::max(end, static_cast<std::uint32_t>(chunk_end));
        }
    }
    tally_ = std::make_unique<CoverageTally>(memory::kFlashOrigin, end - memory::kFlashOrigin);
}

void Emulator::clear_coverage() {
    if (tally_) {
        tally_->clear();
    }
}

bool Emulator::at_branch_to_self() const {
    std::array<std::uint8_t, 4> code{};
    if (engine_.read(pc_, code)) {
        return is_branch_to_self(code);
    }
    return engine_.read(pc_, std::span(code).first(2)) &&
           is_branch_to_self(std::span(code).first(2));
}

void Emulator::call(std::uint32_t function, std::span<const std::uint32_t> arguments,
                    std::uint32_t return_address) {
    for (std::size_t i = 0; i < arguments.size() && i < 4; ++i) {
        engine_.set_reg(UC_ARM_REG_R0 + static_cast<int>(i), arguments[i]);
    }
    engine_.set_reg(UC_ARM_REG_LR, return_address | 1u);
    pc_ = function & ~1u;
    forget_branch();
}

std::optional<std::vector<std::uint8_t>> Emulator::read_memory(std::uint32_t address,
                                                               std::uint32_t size) const {
    std::vector<std::uint8_t> bytes(size);
    if (!engine_.read(address, bytes)) {
        return std::nullopt;
    }
    return bytes;
}

RunResult Emulator::run(const RunOptions& options) {
    const bool resuming_at_breakpoint = stopped_at_breakpoint_;
    stopped_at_breakpoint_ = false;
    position_target_ = options.stop_at_position.value_or(kNoPosition);
    const std::uint64_t entries = entries_;
    for (bool first = true;; first = false) {
        if (position() >= position_target_ || (options.stop_after_entry && entries_ != entries)) {
            return {StopReason::PositionReached, cycles_};
        }
        board_.advance_to(cycles_);
        if (board_.take_reset_request() || reset_pending_) {
            reset_pending_ = false;
            events_.add({CoreEvent::Kind::WatchdogReset, cycles_, pc_,
                         "watchdog time-out: core and board reset"});
            board_.reset();
            board_.advance_to(cycles_);
            reset_core();
        }
        if (lockup_) {
            return {StopReason::Lockup, cycles_};
        }
        Cycles limit = std::min(options.until, cycles_ + options.max_slice);
        bool hold_idle = false;
        Cycles idle_until = 0;
        if (slice_hook_) {
            const std::uint64_t restores = restores_;
            const SliceDecision d = slice_hook_(*this);
            if (d.stop) {
                return {StopReason::Requested, cycles_};
            }
            if (restores_ != restores) {
                continue; // a state was loaded: its turn starts over from there
            }
            limit = std::min(limit, std::max(d.run_until, cycles_ + 1));
            hold_idle = d.hold_idle;
            idle_until = d.idle_until;
        }
        debugger_boundary_ = false; // the boundaries after this one are the run's own
        if (cycles_ >= options.until) {
            return {StopReason::TimeReached, cycles_};
        }
        // All interrupts keep their reset priority, so one can only preempt thread mode, and
        // only with PRIMASK, FAULTMASK and BASEPRI letting it.
        if (interrupt_can_preempt()) {
            if (std::exchange(entry_at_block_end_, false)) {
                // Stopped by a position inside a block the run went through: the interrupt
                // waits for the block's end, where the run took it.
                run_slice(cycles_ + 1, options);
                if (std::exchange(at_bkpt_, false)) {
                    return {StopReason::BreakpointInstruction, cycles_};
                }
                continue;
            }
            sleeping_ = false;
            enter_exception(kFirstInterrupt + board_.highest_pending_irq(), pc_);
            continue;
        }
        entry_at_block_end_ = false;
        // wfi ends with an interrupt that could preempt were PRIMASK clear; with PRIMASK set
        // the core goes on after the wfi and the interrupt stays pending.
        if (sleeping_ && board_.highest_pending_irq() >= 0 &&
            kInterruptPriority < execution_priority(false)) {
            sleeping_ = false;
        }
        if (!sleeping_ && options.breakpoint && *options.breakpoint == pc_ &&
            !(first && resuming_at_breakpoint)) {
            stopped_at_breakpoint_ = true;
            return {StopReason::Breakpoint, cycles_};
        }
        if (idle_until > cycles_ && passes_over_wait() &&
            pass_over_wait(std::min({idle_until, board_.next_event(), limit}))) {
            continue;
        }
        if (!sleeping_ && (step_pending_ || breakpoints_.contains(pc_)) && at_branch_to_self()) {
            spin_for_debugger();
            continue;
        }
        if (sleeping_ || at_branch_to_self()) {
            if (tally_ && !sleeping_) {
                // The loop runs, though the engine does not: it counts once each time here.
                tally_->entered(pc_, instruction_bytes(pc_));
            }
            // Only an exception, a reset or host input can move the core on from here.
            const bool in_handler = !active_.empty();
            if (options.stop_at_idle && !hold_idle) {
                if (in_handler) {
                    return {StopReason::HaltedInHandler, cycles_};
                }
                if (board_.uart_host_queue() == 0) {
                    return {StopReason::Idle, cycles_};
                }
            }
            const Cycles next = board_.next_event();
            if (in_handler && next == kNever && options.until == kNever && !slice_hook_) {
                return {StopReason::HaltedInHandler, cycles_};
            }
            const Cycles wake = std::min(next, limit);
            if (sleeping_) {
                asleep_ += wake - cycles_;
                cycles_ = wake;
                continue;
            }
            if (step_over(wake)) {
                continue;
            }
        }
        run_slice(std::min(board_.next_event(), limit), options);
        if (std::exchange(at_bkpt_, false)) {
            return {StopReason::BreakpointInstruction, cycles_};
        }
    }
}

std::optional<LoopRound> Emulator::loop_at_pc() const {
    std::array<std::uint8_t, 64> code{};
    std::size_t readable = code.size();
    while (readable >= 2 && !engine_.read(pc_, std::span(code).first(readable))) {
        readable /= 2;
    }
    return timing().timing == Timing::board && readable >= 2
               ? loop_round(std::span(code).first(readable), pc_, timing())
               : std::nullopt;
}

// The time passes as the loop's rounds would pass it; its instructions are counted by the
// loop's round (one instruction per cycle where the code at the pc is no single-block loop).
// A stop position within the span ends it where the position's round ends, the time skipped
// in two parts adding up to the time skipped in one: a run stopped there and resumed counts
// as the run that went on.
bool Emulator::step_over(Cycles wake) {
    if (wake <= cycles_) {
        return true;
    }
    Cycles span = wake - cycles_;
    const std::uint64_t room = position_target_ - position(); // the run loop checked >= 0
    const auto round = loop_at_pc();
    if (!round || round->cycles == 0) {
        span = std::min(span, room);
        skipped_ += span;
        cycles_ += span;
        skipped_instructions_ += span;
        return true;
    }
    bool whole = true;
    if ((skip_carry_ + span) / round->cycles * round->instructions > room) {
        // Up to the end of the last round that the position does not pass.
        const std::uint64_t rounds = room / round->instructions;
        whole = rounds * round->instructions == room;
        span = rounds == 0 ? 0 : rounds * round->cycles - skip_carry_;
    }
    skipped_ += span;
    cycles_ += span;
    skip_carry_ += span;
    skipped_instructions_ += skip_carry_ / round->cycles * round->instructions;
    skip_carry_ %= round->cycles;
    return whole;
}

// A breakpoint or a step on a branch to itself, which the engine never runs more than once a
// slice: the core stops at the breakpoint once it has paid the branch into it; a step, or a
// resume from that stop, runs one round (the branch, and its refill at the next round) before
// it stops there again, as the board's core.
void Emulator::spin_for_debugger() {
    const std::uint32_t bytes = instruction_bytes(pc_);
    const BlockInfo info = counter_.info(pc_, bytes);
    const Cycles start =
        cycles_ +
        (pc_ != fall_through_ ? info.refill_into[static_cast<std::size_t>(pending_branch_)] : 0);
    if (breakpoints_.contains(pc_) && !passes(pc_, start)) {
        cycles_ = start;
        forget_branch();
        debug_stop_ = DebugStop{DebugStop::Kind::Breakpoint, pc_};
        pass_pc_ = pc_;
        pass_cycles_ = cycles_;
        debugger_boundary_ = true;
        if (step_pending_) {
            end_step();
        }
        return;
    }
    if (tally_) {
        tally_->entered(pc_, bytes);
    }
    cycles_ = start + info.cycles;
    instructions_ += info.instructions;
    pending_branch_ = info.branch;
    fall_through_ = pc_ + bytes;
    tail_chain_ = false;
}

bool Emulator::passes_over_wait() const {
    if (step_pending_ || (breakpoints_.empty() && watchpoints_.empty())) {
        return !step_pending_;
    }
    const auto round = loop_at_pc();
    if (!round) {
        return false; // no loop the debugger's hooks can be checked against: the core runs
    }
    const auto in_loop = breakpoints_.lower_bound(pc_);
    if (in_loop != breakpoints_.end() && in_loop->first < pc_ + round->bytes) {
        return false;
    }
    if (watchpoints_.empty()) {
        return true;
    }
    // The loop's loads and stores, at the addresses its registers give them now (a wait loop
    // does not move its base).
    std::vector<std::uint8_t> code(round->bytes);
    if (!engine_.read(pc_, code)) {
        return false;
    }
    std::array<std::uint32_t, 16> regs{};
    for (int r = 0; r < 13; ++r) {
        regs[static_cast<std::size_t>(r)] = engine_.reg(UC_ARM_REG_R0 + r);
    }
    regs[13] = engine_.reg(UC_ARM_REG_SP);
    regs[14] = engine_.reg(UC_ARM_REG_LR);
    for (const MemoryOperand& op : memory_operands(code, pc_)) {
        regs[15] = op.pc + 4;
        const std::uint32_t bytes = op.width / 8 * op.words;
        const std::uint32_t first = operand_address(op, regs) - (op.down ? bytes : 0);
        const model::Dir dir = op.load ? model::Dir::Read : model::Dir::Write;
        for (const Watchpoint& w : watchpoints_) {
            const bool overlaps = std::uint64_t{first} < std::uint64_t{w.address} + w.length &&
                                  w.address < std::uint64_t{first} + bytes;
            const bool kind = w.kind == WatchKind::Access ||
                              (w.kind == WatchKind::Write) == (dir == model::Dir::Write);
            if (overlaps && kind) {
                return false;
            }
        }
    }
    return true;
}

// Running the loop, the core comes to a boundary only at the start of a round: its first
// round pays the refill of the branch into it (none when the code before fell through), each
// one after it the refill of its own branch back. The wait passes over to where running it
// would have stopped, so that a wait run (the debugger's hooks in it) and one passed over
// meet the board's events and the host's bytes at the same cycles.
bool Emulator::pass_over_wait(Cycles wake) {
    const auto round = loop_at_pc();
    if (!round || round->cycles == 0) {
        return step_over(wake);
    }
    if (wake <= cycles_) {
        return true;
    }
    const BlockInfo info = counter_.info(pc_, round->bytes);
    const auto again =
        static_cast<std::int64_t>(info.refill_into[static_cast<std::size_t>(info.branch)]);
    const auto first =
        pc_ != fall_through_
            ? static_cast<std::int64_t>(info.refill_into[static_cast<std::size_t>(pending_branch_)])
            : 0;
    const auto per_round = static_cast<std::int64_t>(round->cycles);
    // After k rounds (k >= 1) the core stands at the next start at cycles_ + first - again +
    // k * per_round.
    const auto need = static_cast<std::int64_t>(wake - cycles_) - (first - again);
    std::uint64_t rounds =
        need <= per_round ? 1 : static_cast<std::uint64_t>((need + per_round - 1) / per_round);
    const std::uint64_t room = position_target_ - position();
    bool whole = true;
    if (rounds * round->instructions > room) {
        rounds = room / round->instructions;
        whole = rounds * round->instructions == room;
        if (rounds == 0) {
            return false;
        }
    }
    const auto span =
        static_cast<Cycles>(first - again + static_cast<std::int64_t>(rounds) * per_round);
    skipped_ += span;
    cycles_ += span;
    skipped_instructions_ += rounds * round->instructions;
    pending_branch_ = info.branch;
    fall_through_ = pc_ + round->bytes;
    tail_chain_ = false;
    return whole;
}

std::uint64_t Emulator::instructions_before(std::uint32_t pc) const {
    if (pc <= block_) {
        return 0;
    }
    std::vector<std::uint8_t> before(pc - block_);
    return engine_.read(block_, before) ? thumb_instruction_count(before) : 0u;
}

void Emulator::run_slice(Cycles deadline, const RunOptions& options) {
    deadline_ = std::max(deadline, cycles_ + 1); // every slice makes progress
    breakpoint_ = options.breakpoint.value_or(kNoBreakpoint);
    first_block_ = true;
    block_ = pc_;
    bus_fault_.reset();
    engine_exception_.reset();
    bad_access_.reset();
    hook_stopped_ = false;
    needs_hooks_.reset();
    unaligned_.reset();

    hit_in_slice_ = false;
    debugger_boundary_ = step_pending_; // a step bounds this slice
    if (step_pending_ && !step_started_) {
        arm_step(); // at the pc the step starts from, wherever an exception entry moved it
    }
    position_limit_ =
        position_target_ == kNoPosition ? kNoPosition : position_target_ - skipped_instructions_;
    position_found_.reset();
    const uc_err err = engine_.start(pc_);
    position_limit_ = kNoPosition;
    const bool at_position = std::exchange(position_hit_, false);
    if (position_hook_) {
        disarm_position(); // armed for this one slice
    }
    if (hit_in_slice_) {
        end_debug_slice(); // the core stands before the instruction that stopped it
        debugger_boundary_ = true;
        return;
    }
    if (at_position) {
        pc_ = position_armed_.pc;
        if (tally_ && pc_ >= block_ && pc_ < block_end_) {
            tally_->cut(block_, block_end_ - block_, pc_ - block_); // the rest did not run
        }
        forget_branch(); // the block stopped before its end; the next starts here
        entry_at_block_end_ = true;
        return;
    }
    // Stopped by the block hook, the engine does not always bring its PC up to date (not once
    // a code hook exists): the block that did not run is where the core is.
    pc_ = hook_stopped_ ? stop_pc_ : engine_.reg(UC_ARM_REG_PC) & ~1u;

    if (needs_hooks_) { // the block did not run: it runs again with its hooks
        add_instruction_hooks(needs_hooks_->first, needs_hooks_->second);
        return;
    }
    if (position_found_) { // nor did this one: it runs again, up to the position
        arm_position();
        return;
    }
    if (unaligned_) {
        // The instruction did not run, nor those after it in the block, counted on entry.
        const Unaligned u = *unaligned_;
        cycles_ = cycle_at(u.address);
        instructions_ = block_instructions_ + instructions_before(u.address);
        pc_ = u.address;
        fault(u.address,
              fmt::format("usage fault: unaligned {}: base r{} = 0x{:08X}", u.access.name,
                          u.access.base, u.base_value),
              u.address);
        return;
    }

    if ((pc_ & kExcReturnPage) == kExcReturnPage) {
        return_from_exception(pc_); // bx lr or pop {..., pc} with an EXC_RETURN value
        return;
    }
    if (bad_access_) {
        // The engine keeps the PC per block, so the fault is placed at the start of the
        // block that made the access (a fetch fault at the address fetched).
        const auto& b = *bad_access_;
        const bool fetch = b.type == UC_MEM_FETCH_UNMAPPED || b.type == UC_MEM_FETCH_PROT;
        const std::uint32_t at = fetch ? b.address : block_;
        fault(at, access_text(b.type, b.address, b.size), at);
        return;
    }
    if (err == UC_ERR_INSN_INVALID) {
        fault(pc_, "usage fault: undefined instruction or invalid state", pc_);
        return;
    }
    if (err != UC_ERR_OK) {
        fault(pc_, fmt::format("engine error: {}", uc_strerror(err)), pc_);
        return;
    }
    if (bus_fault_) {
        const model::Access& a = *bus_fault_;
        // The access lies in the block that ended here; the core goes on after that block.
        fault(block_,
              fmt::format("bus fault: {} of {} bits at 0x{:08X}, no register there",
                          a.dir == model::Dir::Read ? "read" : "write", a.width, a.address),
              pc_);
        return;
    }
    if (engine_exception_) {
        if (*engine_exception_ == kEngineSvc) {
            // SVCall has priority 0 too: with PRIMASK set or in a handler it escalates.
            if (kInterruptPriority < execution_priority(true)) {
                enter_exception(kSvCall, pc_);
            } else {
                fault(pc_ - 2,
                      fmt::format("hard fault: svc at execution priority {}, which SVCall "
                                  "cannot preempt",
                                  execution_priority(true)),
                      pc_);
            }
        } else if (*engine_exception_ == kEngineBkpt) {
            at_bkpt_ = true; // halted before the bkpt, which the block hook counted (1 cycle)
            cycles_ -= 1;
            instructions_ -= 1;
            forget_branch();
        } else {
            fault(pc_, fmt::format("usage fault: engine exception {}", *engine_exception_), pc_);
        }
        return;
    }
    // The engine leaves on its own only after a wfi that ran (not one skipped by its IT
    // condition): the core sleeps from here.
    if (err == UC_ERR_OK && !hook_stopped_ && block_info_.ends_in_wfi && pc_ == block_end_) {
        sleeping_ = true;
    }
}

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
    const std::uint32_t base = engine_.reg(register_id(access.base));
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
    const std::uint32_t dividend = engine_.reg(register_id(static_cast<int>(divide.dividend)));
    const std::uint32_t divisor = engine_.reg(register_id(static_cast<int>(divide.divisor)));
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

void Emulator::on_block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self) {
    auto& e = *static_cast<Emulator*>(self);
    const auto pc = static_cast<std::uint32_t>(address);
    // A block whose hook stops the engine does not run: it is neither counted nor executed.
    if (e.cycles_ >= e.deadline_ || (pc == e.breakpoint_ && !e.first_block_)) {
        e.hook_stopped_ = true;
        e.stop_pc_ = pc;
        uc_emu_stop(uc);
        return;
    }
    const BlockInfo info = e.counter_.info(pc, size);
    if (info.branch_to_self && !e.first_block_) {
        e.hook_stopped_ = true;
        e.stop_pc_ = pc;
        uc_emu_stop(uc); // the run loop steps over the spinning
        return;
    }
    if (info.needs_hooks && e.missing_instruction_hooks(pc, size)) {
        e.needs_hooks_ = {pc, size};
        e.hook_stopped_ = true;
        e.stop_pc_ = pc;
        uc_emu_stop(uc);
        return;
    }
    // The stop position lies within the block: it runs again with a hook on that instruction.
    if (e.instructions_ + info.instructions > e.position_limit_ &&
        !(e.position_hook_ && e.position_armed_.block == pc &&
          e.position_armed_.instructions == e.instructions_)) {
        e.position_found_ = PositionStop{pc, e.instructions_, pc};
        e.hook_stopped_ = true;
        e.stop_pc_ = pc;
        uc_emu_stop(uc);
        return;
    }
    e.first_block_ = false;
    e.block_ = pc;
    if (e.tally_) {
        e.tally_->entered(pc, size);
    }
    // The block before branched here: its refill, by its branch's kind and this block's start.
    e.branch_into_ = {e.pending_branch_, e.fall_through_, 0};
    if (pc != e.fall_through_) {
        e.branch_into_.refill = info.refill_into[static_cast<std::size_t>(e.pending_branch_)];
        e.cycles_ += e.branch_into_.refill;
    }
    e.block_cycles_ = e.cycles_;
    e.block_instructions_ = e.instructions_;
    e.block_end_ = pc + size;
    e.block_info_ = info;
    e.divide_savings_.clear();
    e.cycles_ += info.cycles;
    e.instructions_ += info.instructions;
    e.pending_branch_ = info.branch;
    e.fall_through_ = pc + size;
    e.tail_chain_ = false;
    // A cpsie or msr at the block's end may unmask a pending interrupt: end the slice after it.
    if (info.writes_masks && e.board_.highest_pending_irq() >= 0) {
        e.deadline_ = 0;
    }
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

void Emulator::on_interrupt(uc_engine* uc, std::uint32_t number, void* self) {
    // Never write the PC here: in this engine version that can cancel the stop request.
    static_cast<Emulator*>(self)->engine_exception_ = number;
    uc_emu_stop(uc);
}

bool Emulator::on_bad_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                             std::int64_t, void* self) {
    auto& e = *static_cast<Emulator*>(self);
    if (!e.bad_access_) {
        e.bad_access_ = BadAccess{type, static_cast<std::uint32_t>(address), size};
    }
    return false; // the engine stops with the error
}

std::uint32_t Emulator::read(std::uint32_t address, unsigned width) {
    if (watch_mmio_ && stops_at_register(address, width / 8, model::Dir::Read)) {
        return 0; // not made: the instruction is undone and the core stops before it
    }
    board_.advance_to(cycles_);
    const std::uint32_t value = board_.read(address, width);
    after_access();
    return value;
}

void Emulator::write(std::uint32_t address, unsigned width, std::uint32_t value) {
    if (watch_mmio_ && stops_at_register(address, width / 8, model::Dir::Write)) {
        return;
    }
    board_.advance_to(cycles_);
    board_.write(address, width, value);
    after_access();
}

// An access can start a transfer (an earlier event), pend an interrupt or fault: end the
// slice as soon as the core must react.
void Emulator::after_access() {
    if (auto f = board_.take_bus_fault()) {
        if (!bus_fault_) {
            bus_fault_ = f;
        }
        deadline_ = 0;
    }
    if (board_.take_reset_request()) {
        reset_pending_ = true;
        deadline_ = 0;
    }
    if (board_.highest_pending_irq() >= 0 &&
        (block_info_.writes_masks ? active_.empty() : interrupt_can_preempt())) {
        deadline_ = 0;
    }
    deadline_ = std::min(deadline_, board_.next_event());
}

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
