// The built firmware images, read with the ELF reader: the vector table, the weak handler
// names, the memory layout and the run time's tables, the console texts kept in flash.
#include "ElfFile.h"
#include "MirvexMemory.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cxxabi.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using mvx::elf::ElfFile;
using mvx::elf::Symbol;
namespace memory = mvx::memory;

const std::filesystem::path kFirmwareDir = MIRVEX_FIRMWARE_DIR;

// Vector slot -> the name whose address it holds; absent slots are reserved (0).
const std::map<unsigned, std::string> kSlots = {
    {0, "__initial_sp"},
    {1, "Reset_Handler"},
    {2, "NMI_Handler"},
    {3, "HardFault_Handler"},
    {4, "MemManage_Handler"},
    {5, "BusFault_Handler"},
    {6, "UsageFault_Handler"},
    {11, "SVC_Handler"},
    {12, "DebugMon_Handler"},
    {14, "PendSV_Handler"},
    {15, "SysTick_Handler"},
    {16, "WakeUp_Int_Handler"},
    {17, "Ext_Int0_Handler"},
    {18, "Ext_Int1_Handler"},
    {19, "Ext_Int2_Handler"},
    {20, "Ext_Int3_Handler"},
    {21, "Ext_Int4_Handler"},
    {22, "Ext_Int5_Handler"},
    {23, "Ext_Int6_Handler"},
    {24, "Ext_Int7_Handler"},
    {25, "WDog_Tmr_Int_Handler"},
    {27, "GP_Tmr0_Int_Handler"},
    {28, "GP_Tmr1_Int_Handler"},
    {29, "ADC0_Int_Handler"},
    {30, "ADC1_Int_Handler"},
    {31, "SINC2_Int_Handler"},
    {32, "Flsh_Int_Handler"},
    {33, "UART_Int_Handler"},
    {34, "SPI0_Int_Handler"},
    {35, "SPI1_Int_Handler"},
    {36, "I2C0_Slave_Int_Handler"},
    {37, "I2C0_Master_Int_Handler"},
    {38, "DMA_Err_Int_Handler"},
    {39, "DMA_SPI1_TX_Int_Handler"},
    {40, "DMA_SPI1_RX_Int_Handler"},
    {41, "DMA_UART_TX_Int_Handler"},
    {42, "DMA_UART_RX_Int_Handler"},
    {43, "DMA_I2C0_STX_Int_Handler"},
    {44, "DMA_I2C0_SRX_Int_Handler"},
    {45, "DMA_I2C0_MTX_Int_Handler"},
    {46, "DMA_I2C0_MRX_Int_Handler"},
    {47, "DMA_DAC_Out_Int_Handler"},
    {48, "DMA_ADC0_Int_Handler"},
    {49, "DMA_ADC1_Int_Handler"},
    {50, "DMA_SINC2_Int_Handler"},
    {51, "PWMTRIP_Int_Handler"},
    {52, "PWM0_Int_Handler"},
    {53, "PWM1_Int_Handler"},
    {54, "PWM2_Int_Handler"},
};
// Sixteen system entries and forty interrupts. The highest named slot is 54, so slot 55 is a
// reserved word that still belongs to the table.
constexpr unsigned kSlotCount = 56;
constexpr unsigned kUartSlot = 33;
// The low eleven bits, 0x7FE, mean -2 halfwords, or -4 bytes. The program counter reads 4 ahead in
// Thumb code, so the branch lands on itself.
constexpr std::uint16_t kBranchToSelf = 0xE7FE; // Thumb "b ."

// The demangler allocates its result with malloc, hence std::free as the deleter. It reports an
// error for a plain C name such as main, and the name is then returned unchanged.
std::string Demangled(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 ? std::string(text.get()) : name;
}

class Image {
  public:
    explicit Image(const std::filesystem::path& path) : elf_(ElfFile::open(path.string())) {}

