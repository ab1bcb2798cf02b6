// The Unicorn engine opened as a Cortex-M3 in Thumb state, with the Mirvex memory map:
// flash and RAM as plain memory, the peripheral region, its bit-band alias and the system
// control space page as memory-mapped I/O that the owner answers. One RAII object per core.
#pragma once

#include "AddressMap.h"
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

// A hook on the engine, taken off when the handle goes. A handle never outlives the Engine
// that gave it.
class Hook {
  public:
    Hook() = default;
    Hook(Hook&& other) noexcept;
    Hook& operator=(Hook&& other) noexcept;
    ~Hook();
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

    explicit operator bool() const { return uc_ != nullptr; }
    void remove(); // takes the hook off now; nothing when there is none

  private:
    friend class Engine;
    Hook(uc_engine* uc, uc_hook hook) : uc_(uc), hook_(hook) {}
    uc_engine* uc_ = nullptr;
    uc_hook hook_{};
};

// An instruction or block hook: the address and size of the instruction or block.
using CodeCallback = void (*)(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
using InterruptCallback = void (*)(uc_engine*, std::uint32_t number, void* user);
// A memory hook that answers whether the access may go on (unmapped, protection).
using MemoryEventCallback = bool (*)(uc_engine*, uc_mem_type, std::uint64_t address, int size,
                                     std::int64_t value, void* user);
// A memory hook that only looks (reads and writes).
using MemoryCallback = void (*)(uc_engine*, uc_mem_type, std::uint64_t address, int size,
                                std::int64_t value, void* user);

// Addresses [first, last] a hook covers; first > last covers every address.
struct HookRange {
    std::uint64_t first = 1;
    std::uint64_t last = 0;
};

// The core reaches map::kPeripheral, map::kBitBandAlias and map::kSystemControl through the
// MMIO callbacks. Everything else outside flash and RAM is unmapped: an access there ends the
// slice with an engine error (a bus fault).
class Engine {
  public:
    // Every access to an MMIO region goes to `mmio` with its absolute address. `mmio` may be
    // null: the regions are then mapped as plain RAM (the bare engine of the speed
    // benchmark), so the memory map stays the same.
    explicit Engine(seam::Bus* mmio);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Hooks: `user` is handed to `callback` unchanged. An engine error throws EngineError
    // naming `what` ("adding the block hook").
    Hook on_block(CodeCallback callback, void* user, const char* what);
    Hook on_code(CodeCallback callback, void* user, HookRange range, const char* what);
    Hook on_interrupt(InterruptCallback callback, void* user, const char* what);
    // `types`: UC_HOOK_MEM_* flags.
    Hook on_memory(int types, MemoryEventCallback callback, void* user, HookRange range,
                   const char* what);
    Hook on_memory(int types, MemoryCallback callback, void* user, HookRange range,
                   const char* what);

    // Translated code keeps the checks for the code and read hooks it was translated with (a
    // removed hook is skipped at once; stores always look for write hooks): after a code hook
    // or a read hook comes, the blocks it covers must be translated again. retranslate drops
    // the translated blocks that hold a byte of [begin, end); retranslate_code those of flash
    // and RAM, where code can run. Neither resets the engine's code buffer (a full flush
    // would write all of it, a gigabyte): the blocks are translated again as they next run.
    void retranslate(std::uint32_t begin, std::uint32_t end, const char* what);
    void retranslate_code(const char* what);

    std::uint32_t reg(int id) const;
    // values[i] takes the value of ids[i]; both the same size, at most kMostRegisters.
    static constexpr std::size_t kMostRegisters = 32;
    void read_regs(std::span<const int> ids, std::span<std::uint32_t> values) const;
    void set_reg(int id, std::uint32_t value);
    // ids[i] takes values[i]; both the same size.
    void set_regs(std::span<const int> ids, std::span<const std::uint32_t> values);

    // false when any byte of the range is not plain memory (flash or RAM); an empty range
    // reads and writes nothing and succeeds
    bool read(std::uint32_t address, std::span<std::uint8_t> out) const;
    bool write(std::uint32_t address, std::span<const std::uint8_t> bytes);
    std::uint32_t read_word(std::uint32_t address) const; // 0 when unreadable

    // Runs from `pc` (Thumb) until a hook stops the engine or an error occurs.
    uc_err start(std::uint32_t pc);
    // From a hook: the engine stops after the current instruction.
    void stop();

    struct MmioSlot { // what the MMIO callbacks need: the handler and the region's base
        seam::Bus* bus;
        std::uint32_t base;
    };

  private:
    Hook add_hook(int type, void* callback, void* user, HookRange range, const char* what);

    uc_engine* uc_ = nullptr;
    std::array<MmioSlot, 3> slots_{};
};

// Throws EngineError naming `what` and the engine's message unless `err` is UC_ERR_OK.
void check(uc_err err, const char* what);

} // namespace mvx::bench
