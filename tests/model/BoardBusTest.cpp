// The board as a bus: bus faults, read-only registers, the bit-band alias over any modelled
// register, the interrupt controller's words and pending latch, the GPIO levels, snapshots
// without side effects and time that never runs backwards.
#include "BoardRecorder.h"
#include "GpioPort.h"

#include "Mirvex.h"
#include "RegisterMap.h"

#include <cstddef>
#include <stdexcept>
#include <string>

namespace mvx::test {
namespace {

// Widths matter to the tests below: COMRX is an 8-bit register, while SPISTA, COMDIV, T3VAL and
// T3CON are 16 bits wide.
constexpr std::uint32_t kSpiSta = MVX_SPI0_BASE + offsetof(MVX_SPI_TypeDef, SPISTA);
constexpr std::uint32_t kComDiv = MVX_UART_BASE + offsetof(MVX_UART_TypeDef, COMDIV);
constexpr std::uint32_t kComRx = MVX_UART_BASE + offsetof(MVX_UART_TypeDef, COMRX);
constexpr std::uint32_t kT3Val = MVX_WDT_BASE + offsetof(MVX_WDT_TypeDef, T3VAL);
constexpr std::uint32_t kT3Con = MVX_WDT_BASE + offsetof(MVX_WDT_TypeDef, T3CON);
constexpr std::uint32_t kGp2Out = MVX_GP2_BASE + offsetof(MVX_GPIO_TypeDef, GPOUT);
constexpr std::uint32_t kGp2Clr = MVX_GP2_BASE + offsetof(MVX_GPIO_TypeDef, GPCLR);
// These are the NVIC's set-enable, clear-enable, set-pending and clear-pending words for
// interrupts 0 to 31. Writing a 1 acts on that interrupt and writing a 0 leaves it alone.
constexpr std::uint32_t kIser = 0xE000E100;
constexpr std::uint32_t kIcer = 0xE000E180;
constexpr std::uint32_t kIspr = 0xE000E200;
constexpr std::uint32_t kIcpr = 0xE000E280;

// Gives these tests their own suite name over the shared fixture. They mostly call `board`
// directly instead of going through `clocked`, which is the part that charges cycles for each
// access.
class BoardBus : public BoardTest {};

TEST_F(BoardBus, AccessesToNoModelledRegisterAreBusFaults) {
    struct Case {
        const char* what;
        model::Dir dir;
        std::uint32_t address;
        unsigned width;
    };
    // Each row breaks one condition for a valid access: a register starting at exactly that
    // address, its own width, or an aligned alias word that stands for an existing bit. Bit 16 of
    // T3CON fails because the register ends at bit 15.
    const Case cases[] = {
        {"gap in the clock block", model::Dir::Read, MVX_CLKCTL_BASE + 0x08, 16},
        {"SPI1, not modelled", model::Dir::Write, MVX_SPI1_BASE + 0x10, 16},
        {"8-bit read of a 16-bit register", model::Dir::Read, kSpiSta, 8},
        {"32-bit write to a 16-bit register", model::Dir::Write, kComDiv, 32},
        {"16-bit read of an 8-bit register", model::Dir::Read, kComRx, 16},
        {"inside a register, not at its start", model::Dir::Read, kT3Con + 1, 8},
        {"system control space beyond the NVIC", model::Dir::Read, 0xE000ED00, 32},
        {"SysTick, not modelled", model::Dir::Write, 0xE000E010, 32},
        {"NVIC word read as 16 bits", model::Dir::Read, kIser, 16},
        {"alias word not 4-aligned", model::Dir::Read, T3CON_ENABLE_BBA_ADDR + 2, 32},
        {"alias of a bit past a 16-bit register", model::Dir::Write, BitBandAlias(kT3Con, 16), 32},
        {"alias of no register", model::Dir::Read, BitBandAlias(MVX_SPI1_BASE, 0), 32},
        {"no such width", model::Dir::Read, kComRx, 24},
    };
    for (const Case& c : cases) {
        // The recorder keeps faults from earlier rows, so it is emptied to let the count of 1
        // below speak for this row alone.
        recorder.bus_faults.clear();
        if (c.dir == model::Dir::Read) {
            // A faulting read still returns a value, and that value is 0.
            EXPECT_EQ(board.read(c.address, c.width), 0u) << c.what;
        } else {
            board.write(c.address, c.width, 5);
        }
        ASSERT_EQ(recorder.bus_faults.size(), 1u) << c.what;
        // Taking the fault also clears it, which is why the second take at the end of the loop
        // must find nothing. A fault left behind would be blamed on the next row.
        const auto fault = board.take_bus_fault();
        ASSERT_TRUE(fault.has_value()) << c.what;
        EXPECT_EQ(fault->address, c.address) << c.what;
        EXPECT_EQ(fault->dir, c.dir) << c.what;
        EXPECT_EQ(fault->width, c.width) << c.what;
        EXPECT_FALSE(board.take_bus_fault().has_value()) << c.what;
    }
    // The loop wrote 5 to COMDIV at the wrong width, so reading 1 here shows the write was dropped
    // whole, not cut down to 16 bits.
    EXPECT_EQ(board.read(kComDiv, 16), 1u) << "the faulting 32-bit write changed nothing";
    // The access list is not cleared in the loop. The one extra entry is the COMDIV read just
    // above.
    EXPECT_EQ(recorder.accesses.size(), std::size(cases) + 1) << "every access is reported";
}

TEST_F(BoardBus, WritesToReadOnlyRegistersAreIgnoredWithoutAFault) {
    // A write in a read-only register's own width is legal on the bus but has no effect, unlike
    // the wrong widths that fault. T3VAL and SPISTA keep their reset values, 0x1000 and 0.
    board.write(kT3Val, 16, 0x1234);
    board.write(kSpiSta, 16, 0xFFFF);
    EXPECT_EQ(board.read(kT3Val, 16), 0x1000u);
    EXPECT_EQ(board.read(kSpiSta, 16), 0u);
    EXPECT_FALSE(board.take_bus_fault().has_value());
}

TEST_F(BoardBus, BitBandAliasReadsAndChangesOneBitOfAnyModelledRegister) {
    board.write(kGp2Out, 8, 0x81);
    // An alias word stands for a single bit, so writing it must leave the other seven alone: 0x81
    // with bit 3 set is 0x89, and clearing bit 7 then leaves 0x09. Reading an alias gives 0 or 1,
    // not the bit in its place.
    board.write(BitBandAlias(kGp2Out, 3), 32, 1);
    EXPECT_EQ(board.read(kGp2Out, 8), 0x89u);
    board.write(BitBandAlias(kGp2Out, 7), 32, 0);
    EXPECT_EQ(board.read(kGp2Out, 8), 0x09u);
    EXPECT_EQ(board.read(BitBandAlias(kGp2Out, 3), 32), 1u);
    EXPECT_EQ(board.read(BitBandAlias(kGp2Out, 1), 32), 0u);
    // A command register reads 0, so its alias commands the one pin.
    board.write(BitBandAlias(kGp2Clr, 0), 32, 1);
    // The alias write reaches GPCLR as 0x01, since the register reads 0 and only bit 0 is added.
    // Pin 0 drops and pin 3 stays: 0x09 becomes 0x08.
    EXPECT_EQ(board.read(kGp2Out, 8), 0x08u);
    // A bit in the upper byte of a 16-bit register.
    board.write(BitBandAlias(kT3Con, 8), 32, 1);
    // T3CON held 0x00E9, and bit 8 adds 0x0100.
    EXPECT_EQ(board.read(kT3Con, 16), 0x01E9u);
    // A read-only register keeps its bits.
    board.write(BitBandAlias(kT3Val, 0), 32, 1);
    EXPECT_EQ(board.read(kT3Val, 16), 0x1000u);
    EXPECT_FALSE(board.take_bus_fault().has_value());
}

TEST_F(BoardBus, InterruptControllerWordsSetAndClearEnablesAndPending) {
    board.write(kIser, 32, (1u << 17) | (1u << 3));
    board.write(kIser, 32, 0); // 0 bits change nothing
    EXPECT_EQ(board.read(kIser, 32), (1u << 17) | (1u << 3));
    board.write(kIcer, 32, 1u << 3);
    EXPECT_EQ(board.enabled_irqs(), 1u << 17);
    // The clear-enable word reads back the enabled interrupts, just as the set-enable word does,
    // not the bits last written to it.
    EXPECT_EQ(board.read(kIcer, 32), 1u << 17);
    board.write(kIspr, 32, (1u << 17) | (1u << 5));
    EXPECT_EQ(board.read(kIspr, 32), (1u << 17) | (1u << 5));
    // Both 17 and 5 are pending, but 5 is not enabled and so cannot be chosen.
    EXPECT_EQ(board.highest_pending_irq(), 17);
    board.write(kIcpr, 32, 1u << 17);
    // Interrupt 5 is still latched here. Enabling it afterwards is enough to deliver it, so
    // disabling must hide a pending interrupt without losing it.
    EXPECT_EQ(board.highest_pending_irq(), -1);
    board.enable_irq(5);
    EXPECT_EQ(board.highest_pending_irq(), 5);
}

TEST_F(BoardBus, RaisedLinePendsAgainAfterExceptionReturnUntilItDrops) {
    // The UART's transmit-empty identification raises line 17 and keeps it raised.
    board.write(MVX_CLKCTL_BASE + offsetof(MVX_CLKCTL_TypeDef, CLKDIS), 16, 0);
    // Enabling the transmit-empty interrupt while the transmitter is already empty raises the line
    // at once, with no character sent.
    board.write(MVX_UART_BASE + offsetof(MVX_UART_TypeDef, COMIEN), 8, COMIEN_ETBEI);
    board.enable_irq(UART_IRQn);
    EXPECT_EQ(board.highest_pending_irq(), UART_IRQn);
    board.activate_irq(UART_IRQn);
    EXPECT_EQ(board.highest_pending_irq(), -1) << "entry clears the latch";
    // Clearing the latch while the handler is active must not bring it back, although the line is
    // still up. The line is looked at again on return, in deactivate_irq.
    board.write(kIcpr, 32, 1u << UART_IRQn);
    EXPECT_EQ(board.highest_pending_irq(), -1) << "active: no re-pend yet";
    board.deactivate_irq(UART_IRQn);
    EXPECT_EQ(board.highest_pending_irq(), UART_IRQn) << "line still raised";
    // With no handler active, a raised line sets the latch again straight after it is cleared.
    // Only removing the cause in the UART ends the interrupt.
    board.write(kIcpr, 32, 1u << UART_IRQn);
    EXPECT_EQ(board.highest_pending_irq(), UART_IRQn) << "clearing a raised line's latch";
    board.activate_irq(UART_IRQn);
    // The value does not matter here: reading COMIIR is what acknowledges the transmit-empty
    // condition. It has to happen before deactivate_irq, or the return would pend the interrupt
    // again.
    board.read(MVX_UART_BASE + offsetof(MVX_UART_TypeDef, COMIIR), 8); // drops the line
    board.deactivate_irq(UART_IRQn);
    EXPECT_EQ(board.highest_pending_irq(), -1);
    // A software pend needs no raised line, so the latch is set even though the UART is now quiet.
    board.pend_irq(UART_IRQn);
    EXPECT_EQ(board.highest_pending_irq(), UART_IRQn) << "software pend";
}

TEST_F(BoardBus, GpinReadsDrivenOutputsAndElsewhereThePullUps) {
    struct Case {
        std::uint8_t oen, oce, out, pul, gpin;
    };
    // A pin is driven when its GPOEN bit is set, unless GPOCE is also set and GPOUT is 1. Other
    // pins follow GPPUL. In the last row 0xA5 & 0xF0 = 0xA0 is let go, the driven pins give 0x05,
    // and the pull-ups bring back 0xA0, making 0xA5.
    const Case cases[] = {
        {0x00, 0x00, 0x00, 0xFF, 0xFF}, // reset: inputs with pull-ups
        {0x00, 0x00, 0xFF, 0x0F, 0x0F}, // inputs: GPOUT does not reach the pins
        {0xF0, 0x00, 0x30, 0xFF, 0x3F}, // outputs drive their level
        {0xFF, 0xF0, 0xA5, 0x00, 0x05}, // open-circuit 1s let go, no pull-up: 0
        {0xFF, 0xF0, 0xA5, 0xFF, 0xA5}, // open-circuit 1s let go to the pull-up, 0s drive
    };
    const std::uint32_t port = MVX_GP0_BASE;
    // The port is not reset between rows, so each row writes all four registers.
    for (const Case& c : cases) {
        board.write(port + offsetof(MVX_GPIO_TypeDef, GPOEN), 8, c.oen);
        board.write(port + offsetof(MVX_GPIO_TypeDef, GPOCE), 8, c.oce);
        board.write(port + offsetof(MVX_GPIO_TypeDef, GPOUT), 8, c.out);
        board.write(port + offsetof(MVX_GPIO_TypeDef, GPPUL), 8, c.pul);
        EXPECT_EQ(board.read(port + offsetof(MVX_GPIO_TypeDef, GPIN), 8), c.gpin)
            << std::hex << int{c.oen} << " " << int{c.oce} << " " << int{c.out};
    }
    // The commands act on GPOUT in turn: 0x0F set with 0x30 is 0x3F, clearing 0x03 leaves 0x3C,
    // and toggling 0x81 gives 0xBD. GPSET itself stores nothing that can be read.
    board.write(port + offsetof(MVX_GPIO_TypeDef, GPOUT), 8, 0x0F);
    board.write(port + offsetof(MVX_GPIO_TypeDef, GPSET), 8, 0x30);
    board.write(port + offsetof(MVX_GPIO_TypeDef, GPCLR), 8, 0x03);
    board.write(port + offsetof(MVX_GPIO_TypeDef, GPTGL), 8, 0x81);
    EXPECT_EQ(board.read(port + offsetof(MVX_GPIO_TypeDef, GPOUT), 8), 0xBDu);
    EXPECT_EQ(board.read(port + offsetof(MVX_GPIO_TypeDef, GPSET), 8), 0u);
}

TEST_F(BoardBus, SnapshotNamesEveryReadableRegisterWithoutTouchingIt) {
    // This sets up a pending transmit-empty identification, which a real read of COMIIR would
    // clear. It is therefore the state that a careless snapshot would disturb.
    board.write(MVX_CLKCTL_BASE + offsetof(MVX_CLKCTL_TypeDef, CLKDIS), 16, 0);
    board.write(MVX_UART_BASE + offsetof(MVX_UART_TypeDef, COMIEN), 8, COMIEN_ETBEI);
    const auto before = board.snapshot();
    // Values changed by taking the first snapshot would differ in the second.
    const auto again = board.snapshot();
    ASSERT_EQ(before.size(), again.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i].value, again[i].value) << before[i].name;
    }
    std::size_t nvic = 0;
    for (const model::RegisterValue& r : before) {
        EXPECT_NE(r.name, "COMTX");
        EXPECT_NE(r.name, "SPITX");
        nvic += r.block == "NVIC" ? 1 : 0;
        if (r.name == "COMLSR") {
            EXPECT_EQ(r.value, 0x60u);
            EXPECT_EQ(r.address, 0x40005014u);
            EXPECT_EQ(r.width, 8u);
        }
        if (r.name == "CLKDIS") {
            EXPECT_EQ(r.value, 0u);
        }
    }
    EXPECT_EQ(nvic, 5u);
    // The UART's line is raised, but interrupt 17 was not enabled in this test, so there is
    // nothing to deliver.
    EXPECT_EQ(board.highest_pending_irq(), -1) << "not enabled";
    // This read comes last because it does have the side effect. It still finds the identification
    // after two snapshots, which shows that neither consumed it.
    EXPECT_EQ(board.read(MVX_UART_BASE + offsetof(MVX_UART_TypeDef, COMIIR), 8),
              static_cast<std::uint32_t>(COMIIR_STA_TXBUFEMPTY));
}

