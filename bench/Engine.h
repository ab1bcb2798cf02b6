// The Unicorn engine opened as a Cortex-M3 in Thumb state, with the Mirvex memory map:
// flash and RAM as plain memory, the peripheral region, its bit-band alias and the system
// control space page as memory-mapped I/O that the owner answers. One RAII object per core.
#pragma once

#include "Bus.h"

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace mvx::bench {

class EngineError : public std::runtime_error {
    using runtime_error::runtime_error;
};

// Regions the core reaches through the MMIO callbacks. Everything else outside flash and
// RAM is unmapped: an access there ends the slice with an engine error (a bus fault).
struct MmioRegion {
    std::uint32_t base;
    std::uint32_t size;
};
constexpr MmioRegion kPeripheralRegion{0x40000000u, 0x02000000u}; // 32 MiB of blocks
constexpr MmioRegion kBitBandAlias{0x42000000u, 0x02000000u};     // one word per bit of it
constexpr MmioRegion kSystemControlSpace{0xE000E000u, 0x1000u};   // NVIC words

class Engine {
  public:
    // Every access to an MMIO region goes to `mmio` with its absolute address. `mmio` may be
    // null: the regions are then mapped as plain RAM (the bare engine of the speed
    // benchmark), so the memory map stays the same.
    explicit Engine(host::Bus* mmio);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    uc_engine* handle() const { return uc_; }

    std::uint32_t reg(int id) const;
    void set_reg(int id, std::uint32_t value);

    // false when any byte of the range is not plain memory (flash or RAM)
    bool read(std::uint32_t address, std::span<std::uint8_t> out) const;
    bool write(std::uint32_t address, std::span<const std::uint8_t> bytes);
    std::uint32_t read_word(std::uint32_t address) const; // 0 when unreadable

    // Runs from `pc` (Thumb) until a hook stops the engine or an error occurs.
    uc_err start(std::uint32_t pc);
    void stop();

    struct MmioSlot { // what the MMIO callbacks need: the handler and the region's base
        host::Bus* bus;
        std::uint32_t base;
    };

  private:
    uc_engine* uc_ = nullptr;
    std::array<MmioSlot, 3> slots_{};
};

// Throws EngineError naming `what` and the engine's message unless `err` is UC_ERR_OK.
void check(uc_err err, const char* what);

} // namespace mvx::bench
