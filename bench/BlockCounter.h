// Instruction counts of translated blocks, for the virtual clock (one cycle per instruction).
// The engine reports each block it enters with its address and byte size; a Thumb block is a
// run of 16- and 32-bit encodings, told apart by the top five bits of the first halfword.
// Counts of flash blocks are cached by address and size (flash does not change under the core);
// blocks in RAM are recounted each time, since the code there may have been rewritten.
#pragma once

#include "MirvexMemory.h"

#include <cstdint>
#include <span>
#include <vector>

namespace mvx::bench {

class Engine;

// Number of instructions in `code`, a whole number of Thumb encodings.
unsigned thumb_instruction_count(std::span<const std::uint8_t> code);

// True when the instruction at the start of `code` is an unconditional branch to itself
// (b.n . or b.w .): an endless loop that only an exception can leave.
bool is_branch_to_self(std::span<const std::uint8_t> code);

struct BlockInfo {
    std::uint32_t instructions;
    bool branch_to_self; // the block is a lone branch to its own address
};

class BlockCounter {
  public:
    explicit BlockCounter(const Engine& engine);

    BlockInfo info(std::uint32_t address, std::uint32_t size) {
        const std::uint32_t index = (address - memory::kFlashOrigin) >> 1;
        if (index < flash_.size() && (flash_[index] >> 16) == size && size != 0) {
            return {flash_[index] & kCountMask, (flash_[index] & kSelfBranch) != 0};
        }
        return count(address, size);
    }

  private:
    // A cache entry: block size in bits 31:16 (0: not yet seen), the flag, the count.
    static constexpr std::uint32_t kSelfBranch = 0x8000;
    static constexpr std::uint32_t kCountMask = 0x7FFF;

    BlockInfo count(std::uint32_t address, std::uint32_t size);

    const Engine& engine_;
    std::vector<std::uint32_t> flash_; // one entry per halfword of flash
    std::vector<std::uint8_t> scratch_;
};

} // namespace mvx::bench
