// The five register-word encoders and the fold back to a word, as one table: the worked
// example, the power-on words, the tops of the ranges and the unmasked overflows that callers
// rely on.
#include "Zorvan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct EncoderCase {
    const char* name;
    std::function<void(std::uint32_t*)> encode;
    std::uint32_t word;
};

void PrintTo(const EncoderCase& c, std::ostream* out) {
    *out << c.name;
}

class EncoderTable : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(EncoderTable, FillsAllFourBytesMostSignificantFirstAndFoldsBack) {
    const EncoderCase& c = GetParam();
    // Garbage first: an encoder overwrites every element and never reads them.
    RegisterBytes bytes = {0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF};
    c.encode(bytes);

    EXPECT_EQ(bytes[0], c.word >> 24);
    EXPECT_EQ(bytes[1], (c.word >> 16) & 0xFF);
    EXPECT_EQ(bytes[2], (c.word >> 8) & 0xFF);
    EXPECT_EQ(bytes[3], c.word & 0xFF);
    for (std::uint32_t element : bytes) {
        EXPECT_LE(element, 0xFFu);
    }
    EXPECT_EQ(ArrToByte(bytes), c.word);
}

using R = std::uint32_t*;

INSTANTIATE_TEST_SUITE_P(
    Words, EncoderTable,
    ::testing::Values(
        // Worked example and the rest of the power-on settings.
        EncoderCase{"PowerOnR0", [](R r) { Reg0(4, 585, 0, r); }, 0x21248000},
        EncoderCase{"PowerOnR1", [](R r) { Reg1(1, r); }, 0x00000009},
        EncoderCase{"PowerOnR2", [](R r) { Reg2(0, 0, 3, 0, 0, 0, 1, 0, r); }, 0x03008002},
        EncoderCase{"PowerOnR3", [](R r) { Reg3(0, 0x80, 0x40, 0, 0, 0, r); }, 0x000000C3},
        EncoderCase{"PowerOnR4", [](R r) { Reg4(0, 0, r); }, 0x00000004},
        // Control bits alone.
        EncoderCase{"R0AllZero", [](R r) { Reg0(0, 0, 0, r); }, 0x00000000},
        EncoderCase{"R1PhaseZero", [](R r) { Reg1(0, r); }, 0x00000001},
        // Tops of the ranges: the reserved bits stay 0.
        EncoderCase{"R0TopOfRanges", [](R r) { Reg0(0xF, 0xFFF, 0xFFF, r); }, 0x7FFFFFF8},
        EncoderCase{"R1TopOfRange", [](R r) { Reg1(0xFFF, r); }, 0x00007FF9},
        EncoderCase{"R2EverythingSet",
                    [](R r) {
                        Reg2(0x60000000, 0x10000000, 0xF, 0x00400000, 0x00200000, 0x00100000, 0x1F,
                             0xFFF, r);
                    },
                    0x7F7FFFFA},
        EncoderCase{"R3EverySwitch", [](R r) { Reg3(0x4000, 0x80, 0x40, 0x20, 0x10, 0x08, r); },
                    0x000040FB},
        EncoderCase{"R4ReservedModeTopValue", [](R r) { Reg4(0x00180000, 0xFFF, r); }, 0x001FFF84},
        // No masking: a raw value one past its field spills into the field above ...
        EncoderCase{"R0FracSpillsIntoInt", [](R r) { Reg0(0, 0, 0x1000, r); }, 0x00008000},
        EncoderCase{"R0MuxOutSetsBit31AndLosesBit32", [](R r) { Reg0(0x3F, 0, 0, r); }, 0xF8000000},
        // ... and a positioned value is ORed in wherever its bits lie.
        EncoderCase{"R2BareOneLandsInBit0", [](R r) { Reg2(1, 0, 0, 0, 0, 0, 0, 0, r); },
                    0x00000003},
        EncoderCase{"R4ClkDivValSpillsIntoMode", [](R r) { Reg4(0, 0x1000, r); }, 0x00080004}),
    [](const auto& info) { return std::string(info.param.name); });

struct FoldCase {
    RegisterBytes bytes;
    std::uint32_t word;
};

TEST(ArrToByte, FoldsFirstElementHighAndDoesNotMask) {
    const FoldCase cases[] = {
        {{0x03, 0x00, 0x80, 0x02}, 0x03008002},
        {{0, 0, 0, 0}, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF},
        {{0x00, 0x00, 0x01FF, 0x00}, 0x0001FF00}, // an element above 255 spills upward
    };
    for (const FoldCase& c : cases) {
        EXPECT_EQ(ArrToByte(c.bytes), c.word);
    }
}

} // namespace
