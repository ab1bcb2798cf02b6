// The named fields of the synthesizer's register words, as the bench reports them.
#include "Board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mvx::test {
namespace {

using model::Field;

// Decodes sample words with the static Board::decode_word, so no board is built, and compares the
// fields as one string. That checks names, values and order together. Each field prints as
// name=value and a space, so a register without fields gives an empty string.
std::string text(const std::vector<Field>& fields) {
    std::string s;
    for (const Field& f : fields) {
        s += f.name + "=" + std::to_string(f.value) + " ";
    }
    return s;
}

TEST(ChipDecode, EveryFieldOfEachRegisterAsANumberInItsField) {
    struct Case {
        unsigned reg;
        std::uint32_t word;
        const char* fields;
    };
    // In 0x21248000, bits 15 to 26 hold 0x249, which is 585, and bits 27 to 30 hold 4. The low
    // three bits of each word match its register number.
    const Case cases[] = {
        {0, 0x21248000, "MuxOut=4 INT_Value=585 FRAC_Value=0 "},
        {0, 0x7FFFFFF8, "MuxOut=15 INT_Value=4095 FRAC_Value=4095 "},
        {1, 0x00000009, "PHASE_Value=1 "},
        {2, 0x7F7FFFFA,
         "NoiseMode=3 Csr=1 CurrSett=15 Prescalar=1 RDiv=1 RDoub=1 RCount=31 MOD_Value=4095 "},
        {2, 0x03008002,
         "NoiseMode=0 Csr=0 CurrSett=3 Prescalar=0 RDiv=0 RDoub=0 RCount=1 MOD_Value=0 "},
        {3, 0x000040FB, "SigDelRst=1 Ldp=1 PdPol=1 PowDwn=1 CpState=1 CountRst=1 "},
        {3, 0x000000C3, "SigDelRst=0 Ldp=1 PdPol=1 PowDwn=0 CpState=0 CountRst=0 "},
        {4, 0x001FFF84, "ClkDiv=3 ClkDivVal=4095 "},
        {5, 0xFFFFFFFD, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(model::Board::decode_word(c.reg, c.word)), c.fields)
            << "R" << c.reg << " 0x" << std::hex << c.word;
    }
}

} // namespace
} // namespace mvx::test
