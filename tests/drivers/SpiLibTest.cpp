// SPI port: single accesses of the registers' own widths, and the flush pulses of SPICON
// in their fixed order.
#include "spilib.h"
#include "DriverTest.h"

#include <vector>

namespace mvx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::uint32_t kSpicon = addr::SPI0 + addr::SPICON;

// One pair of flush arguments and the complete bus traffic expected for it. An empty list means
// that SPICON is not even read.
struct FlushCase {
    const char* name;
    int iTxFlush, iRxFlush;
    std::vector<BusAccess> expected; // starting from SPICON = 0x09C3
};

class SpiFifoFlushTable : public DriverTableTest<FlushCase> {};

TEST_P(SpiFifoFlushTable, PulsesTheRequestedFlushBitsAndLeavesSpiconAsItWas) {
    const FlushCase& c = GetParam();
    // The poked value has both flush bits clear, so each bit that a pulse sets can be seen in the
    // log and must be gone at the end.
    bus.poke(kSpicon, 16, 0x09C3);
    EXPECT_EQ(SpiFifoFlush(pMVX_SPI0, c.iTxFlush, c.iRxFlush), 1);
    EXPECT_THAT(bus.log(), ElementsAreArray(c.expected));
    EXPECT_EQ(bus.peek(kSpicon, 16), 0x09C3u);
}

// A pulse is two read-modify-writes, one setting the flush bit and one clearing it. Here 0x2000
// turns 0x09C3 into 0x29C3 and back.
const std::vector<BusAccess> kTxPulse = {R(kSpicon, 16, 0x09C3), W(kSpicon, 16, 0x29C3),
                                         R(kSpicon, 16, 0x29C3), W(kSpicon, 16, 0x09C3)};
// The receive pulse has the same shape with bit 0x1000, so the value in between is 0x19C3.
const std::vector<BusAccess> kRxPulse = {R(kSpicon, 16, 0x09C3), W(kSpicon, 16, 0x19C3),
                                         R(kSpicon, 16, 0x19C3), W(kSpicon, 16, 0x09C3)};

// The transmit pulse ends on 0x09C3, the value the receive pulse starts from, so the two lists can
// simply be joined. The order is part of the expectation: the transmit bit is cleared before the
// receive bit is set.
std::vector<BusAccess> Both() {
    std::vector<BusAccess> both = kTxPulse;
    both.insert(both.end(), kRxPulse.begin(), kRxPulse.end());
    return both;
}

// Each argument is compared with its own constant as a whole. The value 0x3000 contains both flush
// bits and still requests nothing, and swapping the two constants does not request the other
// flush.
INSTANTIATE_TEST_SUITE_P(
    Requests, SpiFifoFlushTable,
    ::testing::Values(FlushCase{"TxThenRx", SPICON_TFLUSH_EN, SPICON_RFLUSH_EN, Both()},
                      FlushCase{"TxOnly", SPICON_TFLUSH_EN, SPICON_RFLUSH_DIS, kTxPulse},
                      FlushCase{"OneIsNoTxRequest", 1, SPICON_RFLUSH_EN, kRxPulse},
                      FlushCase{"Nothing", SPICON_TFLUSH_DIS, SPICON_RFLUSH_DIS, {}},
                      // only the exact value requests a flush
                      FlushCase{"BothBitsInOneArgument", 0x3000, 0x3000, {}},
                      FlushCase{"SwappedValues", SPICON_RFLUSH_EN, SPICON_TFLUSH_EN, {}}),
    CaseName{});

