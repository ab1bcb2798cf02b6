#include "bench/fuzz/DialogueOracle.h"

#include "bench/fuzz/DialoguePrompts.h"

#include "ReadableText.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace mvx::fuzz {
namespace {

namespace txt = dialogue_text;

// One read-back load: the words sent, R4 first, fifteen frames; each read-back buffer fills
// while the word after its own goes out, so it holds the frame before that one.
constexpr std::size_t kLoadFrames = 15;
constexpr unsigned kLoadOrder[kLoadFrames] = {4, 3, 2, 1, 0, 4, 3, 2, 1, 0, 4, 3, 2, 1, 0};
constexpr std::size_t kReadBackFrame[kWordCount] = {9, 8, 7, 6, 5}; // R0 to R4
constexpr unsigned kPowerOnOrder[kWordCount] = {4, 3, 2, 1, 0};
constexpr std::size_t kShown = 40; // bytes of output a deviation shows

using DumpNames = std::array<std::string_view, kWordCount>;
constexpr DumpNames kWrittenDump = {"the written dump of R0", "the written dump of R1",
                                    "the written dump of R2", "the written dump of R3",
                                    "the written dump of R4"};
constexpr DumpNames kReadBackDump = {"the read-back dump of R0", "the read-back dump of R1",
                                     "the read-back dump of R2", "the read-back dump of R3",
                                     "the read-back dump of R4"};

// Eight upper-case hexadecimal digits, as a dump shows a word.
struct HexWord {
    std::array<char, 8> digits;
    explicit HexWord(std::uint32_t word) {
        for (std::size_t k = 0; k < digits.size(); ++k) {
            const unsigned digit = (word >> (28 - 4 * k)) & 0xF;
            digits[k] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
        }
    }
    std::string_view view() const { return {digits.data(), digits.size()}; }
};

// What happened last, for the one line that says where a deviation came.
struct Context {
    const DialoguePrompt* prompt = nullptr; // the last reply's prompt (nullptr: none yet)
    std::uint32_t reply = 0;
    unsigned bytes = 0;
    std::string_view step; // what was due before it, when no reply came yet
};

// The dialogue replayed from the landed characters, checked against the run as it goes.
class Replay {
  public:
    Replay(std::string_view output, std::span<const LandedByte> landed,
           std::span<const model::ChipLatch> latches)
        : output_(output), landed_(landed), latches_(latches) {}

    DialogueVerdict run();

  private:
    enum class Step : std::uint8_t { Matched, Ended, Wrong };

    void skip_power_on();
    Step pass();
    Step ask(std::size_t index, Results& results);
    Step expect(std::string_view piece, std::string_view what);
    Step receive(const DialoguePrompt& prompt, std::uint32_t& reply);
    Step load(const Words& words, Words& read_back);
    Step dump(const Words& words, const DumpNames& names);
    DialogueVerdict ended();

    const LandedByte* next_taken();
    std::string where() const;
    Step wrong(std::string why) {
        verdict_ = {true, std::move(why)};
        return Step::Wrong;
    }

