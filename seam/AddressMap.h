// The whole Mirvex address map on the host: flash and RAM from the memory layout that the
// linker script is built from, with the fixed Cortex-M3 regions of MirvexMemoryMap.h, and
// which of them an address or a range lies in. For the emulator's memory map, the image
// loader's segment checks and the reports.
#pragma once

#include "MirvexMemory.h"
#include "MirvexMemoryMap.h"

#include <cstdint>

namespace mvx::map {

inline constexpr Region kFlash{memory::kFlashOrigin, memory::kFlashLength};
inline constexpr Region kRam{memory::kRamOrigin, memory::kRamLength};

enum class Area : std::uint8_t { Flash, Ram, Peripheral, BitBandAlias, SystemControl, Unmapped };

constexpr Area area_of(std::uint32_t address) {
    if (kFlash.contains(address)) {
        return Area::Flash;
    }
    if (kRam.contains(address)) {
        return Area::Ram;
    }
    if (kPeripheral.contains(address)) {
        return Area::Peripheral;
    }
    if (kBitBandAlias.contains(address)) {
        return Area::BitBandAlias;
    }
    if (kSystemControl.contains(address)) {
        return Area::SystemControl;
    }
    return Area::Unmapped;
}

// Every byte of the range is plain memory in one piece: all in flash or all in RAM.
constexpr bool in_flash_or_ram(std::uint64_t start, std::uint64_t length) {
    return kFlash.contains(start, length) || kRam.contains(start, length);
}

constexpr const char* to_string(Area area) {
    switch (area) {
    case Area::Flash:
        return "flash";
    case Area::Ram:
        return "RAM";
    case Area::Peripheral:
        return "peripheral region";
    case Area::BitBandAlias:
        return "bit-band alias";
    case Area::SystemControl:
        return "system control space";
    case Area::Unmapped:
        break;
    }
    return "unmapped";
}

static_assert(!kFlash.contains(kRam.base) && !kRam.contains(kPeripheral.base));
static_assert(kPeripheral.end() <= kBitBandAlias.base);

} // namespace mvx::map
