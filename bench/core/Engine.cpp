/*
 * Wraps one Unicorn instance so that the bench can drive a Cortex-M3 through registers, memory,
 * hooks and slices of execution. The constructor picks the core model, maps memory and gives each
 * I/O region a slot; when the core touches such a region, Unicorn calls back with an offset, and
 * the callback adds the slot's base and passes the access to the bus. Hooks are registered through
 * add_hook, which returns an owning handle that keeps the raw engine pointer for its removal.
 * Setup failures are thrown as EngineError, while start hands the engine's code back for the
 * caller to judge.
 */
#include "bench/core/Engine.h"

#include <utility>

namespace mvx::bench {

namespace {

// The engine never runs to an end address; the slices end from the block hook. A fixed,
// never-executed address keeps the engine's translated code valid from slice to slice.
constexpr std::uint32_t kNoEndAddress = 0xFFFFFFFEu;

// The engine gives an offset into the region and a size in bytes, the bus takes an absolute
// address and a width in bits: 2 bytes at offset 0x10 become a 16-bit read at base + 0x10.
std::uint64_t mmio_read_cb(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
    const auto* slot = static_cast<const Engine::MmioSlot*>(user);
    return slot->bus->read(slot->base + static_cast<std::uint32_t>(offset), size * 8);
}

void mmio_write_cb(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                   void* user) {
    const auto* slot = static_cast<const Engine::MmioSlot*>(user);
    slot->bus->write(slot->base + static_cast<std::uint32_t>(offset), size * 8,
                     static_cast<std::uint32_t>(value));
}

} // namespace

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
        throw EngineError(std::string(what) + ": " + uc_strerror(err));
    }
}

Engine::Engine(seam::Bus* mmio) {
    // Thumb mode with the Cortex-M3 model chosen explicitly: the M-class mode flag on its own
    // selects a v8-M core with the security extension.
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "opening the engine");
    try {
        // Has to come before the first mapping: Unicorn builds its CPU on the first call that
        // needs one and refuses a change of model after that.
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "selecting the Cortex-M3 model");
        // Without UC_PROT_WRITE a store by the core to flash is an engine error, while
        // uc_mem_write from the host can still fill it.
        check(uc_mem_map(uc_, map::kFlash.base, map::kFlash.size, UC_PROT_READ | UC_PROT_EXEC),
              "mapping flash");
        check(uc_mem_map(uc_, map::kRam.base, map::kRam.size, UC_PROT_ALL), "mapping RAM");
        constexpr std::array regions{map::kPeripheral, map::kBitBandAlias, map::kSystemControl};
        static_assert(regions.size() == std::tuple_size_v<decltype(slots_)>);
        for (std::size_t i = 0; i < regions.size(); ++i) {
            const map::Region& r = regions[i];
            if (mmio == nullptr) {
                check(uc_mem_map(uc_, r.base, r.size, UC_PROT_READ | UC_PROT_WRITE),
                      "mapping a peripheral region");
                continue;
            }
            // The engine keeps the address of this slot as the callbacks' user pointer, so slots_
            // must not move while the engine is open; the deleted copy operations see to that.
            slots_[i] = MmioSlot{mmio, r.base};
            check(uc_mmio_map(uc_, r.base, r.size, mmio_read_cb, &slots_[i], mmio_write_cb,
                              &slots_[i]),
                  "mapping a peripheral region");
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the engine is
        // closed here.
        uc_close(uc_);
        throw;
    }
}

Engine::~Engine() {
    uc_close(uc_);
}

std::uint32_t Engine::reg(int id) const {
    std::uint32_t value = 0;
    uc_reg_read(uc_, id, &value);
    return value;
}

void Engine::read_regs(std::span<const int> ids, std::span<std::uint32_t> values) const {
    if (ids.size() != values.size() || ids.size() > kMostRegisters) {
        throw EngineError("reading registers: as many values as registers needed");
    }
    // The batch call takes one pointer per value, so the pointers are gathered on the stack first;
    // these fixed arrays are why the count is capped.
    std::array<int, kMostRegisters> id{};
    std::array<void*, kMostRegisters> out{};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        id[i] = ids[i];
        out[i] = &values[i];
    }
    uc_reg_read_batch(uc_, id.data(), out.data(), static_cast<int>(ids.size()));
}

