#include "bench/core/AccessSites.h"

#include "AddressMap.h"
#include "bench/core/CoreRegisters.h"
#include "bench/core/ThumbDecode.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <bit>

namespace mvx::bench {

namespace {

constexpr std::uint32_t kMostBlockBytes = 4096; // an engine block is shorter
constexpr std::size_t kBlocksKept = 4096;

// The operand of a load or store the engine may run (none for an encoding whose address form
// is undefined, or a transfer of no words).
std::optional<MemoryOperand> operand_of(const ThumbInstruction& t, std::uint32_t pc) {
    bool load = false;
    switch (t.kind) {
    case ThumbKind::load:
    case ThumbKind::load_exclusive:
    case ThumbKind::load_dual:
    case ThumbKind::load_multiple:
    case ThumbKind::table_branch:
        load = true;
        break;
    case ThumbKind::store:
    case ThumbKind::store_exclusive:
    case ThumbKind::store_dual:
    case ThumbKind::store_multiple:
        break;
    default:
        return std::nullopt;
    }
    const ThumbMemory& m = t.memory;
    if (!m.known || m.words == 0) {
        return std::nullopt;
    }
    return MemoryOperand{pc, load, m.width, m.base, m.index, m.shift, m.offset, m.words, m.down};
}

bool covers(const MemoryOperand& op, const model::Access& a,
            std::span<const std::uint32_t, 16> regs) {
    if (op.load != (a.dir == model::Dir::Read) || op.width != a.width) {
        return false;
    }
    const std::uint32_t first = operand_address(op, regs);
    const std::uint32_t bytes = op.width / 8;
    const std::uint32_t offset = a.address - first;
    return offset < op.words * bytes && offset % bytes == 0;
}

} // namespace

std::vector<MemoryOperand> memory_operands(std::span<const std::uint8_t> code,
                                           std::uint32_t address) {
    std::vector<MemoryOperand> ops;
    for (std::size_t at = 0; at + 2 <= code.size();) {
        const auto pc = address + static_cast<std::uint32_t>(at);
        const auto t = decode_thumb(code.subspan(at), pc);
        if (!t || t->cut) {
            break;
        }
        if (auto op = operand_of(*t, pc)) {
            ops.push_back(*op);
        }
        if (t->ends_block) {
            break;
        }
        at += t->bytes;
    }
    return ops;
}

std::uint32_t operand_address(const MemoryOperand& op, std::span<const std::uint32_t, 16> regs) {
    // A literal is addressed from the instruction's word-aligned address plus 4.
    std::uint32_t a = op.base == 15 ? (op.pc + 4) & ~3u : regs[static_cast<std::size_t>(op.base)];
    if (op.index >= 0) {
        a += regs[static_cast<std::size_t>(op.index)] << op.shift;
    }
    a += static_cast<std::uint32_t>(op.offset);
    return op.down ? a - 4 * op.words : a;
}

// Flash blocks are decoded once; code in RAM may have been rewritten, so it is decoded afresh.
const std::vector<MemoryOperand>& AccessSites::operands_of(std::uint32_t block, std::uint32_t end) {
    const bool in_flash = map::kFlash.contains(block);
    const std::uint64_t key = (std::uint64_t{block} << 32) | end;
    if (const auto it = blocks_.find(key); in_flash && it != blocks_.end()) {
        return it->second;
    }
    const auto code = end > block ? core_.read_memory(block, std::min(end - block, kMostBlockBytes))
                                  : std::nullopt;
    std::vector<MemoryOperand> ops =
        code ? memory_operands(*code, block) : std::vector<MemoryOperand>{};
    if (!in_flash) {
        elsewhere_ = std::move(ops);
        return elsewhere_;
    }
    if (blocks_.size() >= kBlocksKept) {
        blocks_.clear();
    }
    return blocks_.emplace(key, std::move(ops)).first->second;
}

unsigned& AccessSites::counted_run(const model::Access& a) {
    if (core_.block_start() != counted_block_ || a.at != counted_at_) {
        counted_block_ = core_.block_start();
        counted_at_ = a.at;
        counts_ = {};
    }
    return counts_[a.dir == model::Dir::Read ? 1 : 0];
}

std::optional<std::uint32_t> AccessSites::site_of(const model::Access& a) {
    const std::uint32_t block = core_.block_start();
    const std::vector<MemoryOperand>& ops = operands_of(block, core_.block_end());
    const unsigned before = counted_run(a)++; // accesses of this direction earlier in the run
    // Only the registers the candidates address with are read, each once.
    std::array<std::uint32_t, 16> regs{};
    std::uint32_t read = 1u << 15; // the pc is never read: a literal uses the operand's own
    auto need = [&](int r) {
        if (r >= 0 && (read & (1u << r)) == 0) {
            regs[static_cast<std::size_t>(r)] =
                core_.reg(engine_register(static_cast<unsigned>(r)));
            read |= 1u << r;
        }
    };
    // Within one run of the block the accesses come in program order: from the operand of the
    // previous access on (that one again while it has accesses left).
    const bool same_run = block == last_block_ && a.at == last_at_;
    std::size_t from = 0;
    if (same_run) {
        from = last_used_ < ops[last_operand_].words ? last_operand_ : last_operand_ + 1;
    }
    if (counted_) {
        // Past the transfers of this direction that the earlier accesses took, one word each.
        const bool load = a.dir == model::Dir::Read;
        std::size_t i = 0;
        for (unsigned words = 0; i < ops.size(); ++i) {
            if (ops[i].load == load) {
                if (words + ops[i].words > before) {
                    break;
                }
                words += ops[i].words;
            }
        }
        if (i < ops.size()) {
            from = std::max(from, i);
        }
    }
    for (std::size_t i = from; i < ops.size(); ++i) {
        need(ops[i].base);
        need(ops[i].index);
        if (covers(ops[i], a, regs)) {
            last_used_ = same_run && i == last_operand_ ? last_used_ + 1 : 1;
            last_operand_ = i;
            last_block_ = block;
            last_at_ = a.at;
            return ops[i].pc;
        }
    }
    return std::nullopt;
}

} // namespace mvx::bench
