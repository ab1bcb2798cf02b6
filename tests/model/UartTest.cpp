// The UART through the real UART functions: character timing at the rates UrtCfg sets,
// the transmitter's THRE/TEMT sequence, the host end of the receive line, overrun, and the
// interrupt identification with its priorities and clearing rules.
#include "BoardRecorder.h"

#include "ClkLib.h"
#include "DioLib.h"
#include "Mirvex.h"
#include "UrtLib.h"
#include "WdtLib.h"

#include <functional>

namespace mvx::test {
namespace {

using ::testing::ElementsAre;

constexpr Cycles kCharacter57600 = 2777; // 10 bits of 277.75 cycles, rounded down
// Back to back the second ends on the exact grid: 2 x 2777.5 cycles after the first began.
constexpr Cycles kTwoCharacters57600 = 5555;

// The tests call the register functions as firmware would, move simulated time with wait or
// run_to_next_event, and compare what the recorder captured: bytes in uart_tx and uart_rx, pin
// edges through signals_of. configure is called by each test itself, because some choose another
// rate through it or need it again after board.reset().
class Uart : public BoardTest {
  protected:
    // The bring-up's UART set-up at a chosen rate and UART clock divider, interrupts off.
    void configure(int baud = 57600, int uart_cd = 0, bool sysdiv2 = false) {
        // The watchdog counts from reset, so it is stopped here; otherwise its time-out would be a
        // coming event and a test expecting kNever from next_event would fail.
        WdtGo(0);
        ClkDis(CLKDIS_DISI2CCLK | CLKDIS_DISPWMCLK);
        // The clock calls come before UrtCfg, which is given just the baud rate and so has to find
        // the dividers already set when it computes its divisors.
        ClkCfg(0, 0, sysdiv2 ? 1 : 0, 0);
        ClkSel(0, 0, uart_cd, 7);
        // Mode 3 connects P0.1 to the receiver and P0.2 to the transmitter; tests pass mode 0 to
        // take one of them away again.
        DioCfgPin(pMVX_GP0, 1, 3);
        DioCfgPin(pMVX_GP0, 2, 3);
        UrtCfg(pMVX_UART, baud, COMLCR_WLS_8BITS, 0);
        // Edges caused by the set-up are dropped, so a test can check the exact list of edges that
        // follow.
        recorder.signals.clear();
    }

