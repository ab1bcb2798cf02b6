// UART: the baud divisors from the clock setting, the line format, and the status and
// byte functions.
#include "UrtLib.h"
#include "DriverTest.h"

#include <climits>
#include <cmath>
#include <vector>

namespace mvx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The UART clock setting as the clock block holds it: CLKCON1_UARTCD and CLKSYSDIV_DIV2EN.
struct UartClock {
    int uartcd; // 0 to 7
    bool div2;
    // The two dividers multiply: {2, true} gives 4 * 2 = 8, and the largest setting, {7, true},
    // gives 128 * 2 = 256.
    int factor() const { return (1 << uartcd) * (div2 ? 2 : 1); }
};

// Pokes both registers whole, so their other bits become 0. CLKCON1 holds the setting from bit 9
// up: 7 is stored as 0x0E00. UrtCfg reads these registers on each call, so the clock must be set
// before Configure.
void SetClock(seam::RecordingBus& bus, UartClock clock) {
    bus.poke(addr::CLKCON1, 16, static_cast<std::uint32_t>(clock.uartcd) << 9);
    bus.poke(addr::CLKSYSDIV, 16, clock.div2 ? CLKSYSDIV_DIV2EN_EN : CLKSYSDIV_DIV2EN_DIS);
}

// The divisor steps written out one by one, in their order and with their truncations:
// the reference that UrtCfg must match wherever these steps are sound.
struct Divisors {
    std::uint32_t comdiv, comfbr;
};
// With iDiv 1 and 57600 baud, i1 = 500000 / 57600 = 8, and n goes 64, 1024000000, 128000000, 2222,
// 174. 174 is 0xAE, so the result is 8 and 0x88AE. The caller must keep iBaud between 1 and 500000
// / iDiv; above that i1 is 0 and the division by it is undefined.
Divisors StepByStep(int iDiv, int iBaud) {
    const int i1 = 16000000 / (32 * iDiv) / iBaud;
    // This quotient is 1 at iDiv 64 but 0 at 128, where n would end as -2048 whatever the baud
    // rate. That limits the reference to factors up to 64.
    int n = 2048 / (32 * iDiv);
    // The largest product, at iDiv 1, is 64 * 16000000 = 1024000000, which still fits a 32-bit
    // int.
    n = n * 16000000;
    n = n / i1;
    n = n / iBaud;
    n = n - 2048;
    return {static_cast<std::uint32_t>(i1) & 0xFFFF,
            (static_cast<std::uint32_t>(n) & 0xFFFF) | 0x8800};
}

// Returns what the two divisor registers hold after the call, taken by peek and not from the log.
// A call that skips the divisors would therefore give back the older values.
Divisors Configure(seam::RecordingBus& bus, int iBaud) {
    // The sweeps below call this for hundreds of thousands of rates; clearing first keeps the log
    // to the accesses of one call.
    bus.clear_log();
    UrtCfg(pMVX_UART, iBaud, COMLCR_WLS_8BITS, 0);
    return {bus.peek(addr::COMDIV, 16), bus.peek(addr::COMFBR, 16)};
}

TEST_F(DriverTest, UrtCfgReadsTheClockThenWritesDivisorsEnablesAndFormatThenReadsStatus) {
    bus.poke(addr::CLKCON1, 16, 0x0000);
    bus.poke(addr::CLKSYSDIV, 16, 0x0000);
    bus.poke(addr::COMLSR, 8, COMLSR_RVAL);
    EXPECT_EQ(UrtCfg(pMVX_UART, 57600, COMLCR_WLS_8BITS, 0), COMLSR_RVAL);
    // Both clock registers are 0, so the factor is 1 and 57600 baud gives 8 and 0x88AE. Matching
    // the whole log fixes the order as well as the values: the clock reads must come before the
    // divisors that depend on them, and the status read comes last.
    EXPECT_THAT(bus.log(), ElementsAre(R(addr::CLKCON1, 16, 0), R(addr::CLKSYSDIV, 16, 0),
                                       W(addr::COMDIV, 16, 8), W(addr::COMFBR, 16, 0x88AE),
                                       W(addr::COMIEN, 8, 0), W(addr::COMLCR, 8, 0x03),
                                       R(addr::COMLSR, 8, 0x60)));
}

// One row: a clock setting and a rate, with the two register values expected. The name labels the
// row in the test output.
struct DivisorCase {
    const char* name;
    UartClock clock;
    int iBaud;
    std::uint32_t comdiv, comfbr;
};

