// SPI port 0 and the synthesizer chip through the real SPI functions: frame timing and bit
// order on the pins, what the chip latches, the FIFO counts and flushes, receive overflow,
// and the conditions without which nothing moves.
#include "BoardRecorder.h"

#include "ClkLib.h"
#include "DioLib.h"
#include "Mirvex.h"
#include "WdtLib.h"
#include "spilib.h"

namespace mvx::test {
namespace {

using ::testing::ElementsAre;

constexpr int kBringUpConfig =
    SPICON_CON_EN | SPICON_RXOF_EN | SPICON_ZEN_EN | SPICON_TIM_TXWR | SPICON_ENABLE_EN;
constexpr Cycles kCyclesPerByte = 112; // divider 6: 2 x (1 + 6) cycles a bit

// The bits on MOSI at each rising SCLK edge, in order.
std::vector<bool> mosi_at_rising_edges(const std::vector<SignalEdge>& edges) {
    bool mosi = false;
    std::vector<bool> bits;
    for (const SignalEdge& e : edges) {
        if (e.signal == Signal::Spi0Mosi) {
            mosi = e.level;
        } else if (e.signal == Signal::Spi0Sclk && e.level) {
            bits.push_back(mosi);
        }
    }
    return bits;
}

std::uint32_t word_of(const std::vector<bool>& bits) {
    std::uint32_t w = 0;
    for (bool b : bits) {
        w = (w << 1) | (b ? 1u : 0u);
    }
    return w;
}

class SpiPort : public BoardTest {
  protected:
    // The bring-up's SPI0 set-up: clock on, pins to SPI0, divider 6, master.
    // The watchdog is stopped so that the port's own events are the only ones.
    void configure(int config = kBringUpConfig) {
        WdtGo(0);
        ClkDis(CLKDIS_DISI2CCLK | CLKDIS_DISPWMCLK);
        for (int pin = 4; pin <= 7; ++pin) {
            DioCfgPin(pMVX_GP1, pin, 2);
        }
        SpiBaud(pMVX_SPI0, 6, SPIDIV_BCRST_EN);
        SpiCfg(pMVX_SPI0, SPICON_MOD_TX1RX1, SPICON_MASEN_EN, config);
        recorder.signals.clear();
    }

    void send(std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) {
            SpiTx(pMVX_SPI0, b);
        }
    }

