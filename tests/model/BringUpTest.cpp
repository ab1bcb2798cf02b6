// The real bring-up, load sequence and console transport against the emulated board: the
// registers they leave, the words the chip latches, the bytes on the UART and the UART
// interrupt as the firmware's handler meets it.
#include "BoardRecorder.h"

#include "Mirvex.h"
#include "MirvexDriver.h"
#include "Zorvan.h"

#include <algorithm>
#include <string>

namespace mvx::test {
namespace {

using ::testing::ElementsAre;

std::uint32_t value_of(const model::Board& board, const std::string& block,
                       const std::string& name) {
    for (const model::RegisterValue& r : board.snapshot()) {
        if (r.block == block && r.name == name) {
            return r.value;
        }
    }
    ADD_FAILURE() << block << "." << name << " not in the snapshot";
    return 0;
}

class BringUp : public BoardTest {};

TEST_F(BringUp, LeavesTheRegistersTheFirmwareRunsIn) {
    MirvexInitialise();

    EXPECT_EQ(value_of(board, "WDT", "T3CON"), 0x0062u);
    EXPECT_EQ(value_of(board, "CLKCTL", "CLKDIS"), 0x00F4u);
    EXPECT_EQ(value_of(board, "CLKCTL", "CLKCON1"), 0x7000u);
    EXPECT_EQ(value_of(board, "GP1", "GPCON"), 0xAA00u);
    EXPECT_EQ(value_of(board, "GP0", "GPCON"), 0x003Cu);
    EXPECT_EQ(value_of(board, "SPI0", "SPIDIV"), 0x0086u);
    EXPECT_EQ(value_of(board, "SPI0", "SPICON"), 0x09C3u);
    EXPECT_EQ(value_of(board, "UART", "COMDIV"), 8u);
    EXPECT_EQ(value_of(board, "UART", "COMFBR"), 0x88AEu);
    EXPECT_EQ(value_of(board, "UART", "COMIEN"), 0x3Fu);
    EXPECT_EQ(board.enabled_irqs(), 1u << UART_IRQn);
    EXPECT_TRUE(board.spi0_pins_assigned());
    EXPECT_TRUE(board.uart_pins_assigned());
    EXPECT_TRUE(recorder.bus_faults.empty());
    // ETBEI set while THRE is set: a transmit-empty interrupt is pending at once.
    EXPECT_EQ(value_of(board, "UART", "COMIIR"), static_cast<std::uint32_t>(COMIIR_STA_TXBUFEMPTY));
    EXPECT_EQ(board.highest_pending_irq(), UART_IRQn);
}

TEST_F(BringUp, LoadSequenceLatchesTheFiveWordsAndReadBackReturnsThem) {
    MirvexInitialise();
    std::uint32_t r[5][4];
    Reg0(4, 585, 0, r[0]);
    Reg1(1, r[1]);
    Reg2(0, 0, 7, 0x00400000, 0, 0, 1, 2, r[2]);
    Reg3(0, 0, 0x40, 0, 0, 0, r[3]);
    Reg4(0, 150, r[4]);
    std::uint32_t back[5][4] = {};
    DataTransferZorvan(1, r[0], r[1], r[2], r[3], r[4], back[0], back[1], back[2], back[3],
                       back[4]);

    ASSERT_EQ(recorder.frames.size(), 15u);
    for (const model::SpiFrame& f : recorder.frames) {
        EXPECT_EQ(f.mosi.size(), 4u);
    }
    ASSERT_EQ(recorder.latches.size(), 15u);
    EXPECT_TRUE(std::all_of(recorder.latches.begin(), recorder.latches.end(),
                            [](const model::ChipLatch& l) { return l.latched && l.bits == 32; }));
    const auto chip = board.chip_registers();
    for (unsigned i = 0; i < 5; ++i) {
        ASSERT_TRUE(chip[i].has_value()) << "R" << i;
        EXPECT_EQ(*chip[i], ArrToByte(r[i])) << "R" << i;
        EXPECT_EQ(ArrToByte(back[i]), ArrToByte(r[i])) << "read back R" << i;
    }
    EXPECT_EQ(*chip[0], 0x21248000u);
}

// Runs the UART handler as the core would, for as long as the interrupt is pending.
int take_uart_interrupts(model::Board& board) {
    int entries = 0;
    while (board.highest_pending_irq() == UART_IRQn && entries < 10) {
        board.activate_irq(UART_IRQn);
        UART_Int_Handler();
        board.deactivate_irq(UART_IRQn);
        ++entries;
    }
    return entries;
}

TEST_F(BringUp, PutStringSendsEachByteOnceTheOneBeforeHasLeft) {
    MirvexInitialise();
    EXPECT_EQ(PutString("OK\r\n"), 4u);
    ASSERT_EQ(recorder.uart_tx.size(), 4u);
    std::string text;
    for (std::size_t i = 0; i < recorder.uart_tx.size(); ++i) {
        text += static_cast<char>(recorder.uart_tx[i].byte);
        if (i > 0) {
            // PutChar waits for TEMT: a byte starts only after the one before has left.
            EXPECT_GE(recorder.uart_tx[i].at - recorder.uart_tx[i - 1].at, 2777u);
        }
    }
    EXPECT_EQ(text, "OK\r\n");
}

TEST_F(BringUp, HandlerTakesEachLandedByteAndTheLineDrops) {
    MirvexInitialise();
    EXPECT_EQ(take_uart_interrupts(board), 1) << "the transmit-empty one from bring-up";
    ucWaitForRX = 1;
    board.uart_send_from_host(0xA7);
    run_to_next_event();
    ASSERT_EQ(recorder.uart_rx.size(), 1u);
    EXPECT_EQ(take_uart_interrupts(board), 1);
    EXPECT_EQ(ucComRx, 0xA7);
    EXPECT_EQ(ucWaitForRX, 0);
    EXPECT_EQ(board.highest_pending_irq(), -1);
}

} // namespace
} // namespace mvx::test