    // A missing symbol is recorded as a failure and replaced by one of zeros, so the test runs on
    // and reports its other mismatches too.
    Symbol Sym(const std::string& name) const {
        auto s = elf_.symbol(name);
        if (!s) {
            ADD_FAILURE() << "no symbol " << name;
            return Symbol{name, 0, 0, 0, 0, 0};
        }
        return *s;
    }
    // The comparison is with the full demangled text, parameter types included, so a function
    // whose parameter type changes no longer matches.
    bool HasFunction(const std::string& signature) const {
        return std::any_of(elf_.symbols().begin(), elf_.symbols().end(),
                           [&](const Symbol& s) { return Demangled(s.name) == signature; });
    }
    std::uint32_t Word(std::uint32_t address) const {
        auto bytes = elf_.bytes_at(address, 4);
        if (!bytes) {
            ADD_FAILURE() << "nothing stored at 0x" << std::hex << address;
            return 0;
        }
        // Little-endian: bytes 00 04 00 20 give 0x20000400. The top byte is widened to unsigned
        // first, because a byte of 0x80 or more shifted by 24 would not fit a signed int.
        return (*bytes)[0] | (*bytes)[1] << 8 | (*bytes)[2] << 16 |
               std::uint32_t{(*bytes)[3]} << 24;
    }
    // Unlike Word, this returns 0 without recording a failure when nothing is stored there. Zero
    // differs from kBranchToSelf, so the spin-loop checks still fail on such an address.
    std::uint16_t Halfword(std::uint32_t address) const {
        auto bytes = elf_.bytes_at(address, 2);
        return bytes ? static_cast<std::uint16_t>((*bytes)[0] | (*bytes)[1] << 8) : 0;
    }
    std::uint32_t Slot(unsigned n) const { return Word(4 * n); }
    // Throws when the name is absent, which ends the test, since there is no section to refer to.
    const mvx::elf::Section& Section(const std::string& name) const {
        for (const auto& s : elf_.sections()) {
            if (s.name == name) {
                return s;
            }
        }
        throw std::runtime_error("no section " + name);
    }
    // The terminating NUL is part of the search, so the stored string must end where the text
    // ends. The start is not pinned: the text may also be the tail of a longer string.
    bool FlashHolds(const std::string& text) const {
        const std::string with_nul = text + '\0';
        for (const auto& segment : elf_.load_segments()) {
            // Segments are chosen by load address, so the initial values of .data count as flash
            // contents although they run in RAM.
            if (segment.paddr >= memory::kRamOrigin) {
                continue;
            }
            if (std::search(segment.data.begin(), segment.data.end(), with_nul.begin(),
                            with_nul.end()) != segment.data.end()) {
                return true;
            }
        }
        return false;
    }
    const ElfFile& elf() const { return elf_; }

  private:
    ElfFile elf_;
};

const std::vector<std::string> kImages = {"ZorvanTest.elf", "ZorvanConsole.elf",
                                          "test-images/NoUartHandler.elf"};

// The image sits in an optional because Image has no default constructor and is opened in SetUp;
// image() may be called only after that.
class EveryImage : public ::testing::TestWithParam<std::string> {
  protected:
    // A missing or unreadable image fails each test with the reader's "<path>: <reason>".
    void SetUp() override { image_.emplace(kFirmwareDir / GetParam()); }
    const Image& image() const { return *image_; }

  private:
    std::optional<Image> image_;
};

TEST_P(EveryImage, IsAThumbImageEnteredAtResetHandler) {
    EXPECT_EQ(image().elf().machine(), EM_ARM);
    // Bit 0 marks Thumb code. Setting it on the symbol's value makes the comparison hold whether
    // or not the symbol table already carries it.
    EXPECT_EQ(image().elf().entry(), image().Sym("Reset_Handler").value | 1);
}

