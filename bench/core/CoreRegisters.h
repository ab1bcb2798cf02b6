// The core registers r0 to r15 by number: the names the bench prints for them and the
// engine's id of each. The engine numbers its registers its own way (r0 to r12 in a row, sp,
// lr and pc elsewhere), so every lookup by register number goes through this table.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace mvx::bench {

struct CoreRegister {
    std::string_view name;
    int engine_id;
};

inline constexpr std::size_t kCoreRegisterCount = 16;
inline constexpr unsigned kSpNumber = 13;
inline constexpr unsigned kLrNumber = 14;
inline constexpr unsigned kPcNumber = 15;

inline constexpr std::array<CoreRegister, kCoreRegisterCount> kCoreRegisters{{
    {"r0", UC_ARM_REG_R0},
    {"r1", UC_ARM_REG_R1},
    {"r2", UC_ARM_REG_R2},
    {"r3", UC_ARM_REG_R3},
    {"r4", UC_ARM_REG_R4},
    {"r5", UC_ARM_REG_R5},
    {"r6", UC_ARM_REG_R6},
    {"r7", UC_ARM_REG_R7},
    {"r8", UC_ARM_REG_R8},
    {"r9", UC_ARM_REG_R9},
    {"r10", UC_ARM_REG_R10},
    {"r11", UC_ARM_REG_R11},
    {"r12", UC_ARM_REG_R12},
    {"sp", UC_ARM_REG_SP},
    {"lr", UC_ARM_REG_LR},
    {"pc", UC_ARM_REG_PC},
}};

// The engine's id of register `number` (0 to 15).
constexpr int engine_register(unsigned number) {
    return kCoreRegisters[number].engine_id;
}

} // namespace mvx::bench