class UrtCfgDivisors : public DriverTableTest<DivisorCase> {};

TEST_P(UrtCfgDivisors, WritesComdivAndComfbr) {
    const DivisorCase& c = GetParam();
    SetClock(bus, c.clock);
    const Divisors d = Configure(bus, c.iBaud);
    EXPECT_EQ(d.comdiv, c.comdiv);
    EXPECT_EQ(d.comfbr, c.comfbr);
}

// The factor and the rate trade off: 57600 baud at factor 8 leaves 62500 / 57600 = 1 for COMDIV,
// with the same fraction 0xAE as at factor 1. For 9600 baud at factor 1, COMDIV is 52 and the
// steps give 2051 - 2048 = 3, hence 0x8803. 8 baud needs exactly 62500, which still fits 16 bits.
INSTANTIATE_TEST_SUITE_P(
    WorkedRates, UrtCfgDivisors,
    ::testing::Values(DivisorCase{"B57600", {0, false}, 57600, 8, 0x88AE},
                      DivisorCase{"B9600", {0, false}, 9600, 52, 0x8803},
                      DivisorCase{"B115200", {0, false}, 115200, 4, 0x88AE},
                      DivisorCase{"B500000", {0, false}, 500000, 1, 0x8800},
                      DivisorCase{"B8", {0, false}, 8, 62500, 0x8800},
                      DivisorCase{"B57600Factor2", {0, true}, 57600, 4, 0x88AE},
                      DivisorCase{"B57600Factor4", {2, false}, 57600, 2, 0x88AE},
                      DivisorCase{"B57600Factor8", {2, true}, 57600, 1, 0x88AE}),
    CaseName{});

// At factors 128 and 256 the fraction is kept rather than lost.
INSTANTIATE_TEST_SUITE_P(
    SlowClocks, UrtCfgDivisors,
    ::testing::Values(DivisorCase{"B300Factor128", {7, false}, 300, 13, 0x8803},
                      DivisorCase{"B1200Factor256", {7, true}, 1200, 1, 0x8D05}),
    CaseName{});

// Rates the divisors cannot reach get the nearest setting, with DIVM 1 and nothing spilling
// out of DIVN.
INSTANTIATE_TEST_SUITE_P(
    OutOfReach, UrtCfgDivisors,
    ::testing::Values(DivisorCase{"JustAboveTheClock", {0, false}, 500001, 1, 0x8800},
                      DivisorCase{"FarAboveTheClock", {0, false}, INT_MAX, 1, 0x8800},
                      DivisorCase{"AboveTheClockAt128", {7, false}, 9600, 1, 0x8800},
                      // below 8 baud the divisor stops at 65535 and DIVN carries the rest
                      DivisorCase{"SevenBaud", {0, false}, 7, 0xFFFF, 0x88B8},
                      DivisorCase{"FourBaud", {0, false}, 4, 0xFFFF, 0x8F42},
                      DivisorCase{"ThreeBaudIsTheSlowest", {0, false}, 3, 0xFFFF, 0x8FFF},
                      DivisorCase{"OneBaud", {0, true}, 1, 0xFFFF, 0x8FFF}),
    CaseName{});

// Every rate that the clock reaches with a 16-bit COMDIV, at every clock factor up to 64,
// comes out exactly as the step-by-step arithmetic gives it.
TEST_F(DriverTest, UrtCfgMatchesTheStepsForEveryValidRateUpToFactor64) {
    // The factors are 1, 2, 4, 8, 16, 32, 64 and 64 again: the last two entries reach 64 by
    // different register settings, with and without DIV2EN.
    const UartClock clocks[] = {{0, false}, {0, true}, {1, true}, {2, true},
                                {3, true},  {4, true}, {5, true}, {6, false}};
    for (const UartClock clock : clocks) {
        const int iDiv = clock.factor();
        // StepByStep is no reference above 64, so a clock added to the list with a larger factor
        // must stop the test here.
        ASSERT_LE(iDiv, 64);
        SetClock(bus, clock);
        // The highest rate whose divisor is at least 1, from 500000 at factor 1 down to 7812 at
        // 64. Stopping there also keeps StepByStep from dividing by zero.
        const int fastest = 16000000 / (32 * iDiv);
        int mismatches = 0;
        for (int iBaud = 1; iBaud <= fastest; ++iBaud) {
            // At factor 1 this skips 1 to 7 baud: 500000 / 7 = 71428 is too large, while 500000 /
            // 8 = 62500 fits.
            if (fastest / iBaud > 0xFFFF) {
                continue; // COMDIV cannot hold the divisor: see the slow-rate test
            }
            const Divisors expected = StepByStep(iDiv, iBaud);
            const Divisors actual = Configure(bus, iBaud);
            if (actual.comdiv != expected.comdiv || actual.comfbr != expected.comfbr) {
                // ADD_FAILURE does not end the test, so several mismatches can be seen in one run.
                // std::hex stays in force on the stream, which is why std::dec comes back before
                // the expected COMDIV.
                ADD_FAILURE() << "iDiv " << iDiv << " iBaud " << iBaud << ": COMDIV "
                              << actual.comdiv << " COMFBR 0x" << std::hex << actual.comfbr
                              << ", expected " << std::dec << expected.comdiv << " 0x" << std::hex
                              << expected.comfbr;
                // The fifth mismatch at one clock ends the whole test, later clocks included, so
                // that a general error does not flood the output. The count starts again for each
                // clock.
                if (++mismatches == 5) {
                    return;
                }
            }
        }
    }
}

