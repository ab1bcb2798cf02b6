// The console dialogue as the operator meets it: its own texts, the twenty field prompts in
// the order it asks them (texts, reply bytes, the range or choices each text names, the
// result each reply gives), and the five words the results encode to. The oracle replays
// the dialogue from this table; nothing here comes from the firmware's own sources.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace mvx::fuzz {

// The dialogue's texts around the prompts.
namespace dialogue_text {
constexpr std::string_view kBanner = "\r\n Zorvan console: settings for R0 to R4\r\n\r\n";
constexpr std::string_view kOutOfRange = " Out of range\r\n\r\n";
constexpr std::string_view kNotAChoice = " Not one of the choices\r\n\r\n";
constexpr std::string_view kLoading = " Loading R4 to R0 with read-back\r\n\r\n";
constexpr std::string_view kReadBackHeader = "\r\n\r\n Read back from the Zorvan:\r\n\r\n";
constexpr std::string_view kReadBackMatches = "\r\n\r\n Read-back matches\r\n";
constexpr std::string_view kReadBackDiffers = "\r\n\r\n Read-back differs\r\n";
// Before each word's eight digits in a dump, R0 first.
constexpr std::array<std::string_view, 5> kDumpHeaders = {
    " Contents of R0:\r\n", "\r\n\r\n Contents of R1:\r\n", "\r\n\r\n Contents of R2:\r\n",
    "\r\n\r\n Contents of R3:\r\n", "\r\n\r\n Contents of R4:\r\n"};
} // namespace dialogue_text

// How the dialogue checks a reply before it takes it.
enum class ReplyCheck : std::uint8_t {
    Range,        // the reply's value lies within [low, high]
    OffOn,        // the reply byte is 0x00 or 0x01
    ClockDivMode, // the reply byte is 0x00, 0x01, 0x10 or 0x11
};

struct DialoguePrompt {
    std::string_view name;   // the prompt, as the firmware's developers call it: "DispCsr"
    std::string_view header; // the register's header, sent first by its first prompt ("": none)
    std::string_view text;
    unsigned reply_bytes; // 1 or 2, the first the high byte
    ReplyCheck check;
    std::uint16_t low, high; // Range only
    unsigned reg;            // the word its result goes into, 0 to 4
    unsigned shift;          // Range: the raw value's place in the word
    std::uint32_t on;        // OffOn: the positioned value a non-zero byte gives
};

constexpr std::size_t kPromptCount = 20;
constexpr std::size_t kWordCount = 5;
using Words = std::array<std::uint32_t, kWordCount>; // R0 to R4
using Results = std::array<std::uint32_t, kPromptCount>;

// In the order the dialogue asks them.
std::span<const DialoguePrompt, kPromptCount> dialogue_prompts();

// Whether the dialogue takes `reply` (the value as received) at this prompt.
bool reply_accepted(const DialoguePrompt& prompt, std::uint32_t reply);
// What the prompt returns for `reply`: the raw value, or the positioned value its encoder takes.
std::uint32_t prompt_result(const DialoguePrompt& prompt, std::uint32_t reply);
// The five words the twenty results encode to. No field is masked: a raw value is shifted
// to its place and ORed in whole, as the encoders do.
Words encode_words(const Results& results);

// The power-on words, by register, that the console image loads in write mode before its
// first dialogue.
constexpr Words kPowerOnWords = {0x21248000, 0x00000009, 0x03008002, 0x000000C3, 0x00000004};

} // namespace mvx::fuzz
