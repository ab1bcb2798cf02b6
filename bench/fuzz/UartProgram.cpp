/*
 * Turns fuzzer bytes into UART line events, one per pair of bytes. The low three bits of the first
 * byte pick the kind and its upper five a delay, fault or scale, so no input is refused.
 */
#include "bench/fuzz/UartProgram.h"

namespace mvx::fuzz {

namespace {

constexpr std::uint32_t kMidDelayStepMicros = 20'000;
constexpr std::uint32_t kPauseUnitMicros = 10;

UartEvent decode_event(std::uint8_t operation, std::uint8_t argument) {
    using Kind = UartEvent::Kind;
    const unsigned high = operation >> 3u;
    switch (operation & 7u) {
    case 3:
        return {Kind::BackToBack, argument};
    case 4:
        return {Kind::MidDelay, argument, model::LineFault::None, (high + 1) * kMidDelayStepMicros};
    case 5: {
        static constexpr model::LineFault kFaults[] = {
            model::LineFault::Break, model::LineFault::Framing, model::LineFault::Parity};
        const model::LineFault fault = kFaults[high % 3];
        // A break carries no character, so its byte is 0 whatever the argument.
        return {Kind::LineFault, fault == model::LineFault::Break ? std::uint8_t{0} : argument,
                fault};
    }
    case 6:
        return {Kind::Modem, static_cast<std::uint8_t>(argument & 0xF0u)};
    case 7:
        // The product is shifted last: operation 0x1F with argument 4 gives 5 * 10 << 3, or 400
        // us.
        return {Kind::Pause, 0, model::LineFault::None,
                (argument + 1u) * kPauseUnitMicros << (high & 7u)};
    default:
        return {Kind::Reply, argument};
    }
}

} // namespace

void decode_program(std::span<const std::uint8_t> input, std::vector<UartEvent>& out) {
    out.clear();
    // Stops after 64 events, that is 128 bytes of input.
    for (std::size_t at = 0; at < input.size() && out.size() < kMaxEvents; at += 2) {
        out.push_back(decode_event(input[at], at + 1 < input.size() ? input[at + 1] : 0));
    }
}

std::vector<UartEvent> decode_program(std::span<const std::uint8_t> input) {
    std::vector<UartEvent> out;
    decode_program(input, out);
    return out;
}

} // namespace mvx::fuzz
