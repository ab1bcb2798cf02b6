/*
 * Builds a fuzzing run's starting inputs from the dialogue prompts' table. Prompt values become
 * reply events, which are joined into one program answering the whole dialogue and into short
 * programs answering just the first prompt. The same edge values, less those too wide for their
 * field, become the dictionary's text.
 */
#include "bench/fuzz/Seeds.h"

#include "bench/fuzz/DialoguePrompts.h"
#include "bench/fuzz/UartProgram.h"

#include <fmt/format.h>

#include <set>

namespace mvx::fuzz {

namespace {

// A value of the prompt's reply bytes as reply events, the high byte first.
std::vector<std::uint8_t> replies(unsigned bytes, std::uint32_t value) {
    std::vector<std::uint8_t> out;
    // Counts down so that the high byte goes out first: two bytes of 0x1234 give the events 00 12
    // 00 34.
    for (unsigned i = bytes; i-- > 0;) {
        const auto r = reply_bytes(static_cast<std::uint8_t>(value >> (8 * i)));
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// The values that matter at a prompt: its range's ends and the values past them, or its
// choices and their neighbours.
std::vector<std::uint32_t> edge_values(const DialoguePrompt& p) {
    switch (p.check) {
    case ReplyCheck::Range:
        // With a low end of 0, `low - 1` wraps to 0xFFFFFFFF; the callers mask that value or drop
        // it.
        return {p.low, p.high, p.low - 1u, p.high + 1u};
    case ReplyCheck::OffOn:
        return {0x00, 0x01, 0x02, 0xFF};
    case ReplyCheck::ClockDivMode:
        return {0x00, 0x01, 0x10, 0x11, 0x02, 0x12};
    }
    return {};
}

std::vector<std::uint8_t> valid_dialogue() {
    std::vector<std::uint8_t> out;
    for (const DialoguePrompt& p : dialogue_prompts()) {
        // A range is answered with its midpoint, so 10 to 21 gives 15; 0x01 is among the values
        // listed for both kinds of choice.
        const std::uint32_t value =
            p.check == ReplyCheck::Range ? p.low + (p.high - p.low) / 2 : 0x01;
        const auto r = replies(p.reply_bytes, value);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

} // namespace

std::vector<std::vector<std::uint8_t>> seed_programs() {
    std::vector<std::vector<std::uint8_t>> seeds{valid_dialogue()};
    const DialoguePrompt& first = dialogue_prompts()[0];
    for (const std::uint32_t v : edge_values(first)) {
        seeds.push_back(replies(first.reply_bytes, v & 0xFFu));
    }
    return seeds;
}

std::string dictionary_text() {
    std::set<std::vector<std::uint8_t>> entries;
    for (const DialoguePrompt& p : dialogue_prompts()) {
        const std::uint32_t limit = p.reply_bytes == 2 ? 0xFFFFu : 0xFFu;
        for (const std::uint32_t v : edge_values(p)) {
            // Drops values wider than the field, which `replies` would otherwise cut to their low
            // bytes.
            if (v <= limit) {
                entries.insert(replies(p.reply_bytes, v));
            }
        }
    }
    std::string out = "# The console dialogue's replies at its prompts' range ends and choices, as "
                      "reply events\n";
    for (const auto& e : entries) {
        out += '"';
        for (const std::uint8_t b : e) {
            out += fmt::format("\\x{:02X}", b);
        }
        out += "\"\n";
    }
    return out;
}

} // namespace mvx::fuzz
