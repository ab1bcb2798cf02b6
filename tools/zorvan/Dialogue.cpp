/*
 * Talks to the board in lockstep: run() finds the dialogue's start, then checks each field's
 * prompt and sends its reply, and at the end reads two sets of register dumps and a verdict.
 * Incoming bytes are taken through next_byte(), which records them in received_ and moves
 * last_event_, the moment send_paced() counts its pause from. A departure from the expected texts
 * ends in a DialogueError. received_, started_ and fields_answered_ keep their values after a
 * throw, so a caller can still tell how far things got; nothing resets them, so one object serves
 * one run.
 */
#include "Dialogue.h"

#include "ConsoleDialogueTexts.h"
#include "ReadableText.h"

#include <fmt/format.h>

#include <thread>

namespace zorvan {

namespace {

using std::chrono::milliseconds;

constexpr std::array<const char*, kRegisterCount> kDumpHeaders = {kR0Dump, kR1Dump, kR2Dump,
                                                                  kR3Dump, kR4Dump};
// A 32-bit word at four bits a digit.
constexpr std::size_t kDumpDigits = 8;
// After an unexpected byte, what else comes within this long is shown too.
constexpr milliseconds kShowMore{300};
// Measured against all of `got` in mismatch(), so the bytes that were in hand before the extra
// reading count too.
constexpr std::size_t kShowMoreBytes = 240;
// One character on the line: start bit, 8 data bits, stop bit.
constexpr double kCharSeconds = 10.0 / kConsoleBaud;

// The board's bytes inside quotes: CR, LF, the quote and the backslash by their C escapes,
// everything else as the bench shows outside text.
std::string escape(std::string_view bytes) {
    // readable_text() alone would show CR as \x0D and leave quotes and backslashes bare. The text
    // is therefore cut at those four characters, and each run between them goes through in one
    // piece, which keeps a multi-byte UTF-8 character whole.
    std::string s;
    std::size_t plain = 0; // start of the run not yet shown
    auto flush = [&](std::size_t end) {
        s += mvx::text::readable_text(bytes.substr(plain, end - plain));
        // Steps over the special character at `end`, which the loop writes itself.
        plain = end + 1;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n' || c == '"' || c == '\\') {
            flush(i);
            s += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '"' ? "\\\"" : "\\\\";
        }
    }
    // When the last byte was a special one, plain equals bytes.size() here; substr() accepts that
    // position and gives an empty run.
    flush(bytes.size());
    return s;
}

std::string seconds(milliseconds t) {
    return fmt::format("{:.2f} s", static_cast<double>(t.count()) / 1000.0);
}

std::string field_name(std::size_t index) {
    const Field& f = kFields[index];
    return fmt::format("R{} {} (field {} of {})", f.reg, f.name, index + 1, kFields.size());
}

// For a choice field `setting` is the choice's bits in register position, not its reply byte,
// hence the lookup by bits; "?" stands for bits no choice has.
std::string value_text(const Field& f, std::uint32_t setting) {
    if (f.is_raw()) {
        return std::to_string(setting);
    }
    const Choice* c = choice_with_bits(f, setting);
    return c != nullptr ? fmt::format("\"{}\"", c->name) : "?";
}

std::size_t prompt_bytes(const Field& f) {
    return std::string_view(f.text).size() + f.header.size();
}

std::string reply_text(const Field& f, std::uint32_t setting) {
    const auto reply = reply_of(f, setting);
    return f.reply_bytes == 2 ? fmt::format("bytes 0x{:02X} 0x{:02X}", reply[0], reply[1])
                              : fmt::format("byte 0x{:02X}", reply[0]);
}

} // namespace

// total_ goes on counting after the oldest bytes are dropped, so it can exceed what escaped()
// shows.
void Received::add(std::uint8_t byte) {
    if (bytes_.size() == kKeep) {
        bytes_.pop_front();
    }
    bytes_.push_back(byte);
    ++total_;
}

std::string Received::escaped() const {
    return escape(std::string(bytes_.begin(), bytes_.end()));
}

Dialogue::Dialogue(Line& line, DialogueOptions options, ProgressSink progress)
    : line_(line), options_(options), progress_(std::move(progress)), last_event_(Clock::now()) {}