// Every register the device header declares is on the board at its own width, and a reset
// brings each back to its declared value however it was left: the readable ones in the
// snapshot, the write-only ones reading 0.
TEST_F(BoardBus, EveryDeclaredRegisterResetsToItsDeclaredValue) {
    for (const regs::BlockDecl& b : regs::kBlocks) {
        for (const regs::RegisterDecl& r : b.registers) {
            if (writable(r.access)) {
                // All ones at the register's own width moves as many bits as possible away from
                // the reset value. Read-only registers are left out because a write could not
                // change them.
                board.write(b.base + r.offset, r.width, 0xFFFFFFFFu);
            }
        }
    }
    board.reset();
    // Taken before the reads below, so no read side effect can alter the values being compared.
    const auto values = board.snapshot();
    std::size_t readable_registers = 0;
    for (const regs::BlockDecl& b : regs::kBlocks) {
        for (const regs::RegisterDecl& r : b.registers) {
            if (!readable(r.access)) {
                EXPECT_EQ(board.read(b.base + r.offset, r.width), 0u) << b.name << "." << r.name;
                // Write-only registers have no snapshot entry, so the index must not move on for
                // them.
                continue;
            }
            ASSERT_LT(readable_registers, values.size());
            // The index depends on the snapshot listing registers in the order of kBlocks. One
            // missing or out of place shifts those after it, which the name check then shows.
            const model::RegisterValue& v = values[readable_registers++];
            EXPECT_EQ(v.block + "." + v.name, std::string(b.name) + "." + r.name);
            EXPECT_EQ(v.address, b.base + r.offset);
            EXPECT_EQ(v.width, r.width);
            EXPECT_EQ(v.value, r.reset) << b.name << "." << r.name;
        }
    }
    // The snapshot must hold nothing beyond the declared registers. The NVIC words count too, so
    // kBlocks has to declare them.
    EXPECT_EQ(readable_registers, values.size());
    EXPECT_FALSE(board.take_bus_fault().has_value());
}

