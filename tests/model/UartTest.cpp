// The UART through the real UART functions: character timing at the rates UrtCfg sets,
// the transmitter's THRE/TEMT sequence, the host end of the receive line, overrun, breaks,
// framing and parity errors, the modem inputs and their deltas, and the interrupt
// identification with its priorities and clearing rules.
#include "BoardRecorder.h"

#include "ClkLib.h"
#include "DioLib.h"
#include "Mirvex.h"
#include "UrtLib.h"
#include "WdtLib.h"

#include <functional>

namespace mvx::test {
namespace {

using model::LineFault;
using ::testing::ElementsAre;

constexpr Cycles kCharacter57600 = 2777; // 10 bits of 277.75 cycles, rounded down
// Back to back the second ends on the exact grid: 2 x 2777.5 cycles after the first began.
constexpr Cycles kTwoCharacters57600 = 5555;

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

    int lsr() { return UrtLinSta(pMVX_UART); }
    int iir() { return UrtIntSta(pMVX_UART); }
    int msr() { return UrtModSta(pMVX_UART); }
    // A character from the host, landed and the receiver free again (after a low stop bit
    // the line stays high for one bit).
    void land(std::uint8_t byte, LineFault fault = LineFault::None) {
        board.uart_send_from_host(byte, fault);
        wait(kCharacter57600 + 300);
    }
    // COMIIR as a snapshot shows it: looking does not clear it.
    int identification() const {
        for (const model::RegisterValue& r : board.snapshot()) {
            if (r.name == "COMIIR") {
                return static_cast<int>(r.value);
            }
        }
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
    EXPECT_EQ(board.uart_host_queue(), 1u) << "the first byte is on the line";
    run_to_next_event();
    EXPECT_EQ(UrtRx(pMVX_UART), 0x12);
    wait(kCharacter57600);
    EXPECT_EQ(UrtRx(pMVX_UART), 0x34);
    EXPECT_THAT(recorder.uart_rx, ElementsAre(UartByte{t + kCharacter57600, 0x12, false},
                                              UartByte{t + kTwoCharacters57600, 0x34, false}));
    EXPECT_EQ(recorder.signals_of(Signal::UartRxd).front(),
              (SignalEdge{t, Signal::UartRxd, false}));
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

// Identification by priority: line status > received data > transmit empty > modem status,
// each only while enabled; COMIIR's reads clear only transmit empty.
TEST_F(Uart, IdentificationShowsTheHighestEnabledSource) {
    struct Raised {
        bool line_error; // a framing error, its byte read: FE alone
        bool data;       // a byte unread in COMRX
        bool tx_empty;   // THRE rose
        bool modem;      // CTS changed
    };
    struct Case {
        const char* what;
        Raised raised;
        int enables;
        int expected;
        int after_read; // after that COMIIR read
    };
    constexpr int kAll = COMIEN_ELSI | COMIEN_ERBFI | COMIEN_ETBEI | COMIEN_EDSSI;
    const Case cases[] = {
        {"all four",
         {true, true, true, true},
         kAll,
         COMIIR_STA_RXLINESTATUS,
         COMIIR_STA_RXLINESTATUS},
        {"all but line status",
         {false, true, true, true},
         kAll,
         COMIIR_STA_RXBUFFULL,
         COMIIR_STA_RXBUFFULL},
        {"transmit empty over modem status",
         {false, false, true, true},
         kAll,
         COMIIR_STA_TXBUFEMPTY,
         COMIIR_STA_MODEMSTATUS},
        {"transmit empty alone",
         {false, false, true, false},
         kAll,
         COMIIR_STA_TXBUFEMPTY,
         COMIIR_NINT},
        {"modem status alone",
         {false, false, false, true},
         kAll,
         COMIIR_STA_MODEMSTATUS,
         COMIIR_STA_MODEMSTATUS},
        {"nothing raised", {false, false, false, false}, kAll, COMIIR_NINT, COMIIR_NINT},
        {"line status not enabled",
         {true, true, true, true},
         COMIEN_ERBFI | COMIEN_ETBEI | COMIEN_EDSSI,
         COMIIR_STA_RXBUFFULL,
         COMIIR_STA_RXBUFFULL},
        {"only modem status enabled",
         {true, true, true, true},
         COMIEN_EDSSI,
         COMIIR_STA_MODEMSTATUS,
         COMIIR_STA_MODEMSTATUS},
        {"modem status not enabled",
         {false, false, false, true},
         COMIEN_ELSI | COMIEN_ERBFI | COMIEN_ETBEI | COMIEN_EDMAT | COMIEN_EDMAR,
         COMIIR_NINT,
         COMIIR_NINT},
        {"a line error without its byte",
         {true, false, false, false},
         COMIEN_ELSI,
         COMIIR_STA_RXLINESTATUS,
         COMIIR_STA_RXLINESTATUS},
    };
    for (const Case& c : cases) {
        board.uart_set_modem_inputs(0);
        board.reset();
        configure();
        // ETBEI rising with THRE set raises transmit empty; read it away, then enable.
        UrtIntCfg(pMVX_UART, COMIEN_ETBEI);
        ASSERT_EQ(iir(), COMIIR_STA_TXBUFEMPTY);
        UrtIntCfg(pMVX_UART, c.enables | COMIEN_ETBEI);
        if (c.raised.tx_empty) {
            UrtTx(pMVX_UART, 't'); // straight to the shift register: THRE rises again
        }
        if (c.raised.line_error) { // after UrtTx, whose COMLSR read would clear it
            land('f', LineFault::Framing);
            UrtRx(pMVX_UART);
        }
        if (c.raised.data) {
            land('d');
        }
        if (c.raised.modem) {
            board.uart_set_modem_inputs(COMMSR_CTS);
        }
        UrtIntCfg(pMVX_UART, c.enables); // ETBEI falling or staying: no new transmit empty
        EXPECT_EQ(identification(), c.expected) << c.what;
        EXPECT_EQ(iir(), c.expected) << c.what;
        EXPECT_EQ(iir(), c.after_read) << c.what;
    }
}

// Each identification clears by its own rule; the interrupt line follows COMIIR bit 0.
TEST_F(Uart, EachIdentificationClearsByItsOwnRule) {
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
             iir();
             UrtRx(pMVX_UART);
         },
         COMIIR_STA_RXBUFFULL, COMIIR_STA_TXBUFEMPTY},
        {"a COMTX write clears transmit empty while its byte waits", COMIEN_ETBEI,
         [this] { UrtTx(pMVX_UART, 'a'); }, // straight on: THRE rises again at once
         [this] { UrtTx(pMVX_UART, 'b'); }, COMIIR_STA_TXBUFEMPTY, COMIIR_NINT},
        {"THRE rising again raises transmit empty", COMIEN_ETBEI,
         [this] {
             UrtTx(pMVX_UART, 'a');
             UrtTx(pMVX_UART, 'b');
         },
         [this] { wait(kCharacter57600); }, COMIIR_NINT, COMIIR_STA_TXBUFEMPTY},
        {"ETBEI going from 0 to 1 with THRE set", 0, nothing,
         [] { UrtIntCfg(pMVX_UART, COMIEN_ETBEI); }, COMIIR_NINT, COMIIR_STA_TXBUFEMPTY},
        {"reading COMLSR clears a break's line status, its 0x00 still to read",
         COMIEN_ELSI | COMIEN_ERBFI, [this] { land(0x55, LineFault::Break); }, [this] { lsr(); },
         COMIIR_STA_RXLINESTATUS, COMIIR_STA_RXBUFFULL},
        {"reading COMRX leaves a framing error's line status", COMIEN_ELSI | COMIEN_ERBFI,
         [this] { land('x', LineFault::Framing); }, [this] { UrtRx(pMVX_UART); },
         COMIIR_STA_RXLINESTATUS, COMIIR_STA_RXLINESTATUS},
        {"reading COMLSR clears a parity error's line status", COMIEN_ELSI,
         [this] { land('p', LineFault::Parity); }, [this] { lsr(); }, COMIIR_STA_RXLINESTATUS,
         COMIIR_NINT},
        {"reading COMMSR clears the modem status", COMIEN_EDSSI,
         [this] { board.uart_set_modem_inputs(COMMSR_DSR); }, [this] { msr(); },
         COMIIR_STA_MODEMSTATUS, COMIIR_NINT},
        {"reading COMLSR, COMRX or COMIIR leaves the modem status", COMIEN_EDSSI | COMIEN_ELSI,
         [this] { board.uart_set_modem_inputs(COMMSR_DCD); },
         [this] {
             lsr();
             UrtRx(pMVX_UART);
             iir();
         },
         COMIIR_STA_MODEMSTATUS, COMIIR_STA_MODEMSTATUS},
        {"RI coming on raises nothing", COMIEN_EDSSI, nothing,
         [this] { board.uart_set_modem_inputs(COMMSR_RI); }, COMIIR_NINT, COMIIR_NINT},
        {"RI going off raises the modem status", COMIEN_EDSSI,
         [this] {
             board.uart_set_modem_inputs(COMMSR_RI);
             msr();
         },
         [this] { board.uart_set_modem_inputs(0); }, COMIIR_NINT, COMIIR_STA_MODEMSTATUS},
    };
    for (const Case& c : cases) {
        board.uart_set_modem_inputs(0);
        board.reset();
        configure();
        board.enable_irq(UART_IRQn);
        UrtIntCfg(pMVX_UART, c.enables);
        c.prepare();
        EXPECT_EQ(identification(), c.before) << c.rule;
        c.act();
        EXPECT_EQ(identification(), c.after) << c.rule;
        board.activate_irq(UART_IRQn);
        board.deactivate_irq(UART_IRQn); // pends again only while the line is raised
        EXPECT_EQ(board.highest_pending_irq(), c.after == COMIIR_NINT ? -1 : UART_IRQn) << c.rule;
    }
}