std::optional<std::uint8_t> Dialogue::next_byte(Clock::time_point deadline) {
    // The clock matters only once the buffer is empty: bytes already read are handed out even when
    // the deadline has passed. A read that brings nothing goes round to the deadline check again.
    while (taken_ == buffered_) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return std::nullopt;
        }
        // Rounded up, because rounding down would turn the last fraction of a millisecond into
        // waits of zero and a busy loop.
        buffered_ = line_.read_some(buffer_, std::chrono::ceil<milliseconds>(deadline - now));
        taken_ = 0;
    }
    const std::uint8_t byte = buffer_[taken_++];
    received_.add(byte);
    // This is when the byte was taken from the buffer, which is no earlier than its arrival, so a
    // pause counted from here can only come out longer than asked, not shorter.
    last_event_ = Clock::now();
    return byte;
}

// Keeps a sliding window of the latest bytes and compares its end with the known texts after each
// byte, so rubbish or half a banner in front does no harm. False means the banner came and the
// first field's prompt is still to be read; true means that prompt has been consumed and run()
// must not expect it again.
bool Dialogue::wait_for_start() {
    // The banner may have been cut: the console sends it once, and bytes sent while no program
    // had the port open are lost. The first field's prompt marks the start as well, and a
    // board that sent all of it before zorvan came is silent: asked with a byte every prompt
    // refuses, it repeats the prompt it waits at.
    const std::string_view banner = kBanner;
    std::size_t longest = banner.size();
    for (const Field& f : kFields) {
        longest = std::max(longest, std::string_view(f.text).size());
    }
    const auto deadline = Clock::now() + options_.banner_timeout;
    unsigned asked = 0;
    std::string last; // the last bytes received, as many as the longest text looked for
    for (;;) {
        // Wakes at the overall deadline or after one pace of silence, whichever is first. Each
        // received byte moves last_event_, so a board that is still talking is not interrupted.
        const auto byte = next_byte(std::min(deadline, last_event_ + options_.pace));
        if (!byte) {
            if (Clock::now() >= deadline) {
                no_banner(asked);
            }
            line_.write_byte(kRepeatPrompt, options_.answer_timeout);
            // Without this the silence limit would stay in the past, next_byte() would return at
            // once and the loop would flood the line with repeat requests.
            last_event_ = Clock::now();
            ++asked;
            continue;
        }
        // Makes room first, so the window never grows past the longest text and every text still
        // fits in it.
        if (last.size() == longest) {
            last.erase(0, 1);
        }
        last += static_cast<char>(*byte);
        if (last.ends_with(banner)) {
            return false;
        }
        if (last.ends_with(kFields[0].text)) {
            return true;
        }
        // Field 0 has been dealt with above; the prompt of a later field means that a pass is
        // already under way, and its earlier answers are not known here.
        for (std::size_t i = 1; i < kFields.size(); ++i) {
            if (last.ends_with(kFields[i].text)) {
                waits_elsewhere(i);
            }
        }
    }
}

// The total received tells a dead line from one that carried other bytes, and `asked` adds how
// often the board was prompted: 1 gives "asked 1 time", 3 gives "asked 3 times".
void Dialogue::no_banner(unsigned asked) {
    const std::string got = received_.total() > 0 ? ", only other bytes" : ", nothing at all";
    const std::string knocks =
        asked == 0 ? ""
                   : fmt::format(", though zorvan asked {} time{} for the prompt it waits at",
                                 asked, asked == 1 ? "" : "s");
    if (options_.caller == Caller::MakeProgram) {
        throw DialogueError(fmt::format(
            "no banner from the bench's console within {}{}{}. {}; the bench's report below "
            "says what its firmware did.",
            seconds(options_.banner_timeout), got, knocks, start_over(options_.caller)));
    }
    throw DialogueError(fmt::format(
        "no banner from the board within {}{}{}. Reset the board while zorvan waits for it: the "
        "console sends its banner once, at the start of a pass. If it still does not come, "
        "check the port, the cable, the line (57600 baud 8N1) and that the board runs the "
        "console image.",
        seconds(options_.banner_timeout), got, knocks));
}

void Dialogue::waits_elsewhere(std::size_t field_index) {
    throw DialogueError(fmt::format(
        "the board is in the middle of a dialogue: it waits for {}, not for the first field. "
        "{}, so that it starts a new pass, and run zorvan program again.",
        field_name(field_index), start_over(options_.caller)));
}

