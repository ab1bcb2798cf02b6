// The dialogue against a console played by the test: the main path with its pacing, and
// each way the board can go wrong: no banner, a different text, a refusal, a lost byte, a
// byte where none belongs, words that differ.
#include "Dialogue.h"
#include "ConsoleDialogueTexts.h"
#include "Verdict.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace zorvan {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The expected messages below spell 150 ms as "0.15 s", so that text must change together with the
// time-outs; the pace is compared through kQuick itself and can change alone.
constexpr DialogueOptions kQuick = {.pace = 30ms, .banner_timeout = 150ms, .answer_timeout = 150ms};

// Numbers are plain values that the encoder shifts into place; choices are held as bits already in
// place, such as NoiseMode = 0x60000000 for bits 30 and 29. Each value must be one the console
// takes, or the fake console refuses the reply and the main path fails: MOD_Value, for one, may
// not be below 2.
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

// The board sends header and text in one go, yet an error about the text quotes it without the
// header, as the test with the wrong R2 prompt shows.
std::string prompt(std::size_t i) {
    const Field& f = kFields[i];
    return std::string(f.header) + f.text;
}

std::string dumps(const std::array<std::uint32_t, kRegisterCount>& words) {
    // In register order, because the loop pairs headers[r] with words[r].
    constexpr std::array<const char*, kRegisterCount> headers = {kR0Dump, kR1Dump, kR2Dump, kR3Dump,
                                                                 kR4Dump};
    std::string s;
    for (unsigned r = 0; r < kRegisterCount; ++r) {
        // Eight digits with leading zeros, so that a small word such as 9 goes out as 00000009.
        s += fmt::format("{}{:08X}", headers[r], words[r]);
    }
    return s;
}

// How the fake console starts: the banner behind stale bytes of an earlier pass, the banner
// and first prompt cut after some bytes, everything sent before zorvan came (the board waits
// silently at the first prompt), or a line with no board at all.
enum class Start { Banner, Cut, Silent, NoBoard };

// The console image as the tool meets it: banner, prompts, each answered once its reply
// bytes are in, a refused reply answered with the refusal and the prompt again, then the
// dumps. Faults are injected by the hooks.
class FakeConsole final : public Line {
  public:
    // read_some takes from the front, while the constructor, write_byte and the tests append at
    // the end, so bytes reach the dialogue in the order they were added.
    std::string to_send; // what the board has yet to send
    // Holds refused bytes and bytes sent to a missing board as well, so a test sees whatever the
    // dialogue wrote.
    std::vector<std::uint8_t> replies;
    std::vector<Clock::duration> reply_gaps; // since the board's last byte or the last reply
    // One mask per register, XORed into the read-back only: a set bit flips that bit, and zero
    // leaves the word as written.
    std::array<std::uint32_t, kRegisterCount> read_back_change = {};
    // Called with the index of the field whose reply was just accepted, so it returns the prompt
    // of the next one. After the last field it returns nothing, because write_byte adds the dumps
    // itself. The hooks in the tests call prompt(i + 1) without this bound; their runs must fail
    // before the last field.
    std::function<std::string(std::size_t field)> answer = [](std::size_t i) {
        return i + 1 < kFields.size() ? prompt(i + 1) : std::string();
    };

    // Silent and NoBoard both leave to_send empty; they differ in write_byte, where only a present
    // board answers. waiting_at matters to Silent alone here, since the other starts send the
    // prompt of field 0.
    explicit FakeConsole(Start start = Start::Banner, std::size_t cut = 0,
                         std::size_t waiting_at = 0)
        : field_(waiting_at), bytes_due_(kFields[waiting_at].reply_bytes),
          no_board_(start == Start::NoBoard) {
        if (start == Start::Banner) {
            // Text ahead of the banner that the dialogue has to skip before it can recognise the
            // start.
            to_send = "stale bytes from an earlier pass";
            to_send += std::string(kBanner) + prompt(0);
        } else if (start == Start::Cut) {
            // A cut equal to the whole length is allowed and gives an empty string; a larger one
            // makes substr throw.
            to_send = (std::string(kBanner) + prompt(0)).substr(cut);
        }
    }

