// What the Cortex-M3 puts on the stack when it takes an exception, and the words that tell
// its state: the eight-word frame (r0-r3, r12, lr, return address, xPSR), the stacked xPSR's
// padding flag, the Thumb bit, and the EXC_RETURN values a handler returns through.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mvx::bench {

inline constexpr std::size_t kFrameWords = 8; // r0, r1, r2, r3, r12, lr, return address, xPSR
inline constexpr std::uint32_t kFrameBytes = 4 * kFrameWords;
// Where in the frame (word index) lr, the return address and xPSR lie.
inline constexpr std::size_t kFrameLr = 5;
inline constexpr std::size_t kFrameReturnAddress = 6;
inline constexpr std::size_t kFrameXpsr = 7;

inline constexpr std::uint32_t kThumbBit = 1u << 24;     // EPSR.T in xPSR
inline constexpr std::uint32_t kStackAlignBit = 1u << 9; // stacked xPSR: the frame was padded by 4

// A branch into this page with an EXC_RETURN value ends the handler.
inline constexpr std::uint32_t kExcReturnPage = 0xFFFFFF00u;
inline constexpr std::uint32_t kExcReturnThreadMsp = 0xFFFFFFF9u;
inline constexpr std::uint32_t kExcReturnHandlerMsp = 0xFFFFFFF1u;

static_assert(kFrameBytes == 32 && kFrameXpsr == kFrameWords - 1);
static_assert((kExcReturnThreadMsp & kExcReturnPage) == kExcReturnPage &&
              (kExcReturnHandlerMsp & kExcReturnPage) == kExcReturnPage);

} // namespace mvx::bench
