// The dialogue against a console played by the test: the main path with its pacing, and
// each way the board can go wrong: no banner, a different text, a refusal, a lost byte, a
// byte where none belongs, words that differ.
#include "Dialogue.h"
#include "ConsoleDialogueTexts.h"
#include "Verdict.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace zorvan {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr DialogueOptions kQuick = {.pace = 30ms, .banner_timeout = 150ms, .answer_timeout = 150ms};

constexpr ZorvanSettings kSettings = {.MuxOut = 6,
                                      .INT_Value = 600,
                                      .FRAC_Value = 100,
                                      .PHASE_Value = 0x123,
                                      .NoiseMode = 0x60000000,
                                      .Csr = 0,
                                      .CurrSett = 7,
                                      .Prescalar = 0x00400000,
                                      .RDiv = 0,
                                      .RDoub = 0x00100000,
                                      .RCount = 2,
                                      .MOD_Value = 1000,
                                      .SigDelRst = 0x4000,
                                      .Ldp = 0,
                                      .PdPol = 0x40,
                                      .PowDwn = 0,
                                      .CpState = 0x10,
                                      .CountRst = 0,
                                      .ClkDiv = 0x00100000,
                                      .ClkDivVal = 150};

std::string prompt(std::size_t i) {
    const Field& f = kFields[i];
    return std::string(f.header) + f.text;
}

std::string dumps(const std::array<std::uint32_t, kRegisterCount>& words) {
    constexpr std::array<const char*, kRegisterCount> headers = {kR0Dump, kR1Dump, kR2Dump, kR3Dump,
                                                                 kR4Dump};
    std::string s;
    for (unsigned r = 0; r < kRegisterCount; ++r) {
        s += fmt::format("{}{:08X}", headers[r], words[r]);
    }
    return s;
}

// The console image as the tool meets it: banner, prompts, each answered once its reply
// bytes are in, then the dumps. Faults are injected by the hooks.
class FakeConsole final : public Line {
  public:
    std::string to_send; // what the board has yet to send
    std::vector<std::uint8_t> replies;
    std::vector<Clock::duration> reply_gaps; // since the board's last byte or the last reply
    std::array<std::uint32_t, kRegisterCount> read_back_change = {};
    std::function<std::string(std::size_t field)> answer = [](std::size_t i) {
        return i + 1 < kFields.size() ? prompt(i + 1) : std::string();
    };

    explicit FakeConsole(bool banner = true) {
        if (banner) {
            to_send = "stale bytes from an earlier pass";
            to_send += std::string(kBanner) + prompt(0);
        }
    }

    std::size_t read_some(std::span<std::uint8_t> into,
                          std::chrono::milliseconds timeout) override {
        if (to_send.empty()) {
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(timeout, 5ms));
            return 0;
        }
        const std::size_t n = std::min(into.size(), to_send.size());
        std::copy_n(to_send.begin(), n, into.begin());
        to_send.erase(0, n);
        last_event_ = Clock::now();
        return n;
    }

    void write_byte(std::uint8_t byte, std::chrono::milliseconds) override {
        reply_gaps.push_back(Clock::now() - last_event_);
        last_event_ = Clock::now();
        replies.push_back(byte);
        if (--bytes_due_ > 0) {
            return;
        }
        to_send += answer(field_);
        if (++field_ == kFields.size()) {
            const auto words = encode(kSettings);
            auto read_back = words;
            for (unsigned r = 0; r < kRegisterCount; ++r) {
                read_back[r] ^= read_back_change[r];
            }
            to_send += std::string(kLoading) + dumps(words) + kReadBackHeader + dumps(read_back) +
                       (words == read_back ? kReadBackMatches : kReadBackDiffers);
        } else {
            bytes_due_ = kFields[field_].reply_bytes;
        }
    }

  private:
    std::size_t field_ = 0;
    unsigned bytes_due_ = kFields[0].reply_bytes;
    Clock::time_point last_event_ = Clock::now();
};

std::string failure(FakeConsole& board) {
    Dialogue dialogue(board, kQuick);
    try {
        dialogue.run(kSettings);
    } catch (const DialogueError& e) {
        return e.what();
    }
    ADD_FAILURE() << "the dialogue did not fail";
    return {};
}