TEST_P(EveryImage, VectorTableIsFirstInFlashAndFiftySixWords) {
    EXPECT_EQ(image().Sym("__Vectors").value, memory::kFlashOrigin);
    // 56 words of 4 bytes are 224, or 0xE0. The symbol is absolute: its value is the size itself,
    // not an address.
    EXPECT_EQ(image().Sym("__Vectors_Size").value, 0xE0u);
    EXPECT_EQ(image().Sym("__Vectors_Size").shndx, unsigned{SHN_ABS});
    const auto& vectors = image().Section(".vectors");
    EXPECT_EQ(vectors.address, memory::kFlashOrigin);
    EXPECT_EQ(vectors.size, kSlotCount * 4);
    // Empty sections and those that take no memory, such as debug data, are passed over, since
    // their addresses say nothing about the layout.
    for (const auto& s : image().elf().sections()) {
        if ((s.flags & SHF_ALLOC) != 0 && s.size > 0 && s.name != ".vectors") {
            EXPECT_GE(s.address, vectors.address + vectors.size) << s.name;
        }
    }
}

TEST_P(EveryImage, EverySlotHoldsItsNameWithTheThumbBitOrZero) {
    // Slot 0 holds the initial stack pointer, not code, so it is compared without the Thumb bit.
    EXPECT_EQ(image().Slot(0), image().Sym("__initial_sp").value);
    for (unsigned slot = 1; slot < kSlotCount; ++slot) {
        const auto named = kSlots.find(slot);
        if (named == kSlots.end()) {
            EXPECT_EQ(image().Slot(slot), 0u) << "reserved slot " << slot;
        } else {
            EXPECT_EQ(image().Slot(slot), image().Sym(named->second).value | 1)
                << "slot " << slot << " " << named->second;
        }
    }
    // Repeats the reserved slots independently of kSlots, so a name added to the map by mistake
    // for one of them cannot go unnoticed.
    for (unsigned reserved : {7u, 8u, 9u, 10u, 13u, 26u, 55u}) {
        EXPECT_EQ(image().Slot(reserved), 0u) << "slot " << reserved;
    }
}

TEST_P(EveryImage, InterruptsWithoutAHandlerShareDefaultIntHandler) {
    const std::uint32_t fallback = image().Sym("Default_Int_Handler").value | 1;
    unsigned sharing = 0;
    for (unsigned slot = 16; slot < kSlotCount; ++slot) {
        // The UART slot is left out because the images differ there: some define its handler and
        // one does not.
        if (kSlots.count(slot) != 0 && slot != kUartSlot) {
            EXPECT_EQ(image().Slot(slot), fallback) << "slot " << slot;
            EXPECT_EQ(image().Sym(kSlots.at(slot)).bind, unsigned{STB_WEAK}) << kSlots.at(slot);
            ++sharing;
        }
    }
    // Slots 16 to 54 are 39; without reserved slot 26 and the UART's they are 37. The count keeps
    // the loop from passing after entries vanish from the map.
    EXPECT_EQ(sharing, 37u);
    EXPECT_EQ(image().Halfword(fallback & ~1u), kBranchToSelf);
}

TEST_P(EveryImage, ResetAndSystemHandlersAreWeakAndEachSpinsOnItsOwn) {
    EXPECT_EQ(image().Sym("Reset_Handler").bind, unsigned{STB_WEAK});
    EXPECT_EQ(image().Sym("Default_Int_Handler").bind, unsigned{STB_WEAK});
    std::vector<std::uint32_t> addresses;
    for (unsigned slot : {2u, 3u, 4u, 5u, 6u, 11u, 12u, 14u, 15u}) {
        const Symbol handler = image().Sym(kSlots.at(slot));
        EXPECT_EQ(handler.bind, unsigned{STB_WEAK}) << handler.name;
        EXPECT_EQ(handler.type, unsigned{STT_FUNC}) << handler.name;
        EXPECT_EQ(image().Halfword(handler.value & ~1u), kBranchToSelf) << handler.name;
        addresses.push_back(handler.value);
    }
    addresses.push_back(image().Sym("Default_Int_Handler").value);
    // Sorting brings equal addresses together, so finding no equal neighbours proves all ten are
    // distinct. A debugger stopped in one of the loops then shows which exception was taken.
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end())
        << "the nine system handlers and the default are separate loops";
}