    // Returns 0 when the board has nothing to say, the same result as a time-out on a line.
    std::size_t read_some(std::span<std::uint8_t> into,
                          std::chrono::milliseconds timeout) override {
        if (to_send.empty()) {
            // Sleeps 5 ms at most even when asked to wait longer, so one empty read does not mean
            // that the caller's time is up: the caller has to keep its own deadline.
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(timeout, 5ms));
            return 0;
        }
        // Bytes that do not fit into the buffer stay queued for the next read.
        const std::size_t n = std::min(into.size(), to_send.size());
        std::copy_n(to_send.begin(), n, into.begin());
        to_send.erase(0, n);
        // The pace counts from the moment the dialogue gets the bytes, so the first reply after a
        // prompt is measured from here.
        last_event_ = Clock::now();
        return n;
    }

    void write_byte(std::uint8_t byte, std::chrono::milliseconds) override {
        // Measured before last_event_ moves on, otherwise each gap would come out as about zero.
        reply_gaps.push_back(Clock::now() - last_event_);
        last_event_ = Clock::now();
        replies.push_back(byte);
        if (no_board_) {
            return;
        }
        // Collects the reply high byte first: 0x02 and then 0x58 give 0x258, which is 600.
        value_ = (value_ << 8) | byte;
        // A two-byte field gets no answer, not even a refusal, until its second byte is in.
        if (--bytes_due_ > 0) {
            return;
        }
        // The refusal text depends on the kind of field: a number is out of range, anything else
        // is not a choice. The field stays the same, and both value_ and bytes_due_ start afresh
        // so that refused bytes do not leak into the next reply.
        if (!accepts(kFields[field_], value_)) {
            to_send +=
                std::string(kFields[field_].is_raw() ? kOutOfRange : kNotAChoice) + prompt(field_);
            value_ = 0;
            bytes_due_ = kFields[field_].reply_bytes;
            return;
        }
        value_ = 0;
        // Must come before field_ is advanced, as the hook expects the index of the field just
        // answered.
        to_send += answer(field_);
        if (++field_ == kFields.size()) {
            // The dumps come from kSettings and not from the bytes received, so they would look
            // right even after wrong but acceptable replies. That is why the tests compare
            // board.replies on its own.
            const auto words = encode(kSettings);
            auto read_back = words;
            for (unsigned r = 0; r < kRegisterCount; ++r) {
                read_back[r] ^= read_back_change[r];
            }
            // The closing line follows from the two sets of words, so a nonzero read_back_change
            // also makes the board report a difference.
            to_send += std::string(kLoading) + dumps(words) + kReadBackHeader + dumps(read_back) +
                       (words == read_back ? kReadBackMatches : kReadBackDiffers);
        } else {
            bytes_due_ = kFields[field_].reply_bytes;
        }
    }

  private:
    // Both ends of a number's range are accepted. For a choice the reply byte is compared, which
    // is not the value kept in the settings: "resync-timer" is answered with 0x10 but stored as
    // 0x00100000.
    static bool accepts(const Field& f, std::uint32_t reply) {
        if (f.is_raw()) {
            return reply >= f.low && reply <= f.high;
        }
        for (const Choice& c : f.choices) {
            if (c.reply == reply) {
                return true;
            }
        }
        return false;
    }

    // Index of the prompt the board waits at; it equals kFields.size() once the last reply is
    // accepted, and kFields must not be indexed with it then.
    std::size_t field_;
    unsigned bytes_due_;
    bool no_board_;
    std::uint32_t value_ = 0;
    // Starts at construction, so that the first gap has a beginning even if the board has sent
    // nothing.
    Clock::time_point last_event_ = Clock::now();
};