    // Each call is a real COMLSR read and clears a set COMLSR_OE, so bits that belong together
    // must be taken from one call.
    int lsr() { return UrtLinSta(pMVX_UART); }
    // This read has a side effect too: it clears a transmit-empty identification. A check that
    // must leave the state alone uses identification() instead.
    int iir() { return UrtIntSta(pMVX_UART); }
    // COMIIR as a snapshot shows it: looking does not clear it.
    int identification() const {
        for (const model::RegisterValue& r : board.snapshot()) {
            if (r.name == "COMIIR") {
                return static_cast<int>(r.value);
            }
        }
        // Reached when the snapshot holds no register named COMIIR, so a renamed register shows up
        // as -1 in the failed expectation.
        return -1;
    }
};

TEST_F(Uart, CharacterTimeFollowsTheDivisorsUrtCfgComputes) {
    struct Case {
        int baud;
        int uart_cd;
        bool sysdiv2;
        Cycles character;
    };
    // 57600 is reachable at UART clock dividers 1, 2, 4 and 8, always 277.75 cycles a bit.
    const Case cases[] = {
        {57600, 0, false, kCharacter57600}, {57600, 1, false, kCharacter57600},
        {57600, 2, true, kCharacter57600},  {9600, 0, false, 16664},
        {115200, 0, false, 1388},
    };
    for (const Case& c : cases) {
        board.reset();
        // Emptied for each case, since the size check below counts the bytes of this case alone.
        recorder.uart_tx.clear();
        configure(c.baud, c.uart_cd, c.sysdiv2);
        UrtTx(pMVX_UART, 'U');
        // Taken straight after the write: the character is timed from the moment COMTX is written
        // to an idle transmitter.
        const Cycles written = board.now();
        wait(c.character + 10);
        ASSERT_EQ(recorder.uart_tx.size(), 1u) << c.baud;
        EXPECT_EQ(recorder.uart_tx[0], (UartByte{written + c.character, 'U', false})) << c.baud;
    }
}

// 0x0F has one level change inside its data, so ten bits give four edges. Each edge is rounded
// down from the exact grid and not summed from rounded bits: bit 4 starts after five bit times, 5
// x 277.75 = 1388.75, hence 1388 and not 5 x 277 = 1385.
TEST_F(Uart, TxdCarriesStartBitDataLsbFirstAndStopBitOnTheBitBoundaries) {
    configure();
    UrtTx(pMVX_UART, 0x0F);
    const Cycles t = board.now();
    wait(3000);
    EXPECT_THAT(recorder.signals_of(Signal::UartTxd),
                ElementsAre(SignalEdge{t, Signal::UartTxd, false},         // start bit
                            SignalEdge{t + 277, Signal::UartTxd, true},    // bits 0-3: 1
                            SignalEdge{t + 1388, Signal::UartTxd, false},  // bits 4-7: 0
                            SignalEdge{t + 2499, Signal::UartTxd, true})); // stop bit
}

// Two bytes fill both stages of the transmitter: 'a' goes straight to the shift register, 'b'
// waits in the holding register, and 'c' is refused. Each later event ends one byte, and the first
// of them also moves 'b' on, which sets THRE again while TEMT stays clear.
TEST_F(Uart, HoldingRegisterEmptiesAtOnceAndTemtSetsWhenTheLastByteIsOut) {
    configure();
    UrtTx(pMVX_UART, 'a');
    const Cycles t = board.now();
    EXPECT_EQ(lsr() & (COMLSR_THRE | COMLSR_TEMT), COMLSR_THRE); // moved to the shift register
    EXPECT_EQ(UrtTx(pMVX_UART, 'b'), 1);
    EXPECT_EQ(lsr() & (COMLSR_THRE | COMLSR_TEMT), 0);
    EXPECT_EQ(UrtTx(pMVX_UART, 'c'), 0) << "the guard keeps the waiting byte";
    EXPECT_EQ(board.next_event(), t + kCharacter57600);
    run_to_next_event();
    EXPECT_EQ(lsr() & (COMLSR_THRE | COMLSR_TEMT), COMLSR_THRE); // 'b' on its way
    // 5555 and not 2 x 2777 = 5554: the half cycle dropped from the first character is not lost
    // for the second.
    EXPECT_EQ(board.next_event(), t + kTwoCharacters57600);
    run_to_next_event();
    EXPECT_EQ(lsr() & COMLSR_TEMT, COMLSR_TEMT);
    EXPECT_THAT(recorder.uart_tx, ElementsAre(UartByte{t + kCharacter57600, 'a', false},
                                           UartByte{t + kTwoCharacters57600, 'b', false}));
}

TEST_F(Uart, WithoutItsPinTheByteShiftsOutToNowhere) {
    configure();
    // The pin is taken away after configure, so the transmitter is fully set up and still runs its
    // normal time; TEMT sets although no byte and no edge is recorded.
    DioCfgPin(pMVX_GP0, 2, 0);
    UrtTx(pMVX_UART, 'x');
    wait(kCharacter57600 + 1);
    EXPECT_TRUE(recorder.uart_tx.empty());
    EXPECT_TRUE(recorder.signals_of(Signal::UartTxd).empty());
    EXPECT_EQ(lsr() & COMLSR_TEMT, COMLSR_TEMT);
}

TEST_F(Uart, WithoutAClockNothingShiftsUntilTheDivisorIsSet) {
    configure();
    // A zero divisor stops both directions. Unlike with a running clock, 'z' stays in the holding
    // register, so THRE remains 0, and the host's byte stays in its queue.
    pMVX_UART->COMDIV = 0;
    UrtTx(pMVX_UART, 'z');
    board.uart_send_from_host('h');
    wait(100000);
    EXPECT_TRUE(recorder.uart_tx.empty());
    EXPECT_EQ(lsr() & COMLSR_THRE, 0);
    EXPECT_EQ(board.uart_host_queue(), 1u);
    EXPECT_EQ(board.next_event(), model::kNever);
    // With the other settings left from configure, 8 has to give the 57600 character time again,
    // because the wait covers one character and ten cycles. Both directions run in that same time.
    pMVX_UART->COMDIV = 8;
    wait(kCharacter57600 + 10);
    EXPECT_EQ(recorder.uart_tx.size(), 1u);
    EXPECT_EQ(recorder.uart_rx.size(), 1u);
}

TEST_F(Uart, HostBytesWaitForThePinAndThenFollowOneCharacterApart) {
    configure();
    DioCfgPin(pMVX_GP0, 1, 0); // P0.1 back to GPIO: the line does not reach the receiver
    board.uart_send_from_host(0x12);
    board.uart_send_from_host(0x34);
    wait(10 * kCharacter57600);
    EXPECT_EQ(board.uart_host_queue(), 2u);
    EXPECT_TRUE(recorder.uart_rx.empty());
    DioCfgPin(pMVX_GP0, 1, 3);
    const Cycles t = board.now();
    // A byte leaves the host queue when its start bit begins, not when it has landed, so
    // connecting the pin takes the count from 2 to 1 at once.
    EXPECT_EQ(board.uart_host_queue(), 1u) << "the first byte is on the line";
    run_to_next_event();
    // The first byte is read before the second lands; left unread, it would make the second an
    // overrun.
    EXPECT_EQ(UrtRx(pMVX_UART), 0x12);
    wait(kCharacter57600);
    EXPECT_EQ(UrtRx(pMVX_UART), 0x34);
    EXPECT_THAT(recorder.uart_rx, ElementsAre(UartByte{t + kCharacter57600, 0x12, false},
                                               UartByte{t + kTwoCharacters57600, 0x34, false}));
    EXPECT_EQ(recorder.signals_of(Signal::UartRxd).front(), (SignalEdge{t, Signal::UartRxd, false}));
}

TEST_F(Uart, AByteLandingOnAnUnreadOneIsAnOverrunAndOverwrites) {
    configure();
    board.uart_send_from_host('1');
    board.uart_send_from_host('2');
    // Both bytes land with no COMRX read between them, which is what makes the second an overrun.
    wait(2 * kCharacter57600 + 10);
    ASSERT_EQ(recorder.uart_rx.size(), 2u);
    EXPECT_FALSE(recorder.uart_rx[0].overrun);
    EXPECT_TRUE(recorder.uart_rx[1].overrun);
    EXPECT_EQ(lsr() & (COMLSR_DR | COMLSR_OE), COMLSR_DR | COMLSR_OE);
    EXPECT_EQ(lsr() & COMLSR_OE, 0) << "reading COMLSR clears the overrun";
    EXPECT_EQ(UrtRx(pMVX_UART), '2');
    EXPECT_EQ(lsr() & COMLSR_DR, 0);
}

TEST_F(Uart, BreakHoldsTheTransmitPinLow) {
    configure();
    // The whole register is written, so the word length has to be repeated beside the break bit to
    // keep 8-bit characters.
    pMVX_UART->COMLCR = COMLCR_WLS_8BITS | COMLCR_BRK;
    const Cycles t = board.now();
    // With 0xFF each data bit is 1, so without the break the pin would rise after the start bit,
    // at t + 277.
    UrtTx(pMVX_UART, 0xFF);
    wait(kCharacter57600);
    // Called after a full character. The stop bit would have raised the pin at t + 2499, so an
    // edge at t + 2777 or later can be told apart from it.
    UrtBrk(pMVX_UART, 0);
    const auto txd = recorder.signals_of(Signal::UartTxd);
    ASSERT_EQ(txd.size(), 2u) << "no data edges while the break holds the pin";
    EXPECT_EQ(txd[0], (SignalEdge{t, Signal::UartTxd, false}));
    EXPECT_TRUE(txd[1].level);
    EXPECT_GE(txd[1].at, t + kCharacter57600) << "released by UrtBrk, not by the stop bit";
}

TEST_F(Uart, ResetGivesAHalfReceivedByteBackToTheHostQueue) {
    configure();
    board.uart_send_from_host('k');
    // 1388 cycles in, the byte is on the line: gone from the queue, but not yet received.
    wait(kCharacter57600 / 2);
    EXPECT_EQ(board.uart_host_queue(), 0u);
    board.reset();
    EXPECT_EQ(board.uart_host_queue(), 1u);
    EXPECT_TRUE(recorder.uart_rx.empty());
    EXPECT_EQ(recorder.signals_of(Signal::UartRxd).back().level, true) << "line back to idle";
    // Reset undoes the UART and pin set-up, so the byte can arrive again after this call. It also
    // clears the recorded edges, so the idle-line check has to stand before it.
    configure();
    wait(kCharacter57600);
    ASSERT_EQ(recorder.uart_rx.size(), 1u);
    EXPECT_EQ(recorder.uart_rx[0].byte, 'k');
}

// Identification by priority: line status > received data > transmit empty > none.
TEST_F(Uart, IdentificationShowsTheHighestEnabledSource) {
    // The conditions are the same in each case, an overrun, a received byte and an empty
    // transmitter; just the enables differ. Each row leaves out the source that won in the row
    // before.
    struct Case {
        int enables;
        int expected;
    };
    const Case cases[] = {
        {COMIEN_ELSI | COMIEN_ERBFI | COMIEN_ETBEI | COMIEN_EDSSI, COMIIR_STA_RXLINESTATUS},
        {COMIEN_ERBFI | COMIEN_ETBEI, COMIIR_STA_RXBUFFULL},
        {COMIEN_ETBEI | COMIEN_EDSSI, COMIIR_STA_TXBUFEMPTY},
        {COMIEN_EDSSI | COMIEN_EDMAT | COMIEN_EDMAR, COMIIR_NINT}, // no modem line changes
    };
    for (const Case& c : cases) {
        board.reset();
        configure();
        board.uart_send_from_host('1');
        board.uart_send_from_host('2');
        wait(2 * kCharacter57600 + 10);  // overrun and data ready
        UrtIntCfg(pMVX_UART, c.enables); // ETBEI rising with THRE set: transmit empty too
        // Looked at through the snapshot first, because the iir() calls that follow may clear what
        // they report.
        EXPECT_EQ(identification(), c.expected) << c.enables;
        EXPECT_EQ(iir(), c.expected) << c.enables;
        // Reading COMIIR clears a transmit-empty identification and no other.
        EXPECT_EQ(iir(), c.expected == COMIIR_STA_TXBUFEMPTY ? COMIIR_NINT : c.expected);
    }
}

// Each identification clears by its own rule; the interrupt line follows COMIIR bit 0.
TEST_F(Uart, EachIdentificationClearsByItsOwnRule) {
    // prepare brings COMIIR to the value in before, act applies the one rule under test, and after
    // is what must show then.
    struct Case {
        const char* rule;
        int enables;
        std::function<void()> prepare;
        std::function<void()> act;
        int before;
        int after;
    };
    const auto two_bytes_landed = [this] {
        board.uart_send_from_host('1');
        board.uart_send_from_host('2');
        wait(2 * kCharacter57600 + 10);
    };
    const auto one_byte_landed = [this] {
        board.uart_send_from_host('1');
        wait(kCharacter57600 + 10);
    };
    // Enough for the transmit-empty cases: the idle transmitter has THRE set, so switching ETBEI
    // on raises the identification by itself.
    const auto nothing = [] {};
    const Case cases[] = {
        {"reading COMLSR clears the line status", COMIEN_ELSI | COMIEN_ERBFI, two_bytes_landed,
         [this] { lsr(); }, COMIIR_STA_RXLINESTATUS, COMIIR_STA_RXBUFFULL},
        {"reading COMRX clears the received data", COMIEN_ERBFI, one_byte_landed,
         [this] { UrtRx(pMVX_UART); }, COMIIR_STA_RXBUFFULL, COMIIR_NINT},
        {"reading COMIIR clears transmit empty", COMIEN_ETBEI, nothing, [this] { iir(); },
         COMIIR_STA_TXBUFEMPTY, COMIIR_NINT},
        {"reading COMIIR while it shows received data keeps transmit empty",
         COMIEN_ERBFI | COMIEN_ETBEI, one_byte_landed,
         [this] {
             // Transmit empty is pending behind received data here. This read must not use it up,
             // so it appears once UrtRx removes the higher source.
             iir();
             UrtRx(pMVX_UART);
         },
         COMIIR_STA_RXBUFFULL, COMIIR_STA_TXBUFEMPTY},
        {"a COMTX write clears transmit empty while its byte waits", COMIEN_ETBEI,
         [this] { UrtTx(pMVX_UART, 'a'); }, // straight on: THRE rises again at once
         [this] { UrtTx(pMVX_UART, 'b'); }, COMIIR_STA_TXBUFEMPTY, COMIIR_NINT},
        {"THRE rising again raises transmit empty", COMIEN_ETBEI,
         [this] {
             // 'a' moves on at once and 'b' stays in the holding register, so THRE is clear until
             // 'a' is out.
             UrtTx(pMVX_UART, 'a');
             UrtTx(pMVX_UART, 'b');
         },
         [this] { wait(kCharacter57600); }, COMIIR_NINT, COMIIR_STA_TXBUFEMPTY},
        {"ETBEI going from 0 to 1 with THRE set", 0, nothing,
         [] { UrtIntCfg(pMVX_UART, COMIEN_ETBEI); }, COMIIR_NINT, COMIIR_STA_TXBUFEMPTY},
    };
    for (const Case& c : cases) {
        board.reset();
        configure();
        board.enable_irq(UART_IRQn);
        // Set before prepare runs, so the sources arise with their enables already on.
        UrtIntCfg(pMVX_UART, c.enables);
        c.prepare();
        // Checked without a COMIIR read, which would itself clear a transmit-empty identification
        // before act runs.
        EXPECT_EQ(identification(), c.before) << c.rule;
        c.act();
        EXPECT_EQ(identification(), c.after) << c.rule;
        // Taking the interrupt uses up a pending state left from prepare, so what is pending
        // afterwards reflects the line as act left it.
        board.activate_irq(UART_IRQn);
        board.deactivate_irq(UART_IRQn); // pends again only while the line is raised
        EXPECT_EQ(board.highest_pending_irq(), c.after == COMIIR_NINT ? -1 : UART_IRQn) << c.rule;
    }
}

} // namespace
} // namespace mvx::test
