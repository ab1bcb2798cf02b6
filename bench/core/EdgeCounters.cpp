#include "bench/core/EdgeCounters.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <stdexcept>

namespace mvx::bench {

EdgeCounters::EdgeCounters(std::span<std::uint8_t> counters, std::uint32_t origin,
                           std::uint32_t length)
    : counters_(counters), mask_(static_cast<std::uint32_t>(counters.size() - 1)), origin_(origin),
      reached_(length / 2 + 1) {
    if (counters.empty() || !std::has_single_bit(counters.size())) {
        throw std::invalid_argument("the edge counters' map needs a power-of-two size");
    }
}

void EdgeCounters::add_passed(const PassedRun& run) {
    const PassedBlock& first = run.blocks[run.first];
    entered(first.pc, first.size);
    for (const PassedTransition& t : run.transitions) {
        const std::uint32_t from = hash(run.blocks[t.from].pc) >> 1;
        add(counters_[(hash(run.blocks[t.to].pc) ^ from) & mask_], t.count);
    }
    for (const PassedBlock& b : run.blocks) {
        if (b.entries != 0) {
            mark(b.pc, b.size);
        }
    }
    previous_ = hash(run.blocks[run.last].pc) >> 1;
}

std::vector<std::uint8_t> EdgeCounters::covered() const {
    std::vector<std::uint8_t> held(reached_.size());
    for (std::size_t start = 0; start < reached_.size(); ++start) {
        const std::size_t end = std::min(held.size(), start + (reached_[start] + 1u) / 2);
        std::fill(held.begin() + static_cast<std::ptrdiff_t>(start),
                  held.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{1});
    }
    return held;
}

} // namespace mvx::bench