// Returns the message of the expected error. The board is taken by reference, so the caller can
// look at the replies and gaps afterwards; any other exception passes through and fails the test.
std::string failure(FakeConsole& board) {
    Dialogue dialogue(board, kQuick);
    try {
        dialogue.run(kSettings);
    } catch (const DialogueError& e) {
        return e.what();
    }
    // ADD_FAILURE rather than FAIL, which returns without a value and so cannot be used in a
    // function that returns a string.
    ADD_FAILURE() << "the dialogue did not fail";
    return {};
}

TEST(Dialogue, AnswersEveryPromptPacedAndReadsTheDumps) {
    FakeConsole board;
    std::vector<std::size_t> shown;
    // Collects one entry per progress call; the size checked below shows that there was one call
    // for each field.
    Dialogue dialogue(board, kQuick, [&](const Progress& p) { shown.push_back(p.field_index); });
    const BoardWords words = dialogue.run(kSettings);

    std::vector<std::uint8_t> expected;
    for (const Field& f : kFields) {
        const auto reply = reply_of(f, setting_of(kSettings, f));
        // Only the first reply_bytes entries of the reply belong on the line.
        expected.insert(expected.end(), reply.begin(), reply.begin() + f.reply_bytes);
    }
    EXPECT_EQ(board.replies, expected);
    // Twenty fields, five of which take two bytes: int, frac, phase, mod and clock_divider_value.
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
    // The word follows from kSettings: 6 << 27 is 0x30000000, 600 << 15 is 0x012C0000 and 100 << 3
    // is 0x320, together 0x312C0320 with control bits 0 for R0.
    EXPECT_THAT(verdict.table, HasSubstr("R0   0x312C0320  0x312C0320  0x312C0320  agree   "
                                         "muxout=6 int=600 frac=100"));
}

TEST(Dialogue, ADifferentReadBackIsExitStatusOne) {
    FakeConsole board;
    // Bit 11 of R2 is bit 8 of mod, which starts at bit 3, so the read-back holds 744 instead of
    // 1000.
    board.read_back_change[2] = 0x00000800;
    Dialogue dialogue(board, kQuick);
    const BoardWords words = dialogue.run(kSettings);
    EXPECT_FALSE(words.board_says_match);
    const Verdict verdict = judge(encode(kSettings), words);
    EXPECT_EQ(verdict.exit_status, kExitDiffer);
    EXPECT_THAT(verdict.table, HasSubstr("DIFFER"));
    EXPECT_THAT(verdict.table, HasSubstr("read back: noise_mode=low-spur"));
    EXPECT_THAT(verdict.table, HasSubstr("the read-back differs from the words written"));

    // Now the board's two sets agree and it says so, but the prediction has the lowest bit of frac
    // flipped, 101 instead of 100. The verdict must still be a difference: the board's own word
    // does not settle it.
    BoardWords other = words;
    other.read_back = other.written;
    other.board_says_match = true;
    auto predicted = encode(kSettings);
    predicted[0] ^= 0x8;
    EXPECT_EQ(judge(predicted, other).exit_status, kExitDiffer);
}

// The 25 bytes of an undisturbed run, without any request to repeat a prompt.
std::vector<std::uint8_t> all_replies() {
    std::vector<std::uint8_t> bytes;
    for (const Field& f : kFields) {
        const auto reply = reply_of(f, setting_of(kSettings, f));
        bytes.insert(bytes.end(), reply.begin(), reply.begin() + f.reply_bytes);
    }
    return bytes;
}

