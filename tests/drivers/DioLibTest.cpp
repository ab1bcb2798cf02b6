// Digital I/O: whole-port writes in their fixed order, write-then-read results, and the
// per-pin read-modify-writes that rewrite one field and keep the rest.
#include "DioLib.h"
#include "DriverTest.h"

#include <vector>

namespace mvx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST_F(DriverTest, DioCfgPinGivesSpiPinsTheirFunctionOneFieldAtATime) {
    const std::uint32_t gpcon = addr::GP1 + addr::GPCON;
    // Mode 2 lands in the two bits at 2 * iPin: pin 4 adds 2 << 8 = 0x0200, pin 5 adds 2 << 10 =
    // 0x0800, and so on up to pin 7 with 0x8000. Earlier pins keep their fields, so the values
    // accumulate.
    const std::uint32_t after[] = {0x0200, 0x0A00, 0x2A00, 0xAA00};
    std::uint32_t before = 0x0000;
    for (int iPin = 4; iPin <= 7; ++iPin) {
        // Clearing drops the previous pin's two accesses but keeps the register image, so the next
        // call reads what the last one wrote. That is why `before` takes over `expected` at the
        // end of each pass.
        bus.clear_log();
        EXPECT_EQ(DioCfgPin(pMVX_GP1, iPin, 2), 1);
        const std::uint32_t expected = after[iPin - 4];
        EXPECT_THAT(bus.log(), ElementsAre(R(gpcon, 16, before), W(gpcon, 16, expected)))
            << "pin " << iPin;
        before = expected;
    }
}

// GPCON as it stands before one DioCfgPin call and as the call must leave it, so that a row shows
// both the changed field and the kept ones.
struct CfgPinCase {
    std::uint32_t gpcon_before;
    int iPin, iMode;
    std::uint32_t gpcon_after;
};

class DioCfgPinTable : public DriverTableTest<CfgPinCase> {};

TEST_P(DioCfgPinTable, OneReadOneWriteOfGpcon) {
    const CfgPinCase& c = GetParam();
    const std::uint32_t gpcon = addr::GP0 + addr::GPCON;
    // A poke fills the image without a log entry, which leaves only the driver's own accesses to
    // compare.
    bus.poke(gpcon, 16, c.gpcon_before);
    EXPECT_EQ(DioCfgPin(pMVX_GP0, c.iPin, c.iMode), 1);
    EXPECT_THAT(bus.log(), ElementsAre(R(gpcon, 16, c.gpcon_before), W(gpcon, 16, c.gpcon_after)));
}

// Pin 3 with mode 1 shows the steps: clearing bits 6 and 7 of 0xFFFF gives 0xFF3F, and adding 1 <<
// 6 gives 0xFF7F. For mode 4 on pin 7, 4 << 14 is 0x10000, which a 16-bit write cuts to 0.
INSTANTIATE_TEST_SUITE_P(
    Fields, DioCfgPinTable,
    ::testing::Values(CfgPinCase{0x003C, 1, 3, 0x003C}, // rewritten even when already set
                      CfgPinCase{0x003C, 2, 3, 0x003C}, CfgPinCase{0x0000, 7, 3, 0xC000},
                      CfgPinCase{0xFFFF, 0, 0, 0xFFFC}, CfgPinCase{0xFFFF, 3, 1, 0xFF7F},
                      // the mode is added, not masked: mode 4 on pin 7 falls off bit 15
                      CfgPinCase{0x0000, 7, 4, 0x0000}),
    [](const auto& info) {
        // The name leaves out gpcon_before, so two rows with the same pin and mode would clash;
        // GoogleTest requires unique names within a suite.
        return "Pin" + NameInt(info.param.iPin) + "Mode" + NameInt(info.param.iMode);
    });

using PinFunction = int (*)(MVX_GPIO_TypeDef*, int, int);

// The function pointer lets one test body run every driver that takes a port, a pin and a bit
// value. `offset` must belong to the register that `function` changes, since the expected log is
// built from it.
struct PinBitCase {
    const char* name;
    PinFunction function;
    std::uint32_t offset;
    std::uint32_t before;
    int iPin, iVal;
    std::uint32_t after;
};

class DioPinBitTable : public DriverTableTest<PinBitCase> {};

TEST_P(DioPinBitTable, OneReadOneWriteOfTheRegister) {
    const PinBitCase& c = GetParam();
    const std::uint32_t reg = addr::GP2 + c.offset;
    bus.poke(reg, 8, c.before);
    EXPECT_EQ(c.function(pMVX_GP2, c.iPin, c.iVal), 1);
    EXPECT_THAT(bus.log(), ElementsAre(R(reg, 8, c.before), W(reg, 8, c.after)));
}

// Setting pin 6 in 0x01 gives 0x01 + 0x40 = 0x41; clearing pin 7 in 0xC1 also leaves 0x41.
// OenSetAgain starts with its bit already set and still expects the write, so the drivers may not
// skip a store that changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Bits, DioPinBitTable,
    ::testing::Values(PinBitCase{"OenSet", DioOenPin, addr::GPOEN, 0x00, 3, 1, 0x08},
                      PinBitCase{"OenClear", DioOenPin, addr::GPOEN, 0xFF, 3, 0, 0xF7},
                      PinBitCase{"OenSetAgain", DioOenPin, addr::GPOEN, 0x08, 3, 1, 0x08},
                      PinBitCase{"PulClear", DioPulPin, addr::GPPUL, GP0PUL_RVAL, 0, 0, 0xFE},
                      PinBitCase{"PulSet", DioPulPin, addr::GPPUL, 0x00, 7, 1, 0x80},
                      PinBitCase{"OceSet", DioOcePin, addr::GPOCE, 0x01, 6, 1, 0x41},
                      PinBitCase{"OceClear", DioOcePin, addr::GPOCE, 0xC1, 7, 0, 0x41}),
    CaseName{});

