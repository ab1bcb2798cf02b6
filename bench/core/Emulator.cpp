// The emulated core's run loop: slices that end at the board's next event, the block hook
// that charges each block its cycles, and what ends a slice (a fault, an exception, a stop).
//
// Under board timing each block is charged, when it is entered, its instructions' cycles and,
// when the block before it branched here rather than falling through, that branch's refill at
// this block's start. wfi costs its one cycle; the core then sleeps until an interrupt pends,
// and the wake costs nothing beyond the exception entry it starts (none when PRIMASK holds the
// interrupt off and the core goes on after the wfi). SDIV and UDIV are charged their worst
// case with the block, and a code hook on each divide gives back what its operands save just
// before it runs (EmulatorHooks.cpp). Under instruction timing every instruction takes one
// cycle and exceptions take none.
#include "bench/core/Emulator.h"

#include "MirvexMemory.h"
#include "bench/core/AccessSites.h"
#include "bench/core/CoreRegisters.h"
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
        timing.cycles.flash_wait_states != counter_.timing().cycles.flash_wait_states ||
        timing.delay_skip != counter_.timing().delay_skip) {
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
    for (unsigned r = 0; r <= 12; ++r) {
        engine_.set_reg(engine_register(r), 0);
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
    tally_ = std::make_unique<CoverageTally>(memory::kFlashOrigin,
                                             flash_code_end(image_) - memory::kFlashOrigin);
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
        engine_.set_reg(engine_register(static_cast<unsigned>(i)), arguments[i]);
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
    poll_after_tail_ = false; // a wait's round is recorded within one slice
    stop_poll_round();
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
    if (e.poll_watch_ || info.loop_tail) {
        e.watch_poll(pc, size, info); // a polling wait's rounds recorded, and passed over
    }
    if (info.delay_head) {
        e.pass_delay_rounds(pc); // whole rounds of a delay loop, up to the slice's next stop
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
    if (e.edges_) {
        e.edges_->entered(pc, size);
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
    if (poll_recording_) {
        record_poll_read(address, width, value);
    }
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

} // namespace mvx::bench
