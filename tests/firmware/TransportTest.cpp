// The console transport: bytes on COMTX for texts and hexadecimal words, the receive
// handshake between RecString and UART_Int_Handler, and ReceiveFromUart's byte order.
#include "MirvexDriver.h"
#include "UartTerminal.h"

#include "DriverTest.h"

#include <string>

namespace mvx::test {
namespace {

using ::testing::ElementsAre;

// Each test starts with an idle transmitter and no receive pending; tests that need another line
// status poke or script their own.
class TransportTest : public DriverTest {
  protected:
    TransportTest() {
        // 0x60 sets both THRE (0x20) and TEMT (0x40), so the check before a byte and the wait
        // after it each pass on their first read.
        bus.poke(addr::COMLSR, 8, 0x60);
        // These driver globals outlive a test, so a value left by an earlier one would carry over.
        ucWaitForRX = 0;
        ucComRx = 0;
    }
    // Rebuilds the text from every COMTX write still in the bus log, so successive calls
    // accumulate unless the log is cleared between them.
    std::string Sent() const {
        std::string text;
        for (const BusAccess& a : bus.writes_to(addr::COMTX)) {
            EXPECT_EQ(a.width, 8u);
            text.push_back(static_cast<char>(a.value));
        }
        return text;
    }
};

TEST_F(TransportTest, PutStringSendsEveryByteUpToTheNulAndCountsThem) {
    EXPECT_EQ(PutString(""), 0u);
    EXPECT_EQ(Sent(), "");
    // The empty string added nothing to the log, so the next Sent() holds this text alone.
    EXPECT_EQ(PutString(" R0\r\n"), 5u);
    EXPECT_EQ(Sent(), " R0\r\n");
}

TEST_F(TransportTest, PutDataSendsEightUpperCaseDigitsAndNothingElse) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "00000000"},          {0xFFFFFFFF, "FFFFFFFF"}, {0x9AF, "000009AF"},
        {0x21248000, "21248000"}, {0xABCDEF01, "ABCDEF01"},
    };
    for (const auto& [word, digits] : cases) {
        // Without this, each word's digits would follow those of the words before it.
        bus.clear_log();
        PutData(word);
        EXPECT_EQ(Sent(), digits) << std::hex << word;
    }
}

TEST_F(TransportTest, PutCharWritesOnceThenWaitsForTheTransmitterToEmpty) {
    // UrtTx's THRE check, then three polls: THRE alone does not end the wait, TEMT does.
    bus.script_reads(addr::COMLSR, {0x60, 0x20, 0x20, 0x60});
    PutChar('A');
    // The match covers the whole log in order: one write, then polling that goes on while 0x20
    // lacks TEMT and stops at the first 0x60.
    EXPECT_THAT(bus.log(), ElementsAre(R(addr::COMLSR, 8, 0x60), W(addr::COMTX, 8, 'A'),
                                       R(addr::COMLSR, 8, 0x20), R(addr::COMLSR, 8, 0x20),
                                       R(addr::COMLSR, 8, 0x60)));
}

// What the handler reads and does for one interrupt: the line status it finds, the
// identification it reads after it, and whether the byte in COMRX becomes the reply.
struct HandlerCase {
    const char* name;
    std::uint8_t comlsr;
    std::uint8_t comiir;
    enum class Effect : std::uint8_t { Nothing, Delivers, DropsTheByte, ReadsModemStatus } effect;
};

void PrintTo(const HandlerCase& c, std::ostream* out) {
    *out << c.name;
}

class UartHandlerTable : public DriverTableTest<HandlerCase> {};