TEST_P(EveryImage, RamHoldsDataThenBssWithTheHeapDirectlyBelowTheStack) {
    const auto& data = image().Section(".data");
    const auto& bss = image().Section(".bss");
    EXPECT_EQ(data.address, memory::kRamOrigin);
    EXPECT_GE(bss.address, data.address + data.size);
    EXPECT_EQ(bss.type, unsigned{SHT_NOBITS}) << ".bss is NOLOAD: the run time zeroes it";

    const Symbol heap = image().Sym("Heap_Mem");
    const Symbol stack = image().Sym("Stack_Mem");
    const std::uint32_t top = image().Sym("__initial_sp").value;
    EXPECT_EQ(heap.size, memory::kHeapSize);
    EXPECT_EQ(stack.size, memory::kStackSize);
    EXPECT_GE(heap.value, bss.address);
    // The heap ends where the stack's lowest address begins, and the stack grows down towards it.
    // Code that changes either size must keep the two areas adjacent.
    EXPECT_EQ(heap.value + memory::kHeapSize, stack.value);
    EXPECT_EQ(stack.value + memory::kStackSize, top);
    EXPECT_EQ(top, bss.address + bss.size) << "the stack ends the zero-initialised area";
    // The ARM procedure call standard requires an 8-byte aligned stack at public interfaces.
    EXPECT_EQ(top % 8, 0u);
    EXPECT_LE(top, memory::kRamOrigin + memory::kRamLength);
}

TEST_P(EveryImage, RunTimeTablesCopyDataAndZeroEverythingAboveIt) {
    const auto& data = image().Section(".data");
    const auto& bss = image().Section(".bss");
    const std::uint32_t copy = image().Sym("__copy_table_start").value;
    const std::uint32_t zero = image().Sym("__zero_table_start").value;
    // One copy entry is three words, load address, run address and byte count, hence 12 bytes. One
    // zero entry is two words, start and byte count, hence 8.
    EXPECT_EQ(image().Sym("__copy_table_end").value, copy + 12);
    EXPECT_EQ(image().Sym("__zero_table_end").value, zero + 8);
    EXPECT_LT(copy, memory::kRamOrigin) << "the tables live in flash";

    const std::uint32_t load = image().Word(copy);
    EXPECT_EQ(image().Word(copy + 4), data.address);
    EXPECT_EQ(image().Word(copy + 8), data.size);
    // Zeroed: everything from the end of .data to the stack top, .bss and its alignment gap.
    EXPECT_EQ(image().Word(zero), data.address + data.size);
    // Start plus length must reach the end of .bss. With .data ending at 0x20000004 and .bss
    // starting at 0x20000008, the length would include the 4 bytes between them.
    EXPECT_EQ(image().Word(zero) + image().Word(zero + 4), bss.address + bss.size);
    // Sizes in whole words mean that a loop moving 4 bytes at a time leaves no odd bytes behind.
    EXPECT_EQ(data.size % 4, 0u);
    EXPECT_EQ(bss.size % 4, 0u);
    // The initial values of .data come last in flash.
    for (const auto& s : image().elf().sections()) {
        // .data itself is skipped because its address is in RAM; the sections that run from flash
        // must end at or before its load address.
        if ((s.flags & SHF_ALLOC) != 0 && s.address < memory::kRamOrigin) {
            EXPECT_LE(s.address + s.size, load) << s.name;
        }
    }
}

TEST_P(EveryImage, ConsoleBytesAreInitialisedDataStartingAtZero) {
    const auto& data = image().Section(".data");
    // The first word of the copy table is where the initial values of .data are stored in flash.
    const std::uint32_t load = image().Word(image().Sym("__copy_table_start").value);
    for (const char* name : {"ucComRx", "ucWaitForRX"}) {
        const Symbol s = image().Sym(name);
        EXPECT_EQ(s.size, 1u) << name;
        EXPECT_GE(s.value, data.address) << name;
        EXPECT_LT(s.value, data.address + data.size) << name << " is not in .data";
        // Maps the run address to its place in flash: a variable 5 bytes into .data has its
        // initial value at load + 5.
        const auto initial = image().elf().bytes_at(load + (s.value - data.address), 1);
        ASSERT_TRUE(initial.has_value()) << name;
        EXPECT_EQ((*initial)[0], 0) << name;
    }
}

