// The emulated Cortex-M3 running a firmware image on the emulated board. Time is the core's
// cycles at 16 MHz, charged per translated block (BlockCost.h, CycleCost.h) with the engine run
// in slices that end at the board's next event, so that the same image and input give the same
// run whatever the host's speed. Exceptions, sleep in wfi, faults and the watchdog's reset are
// the bench's own (the engine models none: EmulatorExceptions.cpp).
#pragma once

#include "Board.h"
#include "StateStream.h"
#include "bench/core/BlockCost.h"
#include "bench/core/CoreEvents.h"
#include "bench/core/CoverageTally.h"
#include "bench/core/DelayLoop.h"
#include "bench/core/EdgeCounters.h"
#include "bench/core/Engine.h"
#include "bench/core/Image.h"
#include "bench/core/PollWait.h"
#include "bench/core/RunningBlock.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace mvx::bench {

class AccessSites;

using model::Cycles;
using model::kNever;

constexpr int kNmi = 2;
constexpr int kHardFault = 3;
constexpr int kSvCall = 11;
constexpr int kFirstInterrupt = 16; // exception number of interrupt 0

enum class StopReason : std::uint8_t {
    Idle,            // thread mode, at a branch to itself, nothing pending: the firmware settled
    TimeReached,     // the run's time bound
    Breakpoint,      // a block started at the breakpoint address
    HaltedInHandler, // an exception handler spins in a branch to itself
    Lockup,          // a fault while in HardFault or NMI (their unstacking on return too)
    Requested,       // the slice hook asked to stop
    // A bkpt instruction: the core halts at it (pc() is its address) as for a debugger; run()
    // again stops there again until the PC is moved past it.
    BreakpointInstruction,
    // RunOptions::stop_at_position: position() reached it; the core stands before the next
    // instruction, which may lie inside a translated block. run() again with the same
    // position stops there again at once.
    PositionReached,
};

struct RunOptions {
    Cycles until = kNever;                   // stop when emulated time reaches this
    bool stop_at_idle = true;                // stop once settled or halted in a handler
    std::optional<std::uint32_t> breakpoint; // stop when a block starts here
    Cycles max_slice = model::kCoreHz / 100; // the slice hook runs at least every 10 ms
    // Stop when position() reaches this (StopReason::PositionReached), checked before every
    // slice, before the slice hook; a stop inside a block is made by a hook on that one
    // instruction, so a run without it pays nothing.
    std::optional<std::uint64_t> stop_at_position;
    // Stop right after an exception entry too, before the handler's first instruction
    // (StopReason::PositionReached): an entry retires no instruction, so the place before it and
    // the place after it share a position.
    bool stop_after_entry = false;
};

// A place in a run: instructions retired, and exception entries taken. An entry moves the core
// (its pc, time and stack) without retiring an instruction: the place before it and the place
// after it share a position.
struct Place {
    std::uint64_t position = 0;
    std::uint64_t entries = 0;
    auto operator<=>(const Place&) const = default;
};

enum class WatchKind : std::uint8_t { Write, Read, Access };

// What stopped the core for the debugger at the end of a slice (see Emulator::take_debug_stop).
struct DebugStop {
    enum class Kind : std::uint8_t { Breakpoint, Watchpoint, Step };
    Kind kind;
    std::uint32_t pc;                   // the core stands here, before this instruction
    std::uint32_t data_address = 0;     // Watchpoint: the watched address the access reached
    WatchKind watch = WatchKind::Write; // Watchpoint: the kind of the one that stopped it
};

struct RunResult {
    StopReason reason;
    Cycles at;
};

class Emulator final : private seam::Bus {
  public:
    // Power-on: RAM filled with kRamPowerOnByte, the image loaded, board reset, SP and PC
    // from the vector table. The board must outlive the emulator.
    Emulator(const Image& image, model::Board& board, const TimingOptions& timing = {});
    ~Emulator() override;

    // RAM content at power-on. Not 0, so that start-up code that fails to clear or copy
    // its data shows up; fixed, so that runs stay reproducible.
    static constexpr std::uint8_t kRamPowerOnByte = 0xA5;