TEST_P(UartHandlerTable, DeliversOnlyAWholeByteAndClearsAModemChange) {
    using Effect = HandlerCase::Effect;
    const HandlerCase& c = GetParam();
    bus.poke(addr::COMLSR, 8, c.comlsr);
    bus.poke(addr::COMIIR, 8, c.comiir);
    bus.poke(addr::COMRX, 8, 0x5A);
    bus.poke(addr::COMMSR, 8, 0x11);
    ucComRx = 0x11;
    ucWaitForRX = 1;

    UART_Int_Handler();

    const bool delivers = c.effect == Effect::Delivers;
    EXPECT_EQ(ucComRx, delivers ? 0x5A : 0x11);
    EXPECT_EQ(ucWaitForRX, delivers ? 0 : 1) << "a dropped byte leaves the receive waiting";
    std::vector<BusAccess> expected = {R(addr::COMLSR, 8, c.comlsr), R(addr::COMIIR, 8, c.comiir)};
    if (c.effect == Effect::Delivers || c.effect == Effect::DropsTheByte) {
        expected.push_back(R(addr::COMRX, 8, 0x5A)); // read even when dropped: it clears DR
    }
    if (c.effect == Effect::ReadsModemStatus) {
        expected.push_back(R(addr::COMMSR, 8, 0x11)); // the read clears the change
    }
    EXPECT_THAT(bus.log(), ::testing::ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Identifications, UartHandlerTable,
    ::testing::Values(
        HandlerCase{"NoInterruptPending", 0x60, 0x01, HandlerCase::Effect::Nothing},
        HandlerCase{"ModemStatus", 0x60, 0x00, HandlerCase::Effect::ReadsModemStatus},
        HandlerCase{"TransmitBufferEmpty", 0x60, 0x02, HandlerCase::Effect::Nothing},
        HandlerCase{"ReceiveBufferFull", 0x61, 0x04, HandlerCase::Effect::Delivers},
        HandlerCase{"LineStatusNoError", 0x61, 0x06, HandlerCase::Effect::Delivers},
        HandlerCase{"LineStatusOverrunOnly", 0x63, 0x06, HandlerCase::Effect::Delivers},
        HandlerCase{"LineStatusBreak", 0x71, 0x06, HandlerCase::Effect::DropsTheByte},
        HandlerCase{"LineStatusFramingError", 0x69, 0x06, HandlerCase::Effect::DropsTheByte},
        HandlerCase{"LineStatusParityError", 0x65, 0x06, HandlerCase::Effect::DropsTheByte},
        HandlerCase{"LineStatusOverrunAndParity", 0x67, 0x06, HandlerCase::Effect::DropsTheByte},
        // Reading COMLSR clears the error bits, so the UART may already identify the byte as
        // a plain received one: the error in the value read still drops it.
        HandlerCase{"ReceiveBufferFullAfterABreak", 0x71, 0x04, HandlerCase::Effect::DropsTheByte},
        HandlerCase{"ReceiveBufferFullAfterAnOverrun", 0x63, 0x04, HandlerCase::Effect::Delivers}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReceiveCase {
    const char* name;
    std::uint8_t count;
    std::vector<std::uint8_t> replies;
    std::uint32_t value;
    std::size_t left_over; // replies never asked for
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of a dump
// of the struct.
void PrintTo(const ReceiveCase& c, std::ostream* out) {
    *out << c.name;
}

class ReceiveFromUartTable : public DriverTableTest<ReceiveCase> {};

TEST_P(ReceiveFromUartTable, CombinesOneByteForEachWaitFirstByteHighest) {
    const ReceiveCase& c = GetParam();
    UartTerminal terminal(bus);
    for (std::uint8_t byte : c.replies) {
        // Queued as separate one-byte replies, so 0x12 then 0x34 take two waits and form 0x1234.
        terminal.Reply({byte});
    }
    EXPECT_EQ(ReceiveFromUart(c.count), c.value);
    // Shows how many waits took place: with count 0 the queued 0x77 must still be there.
    EXPECT_EQ(terminal.RepliesLeft(), c.left_over);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, ReceiveFromUartTable,
    ::testing::Values(ReceiveCase{"None", 0, {0x77}, 0, 1},
                      ReceiveCase{"OneByteNoSignExtension", 1, {0xFF}, 0xFF, 0},
                      ReceiveCase{"TwoBytes", 2, {0x12, 0x34}, 0x1234, 0},
                      ReceiveCase{"FourBytes", 4, {0x01, 0x02, 0x03, 0x04}, 0x01020304, 0},
                      // More than the four that TempData holds: four are taken, not five.
                      ReceiveCase{"FiveIsCutToFour", 5, {1, 2, 3, 4, 5}, 0x01020304, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportTest, AByteThatArrivesWhileNobodyWaitsIsNeverReturned) {
    UartTerminal terminal(bus);
    terminal.Unsolicited(0xEE);
    EXPECT_EQ(ucComRx, 0xEE);
    EXPECT_EQ(ucWaitForRX, 0);
    terminal.Reply({0x42});
    // RecString must wait for a new byte; returning what ucComRx already held would give 0xEE.
    EXPECT_EQ(RecString(), 0x42u);
}

} // namespace
} // namespace mvx::test