TEST_P(EveryImage, KeepsEveryPromptAndDumpThoughNothingCallsThem) {
    // A linker that drops unused sections may discard functions without callers, so each one is
    // looked up by its demangled signature.
    for (const char* prompt : {"DispMuxOut()",
                               "DispINTvalue()",
                               "DispFRACvalue()",
                               "DispPHASEvalue()",
                               "DispNoiseMode()",
                               "DispCsr()",
                               "DispCurrSett()",
                               "DispPrescalar()",
                               "DispRDiv()",
                               "DispRDoub()",
                               "DispRCount()",
                               "DispMODvalue()",
                               "DispSigDelRst()",
                               "DispLdp()",
                               "DispPdPol()",
                               "DispPowDwn()",
                               "DispCpState()",
                               "DispCountRst()",
                               "DispClkDiv()",
                               "DispClkDivVal()",
                               "DispR0(unsigned long)",
                               "DispR1(unsigned long)",
                               "DispR2(unsigned long)",
                               "DispR3(unsigned long)",
                               "DispR4(unsigned long)"}) {
        EXPECT_TRUE(image().HasFunction(prompt)) << prompt;
    }
    EXPECT_TRUE(image().FlashHolds(" CLOCK DIV MODE\r\n 0x00 for clk div off\r\n 0x01 for fast "
                                   "lock mode\r\n 0x10 for resync timer enable\r\n 0x11 for "
                                   "reserved\r\n Type\r\n\r\n"));
    EXPECT_TRUE(image().FlashHolds("\r\n\r\n Contents of R4:\r\n"));
}

TEST_P(EveryImage, HasBinHexAndMapBesideItAndTheBinIsTheFlashImage) {
    const std::filesystem::path elf = kFirmwareDir / GetParam();
    for (const char* extension : {".bin", ".hex", ".map"}) {
        EXPECT_TRUE(
            std::filesystem::exists(std::filesystem::path(elf).replace_extension(extension)))
            << extension;
    }
    std::ifstream bin(std::filesystem::path(elf).replace_extension(".bin"), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(bin),
                                          std::istreambuf_iterator<char>()};
    // A .bin that cannot be read yields no bytes, and a request for zero bytes of the image gives
    // an empty result too, so the comparison below would pass without this check.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(
        image().elf().bytes_at(memory::kFlashOrigin, static_cast<std::uint32_t>(bytes.size())),
        bytes)
        << "from address 0: vector table, code, tables, .data's initial values";
}

INSTANTIATE_TEST_SUITE_P(Images, EveryImage, ::testing::ValuesIn(kImages), [](const auto& info) {
    // GoogleTest allows only letters, digits and underscores in these names, so
    // "test-images/NoUartHandler.elf" becomes "NoUartHandler".
    return std::filesystem::path(info.param).stem().string();
});

