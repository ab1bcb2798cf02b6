// MirvexInitialise from the microcontroller's reset state: every register write in order,
// the values the registers end with, and the order constraints of the bring-up.
#include "MirvexDriver.h"

#include "DriverTest.h"

#include <algorithm>
#include <vector>

namespace mvx::test {
namespace {

using ::testing::ElementsAre;

constexpr std::uint32_t kNvicIser0 = 0xE000E100;
constexpr std::uint32_t kGp0Con = addr::GP0 + addr::GPCON;
constexpr std::uint32_t kGp1Con = addr::GP1 + addr::GPCON;
constexpr std::uint32_t kSpiDiv = addr::SPI0 + addr::SPIDIV;
constexpr std::uint32_t kSpiCon = addr::SPI0 + addr::SPICON;

class BringUpTest : public DriverTest {
  protected:
    // Seeds the reset values and then runs the bring-up, so each test body starts with it finished
    // and its accesses in the log. The DriverTest base is constructed first, and the pokes add
    // nothing to the log.
    BringUpTest() {
        bus.poke(addr::T3LD, 16, 0x1000);
        bus.poke(addr::T3VAL, 16, 0x1000);
        // 0xE9 has ENABLE (0x20) set. WdtCfg carries that bit over, so the watchdog write expected
        // below is 0x0062 and not 0x0042.
        bus.poke(addr::T3CON, 16, 0xE9);
        bus.poke(addr::CLKDIS, 16, 0xFFFF);
        for (std::uint32_t port : {addr::GP0, addr::GP1, addr::GP2}) {
            bus.poke(port + addr::GPPUL, 8, 0xFF);
        }
        bus.poke(addr::COMLSR, 8, 0x60);
        bus.poke(addr::COMIIR, 8, 0x01);
        bus.poke(addr::COMDIV, 16, 1);
        MirvexInitialise();
    }

    // Copies the writes in log order and drops the reads, so the order test does not depend on how
    // often a register is read.
    std::vector<BusAccess> Writes() const {
        std::vector<BusAccess> writes;
        std::copy_if(bus.log().begin(), bus.log().end(), std::back_inserter(writes),
                     [](const BusAccess& a) { return a.dir == seam::Dir::Write; });
        return writes;
    }

    // Gives a position in the full log, reads included. When there is no such write it returns the
    // log's size, which callers must check for.
    std::size_t IndexOfFirstWriteTo(std::uint32_t address) const {
        const auto& log = bus.log();
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].dir == seam::Dir::Write && log[i].address == address) {
                return i;
            }
        }
        return log.size();
    }
};

TEST_F(BringUpTest, WritesEachRegisterInItsOrderWithTheInterruptEnableLast) {
    // Registers built up in steps appear once per step: GP1's control register gains the value 2
    // in the two-bit fields at bits 8, 10, 12 and 14, one at a time. SPICON has 0x2000 set and
    // cleared, then 0x1000. COMIEN is 0 while the line is set up and 0x3F only afterwards. The
    // clock writes precede the UART's because UrtCfg computes the divisors from them: 0x7000
    // leaves bits 9 to 11 at 0, so the factor is 1 and COMDIV is 8.
    EXPECT_THAT(Writes(),
                ElementsAre(W(addr::T3CON, 16, 0x0062), W(addr::CLKDIS, 16, 0x00F4),
                            W(addr::CLKCON0, 16, 0x0000), W(addr::CLKSYSDIV, 16, 0x0000),
                            W(addr::CLKCON1, 16, 0x7000), W(kGp1Con, 16, 0x0200),
                            W(kGp1Con, 16, 0x0A00), W(kGp1Con, 16, 0x2A00), W(kGp1Con, 16, 0xAA00),
                            W(kSpiDiv, 16, 0x0086), W(kSpiCon, 16, 0x09C3), W(kSpiCon, 16, 0x29C3),
                            W(kSpiCon, 16, 0x09C3), W(kSpiCon, 16, 0x19C3), W(kSpiCon, 16, 0x09C3),
                            W(kGp0Con, 16, 0x003C), W(kGp0Con, 16, 0x003C), W(kGp0Con, 16, 0x003C),
                            W(addr::COMDIV, 16, 8), W(addr::COMFBR, 16, 0x88AE),
                            W(addr::COMIEN, 8, 0x00), W(addr::COMLCR, 8, 0x03),
                            W(addr::COMIEN, 8, 0x3F), W(kNvicIser0, 32, 0x00020000)));
}

TEST_F(BringUpTest, EndsAtTheBoardConfiguration) {
    struct Expected {
        std::uint32_t address;
        unsigned width;
        std::uint32_t value;
    };
    // Read back by peek, so this holds whatever the number of writes. The GPPUL rows are not
    // written by the bring-up; they must still hold the value seeded in the constructor.
    const Expected registers[] = {
        {addr::T3CON, 16, 0x0062},
        {addr::CLKDIS, 16, 0x00F4},
        {addr::CLKCON0, 16, 0},
        {addr::CLKSYSDIV, 16, 0},
        {addr::CLKCON1, 16, 0x7000},
        {kGp1Con, 16, 0xAA00},
        {kSpiDiv, 16, 0x0086},
        {kSpiCon, 16, 0x09C3},
        {kGp0Con, 16, 0x003C},
        {addr::COMDIV, 16, 0x0008},
        {addr::COMFBR, 16, 0x88AE},
        {addr::COMLCR, 8, 0x03},
        {addr::COMIEN, 8, 0x3F},
        {addr::GP0 + addr::GPPUL, 8, 0xFF}, // pull-ups as at reset
        {addr::GP1 + addr::GPPUL, 8, 0xFF},
    };
    for (const Expected& r : registers) {
        EXPECT_EQ(bus.peek(r.address, r.width), r.value) << std::hex << "register 0x" << r.address;
    }
}

TEST_F(BringUpTest, SpiPinsAreAssignedBeforeThePortIsConfigured) {
    const std::size_t first_spicon_write = IndexOfFirstWriteTo(kSpiCon);
    const auto& log = bus.log();
    // Without a SPICON write the index would equal the log size, and the loop would scan the whole
    // log and could pass without showing any order.
    ASSERT_LT(first_spicon_write, log.size());
    std::uint32_t gp1con = 0;
    // Keeps the last value written to the GP1 control register before SPICON is first touched. It
    // must already be the complete 0xAA00, not one of the partial steps such as 0x2A00.
    for (std::size_t i = 0; i < first_spicon_write; ++i) {
        if (log[i].dir == seam::Dir::Write && log[i].address == kGp1Con) {
            gp1con = log[i].value;
        }
    }
    EXPECT_EQ(gp1con, 0xAA00u);
}

TEST_F(BringUpTest, LeavesModemControlAloneAndEnablesOnlyTheUartInterrupt) {
    // An index equal to the log size means that no write was found.
    EXPECT_EQ(IndexOfFirstWriteTo(addr::COMMCR), bus.log().size()) << "COMMCR written";
    EXPECT_THAT(bus.writes_to(kNvicIser0), ElementsAre(W(kNvicIser0, 32, 1u << 17)));
}

} // namespace
} // namespace mvx::test
