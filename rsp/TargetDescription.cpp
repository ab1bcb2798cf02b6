/*
 * Describes the core to the debugger from two constant tables, one of registers and one of memory
 * regions. target_xml walks the register table once and groups its rows by feature, while
 * memory_map_xml formats whatever regions it is given. The static assertions check the order of
 * the registers and the spacing of some neighbouring regions at compile time.
 */
#include "TargetDescription.h"

#include "Mirvex.h"
#include "MirvexMemory.h"

#include <array>
#include <fmt/format.h>

namespace mvx::rsp {

namespace {

constexpr std::string_view kProfile = "org.gnu.gdb.arm.m-profile";
constexpr std::string_view kSystem = "org.gnu.gdb.arm.m-system";

// Rows of one feature must stay together, because target_xml starts a new feature element at each
// change of feature. The numbers must rise but may have gaps, as from pc (15) to xpsr (25).
constexpr std::array kRegisters = {
    RegisterInfo{"r0", Reg{0}, "uint32", kProfile},
    RegisterInfo{"r1", Reg{1}, "uint32", kProfile},
    RegisterInfo{"r2", Reg{2}, "uint32", kProfile},
    RegisterInfo{"r3", Reg{3}, "uint32", kProfile},
    RegisterInfo{"r4", Reg{4}, "uint32", kProfile},
    RegisterInfo{"r5", Reg{5}, "uint32", kProfile},
    RegisterInfo{"r6", Reg{6}, "uint32", kProfile},
    RegisterInfo{"r7", Reg{7}, "uint32", kProfile},
    RegisterInfo{"r8", Reg{8}, "uint32", kProfile},
    RegisterInfo{"r9", Reg{9}, "uint32", kProfile},
    RegisterInfo{"r10", Reg{10}, "uint32", kProfile},
    RegisterInfo{"r11", Reg{11}, "uint32", kProfile},
    RegisterInfo{"r12", Reg{12}, "uint32", kProfile},
    RegisterInfo{"sp", Reg::Sp, "data_ptr", kProfile},
    RegisterInfo{"lr", Reg::Lr, "uint32", kProfile},
    RegisterInfo{"pc", Reg::Pc, "code_ptr", kProfile},
    RegisterInfo{"xpsr", Reg::Xpsr, "uint32", kProfile},
    RegisterInfo{"msp", Reg::Msp, "data_ptr", kSystem},
    RegisterInfo{"psp", Reg::Psp, "data_ptr", kSystem},
    RegisterInfo{"primask", Reg::Primask, "uint32", kSystem},
    RegisterInfo{"basepri", Reg::Basepri, "uint32", kSystem},
    RegisterInfo{"faultmask", Reg::Faultmask, "uint32", kSystem},
    RegisterInfo{"control", Reg::Control, "uint32", kSystem},
};

// Compares each row with the one before: 15 then 25 passes, while a repeated or smaller number
// stops the build.
static_assert(
    [] {
        for (std::size_t i = 1; i < kRegisters.size(); ++i) {
            if (kRegisters[i - 1].number >= kRegisters[i].number) {
                return false;
            }
        }
        return true;
    }(),
    "the g packet carries the registers in ascending number order");

// Only erasing would use it, and flash is never written through the debugger.
constexpr std::uint32_t kFlashBlockSize = 0x200;

// Peripheral blocks are listed as RAM so that the debugger may both read and write them. By
// default GDB refuses addresses outside the map it was given, so a block without a row here cannot
// be examined.
constexpr std::array kMirvexMap = {
    MemoryRegion{MemoryKind::Flash, memory::kFlashOrigin, memory::kFlashLength},
    MemoryRegion{MemoryKind::Ram, memory::kRamOrigin, memory::kRamLength},
    MemoryRegion{MemoryKind::Ram, MVX_CLKCTL_BASE, sizeof(MVX_CLKCTL_TypeDef)},
    MemoryRegion{MemoryKind::Ram, MVX_WDT_BASE, sizeof(MVX_WDT_TypeDef)},
    MemoryRegion{MemoryKind::Ram, MVX_SPI0_BASE, sizeof(MVX_SPI_TypeDef)},
    MemoryRegion{MemoryKind::Ram, MVX_SPI1_BASE, sizeof(MVX_SPI_TypeDef)},
    MemoryRegion{MemoryKind::Ram, MVX_UART_BASE, sizeof(MVX_UART_TypeDef)},
    MemoryRegion{MemoryKind::Ram, MVX_GP0_BASE, sizeof(MVX_GPIO_TypeDef)},
    MemoryRegion{MemoryKind::Ram, MVX_GP1_BASE, sizeof(MVX_GPIO_TypeDef)},
    MemoryRegion{MemoryKind::Ram, MVX_GP2_BASE, sizeof(MVX_GPIO_TypeDef)},
    MemoryRegion{MemoryKind::Ram, MVX_NVIC_BASE, sizeof(MVX_NVIC_TypeDef)},
};

// Covers GP0 to GP2 and the CLKCTL and WDT pair; a new region needs its own condition here to be
// checked.
static_assert(MVX_GP0_BASE + sizeof(MVX_GPIO_TypeDef) <= MVX_GP1_BASE &&
                  MVX_GP1_BASE + sizeof(MVX_GPIO_TypeDef) <= MVX_GP2_BASE &&
                  MVX_WDT_BASE >= MVX_CLKCTL_BASE + sizeof(MVX_CLKCTL_TypeDef),
              "the debugger rejects a memory map whose regions overlap");

} // namespace

// The span refers to a constant table that lives as long as the program, so callers may keep it.
std::span<const RegisterInfo> registers() {
    return kRegisters;
}

std::string target_xml() {
    std::string xml = "<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
                      "<target version=\"1.0\">\n"
                      "<architecture>arm</architecture>\n";
    // Empty until the first register, which therefore writes no closing tag.
    std::string_view open;
    for (const RegisterInfo& reg : kRegisters) {
        // The row for r0 opens the m-profile feature, the rows up to xpsr add to it, and msp
        // closes it and opens m-system.
        if (reg.feature != open) {
            if (!open.empty()) {
                xml += "</feature>\n";
            }
            xml += fmt::format("<feature name=\"{}\">\n", reg.feature);
            open = reg.feature;
        }
        // regnum is written out for each register because GDB would otherwise count on from the
        // previous one, giving xpsr 16 instead of 25.
        xml += fmt::format("<reg name=\"{}\" bitsize=\"32\" regnum=\"{}\" type=\"{}\"{}/>\n",
                           reg.name, static_cast<unsigned>(reg.number), reg.type,
                           reg.feature == kSystem ? " group=\"system\"" : "");
    }
    // Closes the last feature, which no later row does; this relies on the table not being empty.
    xml += "</feature>\n</target>\n";
    return xml;
}

std::span<const MemoryRegion> mirvex_memory_map() {
    return kMirvexMap;
}

std::string memory_map_xml(std::span<const MemoryRegion> regions) {
    std::string xml = "<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\""
                      " \"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
                      "<memory-map>\n";
    for (const MemoryRegion& region : regions) {
        // GDB requires a block size for flash regions. Knowing that a region is flash also makes
        // it choose hardware breakpoints there by itself.
        if (region.kind == MemoryKind::Flash) {
            xml += fmt::format("<memory type=\"flash\" start=\"{:#x}\" length=\"{:#x}\">"
                               "<property name=\"blocksize\">{:#x}</property></memory>\n",
                               region.start, region.length, kFlashBlockSize);
        } else {
            xml += fmt::format("<memory type=\"ram\" start=\"{:#x}\" length=\"{:#x}\"/>\n",
                               region.start, region.length);
        }
    }
    xml += "</memory-map>\n";
    return xml;
}

} // namespace mvx::rsp