    RunResult run(const RunOptions& options);

    // Called at every slice boundary with the board brought up to date (a console front-end
    // feeds host bytes here, reading RAM with read_memory): it may end the run
    // (StopReason::Requested) or bound the next slice.
    struct SliceDecision {
        bool stop = false;
        Cycles run_until = kNever; // the next slice ends at this cycle at the latest
        bool hold_idle = false;    // input is still to come: do not stop at idle yet
        // The core spins in a wait that looks at nothing but RAM (a console's receive wait
        // while the console slept for a host byte): emulated time passes up to here without
        // running it, stopping at the board's next event, in whole rounds of the loop, where
        // running it would have stopped. Not while a breakpoint lies in the loop, a watchpoint
        // watches what it reads or a step is pending (passes_over_wait): then the core runs it.
        Cycles idle_until = 0;
    };
    using SliceHook = std::function<SliceDecision(Emulator&)>;
    void set_slice_hook(SliceHook hook) { slice_hook_ = std::move(hook); }

    // The run loop lets the wait at the pc pass over SliceDecision::idle_until: nothing the
    // debugger set is met in it.
    bool passes_over_wait() const;
    // The slice hook is called at a boundary that only the debugger made (the core stopped at
    // a breakpoint, a watchpoint or a step, or a step bounded the slice): a run without the
    // debugger has no boundary there, so the host's side leaves it alone.
    bool debugger_boundary() const { return debugger_boundary_; }

    Cycles now() const { return cycles_; }
    const TimingOptions& timing() const { return counter_.timing(); }
    // The timing from here on (a run sets it before it starts).
    void set_timing(const TimingOptions& timing);
    // Instructions the engine executed, and those of branch-to-self and receive-wait loops
    // that the bench stepped over in one go (the core would run them round after round doing
    // nothing else); the cycles of those, and the cycles the core slept in wfi, which run no
    // instruction. now() is the cycles of the instructions run, those stepped over and
    // asleep, and of exception entries and returns.
    std::uint64_t instructions_emulated() const { return instructions_; }
    std::uint64_t instructions_skipped() const { return skipped_instructions_; }
    std::uint64_t cycles_skipped() const { return skipped_; }
    std::uint64_t cycles_asleep() const { return asleep_; }
    // Rounds of counted delay loops the core moved past without the engine (DelayLoop.h):
    // counted among the instructions emulated, as if they ran; in no report, since the run
    // is the same without them.
    std::uint64_t delay_rounds_passed() const { return delay_rounds_; }
    // Rounds of polling waits passed over the same way (PollWait.h).
    std::uint64_t poll_rounds_passed() const { return poll_rounds_; }
    // The instructions of both, among instructions_emulated(): the engine ran the rest.
    std::uint64_t instructions_passed() const { return passed_instructions_; }
    bool asleep() const { return sleeping_; } // in wfi, waiting for an interrupt
    // Instructions retired: emulated, and stepped over in loops. Exact wherever the core
    // stops (a slice boundary, a debugger's stop inside a block, a position stop); the
    // position of a state and of RunOptions::stop_at_position.
    std::uint64_t position() const { return instructions_ + skipped_instructions_; }
    // Exception entries taken so far (every exception, every time).
    std::uint64_t exceptions_entered() const { return entries_; }
    Place place() const { return {position(), entries_}; }

