// The recording bus itself: what the driver tests rely on when they read its log.
#include "RecordingBus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace mvx::seam {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Goes through operator<<, which GoogleTest also uses to print a value in a failure message, so
// the strings checked below are the ones a failing driver test shows.
std::string printed(const BusAccess& access) {
    std::ostringstream os;
    os << access;
    return os.str();
}

TEST(BusAccessPrint, ShowsDirectionWidthAddressAndValueInWidthDigits) {
    EXPECT_EQ(printed(W(0x40004010, 16, 0x09C3)), "W16 0x40004010 = 0x09C3");
    EXPECT_EQ(printed(R(0x40005014, 8, 0x60)), "R8 0x40005014 = 0x60");
    EXPECT_EQ(printed(W(0xE000E100, 32, 0x20000)), "W32 0xE000E100 = 0x00020000");
}

// Address and width are the same in all three accesses, so the second read can only differ because
// of the write. Reading an untouched register is not an error: it gives 0 and is logged like any
// other read.
TEST(RecordingBus, ReadsZeroUntilWrittenThenWhatWasWritten) {
    RecordingBus bus;
    EXPECT_EQ(bus.read(0x40004010, 16), 0u);
    bus.write(0x40004010, 16, 0x09C3);
    EXPECT_EQ(bus.read(0x40004010, 16), 0x09C3u);
    EXPECT_THAT(bus.log(), ElementsAre(R(0x40004010, 16, 0), W(0x40004010, 16, 0x09C3),
                                       R(0x40004010, 16, 0x09C3)));
}

// Bits above the access width are dropped before the value is stored or logged: 0x1A5 written with
// 8 bits is 0xA5 in both places. A narrow read of a wider value gives its low end, so 0xAABBCCDD
// reads as 0xDD or 0xCCDD.
TEST(RecordingBus, TruncatesReadsAndWritesToTheirWidth) {
    RecordingBus bus;
    bus.write(0x40004008, 8, 0x1A5);
    bus.poke(0x40005024, 16, 0x12345678);
    EXPECT_EQ(bus.read(0x40004008, 8), 0xA5u);
    EXPECT_EQ(bus.peek(0x40005024, 16), 0x5678u);
    bus.poke(0x40002000, 32, 0xAABBCCDD);
    EXPECT_EQ(bus.read(0x40002000, 8), 0xDDu);
    EXPECT_EQ(bus.read(0x40002000, 16), 0xCCDDu);
    EXPECT_EQ(bus.log().front(), W(0x40004008, 8, 0xA5));
}

TEST(RecordingBus, PokeAndPeekAreNotLogged) {
    RecordingBus bus;
    bus.poke(0x40005014, 8, 0x60);
    EXPECT_EQ(bus.peek(0x40005014, 8), 0x60u);
    EXPECT_THAT(bus.log(), IsEmpty());
}

// A script queues values for one address, each used up by one read, which lets a test keep a
// polled status bit clear for a few rounds. The poked 0x0100 stays underneath and appears on the
// fourth read.
TEST(RecordingBus, ScriptedReadsComeFirstInOrderThenTheImage) {
    RecordingBus bus;
    bus.poke(0x40004000, 16, 0x0100);
    bus.script_reads(0x40004000, {0x0000, 0x0000, 0x0200});
    EXPECT_EQ(bus.read(0x40004000, 16), 0x0000u);
    EXPECT_EQ(bus.read(0x40004000, 16), 0x0000u);
    EXPECT_EQ(bus.read(0x40004000, 16), 0x0200u);
    EXPECT_EQ(bus.read(0x40004000, 16), 0x0100u);
    EXPECT_EQ(bus.read(0x40004004, 8), 0u); // other addresses are not scripted
}

// The read of the same address in between is left out, as is the write to 0x4000400C.
TEST(RecordingBus, WritesToPicksOneAddressInOrder) {
    RecordingBus bus;
    bus.write(0x40004010, 16, 1);
    bus.write(0x4000400C, 16, 2);
    bus.read(0x40004010, 16);
    bus.write(0x40004010, 16, 3);
    EXPECT_THAT(bus.writes_to(0x40004010), ElementsAre(W(0x40004010, 16, 1), W(0x40004010, 16, 3)));
    bus.clear_log();
    EXPECT_THAT(bus.log(), IsEmpty());
    EXPECT_EQ(bus.peek(0x40004010, 16), 3u); // clearing the log keeps the image
}

// An alias write has no storage of its own but changes the register's image: writing 1 to the
// alias of bit 5 turns 0x00C9 into 0x00E9, and writing 0 turns it back. Reads give 0 or 1, not the
// bit in its place.
TEST(RecordingBus, BitBandAliasReadsAndChangesOneBitOfTheImage) {
    RecordingBus bus;
    constexpr std::uint32_t t3con = 0x40002588, enable_alias = 0x4204B114;
    bus.poke(t3con, 16, 0x00C9);
    EXPECT_EQ(bus.read(enable_alias, 32), 0u);
    bus.write(enable_alias, 32, 1);
    EXPECT_EQ(bus.peek(t3con, 16), 0x00E9u);
    EXPECT_EQ(bus.read(enable_alias, 32), 1u);
    bus.write(enable_alias, 32, 0);
    EXPECT_EQ(bus.peek(t3con, 16), 0x00C9u);
    bus.poke(0x40002598, 16, 0x0002);
    EXPECT_EQ(bus.read(0x4204B304, 32), 1u); // T3STA bit 1
}

// A model that counts what reaches it, to show the recording bus passes everything on.
class CountingModel : public Bus {
  public:
    // The n-th read of an address returns n, so the value a test gets back also tells how many
    // reads reached the model. The map starts a new address at 0.
    std::uint32_t read(std::uint32_t address, unsigned) override { return ++reads[address]; }
    void write(std::uint32_t address, unsigned, std::uint32_t value) override {
        written[address] = value;
    }
    std::map<std::uint32_t, std::uint32_t> reads;
    std::map<std::uint32_t, std::uint32_t> written;
};

TEST(RecordingBusInFrontOfAModel, PassesAccessesOnAndLogsWhatCameBack) {
    CountingModel model;
    RecordingBus bus(model);
    bus.write(0x40005000, 8, 0x41);
    EXPECT_EQ(bus.read(0x40005014, 8), 1u);
    EXPECT_EQ(bus.read(0x40005014, 8), 2u);
    // A poke is passed on to the model as a write, though it stays out of the log.
    bus.poke(0x40005028, 16, 8);
    EXPECT_EQ(model.written[0x40005000], 0x41u);
    EXPECT_EQ(model.written[0x40005028], 8u);
    // Peek answers from the bus's own image; asking the model would have counted as a third read
    // and returned 3.
    EXPECT_EQ(bus.peek(0x40005014, 8), 2u); // the last value seen
    EXPECT_THAT(bus.log(),
                ElementsAre(W(0x40005000, 8, 0x41), R(0x40005014, 8, 1), R(0x40005014, 8, 2)));
}

TEST(RecordingBusInFrontOfAModel, ScriptedReadsDoNotReachTheModel) {
    CountingModel model;
    RecordingBus bus(model);
    bus.script_reads(0x40005014, {0x20});
    EXPECT_EQ(bus.read(0x40005014, 8), 0x20u);
    // count() looks without inserting, whereas reads[...] would create the very entry whose
    // absence is checked. The next read returning 1 confirms that the scripted one was not
    // counted.
    EXPECT_EQ(model.reads.count(0x40005014), 0u);
    EXPECT_EQ(bus.read(0x40005014, 8), 1u);
}

} // namespace
} // namespace mvx::seam