TEST_F(DriverTest, SingleFlushFunctionsLeaveTheBitSetUntilTheNextCallOrSpiCfg) {
    bus.poke(kSpicon, 16, 0x09C3);
    // Unlike SpiFifoFlush, this call does a single read-modify-write, so the caller has to make a
    // second call to end the flush.
    SpiTxFifoFlush(pMVX_SPI0, SPICON_TFLUSH_EN);
    EXPECT_EQ(bus.peek(kSpicon, 16), 0x29C3u);
    SpiTxFifoFlush(pMVX_SPI0, SPICON_TFLUSH_DIS);
    EXPECT_EQ(bus.peek(kSpicon, 16), 0x09C3u);
    SpiRxFifoFlush(pMVX_SPI0, SPICON_RFLUSH_EN);
    EXPECT_EQ(bus.peek(kSpicon, 16), 0x19C3u);
    SpiRxFifoFlush(pMVX_SPI0, 1); // any value but _EN clears
    EXPECT_EQ(bus.peek(kSpicon, 16), 0x09C3u);
    EXPECT_THAT(bus.log(),
                ElementsAre(R(kSpicon, 16, 0x09C3), W(kSpicon, 16, 0x29C3), R(kSpicon, 16, 0x29C3),
                            W(kSpicon, 16, 0x09C3), R(kSpicon, 16, 0x09C3), W(kSpicon, 16, 0x19C3),
                            R(kSpicon, 16, 0x19C3), W(kSpicon, 16, 0x09C3)));

    // This leaves the flush bit set on purpose. The log is cleared next, so only the traffic of
    // SpiCfg is compared.
    SpiTxFifoFlush(pMVX_SPI0, SPICON_TFLUSH_EN);
    bus.clear_log();
    // The arguments combine to 0x09C3, and the log shows no read, so the flush bit left in SPICON
    // disappears with the write.
    EXPECT_EQ(SpiCfg(pMVX_SPI0, SPICON_MOD_TX1RX1, SPICON_MASEN_EN, 0x9C1), 1);
    EXPECT_THAT(bus.log(), ElementsAre(W(kSpicon, 16, 0x09C3))); // replaced, not merged
}

TEST_F(DriverTest, SpiCfgAndSpiBaudAndSpiDmaOrTheirArgumentsUnmaskedIntoOneWrite) {
    SpiBaud(pMVX_SPI0, 6, SPIDIV_BCRST_EN);
    // Bit 16 of 0x10001 is lost only because the register is 16 bits wide. The low bit stays and
    // joins the mode and master bits to give 0xC003.
    SpiCfg(pMVX_SPI0, SPICON_MOD_TX4RX4, SPICON_MASEN_EN, 0x10001);
    // 0x1FF arrives whole, so a caller's value can spill into the bits above the divider; the
    // first call shows 6 combined with 0x80 as 0x0086.
    SpiBaud(pMVX_SPI0, 0x1FF, 0);
    SpiDma(pMVX_SPI0, SPIDMA_IENRXDMA_EN, SPIDMA_IENTXDMA_EN, SPIDMA_ENABLE_EN);
    EXPECT_THAT(bus.log(),
                ElementsAre(W(addr::SPI0 + addr::SPIDIV, 16, 0x0086), W(kSpicon, 16, 0xC003),
                            W(addr::SPI0 + addr::SPIDIV, 16, 0x01FF),
                            W(addr::SPI0 + addr::SPIDMA, 16, 0x0007)));
}

TEST_F(DriverTest, SpiTxWritesOneByteOfTheGivenPort) {
    // SPITX is written as 8 bits, so 0x1A5 goes out as 0xA5. The second call uses another port to
    // show that the base address follows the argument.
    EXPECT_EQ(SpiTx(pMVX_SPI0, 0x1A5), 1);
    EXPECT_EQ(SpiTx(pMVX_SPI1, 0x3C), 1);
    EXPECT_THAT(bus.log(), ElementsAre(W(addr::SPI0 + addr::SPITX, 8, 0xA5),
                                       W(addr::SPI1 + addr::SPITX, 8, 0x3C)));
}

using SpiRead = int (*)(MVX_SPI_TypeDef*);

// A read function with the register it must access. The offset counts from the SPI block's base,
// and the width is checked as part of the log entry.
struct SpiReadCase {
    const char* name;
    SpiRead function;
    std::uint32_t offset;
    unsigned width;
    std::uint32_t value; // all ones of the width: the result must not go negative
};

class SpiReadTable : public DriverTableTest<SpiReadCase> {};

TEST_P(SpiReadTable, OneReadOfTheRegisterZeroExtended) {
    const SpiReadCase& c = GetParam();
    bus.poke(addr::SPI0 + c.offset, c.width, c.value);
    // Had the register value passed through a signed type of its width, 0xFF or 0xFFFF would come
    // back as -1 instead of 255 or 65535.
    EXPECT_EQ(c.function(pMVX_SPI0), static_cast<int>(c.value));
    EXPECT_THAT(bus.log(), ElementsAre(R(addr::SPI0 + c.offset, c.width, c.value)));
}

INSTANTIATE_TEST_SUITE_P(Registers, SpiReadTable,
                         ::testing::Values(SpiReadCase{"SpiRx", SpiRx, addr::SPIRX, 8, 0xFF},
                                           SpiReadCase{"SpiSta", SpiSta, addr::SPISTA, 16, 0xFFFF},
                                           SpiReadCase{"SpiCountRd", SpiCountRd, addr::SPICNT, 16,
                                                       0xFFFF}),
                         CaseName{});

} // namespace
} // namespace mvx::test