    unsigned rx_count() { return (SpiSta(pMVX_SPI0) & SPISTA_RXFSTA_MSK) >> 8; }
    unsigned tx_count() { return (SpiSta(pMVX_SPI0) & SPISTA_TXFSTA_MSK) >> 1; }
};

TEST_F(SpiPort, FourQueuedBytesAreOneFrameThatTheChipLatches) {
    configure();
    const Cycles first_write = board.now() + kCyclesPerAccess;
    send({0x21, 0x24, 0x80, 0x00});
    wait(1000);

    ASSERT_EQ(recorder.frames.size(), 1u);
    const model::SpiFrame& f = recorder.frames[0];
    EXPECT_EQ(f.start, first_write);
    EXPECT_EQ(f.end, first_write + 4 * kCyclesPerByte);
    EXPECT_THAT(f.mosi, ElementsAre(0x21, 0x24, 0x80, 0x00));
    EXPECT_THAT(recorder.signals_of(Signal::Spi0Cs),
                ElementsAre(SignalEdge{f.start, Signal::Spi0Cs, false},
                            SignalEdge{f.end, Signal::Spi0Cs, true}));

    const auto sclk = recorder.signals_of(Signal::Spi0Sclk);
    ASSERT_EQ(sclk.size(), 64u);
    EXPECT_EQ(sclk.front(), (SignalEdge{f.start + 7, Signal::Spi0Sclk, true}));
    EXPECT_EQ(sclk.back(), (SignalEdge{f.end, Signal::Spi0Sclk, false}));
    EXPECT_EQ(word_of(mosi_at_rising_edges(recorder.signals)), 0x21248000u); // MSB first

    ASSERT_EQ(recorder.latches.size(), 1u);
    EXPECT_EQ(recorder.latches[0].at, f.end);
    EXPECT_TRUE(recorder.latches[0].latched);
    EXPECT_EQ(recorder.latches[0].reg, 0u);
    EXPECT_EQ(board.chip_registers()[0], 0x21248000u);
}

TEST_F(SpiPort, ChipShiftsOutTheWordBeforeOnMisoAndTheFifoCountsFollow) {
    configure();
    send({0x03, 0x00, 0x80, 0x02});
    wait(500);
    EXPECT_EQ(rx_count(), 4u);
    for (int i = 0; i < 4; ++i) {
        SpiRx(pMVX_SPI0);
    }
    EXPECT_EQ(rx_count(), 0u);

    send({0x00, 0x00, 0x00, 0x09});
    EXPECT_EQ(tx_count(), 3u); // the first byte is on the wire already
    wait(500);
    ASSERT_EQ(recorder.frames.size(), 2u);
    EXPECT_THAT(recorder.frames[1].miso, ElementsAre(0x03, 0x00, 0x80, 0x02));
    EXPECT_EQ(tx_count(), 0u);
    EXPECT_EQ(SpiCountRd(pMVX_SPI0), 4);
    EXPECT_EQ(board.chip_registers()[2], 0x03008002u);
    EXPECT_EQ(board.chip_registers()[1], 0x00000009u);
}

TEST_F(SpiPort, NextEventIsTheEndOfTheByteOnTheWire) {
    configure();
    send({0xA5});
    const Cycles start = board.now(); // the write, the last access so far
    EXPECT_EQ(board.next_event(), start + kCyclesPerByte);
    board.advance_to(board.next_event() - 1);
    EXPECT_TRUE(recorder.frames.empty());
    run_to_next_event();
    ASSERT_EQ(recorder.frames.size(), 1u);
    EXPECT_EQ(board.next_event(), model::kNever);
}

TEST_F(SpiPort, FramesOfAnyLengthButThirtyTwoBitsAndRegistersFiveToSevenAreNotLatched) {
    configure();
    // Each would name register 1 or 2 in its last 32 bits were its length not checked.
    send({0x12, 0x34, 0x51}); // 24 bits
    wait(500);
    send({0x00, 0x00, 0x00, 0x01, 0x02}); // 40 bits: one byte is on the wire as the fifth goes in
    wait(700);
    send({0x00, 0x00, 0x00, 0x05}); // control bits 5
    wait(500);
    ASSERT_EQ(recorder.latches.size(), 3u);
    EXPECT_FALSE(recorder.latches[0].latched);
    EXPECT_EQ(recorder.latches[0].bits, 24u);
    EXPECT_FALSE(recorder.latches[1].latched);
    EXPECT_EQ(recorder.latches[1].bits, 40u);
    EXPECT_FALSE(recorder.latches[2].latched);
    EXPECT_EQ(recorder.latches[2].bits, 32u);
    EXPECT_EQ(recorder.latches[2].word, 0x00000005u);
    for (const auto& r : board.chip_registers()) {
        EXPECT_FALSE(r.has_value());
    }
}

TEST_F(SpiPort, WithoutContinuousModeEveryByteIsAFrameOfItsOwn) {
    configure(kBringUpConfig & ~SPICON_CON_EN);
    send({0x00, 0x00, 0x00, 0x04});
    wait(1000);
    ASSERT_EQ(recorder.frames.size(), 4u);
    // Chip select rises after each byte and falls again half a clock period later.
    EXPECT_EQ(recorder.frames[1].start, recorder.frames[0].end + 7);
    EXPECT_EQ(recorder.latches.size(), 4u);
    EXPECT_FALSE(board.chip_registers()[4].has_value());
}

TEST_F(SpiPort, LsbFirstReversesTheBitsOnTheWire) {
    configure(kBringUpConfig | SPICON_LSB_EN);
    send({0x01, 0x00, 0x00, 0x00});
    wait(500);
    // The chip always shifts MSB first, so it takes 0x80000000.
    EXPECT_EQ(word_of(mosi_at_rising_edges(recorder.signals)), 0x80000000u);
}

TEST_F(SpiPort, ClockModesThatSampleOnRisingEdgesReachTheChipIntact) {
    struct Case {
        int mode;
        bool idle_high;
        bool intact;
    };
    const Case cases[] = {
        {SPICON_CPOL_LOW | SPICON_CPHA_SAMPLELEADING, false, true},
        {SPICON_CPOL_HIGH | SPICON_CPHA_SAMPLETRAILING, true, true},
        // Data change on the rising edge the chip samples on: the bits arrive one late.
        {SPICON_CPOL_LOW | SPICON_CPHA_SAMPLETRAILING, false, false},
    };
    for (const Case& c : cases) {
        board.reset();
        recorder.latches.clear();
        configure(kBringUpConfig | c.mode);
        send({0x21, 0x24, 0x80, 0x00});
        wait(500);
        const auto sclk = recorder.signals_of(Signal::Spi0Sclk);
        ASSERT_EQ(sclk.size(), 64u) << c.mode;
        EXPECT_EQ(sclk.front().level, !c.idle_high) << "the first edge leaves the idle level";
        EXPECT_EQ(sclk.back().level, c.idle_high) << "the last edge returns to it";
        ASSERT_EQ(recorder.latches.size(), 1u) << c.mode;
        EXPECT_EQ(recorder.latches[0].word == 0x21248000u, c.intact) << c.mode;
    }
}

TEST_F(SpiPort, ReceiveOverflowKeepsTheNewestBytesWithRxofAndTheOldestWithout) {
    struct Case {
        int config;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {kBringUpConfig, {0x02, 0x03, 0x04, 0x05}},
        {kBringUpConfig & ~SPICON_RXOF_EN, {0x01, 0x02, 0x03, 0x04}},
    };
    for (const Case& c : cases) {
        board.reset();
        configure(c.config);
        // Two frames: 0x01..0x04 is shifted out by the chip in the second, after 0x05.
        send({0x01, 0x02, 0x03, 0x04});
        wait(500);
        SpiFifoFlush(pMVX_SPI0, 0, SPICON_RFLUSH_EN);
        send({0x05});
        wait(200);
        send({0x00, 0x00, 0x00, 0x00});
        wait(500);
        // 1 + 4 bytes arrived at a FIFO of four: 0x05's echo is 0x01 (the chip's top byte).
        EXPECT_NE(SpiSta(pMVX_SPI0) & SPISTA_RXOF, 0) << c.config;
        EXPECT_EQ(SpiSta(pMVX_SPI0) & SPISTA_RXOF, 0) << "cleared by the read before";
        std::vector<std::uint8_t> got;
        while (rx_count() > 0) {
            got.push_back(static_cast<std::uint8_t>(SpiRx(pMVX_SPI0)));
        }
        EXPECT_EQ(got, c.expected) << std::hex << c.config;
    }
}

TEST_F(SpiPort, FlushEmptiesTheFifoAndHoldsItEmptyWhileTheBitIsSet) {
    configure();
    SpiTxFifoFlush(pMVX_SPI0, SPICON_TFLUSH_EN);
    send({0x11, 0x22});
    EXPECT_EQ(tx_count(), 0u);
    SpiTxFifoFlush(pMVX_SPI0, 0);
    wait(300);
    EXPECT_TRUE(recorder.frames.empty());
}

TEST_F(SpiPort, NothingMovesUntilPortPinsAndClockAreAllReady) {
    struct Case {
        const char* missing;
        bool clock;
        bool pins;
        int master;
        int config;
    };
    const Case cases[] = {
        {"SPI0 clock gated", false, true, SPICON_MASEN_EN, kBringUpConfig},
        {"pins not SPI0", true, false, SPICON_MASEN_EN, kBringUpConfig},
        {"not master", true, true, SPICON_MASEN_DIS, kBringUpConfig},
        {"not enabled", true, true, SPICON_MASEN_EN, kBringUpConfig & ~SPICON_ENABLE_EN},
        {"transfer on read", true, true, SPICON_MASEN_EN, kBringUpConfig & ~SPICON_TIM_TXWR},
    };
    for (const Case& c : cases) {
        board.reset();
        recorder.frames.clear();
        WdtGo(0);
        ClkDis(c.clock ? 0 : CLKDIS_DISSPI0CLK);
        for (int pin = 4; pin <= 7; ++pin) {
            DioCfgPin(pMVX_GP1, pin, c.pins ? 2 : 0);
        }
        SpiBaud(pMVX_SPI0, 6, 0);
        SpiCfg(pMVX_SPI0, SPICON_MOD_TX1RX1, c.master, c.config);
        send({0x00, 0x00, 0x00, 0x01});
        wait(1000);
        EXPECT_TRUE(recorder.frames.empty()) << c.missing;
        EXPECT_EQ(tx_count(), 4u) << c.missing;
        EXPECT_EQ(board.next_event(), model::kNever) << c.missing;
    }
    // Once everything is in place the waiting bytes go out.
    ClkDis(0);
    for (int pin = 4; pin <= 7; ++pin) {
        DioCfgPin(pMVX_GP1, pin, 2);
    }
    SpiCfg(pMVX_SPI0, SPICON_MOD_TX1RX1, SPICON_MASEN_EN, kBringUpConfig);
    wait(1000);
    ASSERT_EQ(recorder.frames.size(), 1u);
    EXPECT_EQ(board.chip_registers()[1], 0x00000001u);
}

} // namespace
} // namespace mvx::test
