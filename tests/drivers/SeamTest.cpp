// The register seam in the host build: the device header's blocks reach the bus at the
// Mirvex's own addresses and widths, and a compound assignment is one read and one write.
#include "Mirvex.h"
#include "RecordingBus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mvx::seam {
namespace {

using ::testing::ElementsAre;

class Seam : public ::testing::Test {
  protected:
    // Declared before attach, which is built from it; members are destroyed in reverse order, so
    // the attachment ends while the bus it refers to still exists.
    RecordingBus bus;
    BusAttachment attach{bus};
};

TEST_F(Seam, BlockRegistersAreAtTheMirvexAddressesAndWidths) {
    pMVX_SPI0->SPICON = 0x09C3;
    pMVX_SPI0->SPITX = 0xA5;
    pMVX_UART->COMDIV = 8;
    pMVX_GP1->GPOEN = 0x80;
    (void)pMVX_UART->COMLSR.read();
    (void)pMVX_CLKCTL->CLKSYSDIV.read();
    EXPECT_THAT(bus.log(),
                ElementsAre(W(0x40004010, 16, 0x09C3), W(0x40004008, 8, 0xA5), W(0x40005028, 16, 8),
                            W(0x40006034, 8, 0x80), R(0x40005014, 8, 0), R(0x40002444, 16, 0)));
}

TEST_F(Seam, BitBandAliasIsOneWordWrite) {
    T3CON_ENABLE_BBA = 1;
    // Bit-band aliases start at 0x42000000 and take 32 bytes per register byte and 4 per bit:
    // offset 0x4B114 is byte 0x2588, bit 5, so this one word write reaches bit 5 of 0x40002588
    // without a read.
    EXPECT_THAT(bus.log(), ElementsAre(W(0x4204B114, 32, 1)));
}

TEST_F(Seam, EnablingTheUartInterruptSetsBit17OfTheSetEnableWord) {
    NVIC_EnableIRQ(UART_IRQn);
    EXPECT_THAT(bus.log(), ElementsAre(W(0xE000E100, 32, 0x00020000)));
}

TEST_F(Seam, CompoundAssignmentIsExactlyOneReadAndOneWrite) {
    // A poke seeds the register without entering the log. Each assignment then starts from what
    // the one before stored: 0x09C3 to 0x29C3, back to 0x09C3, then 0x09C2.
    bus.poke(0x40004010, 16, 0x09C3);
    pMVX_SPI0->SPICON |= 0x2000;
    pMVX_SPI0->SPICON &= 0xDFFF;
    pMVX_SPI0->SPICON ^= 0x0001;
    EXPECT_THAT(bus.log(), ElementsAre(R(0x40004010, 16, 0x09C3), W(0x40004010, 16, 0x29C3),
                                       R(0x40004010, 16, 0x29C3), W(0x40004010, 16, 0x09C3),
                                       R(0x40004010, 16, 0x09C3), W(0x40004010, 16, 0x09C2)));
}

TEST_F(Seam, AttachmentRestoresThePreviousBus) {
    RecordingBus inner;
    {
        // Ends at the closing brace; the next write must then reach the fixture's bus again and
        // not inner.
        BusAttachment nested{inner};
        pMVX_UART->COMIEN = 0x3F;
    }
    pMVX_UART->COMIEN = 0;
    EXPECT_THAT(inner.log(), ElementsAre(W(0x40005004, 8, 0x3F)));
    EXPECT_THAT(bus.log(), ElementsAre(W(0x40005004, 8, 0)));
}

} // namespace
} // namespace mvx::seam