// COMMSR: the inputs in its upper half, a delta in its lower half for each change since it
// was last read (RI's only as it goes off); reading it clears the deltas, not the inputs.
TEST_F(Uart, ModemStatusShowsTheInputsAndTheirChangesUntilRead) {
    struct Case {
        int from;
        int to;
        int shown; // COMMSR after the change
    };
    const Case cases[] = {
        {0x00, COMMSR_CTS, COMMSR_CTS | COMMSR_DCTS},
        {0x00, COMMSR_DSR, COMMSR_DSR | COMMSR_DDSR},
        {0x00, COMMSR_RI, COMMSR_RI},
        {COMMSR_RI, 0x00, COMMSR_TERI},
        {COMMSR_DCD, 0x00, COMMSR_DDCD},
        {0xF0, 0x00, COMMSR_DCTS | COMMSR_DDSR | COMMSR_TERI | COMMSR_DDCD},
        {COMMSR_CTS | COMMSR_DSR, COMMSR_CTS | COMMSR_DCD, 0x90 | COMMSR_DDSR | COMMSR_DDCD},
        {0x30, 0x30, 0x30},
        {0x00, 0x1F, COMMSR_CTS | COMMSR_DCTS}, // the lower bits are not inputs
    };
    for (const Case& c : cases) {
        board.reset();
        configure();
        board.uart_set_modem_inputs(static_cast<std::uint8_t>(c.from));
        msr();
        recorder.modem.clear();
        board.uart_set_modem_inputs(static_cast<std::uint8_t>(c.to));
        EXPECT_EQ(msr(), c.shown) << c.from << " to " << c.to;
        EXPECT_EQ(msr(), c.to & 0xF0) << "the deltas are cleared by the read";
        EXPECT_EQ(recorder.modem.size(), (c.from ^ c.to) & 0xF0 ? 1u : 0u) << "one change";
    }
    board.uart_set_modem_inputs(COMMSR_CTS);
    board.reset();
    EXPECT_EQ(msr(), COMMSR_CTS) << "a reset keeps the host's lines and clears the deltas";
}