// A second run finds the start whatever was lost of the banner and the first prompt before
// it opened the line: bytes sent while no program has the port open are gone.
TEST(Dialogue, FindsTheStartHoweverTheBannerWasCut) {
    // Lengths up to the terminating zero, so that sums of them are offsets into what the fake
    // console would have sent.
    const std::size_t banner = std::string_view(kBanner).size();
    const std::size_t header = std::string_view(kR0Header).size();
    const std::size_t text = std::string_view(kMuxOutText).size();
    const struct {
        const char* what;
        std::size_t cut; // bytes lost
    } cases[] = {
        {"nothing", 0},
        {"the first byte", 1},
        {"\\r\\n Zor: \"van console: settings\" is what came", 5},
        {"all but the banner's last byte", banner - 1},
        {"the whole banner", banner},
        {"the banner and part of the R0 header", banner + 5},
        {"the banner and the R0 header", banner + header},
        {"part of the first prompt's text", banner + header + 10},
        {"all but the first prompt's last byte", banner + header + text - 1},
        {"everything: the board waits silently", banner + header + text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeConsole board(Start::Cut, c.cut);
        Dialogue dialogue(board, kQuick);
        BoardWords words;
        ASSERT_NO_THROW(words = dialogue.run(kSettings));
        EXPECT_EQ(words.written, encode(kSettings));
        // A cut inside the first prompt's text leaves the board silent: zorvan asks it to
        // repeat the prompt once (refused by the board), then answers.
        std::vector<std::uint8_t> expected = all_replies();
        // Strictly greater: with a cut of exactly banner + header the whole prompt text still
        // arrives and nothing has to be asked. One byte is enough, as muxout takes a one-byte
        // reply, and the refused byte does not count in fields_answered().
        if (c.cut > banner + header) {
            expected.insert(expected.begin(), kRepeatPrompt);
        }
        EXPECT_EQ(board.replies, expected);
        EXPECT_EQ(dialogue.fields_answered(), kFields.size());
    }
}

// A board that waits at another prompt (the run before was cut short) repeats it when asked,
// for a two-byte prompt once it has both bytes; zorvan says where it waits and sends nothing
// else.
TEST(Dialogue, ABoardInTheMiddleOfADialogueIsNamedNotAnswered) {
    // A two-byte field, a one-byte field and the last field, which takes two bytes again.
    for (const std::size_t waiting_at : {std::size_t{1}, std::size_t{4}, std::size_t{19}}) {
        SCOPED_TRACE(waiting_at);
        FakeConsole board(Start::Silent, 0, waiting_at);
        const std::string message = failure(board);
        EXPECT_THAT(message, HasSubstr(fmt::format("the board is in the middle of a dialogue: it "
                                                   "waits for R{} {} (field {} of 20)",
                                                   kFields[waiting_at].reg,
                                                   kFields[waiting_at].name, waiting_at + 1)));
        EXPECT_THAT(message, HasSubstr("Reset the board"));
        // As many request bytes as the prompt takes, two for index 1 and one for index 4, since
        // the fake console refuses only a complete reply.
        EXPECT_EQ(board.replies,
                  std::vector<std::uint8_t>(kFields[waiting_at].reply_bytes, kRepeatPrompt));
    }
}

TEST(Dialogue, NoBannerSaysToResetTheBoard) {
    FakeConsole board(Start::NoBoard);
    EXPECT_THAT(failure(board), HasSubstr("no banner from the board within 0.15 s, nothing at "
                                          "all, though zorvan asked"));
    // A second run on the same board; its bytes and gaps are added to those of the first, and the
    // checks below cover both.
    EXPECT_THAT(failure(board), HasSubstr("for the prompt it waits at. Reset the board"));
    // Each time a byte that every prompt refuses, after a pace of silence.
    EXPECT_FALSE(board.replies.empty());
    // How many requests fit into the time-out is left open, so the expected length is taken from
    // the result; the check for an empty list above keeps this from passing when nothing was sent.
    EXPECT_EQ(board.replies, std::vector<std::uint8_t>(board.replies.size(), kRepeatPrompt));
    for (const auto gap : board.reply_gaps) {
        EXPECT_GE(gap, kQuick.pace);
    }
}

TEST(Dialogue, ADifferentPromptNamesTheFieldAndTheTextReceived) {
    FakeConsole board;
    board.answer = [](std::size_t i) {
        // Index 3 is phase, so this stands where the prompt of noise_mode, field 5, belongs. The
        // R2 header is right and only the text after it differs.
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
        // The fake console has accepted 600 here and moved on; only its words claim a refusal. The
        // run has to end at them, before the two sides would disagree about the field.
        return i == 1 ? std::string(kOutOfRange) + prompt(1) : prompt(i + 1);
    };
    EXPECT_THAT(failure(board),
                HasSubstr("the board refused the reply to R0 int (field 2 of 20) = 600 (bytes "
                          "0x02 0x58) with \" Out of range\""));
}

TEST(Dialogue, SilenceAfterAReplyIsALostByte) {
    FakeConsole board;
    // The byte did arrive at the fake console, but the dialogue sees only the silence, which is
    // why its message says "most likely".
    board.answer = [](std::size_t i) { return i == 6 ? std::string() : prompt(i + 1); };
    EXPECT_THAT(failure(board),
                HasSubstr("no answer from the board within 0.15 s after the reply to R2 "
                          "charge_pump_current (field 7 of 20) = 7 (byte 0x07): the board most "
                          "likely lost a reply byte"));
}

TEST(Dialogue, BytesWhileWaitingToReplyAreUnexpected) {
    FakeConsole board;
    // Lands right behind the first prompt, before any reply has been sent.
    board.to_send += "!";
    EXPECT_THAT(failure(board), HasSubstr("R0 muxout (field 1 of 20): expected \"nothing, while "
                                          "zorvan waited to send its reply\", received \"!\""));
}

// How far an interrupted run got, and what the board and the chip hold then.
TEST(Verdict, AnInterruptedRunSaysHowFarItGotAndHowToStartOver) {
    // "answered" counts finished fields, so the message names field answered + 1; at 20 no field
    // is left and the text speaks of the loading instead. Exit status 130 is 128 plus 2, the
    // number of SIGINT.
    const struct {
        bool started;
        std::size_t answered;
        Caller caller;
        std::vector<std::string> said;
    } cases[] = {
        {false,
         0,
         Caller::Operator,
         {"interrupted (Ctrl-C) while waiting for the board's banner: no setting was sent",
          "(exit status 130)"}},
        {true,
         0,
         Caller::Operator,
         {"interrupted (Ctrl-C) at field 1 of 20 (R0 muxout), before the first reply",
          "the chip still holds its earlier words. Reset the board"}},
        {true, 1, Caller::Operator, {"at field 2 of 20 (R0 int), after the replies to field 1:"}},
        {true,
         7,
         Caller::MakeProgram,
         {"at field 8 of 20 (R2 prescaler), after the replies to fields 1 to 7:",
          "The next make program starts a fresh bench (exit status 130)"}},
        {true,
         20,
         Caller::Operator,
         {"after the last reply: the board loads R4 to R0 on its own, so the chip may hold a "
          "mix of old and new words",
          "Run zorvan program again to check them (exit status 130)"}},
    };
    for (const auto& c : cases) {
        const std::string verdict = interrupted_verdict(c.started, c.answered, SIGINT, c.caller);
        for (const std::string& part : c.said) {
            EXPECT_THAT(verdict, HasSubstr(part));
        }
        // The verdict has to stay on one line.
        EXPECT_EQ(verdict.find('\n'), std::string::npos) << verdict;
    }
    // SIGTERM is signal 15 and is not worded as Ctrl-C.
    EXPECT_THAT(interrupted_verdict(true, 3, SIGTERM, Caller::Operator),
                HasSubstr("stopped by signal 15 at field 4 of 20"));
}

TEST(Dialogue, ReceivedBytesAreKeptBoundedForTheMessage) {
    Received r;
    for (std::size_t i = 0; i < Received::kKeep + 3; ++i) {
        // The three carriage returns go in first, so they are the ones pushed out by the kKeep
        // bytes that follow; if one were kept, escaped() would not be all x. total() still counts
        // them.
        r.add(i < 3 ? '\r' : 'x');
    }
    EXPECT_EQ(r.total(), Received::kKeep + 3);
    EXPECT_EQ(r.escaped(), std::string(Received::kKeep, 'x'));
}

} // namespace
} // namespace zorvan