// The divisor COMDIV x (1 + DIVN / 2048) that the UART then uses, against the ideal one.
double RelativeRateError(int iDiv, int iBaud, Divisors d) {
    // Floating point throughout, so the ideal keeps the fraction that the integer steps cut off.
    // At iDiv 1 and 57600 baud it is 8.6806, against 8 * (1 + 174 / 2048) = 8.6797 in use, a
    // relative error of about 0.0001.
    const double ideal = 16000000.0 / (32.0 * iDiv * iBaud);
    const double used = d.comdiv * (1.0 + (d.comfbr & COMFBR_DIVN_MSK) / 2048.0);
    return std::fabs(used - ideal) / ideal;
}

// At factors 128 and 256 the steps would lose the fraction and write 0xF800; here every
// rate keeps DIVM 1 and a fraction within two 2048ths of the ideal divisor.
TEST_F(DriverTest, UrtCfgKeepsTheFractionAtFactors128And256) {
    for (const UartClock clock : {UartClock{7, false}, UartClock{7, true}}) {
        const int iDiv = clock.factor();
        SetClock(bus, clock);
        // Runs to 3906 baud at factor 128 and to 1953 at 256, the last rates with a divisor of at
        // least 1. At these factors even 1 baud fits a 16-bit COMDIV, so no rate is skipped.
        for (int iBaud = 1; iBaud <= 16000000 / (32 * iDiv); ++iBaud) {
            const Divisors d = Configure(bus, iBaud);
            // Checks the bits outside DIVN by themselves: a fraction too large for its field would
            // change them and fail here, before the error is measured.
            ASSERT_EQ(d.comfbr & ~COMFBR_DIVN_MSK, 0x8800u)
                << "iDiv " << iDiv << " iBaud " << iBaud;
            // One step of DIVN moves the divisor by COMDIV / 2048, which is at most one 2048th of
            // the divisor itself, so the limit allows less than two such steps.
            ASSERT_LT(RelativeRateError(iDiv, iBaud, d), 2.0 / 2048)
                << "iDiv " << iDiv << " iBaud " << iBaud;
        }
    }
}

class UrtCfgNoRate : public DriverTableTest<int> {};

// With no rate to set the divisors keep their values; the format is still set.
TEST_P(UrtCfgNoRate, LeavesTheDivisorsAndSetsTheFormat) {
    // The clock registers are left unset and read as 0 in the expected log; only the status value
    // needs a seed.
    bus.poke(addr::COMLSR, 8, 0x60);
    EXPECT_EQ(UrtCfg(pMVX_UART, GetParam(), COMLCR_WLS_7BITS, COMLCR_PEN_EN), 0x60);
    // The clock is still read, but no write to COMDIV or COMFBR may appear, since the whole log is
    // matched. COMLCR gets 0x02 for seven bits plus 0x08 for parity, 0x0A.
    EXPECT_THAT(bus.log(), ElementsAre(R(addr::CLKCON1, 16, 0), R(addr::CLKSYSDIV, 16, 0),
                                       W(addr::COMIEN, 8, 0), W(addr::COMLCR, 8, 0x0A),
                                       R(addr::COMLSR, 8, 0x60)));
}

// INT_MIN is included because it cannot be negated in an int. Test names may hold only letters,
// digits and underscores, so the minus sign cannot go into them as it stands.
INSTANTIATE_TEST_SUITE_P(ZeroAndNegative, UrtCfgNoRate, ::testing::Values(0, -1, -57600, INT_MIN),
                         [](const auto& info) { return "Baud" + NameInt(info.param); });