// A break holds the line low for the whole frame and lands as 0x00 with BI; a framing error
// is the byte with a low stop bit. Either way the line is high for one bit before the next
// character starts. A parity error changes no level.
TEST_F(Uart, LineFaultsLandWithTheirBitsAndTheirLevels) {
    struct Case {
        LineFault fault;
        int status;        // COMLSR's error bits
        Cycles low;        // the line low from the start, for this long
        Cycles high_again; // the last rise before the next character
        Cycles next;       // the next character's start bit
        std::uint8_t byte; // as it lands
    };
    // 0x55 goes out as 1 0 1 0 1 0 1 0: its last data bit is low, its stop bit at 2499 cycles.
    const Case cases[] = {
        {LineFault::None, 0, 277, 2499, kCharacter57600, 0x55},
        {LineFault::Parity, COMLSR_PE, 277, 2499, kCharacter57600, 0x55},
        {LineFault::Break, COMLSR_BI, kCharacter57600, kCharacter57600, 3055, 0x00},
        {LineFault::Framing, COMLSR_FE, 277, kCharacter57600, 3055, 0x55},
    };
    for (const Case& c : cases) {
        board.reset();
        configure();
        recorder.uart_rx.clear();
        board.uart_send_from_host(0x55, c.fault);
        board.uart_send_from_host('n');
        const Cycles t = board.now();
        wait(3 * kCharacter57600);
        const auto rxd = recorder.signals_of(Signal::UartRxd);
        ASSERT_GE(rxd.size(), 3u);
        EXPECT_EQ(rxd[0], (SignalEdge{t, Signal::UartRxd, false}));
        EXPECT_EQ(rxd[1], (SignalEdge{t + c.low, Signal::UartRxd, true}));
        const auto next_start = std::find_if(rxd.begin(), rxd.end(), [&](const SignalEdge& e) {
            return !e.level && e.at >= t + kCharacter57600;
        });
        ASSERT_NE(next_start, rxd.end());
        EXPECT_EQ(next_start->at, t + c.next) << "the next character's start bit";
        EXPECT_EQ(*(next_start - 1), (SignalEdge{t + c.high_again, Signal::UartRxd, true}));
        ASSERT_EQ(recorder.uart_rx.size(), 2u);
        EXPECT_EQ(recorder.uart_rx[0], (UartByte{t + kCharacter57600, c.byte, false, c.fault}));
        EXPECT_EQ(recorder.uart_rx[1].fault, LineFault::None);
        EXPECT_TRUE(recorder.uart_rx[1].overrun);
        EXPECT_EQ(lsr() & ~(COMLSR_THRE | COMLSR_TEMT), COMLSR_DR | COMLSR_OE | c.status)
            << "the error bits stay until COMLSR is read";
        EXPECT_EQ(lsr() & ~(COMLSR_THRE | COMLSR_TEMT), COMLSR_DR) << "and go with that read";
        EXPECT_EQ(UrtRx(pMVX_UART), 'n');
    }
}