// `got` must hold everything received for the expected text, the matching bytes as well as the
// wrong one. A non-empty `after` means that a reply was sent just before, which is the only case
// where a refusal by the board is looked for.
void Dialogue::mismatch(std::string_view expected, std::string got, const std::string& what,
                        const std::string& after) {
    // One deadline for all the extra bytes, not renewed by each, so a board that keeps sending
    // cannot hold the message back.
    const auto deadline = Clock::now() + kShowMore;
    while (got.size() < kShowMoreBytes) {
        const auto byte = next_byte(deadline);
        if (!byte) {
            break;
        }
        got += static_cast<char>(*byte);
    }
    for (const std::string_view refusal :
         {std::string_view(kOutOfRange), std::string_view(kNotAChoice)}) {
        // A refusal may begin with the same bytes as the expected prompt; the comparison still
        // works because `got` starts at the first byte of the text.
        if (!after.empty() && got.starts_with(refusal)) {
            throw DialogueError(fmt::format(
                "the board refused {} with \"{}\": it took other bytes than zorvan sent, most "
                "likely because one was lost or garbled on the line. {} and try {}.",
                after, escape(refusal.substr(0, refusal.find('\r'))), start_over(options_.caller),
                longer_pace(options_.caller, options_.pace, options_.settings_file)));
        }
    }
    throw DialogueError(fmt::format(
        "{}: expected \"{}\", received \"{}\". The board does not run the console dialogue "
        "zorvan knows, or the line garbles bytes: check the image and the line (57600 baud "
        "8N1).",
        what, escape(expected), escape(got)));
}

// The time-out starts anew for each byte, so it limits a silence and not the length of the text.
void Dialogue::expect(std::string_view text, const std::string& what, const std::string& after) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = next_byte(Clock::now() + options_.answer_timeout);
        if (!byte) {
            // Silence before the first byte points to a reply the board did not get. Once part of
            // the text has come, the board has moved on, and the plainer message below applies.
            if (i == 0 && !after.empty()) {
                throw DialogueError(fmt::format(
                    "no answer from the board within {} after {}: the board most likely lost a "
                    "reply byte, sent before it had begun to wait for it, and still waits for "
                    "it. {} and try {}.",
                    seconds(options_.answer_timeout), after, start_over(options_.caller),
                    longer_pace(options_.caller, options_.pace, options_.settings_file)));
            }
            throw DialogueError(fmt::format("the board fell silent for {} in the middle of {}",
                                            seconds(options_.answer_timeout), what));
        }
        if (*byte != static_cast<std::uint8_t>(text[i])) {
            mismatch(text, std::string(text.substr(0, i)) + static_cast<char>(*byte), what, after);
        }
    }
}

// Grows `got` by a byte at a time until it equals one of the texts, or until none of them begins
// with it. A text that is the beginning of another would be returned before the longer one could
// complete, so the texts passed in must not overlap that way.
std::size_t Dialogue::expect_one_of(std::span<const std::string_view> texts,
                                    const std::string& what) {
    std::string got;
    for (;;) {
        const auto byte = next_byte(Clock::now() + options_.answer_timeout);
        if (!byte) {
            throw DialogueError(fmt::format("the board fell silent for {} in the middle of {}",
                                            seconds(options_.answer_timeout), what));
        }
        got += static_cast<char>(*byte);
        bool any = false;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (texts[i] == got) {
                return i;
            }
            any = any || texts[i].starts_with(got);
        }
        if (!any) {
            // Only the first text is quoted as expected, so the usual outcome belongs at index 0.
            mismatch(texts[0], got, what, {});
        }
    }
}

// `reg` indexes kDumpHeaders and must be below kRegisterCount.
std::uint32_t Dialogue::read_dump(unsigned reg, const std::string& what) {
    const std::string name = fmt::format("the dump of R{} {}", reg, what);
    expect(kDumpHeaders[reg], name, {});
    std::uint32_t word = 0;
    std::string digits;
    for (std::size_t i = 0; i < kDumpDigits; ++i) {
        const auto byte = next_byte(Clock::now() + options_.answer_timeout);
        if (!byte) {
            throw DialogueError(fmt::format("the board fell silent for {} in the middle of {}",
                                            seconds(options_.answer_timeout), name));
        }
        digits += static_cast<char>(*byte);
        const int d = hex_digit(static_cast<char>(*byte));
        if (d < 0) {
            mismatch("eight hexadecimal digits", digits, name, {});
        }
        // The most significant digit comes first: after "1A" the word is 0x1A, and a following "F"
        // makes it 0x1AF.
        word = (word << 4) | static_cast<std::uint32_t>(d);
    }
    return word;
}