// The functions that a function calls with BL, in the order of its code. Thumb-2 BL is
// two halfwords, 11110 S imm10 and 11 J1 1 J2 imm11; other 32-bit instructions start with
// 11101, 11110 or 11111 and are stepped over whole.
std::vector<std::string> CallsOf(const Image& image, const std::string& function) {
    const Symbol f = image.Sym(function);
    const std::uint32_t start = f.value & ~1u;
    std::map<std::uint32_t, std::string> functions;
    for (const Symbol& s : image.elf().symbols()) {
        if (s.type == STT_FUNC) {
            const std::string name = Demangled(s.name);
            // Cuts the parameter list, so a demangled "Reg1(...)" is listed as "Reg1". When
            // several names share one address, emplace keeps the first one met.
            functions.emplace(s.value & ~1u, name.substr(0, name.find('(')));
        }
    }
    std::vector<std::string> calls;
    for (std::uint32_t pc = start; pc + 2 <= start + f.size;) {
        const std::uint16_t first = image.Halfword(pc);
        // The top five bits tell the length: values below 11101 are 16-bit instructions, including
        // the short branch 11100.
        if ((first >> 11) < 0x1D) {
            pc += 2;
            continue;
        }
        const std::uint16_t second = image.Halfword(pc + 2);
        // Bits 15, 14 and 12 of the second halfword must be set, while J1 and J2 may be either.
        // Plain 32-bit branches have bit 14 clear and do not count as calls.
        if ((first & 0xF800) == 0xF000 && (second & 0xD000) == 0xD000) {
            const std::uint32_t s = (first >> 10) & 1;
            // The encoding stores these two offset bits as J = NOT(I) XOR S, and this undoes it. A
            // short forward call has S = 0 and J1 = J2 = 1, which gives I1 = I2 = 0.
            const std::uint32_t i1 = ~(((second >> 13) & 1) ^ s) & 1;
            const std::uint32_t i2 = ~(((second >> 11) & 1) ^ s) & 1;
            // For F000 F802 the low field is 2, so the offset is 4 and the target is pc + 8.
            std::uint32_t offset =
                s << 24 | i1 << 23 | i2 << 22 | (first & 0x3FFu) << 12 | (second & 0x7FFu) << 1;
            if (s != 0) {
                // Extends the sign from bit 24 to 32 bits. F7FF FFFE gives 0x01FFFFFC, which
                // becomes 0xFFFFFFFC, or -4; the unsigned addition below then wraps to the
                // instruction's own address.
                offset |= 0xFE000000u;
            }
            const auto target = functions.find(pc + 4 + offset);
            // A target that no function symbol names is kept as "?", so the call still takes its
            // place in the order and the list cannot match by accident.
            calls.push_back(target != functions.end() ? target->second : "?");
        }
        pc += 4;
    }
    return calls;
}

// Each step must remain a real BL in the built code: one that was inlined or reached by a plain
// branch would be missing from the list.
TEST(PowerOnPath, MainCallsTheStepsInOrder) {
    const Image image(kFirmwareDir / "ZorvanTest.elf");
    EXPECT_EQ(CallsOf(image, "main"),
              (std::vector<std::string>{"memset", "MirvexInitialise", "Delay1", "Reg0", "Reg1",
                                        "Reg2", "Reg3", "Reg4", "DataTransferZorvan", "Delay1"}));
}

TEST(PowerOnPath, ConsoleImageProgramsThePowerOnWordsBeforeItsDialogue) {
    const Image image(kFirmwareDir / "ZorvanConsole.elf");
    const auto calls = CallsOf(image, "main");
    // Drops whatever main calls before MirvexInitialise. If that call is absent the range is empty
    // and the comparison fails.
    const std::vector<std::string> after_clearing(
        std::find(calls.begin(), calls.end(), "MirvexInitialise"), calls.end());
    EXPECT_EQ(after_clearing,
              (std::vector<std::string>{"MirvexInitialise", "Delay1", "EncodeSettings",
                                        "DataTransferZorvan", "Delay1", "RunConsoleDialogue"}));
}

TEST(UartSlot, PowerOnImageInstallsTheDriversHandler) {
    const Image image(kFirmwareDir / "ZorvanTest.elf");
    const Symbol handler = image.Sym("UART_Int_Handler");
    EXPECT_EQ(handler.bind, unsigned{STB_GLOBAL}) << "the strong definition replaces the weak";
    EXPECT_EQ(image.Slot(kUartSlot), handler.value | 1);
    EXPECT_NE(image.Slot(kUartSlot), image.Sym("Default_Int_Handler").value | 1);
}

// The counterpart of the test above: with no definition of its own, the image keeps the weak name,
// which resolves to the shared default loop.
TEST(UartSlot, ImageWithoutAHandlerFallsBackToDefaultIntHandler) {
    const Image image(kFirmwareDir / "test-images" / "NoUartHandler.elf");
    EXPECT_EQ(image.Sym("UART_Int_Handler").bind, unsigned{STB_WEAK});
    EXPECT_EQ(image.Slot(kUartSlot), image.Sym("Default_Int_Handler").value | 1);
}

} // namespace
