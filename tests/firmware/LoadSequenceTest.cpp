// The load sequence and the word exchange under it, against an SPI port fake that answers
// every byte with a distinct one, so that it shows which buffer received which response.
#include "MirvexDriver.h"
#include "SpiPortFake.h"
#include "Zorvan.h"

#include "RecordingBus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace mvx::test {
namespace {

using seam::R;
using seam::W;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::uint32_t kUntouched = 0xCAFE;

class LoadSequenceTest : public ::testing::Test {
  protected:
    LoadSequenceTest() {
        // Words whose bytes are all different: byte j of Rn is 0x10*n + j.
        for (unsigned n = 0; n < 5; ++n) {
            for (unsigned j = 0; j < 4; ++j) {
                words[n][j] = 0x10 * n + j;
                read_back[n][j] = kUntouched;
            }
        }
    }

    void Transfer(std::uint8_t mode) {
        DataTransferZorvan(mode, words[0], words[1], words[2], words[3], words[4], read_back[0],
                           read_back[1], read_back[2], read_back[3], read_back[4]);
    }

    // The bytes that a sequence of words puts on MOSI, each most significant first.
    std::vector<std::uint8_t> BytesOf(std::initializer_list<unsigned> order) const {
        std::vector<std::uint8_t> bytes;
        for (unsigned n : order) {
            for (unsigned j = 0; j < 4; ++j) {
                bytes.push_back(static_cast<std::uint8_t>(words[n][j]));
            }
        }
        return bytes;
    }

    // The four responses of transfer t (1-based) of the sequence.
    static std::vector<std::uint32_t> ResponsesOfTransfer(unsigned t) {
        std::vector<std::uint32_t> bytes;
        for (unsigned j = 0; j < 4; ++j) {
            bytes.push_back(SpiPortFake::response(4 * (t - 1) + j));
        }
        return bytes;
    }

    SpiPortFake port;
    seam::BusAttachment attachment{port};
    RegisterBytes words[5];
    RegisterBytes read_back[5];
};

TEST_F(LoadSequenceTest, WriteModeSendsR4ToR0OnceAndLeavesReadBackBuffersAlone) {
    Transfer(0);
    EXPECT_EQ(port.mosi(), BytesOf({4, 3, 2, 1, 0}));
    EXPECT_EQ(port.waiting(), 0u);
    for (const auto& buffer : read_back) {
        EXPECT_THAT(buffer, ::testing::Each(kUntouched));
    }
}

class ReadBackModes : public LoadSequenceTest, public ::testing::WithParamInterface<int> {};

TEST_P(ReadBackModes, SendsFifteenWordsAndFillsEachBufferDuringTheWordAfterItsOwn) {
    Transfer(static_cast<std::uint8_t>(GetParam()));

    EXPECT_EQ(port.mosi(), BytesOf({4, 3, 2, 1, 0, 4, 3, 2, 1, 0, 4, 3, 2, 1, 0}));
    EXPECT_EQ(port.waiting(), 0u);
    EXPECT_THAT(read_back[4], ElementsAreArray(ResponsesOfTransfer(7)));  // during R3
    EXPECT_THAT(read_back[3], ElementsAreArray(ResponsesOfTransfer(8)));  // during R2
    EXPECT_THAT(read_back[2], ElementsAreArray(ResponsesOfTransfer(9)));  // during R1
    EXPECT_THAT(read_back[1], ElementsAreArray(ResponsesOfTransfer(10))); // during R0
    EXPECT_THAT(read_back[0], ElementsAreArray(ResponsesOfTransfer(11))); // during R4
}

INSTANTIATE_TEST_SUITE_P(AnyNonZeroMode, ReadBackModes, ::testing::Values(1, 0x80, 0xFF),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

constexpr std::uint32_t kSpista = SpiPortFake::kSpista;
constexpr std::uint32_t kSpirx = SpiPortFake::kSpirx;
constexpr std::uint32_t kSpitx = SpiPortFake::kSpitx;

struct ScriptedPort : ::testing::Test {
    seam::RecordingBus bus;
    seam::BusAttachment attachment{bus};
};

TEST_F(ScriptedPort, SpiFunctionQueuesAllBytesThenPollsRxfstaBeforeEachRead) {
    // Other SPISTA bits (RXS, RXOF, TX, the TX FIFO count) set while RXFSTA is empty must
    // not end the wait; several bytes waiting are read without waiting again.
    bus.script_reads(kSpista, {0x0000, 0x08FE, 0x0100, 0x0300, 0x0200, 0x0100});
    bus.script_reads(kSpirx, {0x11, 0x22, 0x33, 0x44});
    const std::uint32_t out[4] = {0x1A5, 0x02, 0x03, 0x04};
    std::uint32_t in[4] = {};

    SpiFunction(out, in, 4);

    EXPECT_THAT(bus.log(),
                ElementsAre(W(kSpitx, 8, 0xA5), W(kSpitx, 8, 0x02), W(kSpitx, 8, 0x03),
                            W(kSpitx, 8, 0x04), R(kSpista, 16, 0x0000), R(kSpista, 16, 0x08FE),
                            R(kSpista, 16, 0x0100), R(kSpirx, 8, 0x11), R(kSpista, 16, 0x0300),
                            R(kSpirx, 8, 0x22), R(kSpista, 16, 0x0200), R(kSpirx, 8, 0x33),
                            R(kSpista, 16, 0x0100), R(kSpirx, 8, 0x44)));
    EXPECT_THAT(in, ElementsAre(0x11u, 0x22u, 0x33u, 0x44u));
}

TEST(SpiFunctionLonger, ExchangesMoreThanTheFifoHoldsInRoundsOfFour) {
    SpiPortFake port; // fails the test on a fifth byte queued into its four-byte FIFO
    seam::BusAttachment attachment{port};
    const std::uint32_t out[6] = {1, 2, 3, 4, 5, 6};
    std::uint32_t in[6] = {};

    SpiFunction(out, in, 6);

    EXPECT_EQ(port.mosi(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_THAT(in, ElementsAre(0x80u, 0x81u, 0x82u, 0x83u, 0x84u, 0x85u));
    EXPECT_EQ(port.waiting(), 0u);
}

TEST_F(ScriptedPort, SpiFunctionWithNoBytesTouchesNothing) {
    std::uint32_t in[1] = {kUntouched};
    SpiFunction(nullptr, in, 0);
    EXPECT_TRUE(bus.log().empty());
    EXPECT_EQ(in[0], kUntouched);
}

} // namespace
} // namespace mvx::test