// A model stands on one block's declaration: built on another block, or on a block the
// device header does not name, it refuses at once instead of routing strange registers.
TEST(RegisterBlock, RefusesABlockOfOtherRegisters) {
    // The two refusals come from different steps: for UART the lookup succeeds and the GpioPort
    // constructor throws, while for SPI1 the lookup itself throws before there is a block to build
    // on.
    EXPECT_NO_THROW(model::GpioPort{model::block_named("GP1")});
    EXPECT_THROW(model::GpioPort{model::block_named("UART")}, std::logic_error);
    EXPECT_THROW(model::block_named("SPI1"), std::out_of_range);
}

// Names by direction: COMTX and COMRX share an address, and write-only registers, which the
// snapshot leaves out, still have a name for the writes that reach them.
TEST_F(BoardBus, NamesTheRegisterThatAnAccessReachesByDirection) {
    struct Case {
        std::uint32_t address;
        model::Dir dir;
        const char* name;
    };
    // An empty name means that no register takes an access in that direction. SPITX cannot be
    // named for a read, nor SPISTA for a write, although neither access is a bus fault.
    const Case cases[] = {
        {MVX_UART_BASE + offsetof(MVX_UART_TypeDef, COMTX), model::Dir::Write, "UART.COMTX"},
        {MVX_UART_BASE + offsetof(MVX_UART_TypeDef, COMRX), model::Dir::Read, "UART.COMRX"},
        {MVX_SPI0_BASE + offsetof(MVX_SPI_TypeDef, SPITX), model::Dir::Write, "SPI0.SPITX"},
        {MVX_SPI0_BASE + offsetof(MVX_SPI_TypeDef, SPITX), model::Dir::Read, ""},
        {MVX_WDT_BASE + offsetof(MVX_WDT_TypeDef, T3CLRI), model::Dir::Write, "WDT.T3CLRI"},
        {MVX_GP2_BASE + offsetof(MVX_GPIO_TypeDef, GPTGL), model::Dir::Write, "GP2.GPTGL"},
        {MVX_SPI0_BASE + offsetof(MVX_SPI_TypeDef, SPISTA), model::Dir::Write, ""},
        {MVX_SPI0_BASE + offsetof(MVX_SPI_TypeDef, SPICON), model::Dir::Write, "SPI0.SPICON"},
        {0xE000E100u, model::Dir::Read, "NVIC.ISER0"},
        {MVX_SPI1_BASE, model::Dir::Read, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(board.register_name(c.address, c.dir), c.name)
            << std::hex << c.address << (c.dir == model::Dir::Read ? " read" : " write");
    }
}

// What a debugger reads at a write-only register: the value last written (the reset value
// before any write, again after a reset), while the core's read there stays what it was. No
// value for a readable register or at another width.
TEST_F(BoardBus, AWriteOnlyRegisterKeepsItsLastWriteForTheDebuggerOnly) {
    struct Case {
        const char* name;
        std::uint32_t address;
        unsigned width;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"SPITX", MVX_SPI0_BASE + offsetof(MVX_SPI_TypeDef, SPITX), 8, 0x5A},
        {"T3CLRI", MVX_WDT_BASE + offsetof(MVX_WDT_TypeDef, T3CLRI), 16, 0x00CC},
        {"GPTGL", MVX_GP2_BASE + offsetof(MVX_GPIO_TypeDef, GPTGL), 8, 0x81},
        {"COMTX", MVX_UART_BASE + offsetof(MVX_UART_TypeDef, COMTX), 8, 0x41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The direction is needed because COMTX shares its address with COMRX, and a lookup for
        // reading would return the wrong declaration.
        const auto reg = regs::register_at(c.address, model::Dir::Write);
        ASSERT_TRUE(reg.has_value());
        ASSERT_EQ(reg->reg->width, c.width);
        EXPECT_EQ(board.last_written(c.address, c.width), reg->reg->reset);
        // Kept from before the write so that the core's view can be compared after it. At COMTX's
        // address the core reads COMRX, and the 0x41 being sent must not appear there.
        const std::uint32_t core_reads = board.read(c.address, c.width);
        board.write(c.address, c.width, c.value);
        EXPECT_EQ(board.last_written(c.address, c.width), c.value);
        EXPECT_EQ(board.read(c.address, c.width), core_reads);
        // Asks at the width the register does not have, 16 for an 8-bit register and 8 for T3CLRI.
        EXPECT_FALSE(board.last_written(c.address, c.width == 8 ? 16 : 8).has_value());
        board.reset();
        EXPECT_EQ(board.last_written(c.address, c.width), reg->reg->reset);
    }
    // SPISTA is read-only, COMDIV can be both read and written, and the last address has no
    // register. None of them has a separate last-written value.
    EXPECT_FALSE(board.last_written(kSpiSta, 16).has_value());
    EXPECT_FALSE(board.last_written(kComDiv, 16).has_value());
    EXPECT_FALSE(board.last_written(MVX_SPI1_BASE, 8).has_value());
}

TEST_F(BoardBus, TimeNeverRunsBackwardsAndResetKeepsIt) {
    board.advance_to(1000);
    // A target in the past is ignored, not treated as an error.
    board.advance_to(10);
    EXPECT_EQ(board.now(), 1000u);
    board.reset();
    EXPECT_EQ(board.now(), 1000u);
    // Events are given as absolute cycles. The watchdog's period counts from the moment of the
    // reset, so its end moves on by the 1000 cycles already passed.
    EXPECT_EQ(board.next_event(), 1000u + 512'000'000u) << "the watchdog starts again";
}

} // namespace
} // namespace mvx::test