    // The core's whole state, in a section "core": its registers, RAM, time, counters,
    // exceptions active, sleep, the faults and events of the run, the branch the next block
    // may pay a refill for. Not kept: the debugger's breakpoints, watchpoints and step (they
    // stay as set), coverage, and what is figured from the code (block costs, alignment
    // checks), which a restore keeps since flash never changes. Taken and loaded between
    // slices: in the slice hook (the run loop then starts its turn over at the restored
    // point, calling the hook again) or with the run stopped. Loading writes RAM and the
    // registers only: no translated code is dropped (no code runs from RAM). A breakpoint at
    // the restored pc stops the core before that instruction runs. Throws
    // model::StateFormatError, the core then in no defined state.
    void save_state(model::StateWriter& out) const;
    void load_state(model::StateReader& in);
    // The timing a state was saved under, from its core section's opening: a run under
    // another would go on from it with the one's times and the other's costs.
    static TimingOptions saved_timing(model::StateReader& core);
    // The run stopped here before (a debugger's halt): an interrupt pending here is taken here,
    // not at the end of the block a position stopped the core inside.
    void stopped_here() { entry_at_block_end_ = false; }
    // Whether the core stands inside a block a position stopped it in (not kept in a state:
    // one taken there and loaded again is told so by set_inside_block).
    bool inside_block() const { return entry_at_block_end_; }
    void set_inside_block() { entry_at_block_end_ = true; }
    // How many states were loaded: a slice hook that loads one tells its callers by it.
    std::uint64_t restores() const { return restores_; }

    std::uint32_t pc() const { return pc_; }
    int active_exception() const { return active_.empty() ? 0 : active_.back(); }
    bool at_branch_to_self() const;
    bool faulted() const { return faults_ != 0; }
    const CoreEvents& events() const { return events_; }
    const std::map<int, std::uint64_t>& exceptions_taken() const { return taken_; }

    std::optional<std::vector<std::uint8_t>> read_memory(std::uint32_t address,
                                                         std::uint32_t size) const;
    const Image& image() const { return image_; }
    model::Board& board() { return board_; }
    // Inside a register access of a polling wait passed over, the block and registers are
    // those the round the engine ran made it with.
    std::uint32_t reg(int id) const {
        return poll_replay_ != nullptr ? replayed_reg(id) : engine_.reg(id);
    }
    // The block the engine runs now, [block_start(), block_end()): inside a register access
    // the instruction that made it lies there (the engine's own pc is not kept up to date
    // from block to chained block).
    std::uint32_t block_start() const {
        return poll_replay_ != nullptr ? poll_replay_->block : block_;
    }
    std::uint32_t block_end() const {
        return poll_replay_ != nullptr ? poll_replay_->block_end : block_end_;
    }
    // The same, as AccessSites reads it.
    const RunningBlock& running_block() const { return view_; }

    // Sets the core up to call `function` (thread mode, the current stack) with up to four
    // arguments in r0-r3 and `return_address` in LR: a run with a breakpoint there catches
    // the return. For benchmarks and tests of single functions.
    void call(std::uint32_t function, std::span<const std::uint32_t> arguments,
              std::uint32_t return_address);

