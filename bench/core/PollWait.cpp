/*
 * Recognises a loop that only polls and works out what many rounds of it add up to. poll_traits
 * judges a block from its bytes: a short backward branch at its end marks a possible loop, a side
 * effect rules it out. PollRound records the blocks and reads of one round from the state given to
 * start, and prove_poll_round accepts the round only if it changed no register and its reads would
 * still give the same values. poll_rounds then multiplies the proven cost.
 */
#include "bench/core/PollWait.h"

#include "bench/core/CoreRegisters.h"
#include "bench/core/ThumbDecode.h"

#include <algorithm>

namespace mvx::bench {

namespace {

// How far back a loop's branch may go: a wait's round is a few instructions and a call.
constexpr std::uint32_t kLoopReach = 512;

// Plain loads pass, since a round records its reads and the proof checks them again. A new
// ThumbKind counts as harmless until it is listed here.
bool has_side_effects(ThumbKind kind) {
    switch (kind) {
    case ThumbKind::store:
    case ThumbKind::load_exclusive:
    case ThumbKind::store_exclusive:
    case ThumbKind::store_dual:
    case ThumbKind::store_multiple:
    case ThumbKind::msr:
    case ThumbKind::cps:
    case ThumbKind::wfi:
    case ThumbKind::svc:
    case ThumbKind::bkpt:
    case ThumbKind::divide: // its cycles hang on its operands, timed by a hook of its own
        return true;
    default:
        return false;
    }
}

// xPSR belongs to the set because its flags steer conditional branches: a round that ends with
// other flags may not repeat.
constexpr std::array<int, kPollRegisters> kPollRegisterIds{
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR};

} // namespace

PollTraits poll_traits(std::span<const std::uint8_t> block, std::uint32_t address) {
    PollTraits traits;
    for (std::size_t at = 0; at + 1 < block.size();) {
        const auto pc = address + static_cast<std::uint32_t>(at);
        const auto t = decode_thumb(block.subspan(at), pc);
        if (!t || t->cut) {
            traits.side_effects = true; // not decoded: not known to leave memory alone
            return traits;
        }
        traits.side_effects = traits.side_effects || has_side_effects(t->kind);
        at += t->bytes;
        // Set anew for each instruction, so only the last one decides. A branch at 0x120 back to
        // 0x110 goes 16 bytes and counts; a call or a forward branch does not.
        traits.loop_tail = at + 1 >= block.size() && t->kind == ThumbKind::branch && !t->link &&
                           t->target && *t->target < pc && pc - *t->target <= kLoopReach;
    }
    return traits;
}

std::span<const int, kPollRegisters> poll_register_ids() {
    return kPollRegisterIds;
}

void PollRound::start(std::uint32_t head, model::Cycles cycles, std::uint64_t instructions,
                      const PollRegisters& registers) {
    head_ = head;
    cycles_ = cycles;
    instructions_ = instructions;
    registers_ = registers;
    count_ = 0;
    read_count_ = 0;
    tail_branch_ = BranchTarget::none;
}

bool PollRound::enter(std::uint32_t pc, std::uint32_t size, const BlockInfo& info) {
    // After false the record lacks this block, so the round can no longer stand for the whole
    // loop.
    if (count_ == kBlocksMost || info.side_effects) {
        return false;
    }
    blocks_[count_++] = {pc, size, 0};
    tail_branch_ = info.branch;
    return true;
}

bool PollRound::read(const PollRead& read, model::Cycles cycles) {
    if (read_count_ == kReadsMost) {
        return false;
    }
    reads_[read_count_] = read;
    // Kept relative to the round's start: a read at cycle 1012 of a round begun at 1000 is stored
    // as 12.
    reads_[read_count_++].offset = cycles - cycles_;
    return true;
}

std::optional<PollProof> prove_poll_round(const PollRound& round, const PollRegisters& registers,
                                          model::Cycles cycles, std::uint64_t instructions,
                                          const model::Board& board) {
    // Both counts must have grown, which also keeps the subtractions below from wrapping.
    if (round.blocks().empty() || registers != round.registers() || cycles <= round.started() ||
        instructions <= round.started_instructions()) {
        return std::nullopt;
    }
    for (const PollRead& r : round.reads()) {
        if (board.quiet_read(r.address, r.width) != r.value) {
            return std::nullopt;
        }
    }
    return PollProof{cycles - round.started(), instructions - round.started_instructions()};
}

void poll_rounds(const PollRound& round, const PollProof& proof, std::uint64_t rounds,
                 PollRounds& out) {
    const std::span<const PassedBlock> blocks = round.blocks();
    const std::size_t n = blocks.size();
    for (std::size_t b = 0; b < n; ++b) {
        out.blocks[b] = {blocks[b].pc, blocks[b].size, rounds};
        // Each block on to the next, the last back to the head but in the last round (the
        // core goes on from there as it runs the head again).
        out.transitions[b] = {b, (b + 1) % n, b + 1 < n ? rounds : rounds - 1};
    }
    PassedRun& run = out.run;
    // These spans point into `out`, so `run` is valid only as long as `out` is.
    run.blocks = std::span(out.blocks).first(n);
    run.transitions = std::span(out.transitions).first(n);
    run.first = 0;
    run.last = n - 1;
    run.cycles = rounds * proof.cycles;
    run.instructions = rounds * proof.instructions;
    run.branch = round.tail_branch();
}

} // namespace mvx::bench