TEST_F(DriverTest, DioTriStatePinSetsOneBitInOceThenOenThenOut) {
    const std::uint32_t oce = addr::GP0 + addr::GPOCE, oen = addr::GP0 + addr::GPOEN,
                        out = addr::GP0 + addr::GPOUT;
    // Each register starts with a different bit set, so a value carried over from the wrong
    // register would show. Pin 7 adds 0x80 to each: 0x81, 0x82 and 0x84.
    bus.poke(oce, 8, 0x01);
    bus.poke(oen, 8, 0x02);
    bus.poke(out, 8, 0x04);
    EXPECT_EQ(DioTriStatePin(pMVX_GP0, 7), 1);
    EXPECT_THAT(bus.log(), ElementsAre(R(oce, 8, 0x01), W(oce, 8, 0x81), R(oen, 8, 0x02),
                                       W(oen, 8, 0x82), R(out, 8, 0x04), W(out, 8, 0x84)));
}

TEST_F(DriverTest, DioDrvWritesOenThenPulThenOceLow8BitsEach) {
    // Three different arguments expose a swapped order. The first two have bit 8 set, which the
    // 8-bit writes drop: 0x1A5 becomes 0xA5 and 0x100 becomes 0.
    EXPECT_EQ(DioDrv(pMVX_GP1, 0x1A5, 0x100, 0x3C), 1);
    EXPECT_THAT(bus.log(), ElementsAre(W(addr::GP1 + addr::GPOEN, 8, 0xA5),
                                       W(addr::GP1 + addr::GPPUL, 8, 0x00),
                                       W(addr::GP1 + addr::GPOCE, 8, 0x3C)));
}

TEST_F(DriverTest, DioTriStateWritesOceThenOenThenOutAllOnes) {
    EXPECT_EQ(DioTriState(pMVX_GP2), 1);
    // No reads are expected here: the whole port is overwritten with ones, whereas the per-pin
    // form has to read first to keep the other pins.
    EXPECT_THAT(bus.log(), ElementsAre(W(addr::GP2 + addr::GPOCE, 8, 0xFF),
                                       W(addr::GP2 + addr::GPOEN, 8, 0xFF),
                                       W(addr::GP2 + addr::GPOUT, 8, 0xFF)));
}

using PortWrite = int (*)(MVX_GPIO_TypeDef*, int);

// Two kinds of driver share this table: with `reads_back` false the result is the constant 1, with
// it true the result comes from a second access to the same register.
struct PortWriteCase {
    const char* name;
    PortWrite function;
    std::uint32_t offset;
    unsigned width;
    bool reads_back;
};

class DioPortWriteTable : public DriverTableTest<PortWriteCase> {};

// 0x1A5 shows the cut to the register's width; the scripted read-back 0x5A shows that the
// result is what the register returns, not what was written.
TEST_P(DioPortWriteTable, WritesTheWholeRegisterAndReadsBackWhereItShould) {
    const PortWriteCase& c = GetParam();
    const std::uint32_t reg = addr::GP1 + c.offset;
    // The argument 0x101A5 has bits above both widths: 16 bits keep 0x01A5, 8 bits keep 0xA5.
    const std::uint32_t written = c.width == 8 ? 0xA5 : 0x01A5;
    // The script is set for every row, including drivers that must not read. If one of those did
    // read, the extra entry in the log would fail the comparison.
    bus.script_reads(reg, {0x5A});
    std::vector<BusAccess> expected{W(reg, c.width, written)};
    if (c.reads_back) {
        expected.push_back(R(reg, c.width, 0x5A));
    }
    EXPECT_EQ(c.function(pMVX_GP1, 0x101A5), c.reads_back ? 0x5A : 1);
    EXPECT_THAT(bus.log(), ElementsAreArray(expected));
}

// The last four rows expect the read-back at the very offset that was written, so DioSet reads
// GPSET again and not GPOUT.
INSTANTIATE_TEST_SUITE_P(Registers, DioPortWriteTable,
                         ::testing::Values(PortWriteCase{"DioCfg", DioCfg, addr::GPCON, 16, false},
                                           PortWriteCase{"DioOen", DioOen, addr::GPOEN, 8, false},
                                           PortWriteCase{"DioPul", DioPul, addr::GPPUL, 8, false},
                                           PortWriteCase{"DioOce", DioOce, addr::GPOCE, 8, false},
                                           PortWriteCase{"DioWr", DioWr, addr::GPOUT, 8, true},
                                           PortWriteCase{"DioSet", DioSet, addr::GPSET, 8, true},
                                           PortWriteCase{"DioClr", DioClr, addr::GPCLR, 8, true},
                                           PortWriteCase{"DioTgl", DioTgl, addr::GPTGL, 8, true}),
                         CaseName{});

// A result of 255 rather than -1 rules out sign extension of the 8-bit value, and different values
// on two ports show that the port pointer selects the address.
TEST_F(DriverTest, DioRdReadsGpinOfTheGivenPortZeroExtended) {
    bus.poke(addr::GP0 + addr::GPIN, 8, 0xFF);
    bus.poke(addr::GP2 + addr::GPIN, 8, 0x81);
    EXPECT_EQ(DioRd(pMVX_GP0), 255);
    EXPECT_EQ(DioRd(pMVX_GP2), 0x81);
    EXPECT_THAT(bus.log(), ElementsAre(R(addr::GP0 + addr::GPIN, 8, 0xFF),
                                       R(addr::GP2 + addr::GPIN, 8, 0x81)));
}

} // namespace
} // namespace mvx::test
