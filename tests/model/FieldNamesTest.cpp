// One name per synthesizer field for users: the bench's chip model names each field, and each
// choice of a choice field, as zorvan's settings file does, field for field and in the same
// order, at the same bits.
#include "Fields.h"
#include "ZorvanChip.h"

#include <gtest/gtest.h>

#include <string_view>

namespace mvx::test {
namespace {

TEST(FieldNames, TheChipModelNamesEveryFieldAsTheSettingsFileDoes) {
    const auto model = model::ZorvanChip::fields();
    ASSERT_EQ(model.size(), zorvan::kFields.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
        const model::ChipField& m = model[i];
        const zorvan::Field& z = zorvan::kFields[i];
        EXPECT_EQ(std::string_view(m.name), z.name) << "field " << i << " (" << m.identifier << ")";
        EXPECT_EQ(m.reg, z.reg) << z.name;
        EXPECT_EQ(m.high, z.high_bit) << z.name;
        EXPECT_EQ(m.low, z.low_bit) << z.name;
        ASSERT_EQ(m.choices.size(), z.choices.size()) << z.name;
        for (std::size_t c = 0; c < m.choices.size(); ++c) {
            EXPECT_EQ(std::string_view(m.choices[c].name), z.choices[c].name) << z.name;
            EXPECT_EQ(m.choices[c].value, z.choices[c].positioned >> z.low_bit)
                << z.name << " " << z.choices[c].name;
        }
    }
}

} // namespace
} // namespace mvx::test