    // The debugger's side (EmulatorDebug.cpp), used from the slice hook while the core is
    // halted. Breakpoints never patch flash: each is an engine hook on its one address.
    // Watchpoints on RAM and flash are engine memory hooks on the watched range, on peripheral
    // registers a check in the MMIO path; the instruction that makes a watched access is found
    // from its block and registers, so that a watchpoint stops the core before it (its effects
    // undone). A step is a hook on the instruction at the pc and the next one. Each hook costs
    // only the translated blocks it covers, and nothing is hooked while none of them is there.
    void add_breakpoint(std::uint32_t address);
    void remove_breakpoint(std::uint32_t address);
    // false for a range that is neither plain memory nor the peripheral region
    bool add_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length);
    bool remove_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length);
    // The next slice runs one instruction and stops before the next (it ends the step the
    // same way when it ends for another reason: an exception return, a fault).
    void request_step();
    bool step_pending() const { return step_pending_; }
    void end_step();
    // The instruction at the pc runs once without a breakpoint or watchpoint there stopping the
    // core before it: the debugger's resume moves off the place it stands at.
    void pass_here();
    std::optional<DebugStop> take_debug_stop();
    // Registers as the debugger sees them (the pc is the core's, not the engine's).
    std::optional<std::uint32_t> debug_register(int id) const;
    bool set_debug_register(int id, std::uint32_t value);
    // Memory as the debugger sees it: flash and RAM as bytes, peripheral registers through
    // the board at their own width with their side effects, a write-only register as the
    // value last written to it (so that a watch on it sees the change; the core reads what
    // the board gives); false, and nothing accessed, when some byte of the range is none of
    // these (flash is never written).
    bool debug_read(std::uint32_t address, std::span<std::uint8_t> out);
    bool debug_write(std::uint32_t address, std::span<const std::uint8_t> data);
    // Core reset through the vector table and board reset, as at the watchdog's reset.
    void reset();

    // Coverage: from here on every block run in the image's flash code is tallied (a few
    // counters per block; none of it while coverage is off).
    void enable_coverage();
    const CoverageTally* coverage() const { return tally_ ? tally_.get() : paused_tally_.get(); }
    void clear_coverage();
    // For a fuzzer (EmulatorHooks.cpp): the block transitions counted into `edges` from here on
    // (null: none; not owned). And writes into [first, last] noted: RAM the image never uses,
    // where a write is a fault of its own. The first such write ends the slice after its
    // instruction, so that a run's watch (BenchSession::watch) stops there; a memory hook on
    // that range alone, so that no load pays for it.
    void set_edge_counters(EdgeCounters* edges) { edges_ = edges; }
    struct GuardedWrite {
        std::uint32_t address;
        int size;
        std::uint32_t block; // the block that made it
        std::uint32_t sp;    // the stack pointer then
        Cycles at;
    };
    void guard_writes(std::uint32_t first, std::uint32_t last);
    const std::optional<GuardedWrite>& guarded_write() const { return guarded_; }
    void clear_guarded_write() { guarded_.reset(); }

    // While the debugger replays recorded history the core runs again what it ran once:
    // the tally is set aside and counts none of it.
    void pause_coverage() {
        if (tally_) {
            paused_tally_ = std::move(tally_);
        }
    }
    void resume_coverage() {
        if (paused_tally_) {
            tally_ = std::move(paused_tally_);
            tally_->forget(); // the block before is not the one the tally saw last
        }
    }

  private:
    // The core's accesses to the peripheral, bit-band and system control regions.
    std::uint32_t read(std::uint32_t address, unsigned width) override;
    void write(std::uint32_t address, unsigned width, std::uint32_t value) override;
    void after_access();

    static void on_block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self);
    static void on_breakpoint(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self);
    static void on_step(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self);
    static bool on_watched(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                           std::int64_t value, void* self);
    void note_access(std::uint32_t address, unsigned bytes, model::Dir dir, bool memory);
    bool near_watchpoint(std::uint32_t address) const;
    bool stops_at_register(std::uint32_t address, unsigned bytes, model::Dir dir);
    bool watch_hit(std::uint32_t address, unsigned bytes, model::Dir dir);
    Cycles cycle_at(std::uint32_t pc) const;
    bool passes(std::uint32_t pc, Cycles at) const;
    void debug_hit(DebugStop stop, Cycles at);
    void end_debug_slice();
    void arm_step();
    void update_watch_hooks();
    std::uint32_t instruction_bytes(std::uint32_t pc) const;
    void disarm_step();
    static void on_interrupt(uc_engine* uc, std::uint32_t number, void* self);
    static bool on_bad_access(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                              std::int64_t value, void* self);

    void power_on();
    void reset_core();
    void run_slice(Cycles deadline, const RunOptions& options);
    // Lets a loop at the pc spin until `wake` without running it, or up to the run's stop
    // position when that comes first and ends a round of the loop. False when the position
    // lies inside a round: the time up to that round's start has passed and the loop must run.
    bool step_over(Cycles wake);
    // The single-block loop at the pc, if that is what the code there is (board timing).
    std::optional<LoopRound> loop_at_pc() const;
    // Lets the receive wait at the pc pass over the time up to the first start of one of its
    // rounds at or after `wake`, as running it would; false where it must run (see step_over).
    bool pass_over_wait(Cycles wake);
    void spin_for_debugger();
    // From the block hook at the head or the inner test of a counted delay loop
    // (DelayLoop.h): the whole rounds of that loop that end before anything could stop the
    // slice or be met inside them (the deadline, the stop position, a breakpoint, watchpoint
    // or step in the loop) pass at once, with the loop's registers, flags and byte set as
    // running them leaves them.
    void pass_delay_rounds(std::uint32_t pc);
    // From the block hook while a polling wait may be running (PollWait.h): the block after
    // a loop's tail, and every block of a round being recorded. At the loop's head again, a
    // round that proves the ones after it alike lets those before anything could stop the
    // slice or be met in them (the deadline, which the board's next event bounds, the stop
    // position, a breakpoint in the loop, a watchpoint or a step) pass at once.
    void watch_poll(std::uint32_t pc, std::uint32_t size, const BlockInfo& info);
    void at_loop_head(std::uint32_t pc);
    void poll_missed(std::uint32_t head);
    bool may_pass_poll() const;
    void pass_poll_rounds(const PollProof& proof);
    void stop_poll_round() {
        poll_recording_ = false;
        poll_watch_ = poll_after_tail_;
    }
    // A register read of the round being recorded.
    void record_poll_read(std::uint32_t address, unsigned width, std::uint32_t value);
    std::uint32_t replayed_reg(int id) const;
    // Every block the core ran without the engine is credited here, and only here: the clock,
    // the instruction count, the coverage tally, and the branch the next block goes on from.
    // A round of a polling wait being recorded ends: what it saw is not all that ran.
    void credit_passed_run(const PassedRun& run);
    static void on_position(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self);
    void arm_position();
    void disarm_position();
    // The core goes on at pc_ by no branch of the block before (an exception, a reset, a
    // debugger's stop or write to the pc): the next block is charged no refill.
    void forget_branch() {
        pending_branch_ = BranchTarget::none;
        tail_chain_ = false;
        if (tally_) {
            tally_->forget();
        }
    }
    // Instructions of the block running now before `pc`.
    std::uint64_t instructions_before(std::uint32_t pc) const;
    void enter_exception(int number, std::uint32_t return_pc);
    void return_from_exception(std::uint32_t target);
    void fault(std::uint32_t pc, const std::string& what, std::uint32_t return_pc);
    unsigned stack_frame(std::uint32_t frame, std::span<const std::uint32_t, 8> words);
    // The execution priority (-2 to 256, lower is more urgent) from the active exceptions and
    // the mask registers; every configurable priority is at its reset value 0.
    static constexpr int kInterruptPriority = 0;
    int execution_priority(bool with_primask) const;
    bool interrupt_can_preempt() const; // an enabled pending interrupt is taken now
    std::vector<std::uint32_t> hooked_instructions(std::uint32_t address, std::uint32_t size) const;
    void add_instruction_hooks(std::uint32_t address, std::uint32_t size);
    bool missing_instruction_hooks(std::uint32_t address, std::uint32_t size);
    static void on_hooked_instruction(uc_engine* uc, std::uint64_t address, std::uint32_t size,
                                      void* hook);
    void check_alignment(std::uint32_t pc, const AlignedAccess& access);
    void time_divide(std::uint32_t pc, const DivideRegisters& divide);
    // What the divides of the block running now that ran before `pc` took off its figure.
    Cycles divide_savings_before(std::uint32_t pc) const;

    const Image& image_;
    model::Board& board_;
    Engine engine_;
    std::array<Hook, 3> hooks_; // block, interrupt and bad-access hooks, for the whole run
    BlockCost counter_;
    SliceHook slice_hook_;
    std::unique_ptr<CoverageTally> tally_;        // while coverage is on
    std::unique_ptr<CoverageTally> paused_tally_; // set aside while history replays

    // Hot path state, read by the block hook.
    Cycles cycles_ = 0;
    std::uint64_t instructions_ = 0;
    // The branch ending the block that ran last, and where that block falls through: the next
    // block pays the refill when it starts elsewhere.
    BranchTarget pending_branch_ = BranchTarget::none;
    std::uint32_t fall_through_ = 0;
    Cycles deadline_ = 0;
    std::uint32_t breakpoint_ = kNoBreakpoint;
    bool first_block_ = false;
    bool poll_watch_ = false;     // the block hook calls watch_poll (a wait may be running)
    std::uint32_t block_ = 0;     // start of the block running now
    std::uint32_t block_end_ = 0; // and its end
    BlockInfo block_info_{};
    bool hook_stopped_ = false; // the block hook ended the slice
    std::uint32_t stop_pc_ = 0; // the block it did not let run
    // The run's stop position as a count of instructions_ in this slice (none: the largest).
    static constexpr std::uint64_t kNoPosition = ~std::uint64_t{0};
    std::uint64_t position_limit_ = kNoPosition;

    static constexpr std::uint32_t kNoBreakpoint = 0xFFFFFFFFu;

    std::uint32_t pc_ = 0;
    std::uint64_t skipped_ = 0;              // cycles stepped over in loops
    std::uint64_t skipped_instructions_ = 0; // and their instructions
    Cycles skip_carry_ = 0;                  // cycles of a loop round not yet counted
    std::uint64_t delay_rounds_ = 0;         // delay_rounds_passed()
    std::uint64_t passed_instructions_ = 0;  // instructions_passed()
    // The last nests pass_delay_rounds found in flash, by the head or test they were found at:
    // two, so that a delay's head and its test, met in turn, both stay.
    struct FoundNest {
        std::uint32_t pc = 0;
        std::optional<DelayNest> nest;
    };
    std::array<FoundNest, 2> delay_nests_{};
    std::size_t delay_nest_next_ = 0; // the slot the next nest found goes to
    // Exception costs under the timing in force, and an exception return that found the next
    // exception pending: the entry that follows is the tail-chain already charged.
    Cycles entry_cycles_ = 0;
    Cycles return_cycles_ = 0;
    Cycles tail_chain_cycles_ = 0;
    bool tail_chain_ = false;
    std::uint64_t asleep_ = 0;
    bool sleeping_ = false;
    bool at_bkpt_ = false;
    std::vector<int> active_; // active exceptions, innermost last
    std::map<int, std::uint64_t> taken_;
    std::uint64_t entries_ = 0; // taken_ added up
    CoreEvents events_;
    unsigned faults_ = 0;
    bool lockup_ = false;
    bool reset_pending_ = false;
    bool stopped_at_breakpoint_ = false;
    bool debugger_boundary_ = false;
    std::optional<model::Access> bus_fault_;
    std::optional<std::uint32_t> engine_exception_;
    struct BadAccess {
        uc_mem_type type;
        std::uint32_t address;
        int size;
    };
    std::optional<BadAccess> bad_access_;
    std::uint64_t restores_ = 0;

    // The run's stop position, and the block whose instruction reaches it: the block hook
    // stops the engine before the block, a code hook goes on that one instruction and the
    // block runs again up to it.
    struct PositionStop {
        std::uint32_t block = 0;
        std::uint64_t instructions = 0; // instructions_ as the block starts
        std::uint32_t pc = 0;           // the instruction the position stops before
    };
    std::uint64_t position_target_ = kNoPosition;
    std::optional<PositionStop> position_found_; // by the block hook, to be armed
    PositionStop position_armed_;
    std::optional<Hook> position_hook_;
    bool position_hit_ = false;
    // The core stands where a position stopped it inside a block: a run goes through a block
    // before it takes an interrupt, so one pending here is taken at the block's end.
    bool entry_at_block_end_ = false;

    // Debugger state (EmulatorDebug.cpp).
    struct Watchpoint {
        WatchKind kind;
        std::uint32_t address;
        std::uint32_t length;
        bool memory; // flash or RAM, not peripheral registers
    };
    struct UndoByte {
        std::uint32_t address;
        std::uint8_t old;
    };
    static constexpr std::size_t kSavedRegisters = 16;
    std::map<std::uint32_t, Hook> breakpoints_;
    std::vector<Watchpoint> watchpoints_;
    bool watch_mmio_ = false;       // some watchpoint is on a peripheral register
    Hook watch_reads_;              // while some watchpoint on memory watches reads
    Hook watch_writes_;             // and writes
    std::optional<Hook> step_hook_; // while a step is pending
    std::uint32_t step_pc_ = 0;     // where it starts
    bool step_pending_ = false;
    bool step_started_ = false;
    Cycles block_cycles_ = 0; // cycles_ when the present block began (its refill paid)
    // The branch the block before ended in, as the present block began, and the refill paid for
    // it: a debugger's stop before the block's first instruction stands before that refill, as
    // every other stop at a block's start does, and the block pays it again when it runs.
    struct BranchInto {
        BranchTarget branch = BranchTarget::none;
        std::uint32_t fall_through = 0;
        Cycles refill = 0;
    };
    BranchInto branch_into_;
    std::uint64_t block_instructions_ = 0; // instructions_ then
    // The instruction that made the last watched access (or one within reach): its block run
    // (start and time) and address, its cycle, its registers before it ran and the RAM bytes
    // its stores overwrote.
    struct WatchedInstruction {
        std::uint32_t block = 0xFFFFFFFFu;
        Cycles block_cycles = 0;
        std::uint32_t pc = 0;
        bool operator==(const WatchedInstruction&) const = default;
    };
    std::unique_ptr<AccessSites> watch_sites_; // from the first watchpoint on
    WatchedInstruction watched_;
    Cycles insn_cycles_ = 0;
    std::uint32_t insn_pc_ = 0;
    std::array<std::uint32_t, kSavedRegisters> insn_registers_{};
    std::vector<UndoByte> undo_;
    bool hit_in_slice_ = false;
    std::optional<DebugStop> debug_stop_;
    // The instruction a debug stop stopped at runs once without stopping again on resume.
    std::uint32_t pass_pc_ = kNoBreakpoint;
    Cycles pass_cycles_ = 0;
    // Instruction hooks: one engine code hook on each instruction that needs one (an alignment
    // check, a divide's timing), added the first time a block holding it is entered (that
    // block is then translated again).
    struct InstructionHook {
        Emulator* core;
        std::uint32_t address;
        Hook hook;
    };
    std::deque<InstructionHook> instruction_hooks_; // stable addresses: the hooks' user data
    std::set<std::uint32_t> hooked_;                // instruction addresses with a hook
    std::optional<std::pair<std::uint32_t, std::uint32_t>> needs_hooks_; // block, size
    // The divides of the block running now that have run, and the cycles each took off the
    // block's figure, which counted each at its worst case (in address order: a block runs
    // straight through).
    struct DivideSaving {
        std::uint32_t pc;
        Cycles saved;
    };
    std::vector<DivideSaving> divide_savings_;
    struct Unaligned {
        std::uint32_t address;
        AlignedAccess access;
        std::uint32_t base_value;
    };
    std::optional<Unaligned> unaligned_;
    // A fuzzer's edge counters and guarded writes (EmulatorHooks.cpp).
    EdgeCounters* edges_ = nullptr;
    std::vector<Hook> guards_;
    std::optional<GuardedWrite> guarded_;
    static void on_guarded_write(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                                 std::int64_t value, void* self);
    // Polling waits (EmulatorPoll.cpp): the block before was a loop's tail, a round is
    // recorded, the round, the read passed over being reported, and the head whose rounds
    // last failed to prove a wait, how often in a row, and the rounds left before it is
    // recorded again.
    bool poll_after_tail_ = false;
    bool poll_recording_ = false;
    PollRound poll_;
    const PollRead* poll_replay_ = nullptr;
    std::uint64_t poll_rounds_ = 0;
    std::uint32_t poll_miss_head_ = 0;
    unsigned poll_misses_ = 0;
    unsigned poll_rest_ = 0;
    // What AccessSites reads of the core. A member, not a base, and the last one, so that the
    // members the block hook uses keep their places (an extra base moved them and cost the
    // coverage path some 6 %).
    class View final : public RunningBlock {
      public:
        explicit View(const Emulator& core) : core_(core) {}
        std::uint32_t block_start() const override { return core_.block_start(); }
        std::uint32_t block_end() const override { return core_.block_end(); }
        std::optional<std::vector<std::uint8_t>> read_memory(std::uint32_t address,
                                                             std::uint32_t size) const override {
            return core_.read_memory(address, size);
        }
        std::uint32_t reg(int id) const override { return core_.reg(id); }

      private:
        const Emulator& core_;
    };
    View view_{*this};
};

const char* to_string(StopReason reason);

} // namespace mvx::bench
