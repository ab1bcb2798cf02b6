#include "bench/core/AccessSites.h"

#include "AddressMap.h"
#include "bench/core/CoreRegisters.h"
#include "bench/core/ThumbCode.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <bit>

namespace mvx::bench {

namespace {

constexpr std::uint32_t kMostBlockBytes = 4096; // an engine block is shorter
constexpr std::size_t kBlocksKept = 4096;

MemoryOperand operand(bool load, unsigned width, int base, std::int32_t offset = 0) {
    return MemoryOperand{0, load, width, base, -1, 0, offset, 1, false};
}

std::optional<MemoryOperand> decode16(std::uint16_t hw) {
    const int rn = (hw >> 3) & 7;
    if ((hw & 0xF000u) == 0x5000u) { // register offset
        constexpr std::array<unsigned, 8> width{32, 16, 8, 8, 32, 16, 8, 16};
        const unsigned op = (hw >> 9) & 7;
        MemoryOperand m = operand(op >= 3, width[op], rn);
        m.index = (hw >> 6) & 7;
        return m;
    }
    if ((hw & 0xE000u) == 0x6000u) { // word or byte, imm5
        const bool byte = (hw & 0x1000u) != 0;
        const auto imm5 = static_cast<std::int32_t>((hw >> 6) & 31);
        return operand((hw & 0x0800u) != 0, byte ? 8 : 32, rn, byte ? imm5 : imm5 * 4);
    }
    if ((hw & 0xF000u) == 0x8000u) { // halfword, imm5
        return operand((hw & 0x0800u) != 0, 16, rn, static_cast<std::int32_t>((hw >> 6) & 31) * 2);
    }
    if ((hw & 0xF000u) == 0x9000u) { // SP-relative
        return operand((hw & 0x0800u) != 0, 32, 13, static_cast<std::int32_t>(hw & 0xFF) * 4);
    }
    if ((hw & 0xF800u) == 0x4800u) { // literal
        return operand(true, 32, 15, static_cast<std::int32_t>(hw & 0xFF) * 4);
    }
    if ((hw & 0xF000u) == 0xC000u) { // LDM, STM
        MemoryOperand m = operand((hw & 0x0800u) != 0, 32, (hw >> 8) & 7);
        m.words = static_cast<unsigned>(std::popcount(hw & 0xFFu));
        return m.words != 0 ? std::optional(m) : std::nullopt;
    }
    if ((hw & 0xF600u) == 0xB400u) { // PUSH (down from SP), POP
        const bool pop = (hw & 0x0800u) != 0;
        MemoryOperand m = operand(pop, 32, 13);
        m.words = static_cast<unsigned>(std::popcount(hw & 0x1FFu));
        m.down = !pop;
        return m.words != 0 ? std::optional(m) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<MemoryOperand> decode32(std::uint16_t hw1, std::uint16_t hw2) {
    const int rn = hw1 & 0xF;
    const bool load = (hw1 & 0x0010u) != 0;
    if ((hw1 & 0xFE00u) == 0xF800u) { // LDR, LDRB, LDRH, LDRSB, LDRSH, STR, STRB, STRH
        const unsigned size = (hw1 >> 5) & 3;
        if (size == 3 || (load && (hw2 >> 12) == 15 && size != 2)) {
            return std::nullopt; // not a transfer, or a preload hint
        }
        MemoryOperand m = operand(load, 8u << size, rn);
        if (rn == 15) {
            const auto imm12 = static_cast<std::int32_t>(hw2 & 0xFFF);
            m.offset = (hw1 & 0x0080u) != 0 ? imm12 : -imm12;
        } else if ((hw1 & 0x0080u) != 0) {
            m.offset = static_cast<std::int32_t>(hw2 & 0xFFF);
        } else if ((hw2 & 0x0800u) != 0) { // imm8: offset, pre- or post-indexed, unprivileged
            const auto imm8 = static_cast<std::int32_t>(hw2 & 0xFF);
            const bool pre = (hw2 & 0x0400u) != 0;
            m.offset = !pre ? 0 : (hw2 & 0x0200u) != 0 ? imm8 : -imm8;
        } else if ((hw2 & 0x0FC0u) == 0) {
            m.index = hw2 & 0xF;
            m.shift = (hw2 >> 4) & 3;
        } else {
            return std::nullopt;
        }
        return m;
    }
    if ((hw1 & 0xFE40u) == 0xE840u) {
        const bool pre = (hw1 & 0x0100u) != 0;
        const bool writeback = (hw1 & 0x0020u) != 0;
        if (pre || writeback) { // LDRD, STRD
            const auto imm = static_cast<std::int32_t>(hw2 & 0xFF) * 4;
            MemoryOperand m = operand(load, 32, rn, !pre ? 0 : (hw1 & 0x0080u) != 0 ? imm : -imm);
            m.words = 2;
            return m;
        }
        if ((hw1 & 0x0080u) == 0) { // LDREX, STREX
            return operand(load, 32, rn, static_cast<std::int32_t>(hw2 & 0xFF) * 4);
        }
        switch ((hw2 >> 4) & 0xF) {
        case 0:   // TBB
        case 1: { // TBH
            const bool half = ((hw2 >> 4) & 0xF) == 1;
            MemoryOperand m = operand(true, half ? 16 : 8, rn);
            m.index = hw2 & 0xF;
            m.shift = half ? 1 : 0;
            return load ? std::optional(m) : std::nullopt;
        }
        case 4: // LDREXB, STREXB
            return operand(load, 8, rn);
        case 5: // LDREXH, STREXH
            return operand(load, 16, rn);
        default:
            return std::nullopt;
        }
    }
    if ((hw1 & 0xFE40u) == 0xE800u) { // LDM, STM: increment after or decrement before
        const unsigned op = (hw1 >> 7) & 3;
        if (op != 1 && op != 2) {
            return std::nullopt;
        }
        MemoryOperand m = operand(load, 32, rn);
        m.words = static_cast<unsigned>(std::popcount(hw2));
        m.down = op == 2;
        return m.words != 0 ? std::optional(m) : std::nullopt;
    }
    return std::nullopt;
}

// Whether the instruction may move the PC other than to the next one, or makes the core act
// (svc, bkpt, a mask write): the engine's block ends there.
bool ends_block16(std::uint16_t hw) {
    return (hw & 0xF000u) == 0xD000u     // b<c>, udf, svc
           || (hw & 0xF800u) == 0xE000u  // b
           || (hw & 0xF500u) == 0xB100u  // cbz, cbnz
           || (hw & 0xFF00u) == 0x4700u  // bx, blx
           || (hw & 0xFF00u) == 0xBD00u  // pop {..., pc}
           || (hw & 0xFF87u) == 0x4687u  // mov pc, rm
           || (hw & 0xFF87u) == 0x4487u  // add pc, rm
           || (hw & 0xFF00u) == 0xBE00u  // bkpt
           || (hw & 0xFFE8u) == 0xB660u; // cps
}

bool ends_block32(std::uint16_t hw1, std::uint16_t hw2) {
    const bool load = (hw1 & 0x0010u) != 0;
    return ((hw1 & 0xF800u) == 0xF000u && (hw2 & 0x8000u) != 0)            // b, bl, b<c>, msr, ...
           || ((hw1 & 0xFE40u) == 0xE800u && load && (hw2 & 0x8000u) != 0) // ldm {..., pc}
           || ((hw1 & 0xFE00u) == 0xF800u && load && (hw2 >> 12) == 15 &&
               ((hw1 >> 5) & 3) == 2)                               // ldr pc
           || ((hw1 & 0xFFF0u) == 0xE8D0u && (hw2 & 0x00E0u) == 0); // tbb, tbh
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
        const std::uint16_t hw1 = halfword(code, at);
        const bool wide = starts_32bit_encoding(hw1);
        if (wide && at + 4 > code.size()) {
            break;
        }
        const std::uint16_t hw2 = wide ? halfword(code, at + 2) : 0;
        if (auto op = wide ? decode32(hw1, hw2) : decode16(hw1)) {
            op->pc = address + static_cast<std::uint32_t>(at);
            ops.push_back(*op);
        }
        if (wide ? ends_block32(hw1, hw2) : ends_block16(hw1)) {
            break;
        }
        at += wide ? 4 : 2;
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