struct FormatCase {
    int iBits, iFormat;
    std::uint32_t comlcr;
};

class UrtCfgFormat : public DriverTableTest<FormatCase> {};

TEST_P(UrtCfgFormat, WritesComlcrFromTheMaskedArgumentsClearingBreak) {
    const FormatCase& c = GetParam();
    // 0x43 is the break bit 0x40 with eight data bits, 0x03. The expected values all lack 0x40, so
    // the old register content must not be carried over.
    bus.poke(addr::COMLCR, 8, 0x43); // a break set before
    UrtCfg(pMVX_UART, 57600, c.iBits, c.iFormat);
    EXPECT_THAT(bus.writes_to(addr::COMLCR), ElementsAre(W(addr::COMLCR, 8, c.comlcr)));
}

// The rows pin the masks: iBits counts in its low two bits and iFormat in bits 2 to 5. So 7 with
// 0xFF gives 0x03 | 0x3C = 0x3F, while 0x1FC with 0x1C3 has no bit inside either mask and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Formats, UrtCfgFormat,
    ::testing::Values(FormatCase{COMLCR_WLS_8BITS, 0, 0x03}, FormatCase{7, 0xFF, 0x3F},
                      FormatCase{0x1FC, 0x1C3, 0x00},
                      FormatCase{COMLCR_WLS_5BITS, COMLCR_STOP_EN | COMLCR_EPS_EN, 0x14}),
    [](const auto& info) {
        return "Bits" + NameInt(info.param.iBits) + "Format" + NameHex(info.param.iFormat, 2);
    });

struct BrkCase {
    int iBrk;
    std::uint32_t before, after;
};

class UrtBrkTable : public DriverTableTest<BrkCase> {};

TEST_P(UrtBrkTable, OneReadModifyWriteOfComlcrThenReadsStatus) {
    const BrkCase& c = GetParam();
    bus.poke(addr::COMLCR, 8, c.before);
    bus.poke(addr::COMLSR, 8, 0x61);
    EXPECT_EQ(UrtBrk(pMVX_UART, c.iBrk), 0x61);
    EXPECT_THAT(bus.log(), ElementsAre(R(addr::COMLCR, 8, c.before), W(addr::COMLCR, 8, c.after),
                                       R(addr::COMLSR, 8, 0x61)));
}

// -1 shows that a value other than 1 also sets the break. The row from 0x43 to 0x43 shows that the
// write is made even when it changes nothing.
INSTANTIATE_TEST_SUITE_P(Breaks, UrtBrkTable,
                         ::testing::Values(BrkCase{0, 0x43, 0x03}, BrkCase{1, 0x03, 0x43},
                                           BrkCase{-1, 0x00, 0x40}, BrkCase{1, 0x43, 0x43},
                                           BrkCase{0, 0xFF, 0x3F}), // AND 0x3F takes bit 7 too
                         [](const auto& info) {
                             // iBrk values 0 and 1 each occur twice, so the starting COMLCR is
                             // part of the name: gtest needs the names within a suite to be
                             // unique.
                             return "Brk" + NameInt(info.param.iBrk) + "Comlcr" +
                                    NameHex(info.param.before, 2);
                         });

// byte is what must reach COMTX; it is used only when taken is true.
struct TxCase {
    std::uint32_t comlsr;
    int iTx;
    bool taken;
    std::uint32_t byte;
};

class UrtTxTable : public DriverTableTest<TxCase> {};

TEST_P(UrtTxTable, WritesOnlyWhenTheHoldingRegisterIsEmpty) {
    const TxCase& c = GetParam();
    bus.poke(addr::COMLSR, 8, c.comlsr);
    // The status read is expected in both cases and the COMTX write only when the byte is taken. A
    // refused byte must therefore leave the read alone in the log, with no waiting loop of further
    // reads.
    std::vector<BusAccess> expected{R(addr::COMLSR, 8, c.comlsr)};
    if (c.taken) {
        expected.push_back(W(addr::COMTX, 8, c.byte));
    }
    EXPECT_EQ(UrtTx(pMVX_UART, c.iTx), c.taken ? 1 : 0);
    EXPECT_THAT(bus.log(), ElementsAreArray(expected));
}