void Engine::set_reg(int id, std::uint32_t value) {
    check(uc_reg_write(uc_, id, &value), "writing a register");
}

void Engine::set_regs(std::span<const int> ids, std::span<const std::uint32_t> values) {
    if (ids.size() != values.size()) {
        throw EngineError("writing registers: as many values as registers needed");
    }
    // Registers are written one at a time, so an error part-way leaves the earlier ones changed.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        set_reg(ids[i], values[i]);
    }
}

bool Engine::read(std::uint32_t address, std::span<std::uint8_t> out) const {
    // The map is asked before the engine, so a peripheral address is refused even when its region
    // was mapped as plain RAM.
    return out.empty() || (map::in_flash_or_ram(address, out.size()) &&
                           uc_mem_read(uc_, address, out.data(), out.size()) == UC_ERR_OK);
}

bool Engine::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    return bytes.empty() || (map::in_flash_or_ram(address, bytes.size()) &&
                             uc_mem_write(uc_, address, bytes.data(), bytes.size()) == UC_ERR_OK);
}

std::uint32_t Engine::read_word(std::uint32_t address) const {
    std::array<std::uint8_t, 4> b{};
    if (!read(address, b)) {
        return 0;
    }
    // Little-endian: bytes 78 56 34 12 give 0x12345678. The top byte is widened to unsigned first,
    // since 0x80 or more shifted by 24 does not fit an int.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

uc_err Engine::start(std::uint32_t pc) {
    // Bit 0 tells Unicorn to run in Thumb state, so 0x200 is passed as 0x201. The two zeros set no
    // time limit and no instruction limit.
    return uc_emu_start(uc_, pc | 1u, kNoEndAddress, 0, 0);
}

void Engine::stop() {
    uc_emu_stop(uc_);
}

Hook Engine::add_hook(int type, void* callback, void* user, HookRange range, const char* what) {
    uc_hook hook{};
    check(uc_hook_add(uc_, &hook, type, callback, user, range.first, range.last), what);
    return Hook(uc_, hook);
}

Hook Engine::on_block(CodeCallback callback, void* user, const char* what) {
    return add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(callback), user, {}, what);
}

Hook Engine::on_code(CodeCallback callback, void* user, HookRange range, const char* what) {
    return add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(callback), user, range, what);
}

Hook Engine::on_interrupt(InterruptCallback callback, void* user, const char* what) {
    return add_hook(UC_HOOK_INTR, reinterpret_cast<void*>(callback), user, {}, what);
}

Hook Engine::on_memory(int types, MemoryEventCallback callback, void* user, HookRange range,
                       const char* what) {
    // The cast drops the callback's type and the engine calls it by the hook type alone, so
    // `types` must match the overload chosen.
    return add_hook(types, reinterpret_cast<void*>(callback), user, range, what);
}

Hook Engine::on_memory(int types, MemoryCallback callback, void* user, HookRange range,
                       const char* what) {
    return add_hook(types, reinterpret_cast<void*>(callback), user, range, what);
}

void Engine::retranslate(std::uint32_t begin, std::uint32_t end, const char* what) {
    check(uc_ctl_remove_cache(uc_, begin, end), what);
}

void Engine::retranslate_code(const char* what) {
    for (const map::Region& r : {map::kFlash, map::kRam}) {
        retranslate(r.base, r.base + r.size, what);
    }
}

Hook::Hook(Hook&& other) noexcept
    : uc_(std::exchange(other.uc_, nullptr)), hook_(std::exchange(other.hook_, uc_hook{})) {}

Hook& Hook::operator=(Hook&& other) noexcept {
    if (this != &other) {
        // The hook held so far goes first; overwriting the handle would leave it on the engine
        // with nothing to take it off.
        remove();
        uc_ = std::exchange(other.uc_, nullptr);
        hook_ = std::exchange(other.hook_, uc_hook{});
    }
    return *this;
}

Hook::~Hook() {
    remove();
}

void Hook::remove() {
    if (uc_ != nullptr) {
        uc_hook_del(uc_, hook_);
        // Cleared so that a later remove, or the destructor, does not delete the same hook twice.
        uc_ = nullptr;
    }
}

} // namespace mvx::bench
