/*
 * Works out how many Thumb instructions an engine block holds and whether it is a lone branch to
 * itself. A lookup that info() cannot answer ends in count(), which has the engine copy the block
 * into scratch_, walks its encodings and packs the result into the flash_ entry for its address.
 */
#include "BlockCounter.h"

#include "Engine.h"

namespace mvx::bench {

namespace {
std::uint16_t halfword(std::span<const std::uint8_t> code, std::size_t at) {
    return static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
}
bool starts_32bit_encoding(std::uint16_t first) {
    const unsigned top5 = first >> 11;
    return top5 == 0b11101 || top5 == 0b11110 || top5 == 0b11111;
}
} // namespace

unsigned thumb_instruction_count(std::span<const std::uint8_t> code) {
    unsigned count = 0;
    // Needs a whole halfword left, so an odd last byte is ignored.
    for (std::size_t at = 0; at + 1 < code.size(); ++count) {
        at += starts_32bit_encoding(halfword(code, at)) ? 4 : 2;
    }
    return count;
}

bool is_branch_to_self(std::span<const std::uint8_t> code) {
    if (code.size() >= 2 && halfword(code, 0) == 0xE7FE) { // b.n with offset -4 + 4 = 0
        return true;
    }
    return code.size() >= 4 && halfword(code, 0) == 0xF7FF && halfword(code, 2) == 0xBFFE;
}

BlockCounter::BlockCounter(const Engine& engine)
    : engine_(engine), flash_(memory::kFlashLength / 2, 0) {}

BlockInfo BlockCounter::count(std::uint32_t address, std::uint32_t size) {
    scratch_.resize(size);
    if (size == 0 || !engine_.read(address, scratch_)) {
        return {1, false}; // the engine faults on such a fetch; charge the one attempt
    }
    const unsigned n = thumb_instruction_count(scratch_);
    const BlockInfo info{n == 0 ? 1u : n, n == 1 && is_branch_to_self(scratch_)};
    const std::uint32_t index = (address - memory::kFlashOrigin) >> 1;
    // A result too big for its packed field is returned but not stored. An address below the flash
    // origin wraps to a large index.
    if (index < flash_.size() && info.instructions <= kCountMask && size <= 0xFFFF) {
        flash_[index] = (size << 16) | info.instructions | (info.branch_to_self ? kSelfBranch : 0);
    }
    return info;
}

} // namespace mvx::bench