TEST_F(Uart, ResetTakesBackOnlyACharacterNotYetLanded) {
    configure();
    board.uart_send_from_host('b', LineFault::Break);
    wait(kCharacter57600 + 10); // landed; the line's high bit still runs
    board.reset();
    EXPECT_EQ(board.uart_host_queue(), 0u) << "the break landed already";
    configure();
    board.uart_send_from_host('f', LineFault::Framing);
    wait(kCharacter57600 / 2);
    board.reset();
    configure();
    wait(kCharacter57600 + 10);
    ASSERT_EQ(recorder.uart_rx.size(), 2u);
    EXPECT_EQ(recorder.uart_rx[1].byte, 'f');
    EXPECT_EQ(recorder.uart_rx[1].fault, LineFault::Framing) << "given back with its fault";
}

// What the board promises of a repeat read, which a polling wait the core passes over relies
// on: COMLSR and COMMSR read the same and change nothing once what their read clears is clear,
// until the next event; the receive buffer, a register at another width or through its
// bit-band alias, never.
TEST_F(Uart, AStatusReadIsQuietOnlyOnceWhatItClearsIsClear) {
    configure();
    const std::uint32_t lsr_at = MVX_UART_BASE + 0x14;
    const std::uint32_t msr_at = MVX_UART_BASE + 0x18;
    EXPECT_EQ(board.quiet_read(lsr_at, 8), std::optional<std::uint32_t>(COMLSR_THRE | COMLSR_TEMT));
    EXPECT_EQ(board.quiet_read(msr_at, 8), std::optional<std::uint32_t>(0));
    UrtTx(pMVX_UART, 'U'); // the transmitter busy: quiet still, with the value a read gives
    const auto sending = static_cast<std::uint32_t>(lsr());
    EXPECT_EQ(board.quiet_read(lsr_at, 8), std::optional<std::uint32_t>(sending));
    EXPECT_EQ(sending & COMLSR_TEMT, 0u);
    land(0x00, LineFault::Break); // a break's bit waits in COMLSR for its read
    EXPECT_FALSE(board.quiet_read(lsr_at, 8).has_value());
    EXPECT_EQ(lsr() & COMLSR_BI, COMLSR_BI);
    const auto after_break = static_cast<std::uint32_t>(lsr());
    EXPECT_EQ(board.quiet_read(lsr_at, 8), std::optional<std::uint32_t>(after_break));
    board.uart_set_modem_inputs(COMMSR_CTS); // its change waits in COMMSR for its read
    EXPECT_FALSE(board.quiet_read(msr_at, 8).has_value());
    EXPECT_EQ(msr() & COMMSR_DCTS, COMMSR_DCTS);
    EXPECT_EQ(board.quiet_read(msr_at, 8), std::optional<std::uint32_t>(COMMSR_CTS));
    EXPECT_FALSE(board.quiet_read(MVX_UART_BASE, 8).has_value()); // COMRX
    EXPECT_FALSE(board.quiet_read(lsr_at, 32).has_value());
    EXPECT_FALSE(board.quiet_read(MVX_PERIPH_BB_BASE + (lsr_at - MVX_PERIPH_BASE) * 32 + 6 * 4, 32)
                     .has_value());
    EXPECT_FALSE(board.quiet_read(MVX_WDT_BASE + 0x04, 16).has_value()); // T3VAL counts
}

// A repeat read is reported as a read, at its own cycle, the board moved on to it first.
TEST_F(Uart, ARepeatReadIsReportedAtItsCycle) {
    configure();
    const std::uint32_t lsr_at = MVX_UART_BASE + 0x14;
    const std::size_t before = recorder.accesses.size();
    const Cycles at = board.now() + 1234;
    board.repeat_read(lsr_at, 8, COMLSR_THRE | COMLSR_TEMT, at);
    EXPECT_EQ(board.now(), at);
    ASSERT_EQ(recorder.accesses.size(), before + 1);
    EXPECT_EQ(recorder.accesses.back(),
              (model::Access{model::Dir::Read, lsr_at, 8, COMLSR_THRE | COMLSR_TEMT, at}));
}

} // namespace
} // namespace mvx::test
