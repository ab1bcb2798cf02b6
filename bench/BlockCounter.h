// Instruction counts of translated blocks, for the virtual clock (one cycle per instruction).
// The engine reports each block it enters with its address and byte size; a Thumb block is a
// run of 16- and 32-bit encodings, told apart by the top five bits of the first halfword.
// Counts of flash blocks are cached by address and size (flash does not change under the core);
// blocks in RAM are recounted each time, since the code there may have been rewritten.
#pragma once

#include "MirvexMemory.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mvx::bench {

class Engine;

// Number of instructions in `code`, a whole number of Thumb encodings.
unsigned thumb_instruction_count(std::span<const std::uint8_t> code);

// Bytes of the instruction at the start of `code`: 2, or 4 for a 32-bit encoding.
unsigned thumb_instruction_bytes(std::span<const std::uint8_t> code);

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

struct BlockInfo {
    std::uint32_t instructions;
    bool branch_to_self; // the block is a lone branch to its own address
    bool ends_in_wfi;    // the last instruction is a wfi
    bool writes_masks;   // the last instruction may change PRIMASK, FAULTMASK or BASEPRI
    bool aligned_access; // an instruction in it must be checked for alignment (see above)
};

class BlockCounter {
  public:
    explicit BlockCounter(const Engine& engine);

    BlockInfo info(std::uint32_t address, std::uint32_t size) {
        const std::uint32_t index = (address - memory::kFlashOrigin) >> 1;
        if (index < flash_.size() && (flash_[index] >> 16) == size && size != 0) {
            const std::uint32_t e = flash_[index];
            return {e & kCountMask, (e & kSelfBranch) != 0, (e & kWfi) != 0, (e & kMasks) != 0,
                    (e & kAligned) != 0};
        }
        return count(address, size);
    }

    // The block's alignment checks are in place: later lookups of this flash block no longer
    // report them (blocks in RAM are decoded afresh every time).
    void clear_aligned_access(std::uint32_t address, std::uint32_t size);

  private:
    // A cache entry: block size in bits 31:16 (0: not yet seen), four flags, the count (an
    // engine block holds at most 512 instructions).
    static constexpr std::uint32_t kSelfBranch = 0x8000;
    static constexpr std::uint32_t kWfi = 0x4000;
    static constexpr std::uint32_t kMasks = 0x2000;
    static constexpr std::uint32_t kAligned = 0x1000;
    static constexpr std::uint32_t kCountMask = 0x0FFF;

    BlockInfo count(std::uint32_t address, std::uint32_t size);

    const Engine& engine_;
    std::vector<std::uint32_t> flash_; // one entry per halfword of flash
    std::vector<std::uint8_t> scratch_;
};

} // namespace mvx::bench
