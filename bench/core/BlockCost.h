// Instruction counts and cycle costs of translated blocks, for the virtual clock. The engine
// reports each block it enters with its address and byte size (ThumbDecode.h reads it). Under board
// timing a block costs the Cortex-M3 cycles of its instructions (CycleCost.h), under
// instruction timing one cycle per instruction. What a flash block costs is figured when it is
// first run and cached by address and size (flash does not change under the core); blocks in
// RAM are figured afresh each time, since the code there may have been rewritten.
#pragma once

#include "MirvexMemory.h"
#include "bench/core/CycleCost.h"
#include "bench/core/ThumbDecode.h"

#include <array>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mvx::bench {

class Engine;

// True when the instruction at the start of `code` is an unconditional branch to itself
// (b.n . or b.w .): an endless loop that only an exception can leave.
bool is_branch_to_self(std::span<const std::uint8_t> code);

// A load or store that an M3 always requires aligned, whatever CCR.UNALIGN_TRP says: LDM,
// STM, LDRD, STRD (word), LDREX, STREX (word) and LDREXH, STREXH (halfword). Those based
// on SP (kept word-aligned) or PC (literal, aligned by the encoding) cannot be unaligned and
// are not reported.
struct AlignedAccess {
    const char* name;   // mnemonic, for the fault report
    int base;           // number of the base register Rn, 0 to 12 or 14
    std::uint32_t mask; // the base's low bits that must be 0
};
std::optional<AlignedAccess> aligned_access(std::span<const std::uint8_t> code);

// Instructions that end the engine's block and that the core model must act on.
bool is_wait_for_interrupt(std::span<const std::uint8_t> code);  // wfi, wfi.w
bool writes_interrupt_masks(std::span<const std::uint8_t> code); // cps, msr to a special register

// How the bench's clock counts: the Cortex-M3's cycles, or one cycle per instruction (for runs
// that must count instructions).
enum class Timing : std::uint8_t { board, instructions };

struct TimingOptions {
    Timing timing = Timing::board;
    CycleOptions cycles; // flash wait states, under board timing
    // Counted delay loops and polling waits move on in whole rounds without the engine
    // (DelayLoop.h, PollWait.h). A run gives the same times, counts, coverage and state
    // either way, so this is no part of what sets a run's times apart (nor of a saved
    // state's timing).
    bool delay_skip = true;
    bool operator==(const TimingOptions& other) const {
        return timing == other.timing && cycles == other.cycles;
    }
};

const char* to_string(Timing timing); // "board", "instructions"

struct BlockInfo {
    std::uint32_t instructions = 0;
    // Cycles of the block run to its end with its last branch not taken (instructions under
    // instruction timing).
    std::uint32_t cycles = 0;
    BranchTarget branch = BranchTarget::none; // how the block's last instruction branches
    // The refill a branch of each BranchTarget kind costs when it is taken to this block's
    // start (all 0 under instruction timing; 0 for BranchTarget::none).
    std::array<std::uint8_t, 4> refill_into{};
    bool branch_to_self = false; // the block is a lone branch to its own address
    bool ends_in_wfi = false;    // the last instruction is a wfi
    bool writes_masks = false;   // the last instruction may change PRIMASK, FAULTMASK or BASEPRI
    // An instruction in it needs a hook of its own: an alignment check (see above), or under
    // board timing an SDIV or UDIV, whose cycles hang on its operands.
    bool needs_hooks = false;
    // The block is the head or the inner test of a counted delay loop (DelayLoop.h), with the
    // delay skip on.
    bool delay_head = false;
    // With the delay skip on: the block ends in a direct branch back, near enough for a
    // loop's, where a polling wait may spin (PollWait.h); and whether an instruction in it
    // may change more than registers and flags (a store, svc, wfi, msr, a divide ...).
    bool loop_tail = false;
    bool side_effects = false;

    // The refill when the block's last branch is taken to `target`, whose first halfword is
    // `first_halfword` (0 under instruction timing).
    std::uint32_t refill_of_branch_to(std::uint32_t target, std::uint16_t first_halfword,
                                      const TimingOptions& timing) const {
        return timing.timing == Timing::board
                   ? branch_refill(branch, target, first_halfword, timing.cycles)
                   : 0;
    }
};

// One pass of a loop that is a single block branching back to its own start (a branch to
// itself, a receive wait): what the bench steps over when it lets time pass without running it.
struct LoopRound {
    std::uint32_t instructions;
    std::uint32_t cycles; // with the refill of the branch back
    std::uint32_t bytes;  // of its code
};
// The round of the loop starting at `address` whose code is `code` (read from there, at least
// as long as the loop), or nothing when the code there is not such a loop.
std::optional<LoopRound> loop_round(std::span<const std::uint8_t> code, std::uint32_t address,
                                    const TimingOptions& timing);

class BlockCost {
  public:
    BlockCost(const Engine& engine, const TimingOptions& timing = {});

    BlockInfo info(std::uint32_t address, std::uint32_t size) {
        const std::uint32_t index = (address - memory::kFlashOrigin) >> 1;
        if (index < flash_.size() && flash_[index].size == size && size != 0) {
            return flash_[index].info;
        }
        return count(address, size);
    }

    // The block's instruction hooks are in place: later lookups of this flash block no longer
    // report them (blocks in RAM are decoded afresh every time).
    void clear_needs_hooks(std::uint32_t address, std::uint32_t size);

    const TimingOptions& timing() const { return timing_; }
    void set_timing(const TimingOptions& timing); // forgets every figure kept

  private:
    struct Entry {
        std::uint32_t size = 0; // 0: not yet seen
        BlockInfo info;
    };

    BlockInfo count(std::uint32_t address, std::uint32_t size);

    const Engine& engine_;
    TimingOptions timing_;
    std::vector<Entry> flash_; // one entry per halfword of flash
    std::vector<std::uint8_t> scratch_;
};

} // namespace mvx::bench
