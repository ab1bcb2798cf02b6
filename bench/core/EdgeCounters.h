// Which block followed which as the core ran, for a fuzzer: each transition (the block before,
// this block) hashed into a map of 8-bit counters that stop at 255, and each block seen kept in
// a map of its own over the image's code (its size at its start). Fed by the block hook when a run
// asks for it (Emulator::set_edge_counters): a run without it pays one test of a null pointer per
// block. The same run gives the same counters: nothing here hangs on the host.
#pragma once

#include "bench/core/DelayLoop.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace mvx::bench {

class EdgeCounters {
  public:
    // `counters` is the map the transitions go to (its size a power of two, not owned: a fuzzer
    // keeps it where its engine reads it); block starts are marked for [origin, origin + length).
    EdgeCounters(std::span<std::uint8_t> counters, std::uint32_t origin, std::uint32_t length);

    void entered(std::uint32_t pc, std::uint32_t size) {
        const std::uint32_t here = hash(pc);
        std::uint8_t& c = counters_[(here ^ previous_) & mask_];
        add(c, 1);
        previous_ = here >> 1; // so that A then B and B then A, and A then A, differ
        mark(pc, size);
    }
    // A stretch the core ran without the engine (Emulator::credit_passed_run): its first block
    // entered from the block before, then its transitions as often as they were made.
    void add_passed(const PassedRun& run);
    // A new execution: no block before the first (the counters are the fuzzer's to clear).
    void restart() { previous_ = 0; }

    // The code the blocks seen since the counters were made (every execution together) ran
    // over: one byte per halfword of [origin, origin + length), 1 where some block held it.
    std::vector<std::uint8_t> covered() const;
    std::uint32_t origin() const { return origin_; }

  private:
    static std::uint32_t hash(std::uint32_t pc) { return (pc >> 1) * 0x9E3779B1u >> 8; }
    static void add(std::uint8_t& c, std::uint64_t times) {
        c = static_cast<std::uint8_t>(std::min<std::uint64_t>(0xFF, c + times));
    }
    void mark(std::uint32_t pc, std::uint32_t size) {
        const std::uint32_t index = (pc - origin_) >> 1;
        if (index < reached_.size()) {
            reached_[index] = static_cast<std::uint16_t>(size);
        }
    }

    std::span<std::uint8_t> counters_;
    std::uint32_t mask_;
    std::uint32_t origin_;
    std::vector<std::uint16_t> reached_; // per halfword: the size of the block seen there
    std::uint32_t previous_ = 0;
};

} // namespace mvx::bench