void Dialogue::send_paced(std::uint8_t byte, const std::string& what) {
    // The board takes a byte only once it has begun to wait, a Delay1(0x6000) after the
    // prompt's last byte or the previous reply byte; anything it sends meanwhile is a fault.
    const auto due = last_event_ + options_.pace;
    // Waits by reading the line instead of sleeping, so a byte that comes during the pause is
    // noticed before the reply goes out.
    for (auto now = Clock::now(); now < due; now = Clock::now()) {
        if (taken_ == buffered_) {
            buffered_ = line_.read_some(buffer_, std::chrono::ceil<milliseconds>(due - now));
            taken_ = 0;
        }
        // Also catches bytes left in the buffer from an earlier read, beyond the end of the
        // prompt.
        if (taken_ < buffered_) {
            // The deadline is already reached, but next_byte() looks at the buffer first and it is
            // not empty, so there is a value to dereference.
            const std::uint8_t got = *next_byte(now);
            mismatch("nothing, while zorvan waited to send its reply",
                     std::string(1, static_cast<char>(got)), what, {});
        }
    }
    line_.write_byte(byte, options_.answer_timeout);
    // The second byte of a two-byte reply is paced from here, since the board sends nothing
    // between the two.
    last_event_ = Clock::now();
}

// Called when the prompt of field_index is in and its reply is not yet sent: that field's pauses
// count, its prompt text does not. Counts only pauses and characters on the line, and takes the
// matching verdict as the ending.
milliseconds Dialogue::time_left(std::size_t field_index) const {
    double s = 0;
    std::size_t text = std::string_view(kLoading).size() +
                       std::string_view(kReadBackHeader).size() +
                       std::string_view(kReadBackMatches).size();
    for (const char* h : kDumpHeaders) {
        // Twice, as each register is dumped once as written and once as read back.
        text += 2 * (std::string_view(h).size() + kDumpDigits);
    }
    for (std::size_t i = field_index; i < kFields.size(); ++i) {
        // One pause for each reply byte: a two-byte field at a pace of 1100 ms adds 2.2 s.
        s += static_cast<double>(kFields[i].reply_bytes) *
             static_cast<double>(options_.pace.count()) / 1000.0;
        if (i > field_index) {
            text += prompt_bytes(kFields[i]);
        }
    }
    s += static_cast<double>(text) * kCharSeconds;
    return milliseconds(static_cast<std::int64_t>(s * 1000.0));
}

BoardWords Dialogue::run(const ZorvanSettings& settings) {
    bool prompt_in = wait_for_start(); // the first prompt came with the start
    started_ = true;
    std::string after; // the reply just sent, for a message
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const Field& f = kFields[i];
        const std::uint32_t setting = setting_of(settings, f);
        const std::string what = fmt::format("the prompt of {}", field_name(i));
        if (!prompt_in && !f.header.empty()) {
            expect(f.header, what, after);
            // The header's arrival shows that the board took the last reply, so a silence or
            // mismatch in the prompt that follows must not be blamed on it.
            after.clear();
        }
        if (!prompt_in) {
            expect(f.text, what, after);
        }
        // Only the first prompt can have been read by wait_for_start(); later ones are always
        // checked here.
        prompt_in = false;
        if (progress_) {
            // Runs before the reply, and the time it takes counts towards the pause, which started
            // at the prompt's last byte.
            progress_(Progress{i, &f, setting, time_left(i)});
        }
        const auto reply = reply_of(f, setting);
        for (unsigned b = 0; b < f.reply_bytes; ++b) {
            send_paced(reply[b], fmt::format("{}", field_name(i)));
        }
        // Set only after the last byte of the reply is out, so a throw between two bytes leaves
        // the field uncounted.
        fields_answered_ = i + 1;
        after = fmt::format("the reply to {} = {} ({})", field_name(i), value_text(f, setting),
                            reply_text(f, setting));
    }
    expect(kLoading, "the loading message after the last reply", after);

    BoardWords words;
    // The order is the board's: all registers as written, then the header, then all as read back.
    for (unsigned reg = 0; reg < kRegisterCount; ++reg) {
        words.written[reg] = read_dump(reg, "written");
    }
    expect(kReadBackHeader, "the read-back header", {});
    for (unsigned reg = 0; reg < kRegisterCount; ++reg) {
        words.read_back[reg] = read_dump(reg, "read back");
    }
    constexpr std::array<std::string_view, 2> kVerdicts = {kReadBackMatches, kReadBackDiffers};
    // A verdict that the words differ is a result, not an error: it is returned with both sets of
    // words for the caller to judge.
    words.board_says_match = expect_one_of(kVerdicts, "the board's read-back verdict") == 0;
    return words;
}

} // namespace zorvan
