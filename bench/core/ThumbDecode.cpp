/*
 * Turns the bytes of Thumb code into ThumbInstruction records. decode_thumb reads the first
 * halfword and hands it to decode16 or, with the second halfword, to decode32, which picks a
 * helper by the major opcode fields. The helpers fill a default record, mostly through transfer
 * and direct_branch, so an encoding that matches nothing keeps kind other and its size. No state
 * is kept between calls: a result depends on the bytes and the address alone.
 */
#include "bench/core/ThumbDecode.h"

#include <array>
#include <bit>

namespace mvx::bench {

namespace {

using Kind = ThumbKind;

// PC as a PC-relative load sees it: the instruction's address + 4, word-aligned.
constexpr std::uint32_t literal_base(std::uint32_t address) {
    // Instructions at 0x100 and 0x102 both give 0x104, since the low two bits are dropped after
    // the addition.
    return (address + 4) & ~3u;
}

// Flipping the sign bit and subtracting it again carries it through the upper bits. With 9 bits,
// 0x1FE becomes 0xFE, and less 0x100 that is 0xFFFFFFFE, or -2. The value must have nothing set
// above its `bits` lowest bits.
constexpr std::uint32_t sign_extend(std::uint32_t value, unsigned bits) {
    const std::uint32_t sign = 1u << (bits - 1);
    return (value ^ sign) - sign;
}

// The offset is in bytes, so callers scale the encoded immediate first. Index, shift, words, down
// and known keep their defaults (one access, upwards, address known); a form that differs sets
// them after this call.
void transfer(ThumbInstruction& d, Kind kind, int base, unsigned width, std::int32_t offset = 0) {
    d.kind = kind;
    d.memory.base = base;
    d.memory.width = width;
    d.memory.offset = offset;
}

// The offset is unsigned and wraps, so a sign-extended negative one goes backwards: -4 gives the
// instruction's own address, a branch to itself. Unlike literal_base, the pc is not word-aligned
// here.
void direct_branch(ThumbInstruction& d, std::uint32_t address, std::uint32_t offset) {
    d.kind = Kind::branch;
    d.target = address + 4 + offset;
}

// Called for halfwords that no other test of decode16 took. A form outside the few recognised here
// gives op none, with both registers -1.
ThumbOperation data_operation(std::uint16_t hw) {
    const int low = hw & 7;
    const int mid = (hw >> 3) & 7;
    const int high = (hw >> 8) & 7;
    const std::uint32_t imm8 = hw & 0xFFu;
    switch (hw & 0xF800) {
    case 0x2000:
        return {ThumbData::move_immediate, high, -1, imm8};
    case 0x2800:
        return {ThumbData::compare_immediate, -1, high, imm8};
    case 0x3000:
        return {ThumbData::add_immediate, high, high, imm8};
    case 0x3800:
        return {ThumbData::subtract_immediate, high, high, imm8};
    default:
        break;
    }
    // Bit 9 tells subtract from add and bits 8:6 hold the immediate: 0x1E48 is subs r0, r1, #1.
    if ((hw & 0xFC00) == 0x1C00) { // adds, subs rd, rn, #imm3
        const bool sub = (hw & 0x0200) != 0;
        return {sub ? ThumbData::subtract_immediate : ThumbData::add_immediate, low, mid,
                (hw >> 6) & 7u};
    }
    if ((hw & 0xFFC0) == 0xB2C0) {
        return {ThumbData::zero_extend_byte, low, mid, 0};
    }
    return {};
}

ThumbInstruction decode16(std::uint16_t hw, std::uint32_t address) {
    ThumbInstruction d;
    const int low = hw & 7;        // Rt or Rd
    const int mid = (hw >> 3) & 7; // Rn
    const int high = (hw >> 8) & 7;
    const bool load = (hw & 0x0800) != 0;
    if ((hw & 0xF800) == 0x4800) { // ldr rt, [pc, #imm8 * 4]
        transfer(d, Kind::load, 15, 32, static_cast<std::int32_t>(hw & 0xFF) * 4);
        d.rt = high;
        d.literal = literal_base(address) + (hw & 0xFFu) * 4;
    } else if ((hw & 0xF000) == 0x5000) { // register offset: str, strh, strb, then five loads
        // Indexed by bits 11:9: str, strh, strb, ldrsb, ldr, ldrh, ldrb, ldrsh. A signed load is
        // recorded like an unsigned one of its width.
        constexpr std::array<unsigned, 8> width{32, 16, 8, 8, 32, 16, 8, 16};
        const unsigned op = (hw >> 9) & 7;
        transfer(d, op < 3 ? Kind::store : Kind::load, mid, width[op]);
        d.memory.index = (hw >> 6) & 7;
        d.rt = op < 3 ? -1 : low;
        d.source = op < 3 ? low : -1;
    } else if ((hw & 0xE000) == 0x6000) { // word or byte, imm5
        const bool byte = (hw & 0x1000) != 0;
        const auto imm5 = static_cast<std::int32_t>((hw >> 6) & 31);
        // The immediate counts units of the access size: 0x6848 has imm5 = 1 and is a word load,
        // so it reads r1 + 4 into r0.
        transfer(d, load ? Kind::load : Kind::store, mid, byte ? 8 : 32, byte ? imm5 : imm5 * 4);
        d.rt = load ? low : -1;
        d.source = load ? -1 : low;
    } else if ((hw & 0xF000) == 0x8000) { // halfword, imm5
        transfer(d, load ? Kind::load : Kind::store, mid, 16,
                 static_cast<std::int32_t>((hw >> 6) & 31) * 2);
        d.rt = load ? low : -1;
        d.source = load ? -1 : low;
    } else if ((hw & 0xF000) == 0x9000) { // sp-relative
        transfer(d, load ? Kind::load : Kind::store, 13, 32,
                 static_cast<std::int32_t>(hw & 0xFF) * 4);
        d.rt = load ? high : -1;
        d.source = load ? -1 : high;
    } else if ((hw & 0xFF00) == 0x4700) { // bx, blx
        // The target is in a register and so unknown at decode; target stays empty. Bit 7 makes it
        // a call.
        d.kind = Kind::branch_register;
        d.link = (hw & 0xFF87) == 0x4780;
        d.ends_block = true;
    } else if ((hw & 0xFD87) == 0x4487) { // add pc, rm; mov pc, rm
        d.kind = Kind::branch_register;
        d.ends_block = true;
    } else if ((hw & 0xF500) == 0xB100) { // cbz, cbnz
        // Bits 7:3 become offset bits 5:1 and bit 9 becomes bit 6. The offset, 0 to 126, is not
        // sign-extended, because these branches go forward only.
        direct_branch(d, address, ((hw >> 3) & 0x1Fu) << 1 | ((hw >> 9) & 1u) << 6);
        d.conditional = true;
        d.ends_block = true;
        d.tested = low;
        d.on_nonzero = (hw & 0x0800) != 0;
    } else if ((hw & 0xF600) == 0xB400) { // push (down from sp), pop; LR or PC in bit 8
        transfer(d, load ? Kind::load_multiple : Kind::store_multiple, 13, 32);
        // Bit 8 counts as one more register: 0xB510, push {r4, lr}, has two bits set and so two
        // words. The same bit means the pc in a pop, which makes the pop a branch that ends the
        // block.
        d.memory.words = static_cast<unsigned>(std::popcount(hw & 0x1FFu));
        d.memory.down = !load;
        d.writes_pc = load && (hw & 0x0100) != 0;
        d.ends_block = d.writes_pc;
    } else if ((hw & 0xF000) == 0xC000) { // stmia, ldmia
        transfer(d, load ? Kind::load_multiple : Kind::store_multiple, high, 32);
        d.memory.words = static_cast<unsigned>(std::popcount(hw & 0xFFu));
    } else if ((hw & 0xFF00) == 0xBF00) { // it, or a hint
        // A nonzero low nibble is the mask of an IT instruction; with a zero one the halfword is a
        // hint, of which wfi alone gets its own kind.
        d.kind = (hw & 0xF) != 0 ? Kind::it : hw == 0xBF30 ? Kind::wfi : Kind::other;
    } else if ((hw & 0xFF00) == 0xBE00) {
        d.kind = Kind::bkpt;
        d.ends_block = true;
    } else if ((hw & 0xFFE8) == 0xB660) {
        d.kind = Kind::cps;
        d.ends_block = true;
    } else if ((hw & 0xF000) == 0xD000) { // b<cc>, udf, svc
        const unsigned cond = (hw >> 8) & 0xF;
        // Conditions 0 to 13 are real branches. 14 is udf, which keeps kind other but still ends
        // the block, and 15 is svc.
        if (cond < 0xE) {
            direct_branch(d, address, sign_extend((hw & 0xFFu) << 1, 9));
            d.conditional = true;
            d.condition = static_cast<int>(cond);
        } else if (cond == 0xF) {
            d.kind = Kind::svc;
        }
        d.ends_block = true;
    } else if ((hw & 0xF800) == 0xE000) { // b
        // Eleven bits of halfwords make a 12-bit byte offset, so 0xE7FE has offset -4 and loops on
        // itself.
        direct_branch(d, address, sign_extend((hw & 0x7FFu) << 1, 12));
        d.ends_block = true;
    } else {
        d.data = data_operation(hw);
    }
    return d; // everything else: data processing, multiply, hints
}

// Load and store multiple, dual and exclusive, table branch: hw1 0xE800 to 0xE9FF.
void decode_load_store_multiple(ThumbInstruction& d, std::uint16_t hw1, std::uint16_t hw2,
                                std::uint32_t address) {
    const int rn = hw1 & 0xF;
    const bool load = (hw1 & 0x0010) != 0;
    const unsigned pu = (hw1 >> 7) & 3; // P and U
    const bool pre = (hw1 & 0x0100) != 0;
    const bool up = (hw1 & 0x0080) != 0;
    const bool writeback = (hw1 & 0x0020) != 0;
    const auto imm8 = static_cast<std::int32_t>(hw2 & 0xFF);
    // The test of bit 6 matters: in ldrd and the exclusives, bit 15 of the second halfword is part
    // of a register number, so ldrd r8, r9 would otherwise pass for a load of the pc.
    d.ends_block = load && (hw2 & 0x8000) != 0 && (hw1 & 0x0040) == 0;
    if ((hw1 & 0x0040) == 0) { // ldm, stm: increment after (1) or decrement before (2)
        if (pu == 1 || pu == 2) {
            transfer(d, load ? Kind::load_multiple : Kind::store_multiple, rn, 32);
            // The masks drop bit 13, the sp, which cannot be in the list, and for a store bit 15,
            // the pc, too. A load with 0x8030 (r4, r5, pc) counts three words.
            d.memory.words = static_cast<unsigned>(std::popcount(hw2 & (load ? 0xDFFFu : 0x5FFFu)));
            d.memory.down = pu == 2;
            d.writes_pc = load && (hw2 & 0x8000) != 0;
        }
    } else if (pu == 0 && !writeback) { // ldrex rt, [rn, #imm8 * 4]; strex rd, rt, [rn, ...]
        transfer(d, load ? Kind::load_exclusive : Kind::store_exclusive, rn, 32, imm8 * 4);
        // The status register of strex lies in bits 11:8, while the byte and halfword forms
        // further down have it in bits 3:0.
        d.rt = load ? hw2 >> 12 : (hw2 >> 8) & 0xF;
    } else if (pre || writeback) { // ldrd, strd
        // With P clear the form is post-indexed: the access is at the base itself, and the
        // immediate only moves the base afterwards.
        transfer(d, load ? Kind::load_dual : Kind::store_dual, rn, 32,
                 !pre ? 0
                 : up ? imm8 * 4
                      : -imm8 * 4);
        d.memory.words = 2;
        if (load && rn == 15) {
            d.literal = up ? literal_base(address) + imm8 * 4u : literal_base(address) - imm8 * 4u;
        }
    } else if (((hw2 >> 4) & 0xE) == 0) { // tbb, tbh
        const bool half = ((hw2 >> 4) & 0xF) == 1;
        // The index register counts table entries, so tbh shifts it by one for its halfwords. The
        // same bits without the load bit are no table branch; they are marked as having no known
        // address.
        transfer(d, Kind::table_branch, rn, half ? 16 : 8);
        d.memory.index = hw2 & 0xF;
        d.memory.shift = half ? 1 : 0;
        d.memory.known = load;
        d.ends_block = load;
        if (rn == 15) {
            // Not word-aligned, unlike literal_base: for an instruction at 0x1002 the table starts
            // at 0x1006, where aligning would give 0x1004, the instruction's own second halfword.
            d.literal = address + 4; // the table follows the instruction
        }
    } else { // ldrexb, ldrexh, strexb, strexh
        const unsigned op3 = (hw2 >> 4) & 0xF;
        transfer(d, load ? Kind::load_exclusive : Kind::store_exclusive, rn, op3 == 5 ? 16 : 8);
        d.memory.known = op3 == 4 || op3 == 5;
        d.rt = load ? hw2 >> 12 : hw2 & 0xF;
    }
}

// Branches and miscellaneous control: hw1 0xF000 to 0xF7FF, bit 15 of hw2 set.
void decode_branch_control(ThumbInstruction& d, std::uint16_t hw1, std::uint16_t hw2,
                           std::uint32_t address) {
    // Set for the whole group, so barriers, mrs and hints that stay kind other end a block too.
    d.ends_block = true;
    const std::uint32_t s = (hw1 >> 10) & 1;
    const std::uint32_t j1 = (hw2 >> 13) & 1;
    const std::uint32_t j2 = (hw2 >> 11) & 1;
    const std::uint32_t imm11 = hw2 & 0x7FFu;
    switch (((hw2 >> 12) & 1) | ((hw2 >> 13) & 2)) { // bits 14 and 12 of the second halfword
    case 0:
        // The condition is in bits 9:6. Values 14 and 15, with the upper three bits set, are no
        // conditions and hold the control instructions instead.
        if (((hw1 >> 7) & 7) != 7) { // b<cc>.w
            const std::uint32_t offset =
                s << 20 | j2 << 19 | j1 << 18 | (hw1 & 0x3Fu) << 12 | imm11 << 1;
            // Here j1 and j2 go into the offset as they are, j2 above j1, without the inversion
            // the unconditional forms need.
            direct_branch(d, address, sign_extend(offset, 21));
            d.conditional = true;
        } else if ((hw1 & 0xFFE0) == 0xF380) {
            d.kind = Kind::msr;
        } else if (hw1 == 0xF3BF && ((hw2 >> 4) & 0xF) == 6) {
            d.kind = Kind::isb;
        } else if (hw1 == 0xF3AF && hw2 == 0x8003) {
            d.kind = Kind::wfi;
        } // mrs, other hints, dsb, dmb, clrex, udf
        break;
    case 1:   // b.w
    case 3: { // bl
        // The encoding stores these two bits as inverted and combined with the sign. For 0xF7FF
        // 0xFFFE, s, j1 and j2 are all 1, so i1 and i2 are 1 and the offset is 0x1FFFFFC, which is
        // -4 in 25 bits.
        const std::uint32_t i1 = ~(j1 ^ s) & 1;
        const std::uint32_t i2 = ~(j2 ^ s) & 1;
        const std::uint32_t offset =
            s << 24 | i1 << 23 | i2 << 22 | (hw1 & 0x3FFu) << 12 | imm11 << 1;
        direct_branch(d, address, sign_extend(offset, 25));
        d.link = (hw2 & 0x4000) != 0;
        break;
    }
    default: // blx to ARM code: the M3 has none
        break;
    }
}

// Single loads and stores: hw1 0xF800 to 0xF9FF.
void decode_load_store_single(ThumbInstruction& d, std::uint16_t hw1, std::uint16_t hw2,
                              std::uint32_t address) {
    const int rn = hw1 & 0xF;
    const int rt = hw2 >> 12;
    const bool load = (hw1 & 0x0010) != 0;
    const unsigned size = (hw1 >> 5) & 3;
    if (!load && (hw1 & 0x0100) != 0) {
        return; // no store is signed: unallocated
    }
    // Register 15 as the destination is a load of the pc for words alone; in the byte and halfword
    // forms it marks a preload or hint, which must not be reported as a memory access.
    if (load && (size == 3 || (rt == 15 && size != 2))) {
        return; // unallocated, or pld, pli and hints
    }
    // Sizes 0, 1 and 2 give 8, 16 and 32 bits. A store of size 3 gets this far and would give 64,
    // so the next line marks it as unknown.
    transfer(d, load ? Kind::load : Kind::store, rn, 8u << (size & 3));
    d.memory.known = size != 3;
    const auto imm12 = static_cast<std::int32_t>(hw2 & 0xFFF);
    const bool up = (hw1 & 0x0080) != 0;
    // This must come before the test of `up`: with the pc as base, bit 7 is the sign of a 12-bit
    // offset, while with other bases it selects the positive 12-bit form.
    if (rn == 15) {
        d.memory.offset = up ? imm12 : -imm12;
    } else if (up) {
        d.memory.offset = imm12;
    } else if ((hw2 & 0x0800) != 0) { // imm8: offset, pre- or post-indexed, unprivileged
        const auto imm8 = static_cast<std::int32_t>(hw2 & 0xFF);
        // Bits 10, 9 and 8 are index, up and write-back. 0x0B04 is post-indexed, so offset 0 with
        // write-back; 0x0F04 is offset 4 with write-back; 0x0C04 is offset -4 without.
        d.memory.offset = (hw2 & 0x0400) == 0 ? 0 : (hw2 & 0x0200) != 0 ? imm8 : -imm8;
        d.writeback = (hw2 & 0x0100) != 0 || (hw2 & 0x0400) == 0;
    } else if ((hw2 & 0x0FC0) == 0) { // register offset, shifted by 0-3
        d.memory.index = hw2 & 0xF;
        d.memory.shift = (hw2 >> 4) & 3;
    } else {
        d.memory.known = false;
    }
    if (!load) {
        d.source = rt;
        return;
    }
    d.rt = rt;
    // Only a word load can have register 15 here, as the narrower ones returned above.
    d.writes_pc = rt == 15;
    d.ends_block = d.writes_pc;
    if (rn == 15) {
        d.literal = up ? literal_base(address) + static_cast<std::uint32_t>(imm12)
                       : literal_base(address) - static_cast<std::uint32_t>(imm12);
    }
}

// Multiply, multiply-accumulate, long multiply and divide: hw1 0xFB00 to 0xFBFF.
void decode_multiply(ThumbInstruction& d, std::uint16_t hw1, std::uint16_t hw2) {
    const unsigned op1 = (hw1 >> 4) & 7;
    if ((hw1 & 0x0080) == 0) {
        const unsigned op2 = (hw2 >> 4) & 3;
        if (op1 == 0 && op2 == 0) { // mul, or mla with an accumulator
            // An accumulator field of 15 means there is none, which makes it a plain mul.
            d.kind = (hw2 >> 12) == 15 ? Kind::multiply : Kind::multiply_accumulate;
        } else if (op1 == 0 && op2 == 1) { // mls
            d.kind = Kind::multiply_accumulate;
        }
        return;
    }
    const unsigned op2 = (hw2 >> 4) & 0xF;
    if (op2 == 0 && (op1 == 0 || op1 == 2)) { // smull, umull
        d.kind = Kind::long_multiply;
    } else if (op2 == 0 && (op1 == 4 || op1 == 6)) { // smlal, umlal
        d.kind = Kind::long_multiply_accumulate;
    } else if (op2 == 0xF && (op1 == 1 || op1 == 3)) { // sdiv, udiv
        // 0xFB91 0xF0F2 has op1 = 1 and is sdiv r0, r1, r2: dividend 1, divisor 2. The register
        // numbers are kept, not their values, which are unknown at decode.
        d.kind = Kind::divide;
        d.dividend = hw1 & 0xFu;
        d.divisor = hw2 & 0xFu;
        d.is_signed = op1 == 1;
    }
}

// The first halfword's bits 12:11 and 10:4 choose the helper. Bit 15 of the second halfword must
// also be set for the branch group; without it the same space holds data processing with an
// immediate.
ThumbInstruction decode32(std::uint16_t hw1, std::uint16_t hw2, std::uint32_t address) {
    ThumbInstruction d;
    d.bytes = 4;
    const unsigned op1 = (hw1 >> 11) & 3;
    const unsigned op2 = (hw1 >> 4) & 0x7F;
    if (op1 == 1 && (op2 & 0x60) == 0) {
        decode_load_store_multiple(d, hw1, hw2, address);
    } else if (op1 == 2 && (hw2 & 0x8000) != 0) {
        decode_branch_control(d, hw1, hw2, address);
    } else if (op1 == 3 && (op2 & 0x60) == 0) {
        decode_load_store_single(d, hw1, hw2, address);
    } else if (op1 == 3 && (op2 & 0x70) == 0x30) {
        decode_multiply(d, hw1, hw2);
    } // data processing; coprocessor and unallocated space
    return d;
}

} // namespace

std::optional<ThumbInstruction> decode_thumb(std::span<const std::uint8_t> code,
                                             std::uint32_t address) {
    if (code.size() < 2) {
        return std::nullopt;
    }
    const std::uint16_t hw1 = halfword(code, 0);
    if (!starts_32bit_encoding(hw1)) {
        return decode16(hw1, address);
    }
    if (code.size() < 4) {
        // The size is what is left, 2 or 3 bytes, so a caller that steps by `bytes` lands exactly
        // on the end of the code.
        ThumbInstruction cut;
        cut.bytes = static_cast<unsigned>(code.size());
        cut.cut = true;
        return cut;
    }
    return decode32(hw1, halfword(code, 2), address);
}

// Steps from encoding to encoding by first halfwords alone: sizes 2, 4 and 2 count as three. Empty
// code gives 0, and a wide encoding cut short at the end still counts as one.
unsigned thumb_instruction_count(std::span<const std::uint8_t> code) {
    unsigned count = 0;
    for (std::size_t at = 0; at + 1 < code.size(); ++count) {
        at += starts_32bit_encoding(halfword(code, at)) ? 4 : 2;
    }
    return count;
}

unsigned thumb_instruction_bytes(std::span<const std::uint8_t> code) {
    // The size test comes first so that halfword never reads past the end. A wide encoding with
    // fewer than four bytes left therefore gives 2.
    return code.size() >= 4 && starts_32bit_encoding(halfword(code, 0)) ? 4 : 2;
}

} // namespace mvx::bench
