#include "bench/fuzz/DialoguePrompts.h"

namespace mvx::fuzz {
namespace {

constexpr std::uint32_t kClockDivFastLock = 0x00080000;
constexpr std::uint32_t kClockDivResync = 0x00100000;
constexpr std::uint32_t kClockDivReserved = 0x00180000;

using enum ReplyCheck;

// clang-format off
constexpr DialoguePrompt kPrompts[kPromptCount] = {
    {"DispMuxOut", " R0 Settings\r\n\r\n",
     " MUXOUT settings\r\n 0x00 to 0x0F\r\n Type\r\n\r\n", 1, Range, 0x00, 0x0F, 0, 27, 0},
    {"DispINTvalue", "",
     " Enter the INT value\r\n 0x01F to 0xFFF\r\n Type\r\n\r\n", 2, Range, 0x01F, 0xFFF, 0, 15, 0},
    {"DispFRACvalue", "",
     " Enter the FRAC value\r\n 0x000 to 0xFFF\r\n Type\r\n\r\n\r\n", 2, Range, 0x000, 0xFFF, 0, 3, 0},
    {"DispPHASEvalue", " R1 Settings\r\n\r\n",
     " Enter the PHASE value\r\n 0x000 to 0xFFF\r\n Type\r\n\r\n\r\n", 2, Range, 0x000, 0xFFF, 1, 3, 0},
    {"DispNoiseMode", " R2 Settings\r\n\r\n",
     " NOISE MODE\r\n 0x00 for Low noise mode\r\n 0x01 for Low spur mode\r\n Type\r\n\r\n",
     1, OffOn, 0, 0, 2, 0, 0x60000000},
    {"DispCsr", "",
     " CYCLE SLIP REDUCTION\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n",
     1, OffOn, 0, 0, 2, 0, 0x10000000},
    {"DispCurrSett", "",
     " CHARGE PUMP CURRENT SETTINGS\r\n 0x00 to 0x0F\r\n Type\r\n\r\n", 1, Range, 0x00, 0x0F, 2, 24, 0},
    {"DispPrescalar", "",
     " PRESCALAR\r\n 0x00 for 4/5\r\n 0x01 for 8/9\r\n Type\r\n\r\n", 1, OffOn, 0, 0, 2, 0, 0x00400000},
    {"DispRDiv", "",
     " R-DIVIDER\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n", 1, OffOn, 0, 0, 2, 0, 0x00200000},
    {"DispRDoub", "",
     " R-DOUBLER\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n", 1, OffOn, 0, 0, 2, 0, 0x00100000},
    {"DispRCount", "",
     " R-COUNTER DIVIDE RATIO\r\n 0x00 to 0x1F\r\n Type\r\n\r\n", 1, Range, 0x00, 0x1F, 2, 15, 0},
    {"DispMODvalue", "",
     " MOD value\r\n 0x002 to 0xFFF\r\n Type\r\n\r\n\r\n", 2, Range, 0x002, 0xFFF, 2, 3, 0},
    {"DispSigDelRst", " R3 Settings\r\n\r\n",
     " SIGMA-DELTA RESET\r\n 0x00 for Enable\r\n 0x01 for Disable\r\n Type\r\n\r\n",
     1, OffOn, 0, 0, 3, 0, 0x00004000},
    {"DispLdp", "",
     " LOCK DETECT PRECISION\r\n 0x00 for 10ns\r\n 0x01 for 6ns\r\n Type\r\n\r\n", 1, OffOn, 0, 0, 3, 0, 0x80},
    {"DispPdPol", "",
     " PHASE DETECTOR POLARITY\r\n 0x00 for Negative\r\n 0x01 for Positive\r\n Type\r\n\r\n",
     1, OffOn, 0, 0, 3, 0, 0x40},
    {"DispPowDwn", "",
     " POWER DOWN\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n", 1, OffOn, 0, 0, 3, 0, 0x20},
    {"DispCpState", "",
     " CHARGE PUMP TRI-STATE\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n",
     1, OffOn, 0, 0, 3, 0, 0x10},
    {"DispCountRst", "",
     " COUNTER RESET\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n\r\n", 1, OffOn, 0, 0, 3, 0, 0x08},
    {"DispClkDiv", " R4 Settings\r\n\r\n",
     " CLOCK DIV MODE\r\n 0x00 for clk div off\r\n 0x01 for fast lock mode\r\n"
     " 0x10 for resync timer enable\r\n 0x11 for reserved\r\n Type\r\n\r\n",
     1, ClockDivMode, 0, 0, 4, 0, 0},
    {"DispClkDivVal", "",
     " CLOCK DIVIDER VALUE\r\n 0x000 to 0xFFF\r\n Type\r\n\r\n", 2, Range, 0x000, 0xFFF, 4, 7, 0},
};
// clang-format on

} // namespace

std::span<const DialoguePrompt, kPromptCount> dialogue_prompts() {
    return kPrompts;
}

bool reply_accepted(const DialoguePrompt& prompt, std::uint32_t reply) {
    switch (prompt.check) {
    case Range:
        return reply >= prompt.low && reply <= prompt.high;
    case OffOn:
        return reply <= 0x01;
    case ClockDivMode:
        return reply == 0x00 || reply == 0x01 || reply == 0x10 || reply == 0x11;
    }
    return false;
}

std::uint32_t prompt_result(const DialoguePrompt& prompt, std::uint32_t reply) {
    switch (prompt.check) {
    case Range:
        return reply;
    case OffOn:
        return reply != 0 ? prompt.on : 0;
    case ClockDivMode:
        switch (reply) {
        case 0x00:
            return 0;
        case 0x01:
            return kClockDivFastLock;
        case 0x10:
            return kClockDivResync;
        default:
            return kClockDivReserved;
        }
    }
    return 0;
}

Words encode_words(const Results& results) {
    Words words{};
    for (std::size_t reg = 0; reg < kWordCount; ++reg) {
        words[reg] = static_cast<std::uint32_t>(reg); // the control bits name the register
    }
    for (std::size_t i = 0; i < kPromptCount; ++i) {
        const DialoguePrompt& prompt = kPrompts[i];
        // Shifted past bit 31 is lost; nothing else is cut away.
        words[prompt.reg] |= prompt.check == Range ? results[i] << prompt.shift : results[i];
    }
    return words;
}

} // namespace mvx::fuzz
