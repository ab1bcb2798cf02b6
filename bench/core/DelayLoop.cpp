#include "bench/core/DelayLoop.h"

#include "bench/core/Engine.h"
#include "bench/core/ThumbDecode.h"

#include "MirvexMemory.h"

#include <algorithm>
#include <initializer_list>

namespace mvx::bench {

namespace {

constexpr int kSp = 13;
// Code around the pc that the nest's blocks must lie in.
constexpr std::uint32_t kNestReach = 256;
constexpr int kLowerOrSame = 9; // LS: C clear or Z set

std::optional<ThumbInstruction> at(std::span<const std::uint8_t> code, std::uint32_t origin,
                                   std::uint32_t address) {
    if (address < origin || address - origin >= code.size()) {
        return std::nullopt;
    }
    auto d = decode_thumb(code.subspan(address - origin), address);
    return d && !d->cut ? d : std::nullopt;
}

// ldrb or strb of the byte at sp + offset, with no index and no write-back.
bool stack_byte(const ThumbInstruction& d, ThumbKind kind, std::uint32_t offset) {
    return d.kind == kind && d.memory.base == kSp && d.memory.index < 0 && d.memory.width == 8 &&
           d.memory.known && !d.writeback && d.memory.offset >= 0 &&
           static_cast<std::uint32_t>(d.memory.offset) == offset;
}

bool data(const ThumbInstruction& d, ThumbData op, int rd, int rn, std::uint32_t immediate) {
    return d.kind == ThumbKind::other && d.data.op == op && d.data.rd == rd && d.data.rn == rn &&
           d.data.immediate == immediate;
}

bool jump_to(const ThumbInstruction& d, std::uint32_t target) {
    return d.kind == ThumbKind::branch && !d.conditional && !d.link && d.target == target;
}

bool plain_register(int r) {
    return r >= 0 && r < kSp;
}

// The cost of the blocks as the block hook charges them, one after the other.
struct Walk {
    BranchTarget branch;
    std::uint32_t fall_through;
    RoundCost cost{};
    void enter(const DelayBlock& block, const BlockInfo& info) {
        if (block.pc != fall_through) {
            cost.cycles += info.refill_into[static_cast<std::size_t>(branch)];
        }
        cost.cycles += info.cycles;
        cost.instructions += info.instructions;
        branch = info.branch;
        fall_through = block.end();
    }
};

} // namespace

std::uint32_t DelayNest::low() const {
    return std::min_element(blocks.begin(), blocks.end(),
                            [](const DelayBlock& a, const DelayBlock& b) { return a.pc < b.pc; })
        ->pc;
}

std::uint32_t DelayNest::high() const {
    return std::max_element(
               blocks.begin(), blocks.end(),
               [](const DelayBlock& a, const DelayBlock& b) { return a.end() < b.end(); })
        ->end();
}

bool may_be_in_delay_nest(std::span<const std::uint8_t> block) {
    const auto d = decode_thumb(block, 0);
    if (!d) {
        return false;
    }
    if (d->bytes == block.size()) {
        return d->kind == ThumbKind::branch && d->tested >= 0 && d->on_nonzero;
    }
    // The inner test: ldrb rT, [sp, #k]; cmp rT, #L; bls.
    const auto cmp = decode_thumb(block.subspan(d->bytes), 0);
    if (d->memory.offset < 0 || !stack_byte(*d, ThumbKind::load, d->memory.offset) || !cmp ||
        cmp->data.op != ThumbData::compare_immediate || d->bytes + cmp->bytes >= block.size()) {
        return false;
    }
    const auto bls = decode_thumb(block.subspan(d->bytes + cmp->bytes), 0);
    return bls && d->bytes + cmp->bytes + bls->bytes == block.size() &&
           bls->condition == kLowerOrSame;
}

std::optional<DelayNest> delay_nest_at(std::span<const std::uint8_t> code, std::uint32_t origin,
                                       std::uint32_t pc) {
    const auto first = at(code, origin, pc);
    if (!first) {
        return std::nullopt;
    }
    if (first->kind == ThumbKind::branch) {
        return delay_nest(code, origin, pc);
    }
    // From the inner test: on past its bls and the subs to the branch back to the head.
    std::uint32_t down = pc;
    for (int i = 0; i < 3; ++i) {
        const auto d = at(code, origin, down);
        if (!d) {
            return std::nullopt;
        }
        down += d->bytes;
    }
    const auto subs = at(code, origin, down);
    const auto back = subs ? at(code, origin, down + subs->bytes) : std::nullopt;
    if (!back || back->kind != ThumbKind::branch || back->conditional || !back->target) {
        return std::nullopt;
    }
    auto nest = delay_nest(code, origin, *back->target);
    if (!nest || nest->blocks[DelayNest::test].pc != pc) {
        return std::nullopt;
    }
    return nest;
}

std::optional<DelayNest> delay_nest(std::span<const std::uint8_t> code, std::uint32_t origin,
                                    std::uint32_t head) {
    DelayNest n;
    const auto h = at(code, origin, head);
    if (!h || h->kind != ThumbKind::branch || h->tested < 0 || !h->on_nonzero || !h->target) {
        return std::nullopt;
    }
    n.counter = h->tested;
    const std::uint32_t start = *h->target;
    const auto s = at(code, origin, start);
    if (!s || s->kind != ThumbKind::store || s->memory.offset < 0) {
        return std::nullopt;
    }
    n.offset = static_cast<std::uint32_t>(s->memory.offset);
    n.start_value = s->source;
    if (!stack_byte(*s, ThumbKind::store, n.offset)) {
        return std::nullopt;
    }
    // The inner test: load the byte, compare it with the limit, go on counting while not past.
    const std::uint32_t test = start + s->bytes;
    const auto t1 = at(code, origin, test);
    if (!t1 || !stack_byte(*t1, ThumbKind::load, n.offset)) {
        return std::nullopt;
    }
    n.scratch = t1->rt;
    const auto t2 = at(code, origin, test + t1->bytes);
    if (!t2 || t2->kind != ThumbKind::other || t2->data.op != ThumbData::compare_immediate ||
        t2->data.rn != n.scratch || t2->data.immediate >= 0xFF) {
        return std::nullopt;
    }
    n.limit = t2->data.immediate;
    const std::uint32_t t3_at = test + t1->bytes + t2->bytes;
    const auto t3 = at(code, origin, t3_at);
    if (!t3 || t3->kind != ThumbKind::branch || t3->condition != kLowerOrSame || !t3->target) {
        return std::nullopt;
    }
    // Past the limit: one count of the outer loop, and back to its head.
    const std::uint32_t down = t3_at + t3->bytes;
    const auto d1 = at(code, origin, down);
    if (!d1 || !data(*d1, ThumbData::subtract_immediate, n.counter, n.counter, 1)) {
        return std::nullopt;
    }
    const auto d2 = at(code, origin, down + d1->bytes);
    if (!d2 || !jump_to(*d2, head)) {
        return std::nullopt;
    }
    // The inner step: the byte loaded again, counted up by one as a byte, stored back.
    const std::uint32_t step = *t3->target;
    std::uint32_t pc = step;
    const auto p1 = at(code, origin, pc);
    if (!p1 || !stack_byte(*p1, ThumbKind::load, n.offset) || p1->rt != n.scratch) {
        return std::nullopt;
    }
    const auto p2 = at(code, origin, pc += p1->bytes);
    if (!p2 || !data(*p2, ThumbData::add_immediate, n.scratch, n.scratch, 1)) {
        return std::nullopt;
    }
    const auto p3 = at(code, origin, pc += p2->bytes);
    if (!p3 || !data(*p3, ThumbData::zero_extend_byte, n.scratch, n.scratch, 0)) {
        return std::nullopt;
    }
    const auto p4 = at(code, origin, pc += p3->bytes);
    if (!p4 || !stack_byte(*p4, ThumbKind::store, n.offset) || p4->source != n.scratch) {
        return std::nullopt;
    }
    const auto p5 = at(code, origin, pc += p4->bytes);
    if (!p5 || !jump_to(*p5, test)) {
        return std::nullopt;
    }
    if (!plain_register(n.counter) || !plain_register(n.start_value) ||
        !plain_register(n.scratch) || n.counter == n.scratch || n.start_value == n.counter ||
        n.start_value == n.scratch) {
        return std::nullopt;
    }
    n.blocks[DelayNest::head] = {head, h->bytes};
    n.blocks[DelayNest::start] = {start, down - start};
    n.blocks[DelayNest::test] = {test, down - test};
    n.blocks[DelayNest::down] = {down, d1->bytes + d2->bytes};
    n.blocks[DelayNest::step] = {step, pc + p5->bytes - step};
    return n;
}

std::optional<DelayNest> read_delay_nest(const Engine& engine, std::uint32_t pc) {
    const std::uint32_t origin = std::max(pc, memory::kFlashOrigin + kNestReach) - kNestReach;
    std::array<std::uint8_t, 2 * kNestReach> code{};
    if (!engine.read(origin, code)) {
        return std::nullopt;
    }
    return delay_nest_at(code, origin, pc);
}

RoundCost delay_round_cost(const DelayNest& nest, const DelayInfos& infos, BranchTarget branch,
                           std::uint32_t fall_through, std::uint8_t first_byte) {
    Walk walk{branch, fall_through};
    const auto enter = [&](DelayNest::Block b) { walk.enter(nest.blocks[b], infos[b]); };
    enter(DelayNest::head);
    enter(DelayNest::start);
    for (std::uint32_t byte = first_byte; byte <= nest.limit; ++byte) {
        enter(DelayNest::step);
        enter(DelayNest::test);
    }
    enter(DelayNest::down);
    return walk.cost;
}

namespace {

// The run over the rounds' blocks: each block's entries (0 for those they do not enter) and
// the transitions listed.
void fill(DelayRounds& r, const DelayNest& nest, const std::array<std::uint64_t, 5>& entries,
          std::initializer_list<PassedTransition> transitions) {
    for (std::size_t b = 0; b < nest.blocks.size(); ++b) {
        r.blocks[b] = {nest.blocks[b].pc, nest.blocks[b].size, entries[b]};
    }
    r.transition_count = 0;
    for (const PassedTransition& t : transitions) {
        r.transitions[r.transition_count++] = t;
    }
    r.run.blocks = r.blocks;
    r.run.transitions = std::span(r.transitions).first(r.transition_count);
}

} // namespace

void delay_rounds(const DelayNest& nest, const DelayInfos& infos, BranchTarget branch,
                  std::uint32_t fall_through, std::uint32_t counter, std::uint8_t first_byte,
                  std::uint64_t rounds, DelayRounds& r) {
    const DelayBlock& down = nest.blocks[DelayNest::down];
    const RoundCost first = delay_round_cost(nest, infos, branch, fall_through, first_byte);
    const RoundCost later =
        delay_round_cost(nest, infos, infos[DelayNest::down].branch, down.end(), first_byte);
    const std::uint64_t steps = nest.limit + 1u - first_byte; // a round's inner counts
    PassedRun& run = r.run;
    run.cycles = first.cycles + (rounds - 1) * later.cycles;
    run.instructions = first.instructions + (rounds - 1) * later.instructions;
    fill(r, nest, {rounds, rounds, steps * rounds, rounds, steps * rounds},
         {
             {DelayNest::head, DelayNest::start, rounds},
             {DelayNest::start, DelayNest::step, rounds},
             {DelayNest::step, DelayNest::test, steps * rounds},
             {DelayNest::test, DelayNest::step, (steps - 1) * rounds},
             {DelayNest::test, DelayNest::down, rounds},
             {DelayNest::down, DelayNest::head, rounds - 1},
         });
    run.first = DelayNest::head;
    run.last = DelayNest::down;
    run.branch = infos[DelayNest::down].branch;
    // The last round's subs took the counter from result + 1 to result: C set (no borrow), V
    // only from the most negative value.
    const auto result = static_cast<std::uint32_t>(counter - rounds);
    const std::uint32_t before = result + 1;
    r.counter = result;
    r.scratch = nest.limit + 1;
    r.byte = static_cast<std::uint8_t>(nest.limit + 1);
    r.nzcv = (result & 0x80000000u) | (result == 0 ? 0x40000000u : 0) | 0x20000000u |
             (((before ^ 1u) & (before ^ result)) >> 31 << 28);
}

RoundCost delay_inner_round_cost(const DelayNest& nest, const DelayInfos& infos,
                                 BranchTarget branch, std::uint32_t fall_through) {
    Walk walk{branch, fall_through};
    walk.enter(nest.blocks[DelayNest::test], infos[DelayNest::test]);
    walk.enter(nest.blocks[DelayNest::step], infos[DelayNest::step]);
    return walk.cost;
}

void delay_inner_rounds(const DelayNest& nest, const DelayInfos& infos, BranchTarget branch,
                        std::uint32_t fall_through, std::uint8_t byte, std::uint64_t rounds,
                        DelayRounds& r) {
    const RoundCost first = delay_inner_round_cost(nest, infos, branch, fall_through);
    const RoundCost later = delay_inner_round_cost(nest, infos, infos[DelayNest::step].branch,
                                                   nest.blocks[DelayNest::step].end());
    PassedRun& run = r.run;
    run.cycles = first.cycles + (rounds - 1) * later.cycles;
    run.instructions = first.instructions + (rounds - 1) * later.instructions;
    fill(r, nest, {0, 0, rounds, 0, rounds},
         {
             {DelayNest::test, DelayNest::step, rounds},
             {DelayNest::step, DelayNest::test, rounds - 1},
         });
    run.first = DelayNest::test;
    run.last = DelayNest::step;
    run.branch = infos[DelayNest::step].branch;
    // The last step's adds took the byte from below the limit up by one: no flag set.
    r.scratch = byte + static_cast<std::uint32_t>(rounds);
    r.byte = static_cast<std::uint8_t>(r.scratch);
    r.nzcv = 0;
}

} // namespace mvx::bench
