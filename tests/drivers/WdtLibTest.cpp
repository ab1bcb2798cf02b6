// Watchdog: WdtCfg carries ENABLE over; ENABLE and CLRI go through their bit-band aliases.
#include "WdtLib.h"
#include "DriverTest.h"

#include <utility>

namespace mvx::test {
namespace {

using ::testing::ElementsAre;

// The three arguments of WdtCfg, then T3CON as found and as it must be written.
struct WdtCfgCase {
    int iPre, iInt, iPd;
    std::uint32_t t3con_before, t3con_written;
};

class WdtCfgTable : public DriverTableTest<WdtCfgCase> {};

TEST_P(WdtCfgTable, ReadsT3conThenWritesItOnceKeepingOnlyEnable) {
    const WdtCfgCase& c = GetParam();
    bus.poke(addr::T3CON, 16, c.t3con_before);
    EXPECT_EQ(WdtCfg(c.iPre, c.iInt, c.iPd), 1);
    EXPECT_THAT(bus.log(), ElementsAre(R(addr::T3CON, 16, c.t3con_before),
                                       W(addr::T3CON, 16, c.t3con_written)));
}

// ENABLE is bit 5, 0x20, and 0x40 is present in each written value whatever the arguments. Third
// row: 0x40 | 0x20 | 0x0C | 0x02 | 0x01 = 0x6F. 0xFFDF has only ENABLE clear, so 0x40 alone
// remains. 0x100 passes straight through to give 0x0160.
INSTANTIATE_TEST_SUITE_P(
    Settings, WdtCfgTable,
    ::testing::Values(WdtCfgCase{0, T3CON_IRQ_EN, 0, T3CON_RVAL, 0x0062},
                      WdtCfgCase{0, T3CON_IRQ_EN, 0, 0x0042, 0x0042}, // stopped stays stopped
                      WdtCfgCase{T3CON_PRE_DIV4096, T3CON_IRQ_EN, T3CON_PD_EN, 0x0020, 0x006F},
                      WdtCfgCase{0, 0, 0, 0xFFDF, 0x0040},      // nothing else carried over
                      WdtCfgCase{0x100, 0, 0, 0xFFFF, 0x0160}), // arguments not masked
    [](const auto& info) {
        const WdtCfgCase& c = info.param;
        return "Pre" + NameInt(c.iPre) + "Int" + NameInt(c.iInt) + "Pd" + NameInt(c.iPd) + "T3con" +
               NameHex(c.t3con_before, 4);
    });

class WdtGoTable : public DriverTableTest<std::pair<int, std::uint32_t>> {};

TEST_P(WdtGoTable, WritesTheEnableAliasOnceWithZeroOrOne) {
    const auto [iEnable, alias_value] = GetParam();
    EXPECT_EQ(WdtGo(iEnable), 1);
    // A bit-band write takes only bit 0 of the word, so an unconverted 0x100 would stop the timer.
    // The value must be reduced to 0 or 1 first.
    EXPECT_THAT(bus.log(), ElementsAre(W(addr::T3CON_ENABLE_ALIAS, 32, alias_value)));
}

INSTANTIATE_TEST_SUITE_P(AnyNonZeroEnables, WdtGoTable,
                         ::testing::Values(std::pair{0, 0u}, std::pair{1, 1u}, std::pair{5, 1u},
                                           std::pair{-1, 1u}, std::pair{0x100, 1u}),
                         [](const auto& info) { return "Enable" + NameInt(info.param.first); });

TEST_F(DriverTest, WdtGoChangesOnlyTheEnableBitOfT3con) {
    // Bit 5 is clear here and other bits are set, so 0x00C9 to 0x00E9 and back shows that the
    // alias write reaches T3CON and leaves the neighbours alone.
    bus.poke(addr::T3CON, 16, 0x00C9);
    WdtGo(1);
    EXPECT_EQ(bus.peek(addr::T3CON, 16), 0x00E9u);
    WdtGo(0);
    EXPECT_EQ(bus.peek(addr::T3CON, 16), 0x00C9u);
}

TEST_F(DriverTest, WdtLdWritesTheLow16Bits) {
    EXPECT_EQ(WdtLd(0x12345), 1);
    EXPECT_THAT(bus.log(), ElementsAre(W(addr::T3LD, 16, 0x2345)));
}

TEST_F(DriverTest, WdtValAndWdtStaReturnTheirRegisterZeroExtended) {
    // Both values have bit 15 set: a signed 16-bit read would come back negative.
    bus.poke(addr::T3VAL, 16, 0xFFFF);
    bus.poke(addr::T3STA, 16, 0x8001);
    EXPECT_EQ(WdtVal(), 0xFFFF);
    EXPECT_EQ(WdtSta(), 0x8001);
    EXPECT_THAT(bus.log(), ElementsAre(R(addr::T3VAL, 16, 0xFFFF), R(addr::T3STA, 16, 0x8001)));
}

TEST_F(DriverTest, WdtClrIntWithClriSetIssuesNoCommandAndReturnsZero) {
    // The poke goes to T3STA itself, while the driver reads the alias word, where the bit appears
    // as 1. No write to T3CLRI may follow.
    bus.poke(addr::T3STA, 16, T3STA_CLRI_SET);
    EXPECT_EQ(WdtClrInt(), 0);
    EXPECT_THAT(bus.log(), ElementsAre(R(addr::T3STA_CLRI_ALIAS, 32, 1)));
}

TEST_F(DriverTest, WdtClrIntWithClriClearWritesTheClearCommandOnce) {
    // With the other fifteen bits set, a test of the whole register instead of the one bit would
    // refuse the command.
    bus.poke(addr::T3STA, 16, 0xFFFF & ~T3STA_CLRI); // only bit 1 decides
    EXPECT_EQ(WdtClrInt(), 1);
    EXPECT_THAT(bus.log(), ElementsAre(R(addr::T3STA_CLRI_ALIAS, 32, 0),
                                       W(addr::T3CLRI, 16, T3CLRI_VALUE_CLR)));
}

} // namespace
} // namespace mvx::test
