// What the decoding of the running code reads of the core: the block the engine runs now, its
// code and the registers. The emulator is one; AccessSites reads it through this alone, so
// that the emulator may keep AccessSites for its watchpoints without the two needing each
// other.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace mvx::bench {

class RunningBlock {
  public:
    // The block the engine runs now, [block_start(), block_end()).
    virtual std::uint32_t block_start() const = 0;
    virtual std::uint32_t block_end() const = 0;
    // Bytes of the address space, none where any of them lies outside it.
    virtual std::optional<std::vector<std::uint8_t>> read_memory(std::uint32_t address,
                                                                 std::uint32_t size) const = 0;
    // A register, by the engine's id for it (UC_ARM_REG_R0 ...).
    virtual std::uint32_t reg(int id) const = 0;

  protected:
    RunningBlock() = default;
    RunningBlock(const RunningBlock&) = default;
    RunningBlock& operator=(const RunningBlock&) = default;
    ~RunningBlock() = default;
};

} // namespace mvx::bench