// Bit 5 (0x20) alone decides: 0x20 is enough by itself, 0x40 is not. The argument 0x141 shows that
// only the low eight bits are sent, as 0x41.
INSTANTIATE_TEST_SUITE_P(LineStates, UrtTxTable,
                         ::testing::Values(TxCase{0x00, 'A', false, 0},
                                           TxCase{0x20, 'A', true, 0x41},
                                           TxCase{0x60, 0x141, true, 0x41},
                                           TxCase{0xDF, 'A', false, 0}, // every bit but THRE
                                           TxCase{0x40, 'A', false, 0}),
                         [](const auto& info) {
                             return "Comlsr" + NameHex(info.param.comlsr, 2) + "Tx" +
                                    NameHex(info.param.iTx, 2);
                         });

TEST_F(DriverTest, UrtModWritesComMcrOnlyWhenAskedAndReturnsComMsr) {
    bus.poke(addr::COMMSR, 8, 0xB0);
    EXPECT_EQ(UrtMod(pMVX_UART, COMMCR_DTR_EN, 0), 0xB0);
    EXPECT_THAT(bus.log(), ElementsAre(R(addr::COMMSR, 8, 0xB0)));
    // Without this the second expectation would also see the read made by the first call.
    bus.clear_log();
    // 0x11F is cut to 0x1F for the 8-bit register, and the write must come before the status read.
    EXPECT_EQ(UrtMod(pMVX_UART, 0x11F, 1), 0xB0);
    EXPECT_THAT(bus.log(), ElementsAre(W(addr::COMMCR, 8, 0x1F), R(addr::COMMSR, 8, 0xB0)));
}

struct DmaCase {
    std::uint32_t before;
    int iDmaSel;
    std::uint32_t after;
};

class UrtDmaTable : public DriverTableTest<DmaCase> {};

TEST_P(UrtDmaTable, ReplacesTheTwoDmaBitsAndKeepsTheInterruptEnables) {
    const DmaCase& c = GetParam();
    bus.poke(addr::COMIEN, 8, c.before);
    EXPECT_EQ(UrtDma(pMVX_UART, c.iDmaSel), 1);
    EXPECT_THAT(bus.log(), ElementsAre(R(addr::COMIEN, 8, c.before), W(addr::COMIEN, 8, c.after)));
}

// The field is bits 4 and 5. 0x30 with EDMAR selected gives 0x20, so the old selection is replaced
// and not added to; in 0x130 bit 8 is dropped.
INSTANTIATE_TEST_SUITE_P(
    Selections, UrtDmaTable,
    ::testing::Values(DmaCase{0x3F, 0, 0x0F}, DmaCase{0x0F, COMIEN_EDMAT_EN, 0x1F},
                      DmaCase{0x30, COMIEN_EDMAR_EN, 0x20}, DmaCase{0x00, 0x130, 0x30}),
    [](const auto& info) {
        return "DmaSel" + NameHex(info.param.iDmaSel, 2) + "Comien" + NameHex(info.param.before, 2);
    });

// No read is logged, so unlike UrtDma this replaces the whole register, the DMA bits 4 and 5
// included. 0x1C1 is cut to 0xC1.
TEST_F(DriverTest, UrtIntCfgWritesComienOnceLow8Bits) {
    EXPECT_EQ(UrtIntCfg(pMVX_UART, 0x3F), 1);
    EXPECT_EQ(UrtIntCfg(pMVX_UART, 0x1C1), 1);
    EXPECT_THAT(bus.log(), ElementsAre(W(addr::COMIEN, 8, 0x3F), W(addr::COMIEN, 8, 0xC1)));
}

using UartRead = int (*)(MVX_UART_TypeDef*);

struct UartReadCase {
    const char* name;
    UartRead function;
    std::uint32_t address;
};

class UartReadTable : public DriverTableTest<UartReadCase> {};

TEST_P(UartReadTable, OneByteReadZeroExtended) {
    const UartReadCase& c = GetParam();
    // With all eight bits set, a read taken as a signed byte would return -1 and not 255.
    bus.poke(c.address, 8, 0xFF);
    EXPECT_EQ(c.function(pMVX_UART), 255);
    EXPECT_THAT(bus.log(), ElementsAre(R(c.address, 8, 0xFF)));
}

INSTANTIATE_TEST_SUITE_P(Registers, UartReadTable,
                         ::testing::Values(UartReadCase{"UrtLinSta", UrtLinSta, addr::COMLSR},
                                           UartReadCase{"UrtRx", UrtRx, addr::COMRX},
                                           UartReadCase{"UrtModSta", UrtModSta, addr::COMMSR},
                                           UartReadCase{"UrtIntSta", UrtIntSta, addr::COMIIR}),
                         CaseName{});

} // namespace
} // namespace mvx::test