    std::string_view output_;
    std::size_t at_ = 0; // bytes of the output matched so far
    std::span<const LandedByte> landed_;
    std::size_t next_landed_ = 0;
    std::span<const model::ChipLatch> latches_;
    std::size_t next_latch_ = 0;
    Context context_;
    DialogueVerdict verdict_;
};

std::string describe_reply(std::uint32_t reply, unsigned bytes) {
    return bytes == 2 ? fmt::format("0x{:02X} 0x{:02X}", reply >> 8, reply & 0xFF)
                      : fmt::format("0x{:02X}", reply);
}

std::string Replay::where() const {
    if (context_.prompt == nullptr) {
        return fmt::format("before the first reply ({})", context_.step);
    }
    return fmt::format("after the reply {} to {}", describe_reply(context_.reply, context_.bytes),
                       context_.prompt->name);
}

const LandedByte* Replay::next_taken() {
    while (next_landed_ < landed_.size()) {
        const LandedByte& c = landed_[next_landed_++];
        // A receive takes a clean character that lands while it waits; one with a line fault
        // is dropped and the receive goes on waiting; one that lands while none waits is lost.
        if (c.receive_waiting && c.fault == model::LineFault::None) {
            return &c;
        }
    }
    return nullptr;
}

Replay::Step Replay::expect(std::string_view piece, std::string_view what) {
    if (context_.prompt == nullptr) {
        context_.step = what;
    }
    const std::string_view rest = output_.substr(at_);
    const std::size_t n = std::min(rest.size(), piece.size());
    const auto got = std::mismatch(rest.begin(), rest.begin() + n, piece.begin()).first;
    const std::size_t same = static_cast<std::size_t>(got - rest.begin());
    if (same < n) {
        const std::size_t from = same > kShown / 2 ? same - kShown / 2 : 0;
        return wrong(fmt::format("{} the firmware sent '{}' where '{}' ({}) was due", where(),
                                 text::readable_text(rest.substr(from, kShown)),
                                 text::readable_text(piece.substr(from, kShown)), what));
    }
    at_ += n;
    return n < piece.size() ? Step::Ended : Step::Matched;
}

Replay::Step Replay::receive(const DialoguePrompt& prompt, std::uint32_t& reply) {
    reply = 0;
    for (unsigned i = 0; i < prompt.reply_bytes; ++i) {
        const LandedByte* c = next_taken();
        if (c == nullptr) {
            if (at_ < output_.size()) {
                return wrong(fmt::format(
                    "{} the firmware sent '{}' while {}'s receive should still wait for a reply",
                    where(), text::readable_text(output_.substr(at_, kShown)), prompt.name));
            }
            return Step::Ended;
        }
        reply = (reply << 8) | c->byte;
    }
    context_ = {&prompt, reply, prompt.reply_bytes, {}};
    return Step::Matched;
}

Replay::Step Replay::ask(std::size_t index, Results& results) {
    const DialoguePrompt& prompt = dialogue_prompts()[index];
    for (;;) {
        Step step = Step::Matched;
        if (!prompt.header.empty()) {
            step = expect(prompt.header, prompt.name);
        }
        if (step == Step::Matched) {
            step = expect(prompt.text, prompt.name);
        }
        std::uint32_t reply = 0;
        if (step == Step::Matched) {
            step = receive(prompt, reply);
        }
        if (step != Step::Matched) {
            return step;
        }
        if (reply_accepted(prompt, reply)) {
            results[index] = prompt_result(prompt, reply);
            return Step::Matched;
        }
        step = expect(prompt.check == ReplyCheck::Range ? txt::kOutOfRange : txt::kNotAChoice,
                      prompt.check == ReplyCheck::Range ? "the out-of-range message"
                                                        : "the not-a-choice message");
        if (step != Step::Matched) {
            return step;
        }
    }
}

std::string describe_frame(const model::ChipLatch& latch) {
    if (latch.bits != 32) {
        return fmt::format("a frame of {} bits", latch.bits);
    }
    return latch.latched ? fmt::format("R{} 0x{:08X}", latch.reg, latch.word)
                         : fmt::format("0x{:08X} (no register)", latch.word);
}

Replay::Step Replay::load(const Words& words, Words& read_back) {
    const std::size_t first = next_latch_;
    for (std::size_t frame = 0; frame < kLoadFrames; ++frame) {
        const unsigned reg = kLoadOrder[frame];
        if (next_latch_ == latches_.size()) {
            if (at_ < output_.size()) {
                return wrong(fmt::format("{} frame {} of the load (R{} 0x{:08X}) never came, "
                                         "yet the firmware went on to send '{}'",
                                         where(), frame + 1, reg, words[reg],
                                         text::readable_text(output_.substr(at_, kShown))));
            }
            return Step::Ended;
        }
        const model::ChipLatch& latch = latches_[next_latch_++];
        if (!latch.latched || latch.bits != 32 || latch.reg != reg || latch.word != words[reg]) {
            if (latch.latched && latch.bits == 32 && latch.reg == reg) {
                return wrong(fmt::format("R{} latched 0x{:08X}, the settings accepted encode "
                                         "0x{:08X} (frame {} of the load {})",
                                         reg, latch.word, words[reg], frame + 1, where()));
            }
            return wrong(fmt::format("frame {} of the load {} was {} where R{} 0x{:08X} was due",
                                     frame + 1, where(), describe_frame(latch), reg, words[reg]));
        }
    }
    // The chip shifts out what it took in last: each read-back buffer holds the frame before
    // the one it filled during.
    for (std::size_t reg = 0; reg < kWordCount; ++reg) {
        read_back[reg] = latches_[first + kReadBackFrame[reg]].word;
    }
    return Step::Matched;
}

Replay::Step Replay::dump(const Words& words, const DumpNames& names) {
    for (std::size_t reg = 0; reg < kWordCount; ++reg) {
        Step step = expect(txt::kDumpHeaders[reg], names[reg]);
        if (step == Step::Matched) {
            step = expect(HexWord(words[reg]).view(), names[reg]);
        }
        if (step != Step::Matched) {
            return step;
        }
    }
    return Step::Matched;
}

Replay::Step Replay::pass() {
    Step step = expect(txt::kBanner, "the banner");
    Results results{};
    for (std::size_t i = 0; i < kPromptCount && step == Step::Matched; ++i) {
        step = ask(i, results);
    }
    if (step == Step::Matched) {
        step = expect(txt::kLoading, "the loading line");
    }
    const Words words = encode_words(results);
    Words read_back{};
    if (step == Step::Matched) {
        step = load(words, read_back);
    }
    if (step == Step::Matched) {
        step = dump(words, kWrittenDump);
    }
    if (step == Step::Matched) {
        step = expect(txt::kReadBackHeader, "the read-back header");
    }
    if (step == Step::Matched) {
        step = dump(read_back, kReadBackDump);
    }
    if (step == Step::Matched) {
        step = words == read_back ? expect(txt::kReadBackMatches, "the read-back matches line")
                                  : expect(txt::kReadBackDiffers, "the read-back differs line");
    }
    return step;
}

void Replay::skip_power_on() {
    // The image loads its power-on words in write mode before its first banner; a run from
    // a later state has none of them, one cut short during that load only some.
    std::size_t start = 0;
    while (start < kWordCount && next_latch_ < latches_.size()) {
        const model::ChipLatch& latch = latches_[next_latch_];
        if (latch.latched && latch.bits == 32 &&
            latch.word == kPowerOnWords[kPowerOnOrder[start]]) {
            break;
        }
        ++start;
    }
    std::size_t taken = 0;
    for (std::size_t k = start; k < kWordCount && next_latch_ + taken < latches_.size(); ++k) {
        const model::ChipLatch& latch = latches_[next_latch_ + taken];
        if (!latch.latched || latch.bits != 32 || latch.word != kPowerOnWords[kPowerOnOrder[k]]) {
            break;
        }
        ++taken;
    }
    // Once the banner has begun the power-on load is over: a part of it that stops before
    // R0 is no power-on load (a dialogue's load begins with R4 too).
    if (taken > 0 && (start + taken == kWordCount || output_.empty())) {
        next_latch_ += taken;
    }
}

DialogueVerdict Replay::ended() {
    // Where the output ends, the firmware has taken no reply and latched no frame that
    // comes after it.
    if (const LandedByte* c = next_taken(); c != nullptr) {
        return {true, fmt::format("{} a receive took 0x{:02X}, yet the firmware's output ends "
                                  "before the prompt that waits for it",
                                  where(), c->byte)};
    }
    if (next_latch_ < latches_.size()) {
        return {true, fmt::format("{} the chip took {} where no frame was due", where(),
                                  describe_frame(latches_[next_latch_]))};
    }
    return {};
}

DialogueVerdict Replay::run() {
    skip_power_on();
    for (;;) {
        const Step step = pass();
        if (step == Step::Wrong) {
            return verdict_;
        }
        if (step == Step::Ended) {
            return ended();
        }
    }
}

} // namespace

DialogueVerdict check_dialogue(std::string_view uart_output, std::span<const LandedByte> landed,
                               std::span<const model::ChipLatch> latches) {
    return Replay(uart_output, landed, latches).run();
}

} // namespace mvx::fuzz
