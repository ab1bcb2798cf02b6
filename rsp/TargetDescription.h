// What the debugger is told about the core and the address space: the register list as data
// (one entry per register, grouped by feature), the target.xml built from it, and the memory
// map of the Mirvex.
#pragma once

#include "Target.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mvx::rsp {

struct RegisterInfo {
    std::string_view name;
    Reg number;
    std::string_view type; // the debugger's type name: uint32, data_ptr, code_ptr
    std::string_view feature;
};

// In `g` packet order, which is the order of the numbers.
std::span<const RegisterInfo> registers();
std::string target_xml();

enum class MemoryKind { Flash, Ram };

struct MemoryRegion {
    MemoryKind kind;
    std::uint32_t start;
    std::uint32_t length;
};

// Flash, RAM and every peripheral block, from the memory layout and the device header.
std::span<const MemoryRegion> mirvex_memory_map();
std::string memory_map_xml(std::span<const MemoryRegion> regions);

} // namespace mvx::rsp