TEST(Dialogue, AnswersEveryPromptPacedAndReadsTheDumps) {
    FakeConsole board;
    std::vector<std::size_t> shown;
    Dialogue dialogue(board, kQuick, [&](const Progress& p) { shown.push_back(p.field_index); });
    const BoardWords words = dialogue.run(kSettings);

    std::vector<std::uint8_t> expected;
    for (const Field& f : kFields) {
        const auto reply = reply_of(f, setting_of(kSettings, f));
        expected.insert(expected.end(), reply.begin(), reply.begin() + f.reply_bytes);
    }
    EXPECT_EQ(board.replies, expected);
    EXPECT_EQ(expected.size(), 25u);
    EXPECT_EQ(expected[1], 0x02); // INT 600 = 0x258, high byte first
    EXPECT_EQ(expected[2], 0x58);
    EXPECT_EQ(expected[22], 0x10); // clock divider mode "resync-timer"
    for (const auto gap : board.reply_gaps) {
        EXPECT_GE(gap, kQuick.pace);
    }
    EXPECT_EQ(shown.size(), kFields.size());
    EXPECT_EQ(words.written, encode(kSettings));
    EXPECT_EQ(words.read_back, encode(kSettings));
    EXPECT_TRUE(words.board_says_match);
    const Verdict verdict = judge(encode(kSettings), words);
    EXPECT_EQ(verdict.exit_status, kExitAgree);
    EXPECT_THAT(verdict.table, HasSubstr("R0   0x312C0320  0x312C0320  0x312C0320  agree   "
                                         "muxout=6 int=600 frac=100"));
}

TEST(Dialogue, ADifferentReadBackIsExitStatusOne) {
    FakeConsole board;
    board.read_back_change[2] = 0x00000800;
    Dialogue dialogue(board, kQuick);
    const BoardWords words = dialogue.run(kSettings);
    EXPECT_FALSE(words.board_says_match);
    const Verdict verdict = judge(encode(kSettings), words);
    EXPECT_EQ(verdict.exit_status, kExitDiffer);
    EXPECT_THAT(verdict.table, HasSubstr("DIFFER"));
    EXPECT_THAT(verdict.table, HasSubstr("read back: noise_mode=low-spur"));
    EXPECT_THAT(verdict.table, HasSubstr("the read-back differs from the words written"));

    BoardWords other = words;
    other.read_back = other.written;
    other.board_says_match = true;
    auto predicted = encode(kSettings);
    predicted[0] ^= 0x8;
    EXPECT_EQ(judge(predicted, other).exit_status, kExitDiffer);
}

TEST(Dialogue, NoBannerSaysToResetTheBoard) {
    FakeConsole board(false);
    EXPECT_THAT(failure(board), HasSubstr("no banner from the board within 0.15 s, nothing at "
                                          "all. Reset the board"));
}

TEST(Dialogue, ADifferentPromptNamesTheFieldAndTheTextReceived) {
    FakeConsole board;
    board.answer = [](std::size_t i) {
        return i == 3 ? std::string(" R2 Settings\r\n\r\n NOISE LEVEL\r\n") : prompt(i + 1);
    };
    const std::string message = failure(board);
    EXPECT_THAT(message, HasSubstr("the prompt of R2 noise_mode (field 5 of 20): expected \" "
                                   "NOISE MODE\\r\\n 0x00 for Low noise mode"));
    EXPECT_THAT(message, HasSubstr("received \" NOISE LEVEL\\r\\n\""));
}

TEST(Dialogue, ARefusalNamesTheReplyAndAsksForALongerPace) {
    FakeConsole board;
    board.answer = [](std::size_t i) {
        return i == 1 ? std::string(kOutOfRange) + prompt(1) : prompt(i + 1);
    };
    EXPECT_THAT(failure(board),
                HasSubstr("the board refused the reply to R0 int (field 2 of 20) = 600 (bytes "
                          "0x02 0x58) with \" Out of range\""));
}

TEST(Dialogue, SilenceAfterAReplyIsALostByte) {
    FakeConsole board;
    board.answer = [](std::size_t i) { return i == 6 ? std::string() : prompt(i + 1); };
    EXPECT_THAT(failure(board),
                HasSubstr("no answer from the board within 0.15 s after the reply to R2 "
                          "charge_pump_current (field 7 of 20) = 7 (byte 0x07): the board most "
                          "likely lost a reply byte"));
}

TEST(Dialogue, BytesWhileWaitingToReplyAreUnexpected) {
    FakeConsole board;
    board.to_send += "!";
    EXPECT_THAT(failure(board), HasSubstr("R0 muxout (field 1 of 20): expected \"nothing, while "
                                          "zorvan waited to send its reply\", received \"!\""));
}

TEST(Dialogue, ReceivedBytesAreKeptBoundedForTheMessage) {
    Received r;
    for (std::size_t i = 0; i < Received::kKeep + 3; ++i) {
        r.add(i < 3 ? '\r' : 'x');
    }
    EXPECT_EQ(r.total(), Received::kKeep + 3);
    EXPECT_EQ(r.escaped(), std::string(Received::kKeep, 'x'));
}

} // namespace
} // namespace zorvan
