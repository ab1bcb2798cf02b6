#include "bench/core/CoverageTally.h"

#include <algorithm>

namespace mvx::bench {

// Out of line: entered() stays small enough to be inlined into the block hook.
void CoverageTally::entered_another(std::uint32_t pc, std::uint32_t size) {
    went_to(pc);
    if (add(pc, size)) {
        last_end_ = (pc + size - origin_) >> 1;
        // Not one of other_sizes, and long enough that its start is not its end.
        if (size >= 2 && starts_[(pc - origin_) >> 1].size == size) {
            again_pc_ = pc;
            again_size_ = size;
        }
    }
}

void CoverageTally::add_entries(std::uint32_t pc, std::uint32_t size, std::uint64_t count) {
    settle();
    if (count != 0) {
        add(pc, size, count);
    }
}

void CoverageTally::add_transitions(std::uint32_t from, std::uint32_t from_size, std::uint32_t to,
                                    std::uint64_t count) {
    settle();
    // Counted only from a block the tally counts, as went_to counts them.
    const std::uint32_t end = (from + from_size - origin_) >> 1;
    if (((from - origin_) >> 1) >= starts_.size() || end >= ends_.size()) {
        return;
    }
    End& e = ends_[end];
    (((to - origin_) >> 1) == end ? e.fell_through : e.taken) += count;
}

void CoverageTally::ran_last(std::uint32_t pc, std::uint32_t size) {
    settle();
    const std::uint32_t index = (pc - origin_) >> 1;
    if (index >= starts_.size()) {
        last_end_ = kNone;
        return;
    }
    last_end_ = (pc + size - origin_) >> 1;
    if (size >= 2 && starts_[index].size == size) {
        again_pc_ = pc;
        again_size_ = size;
    }
}

void CoverageTally::clear() {
    again_pc_ = kNone;
    again_ = 0;
    std::fill(starts_.begin(), starts_.end(), Start{});
    std::fill(ends_.begin(), ends_.end(), End{});
    other_sizes_.clear();
    last_end_ = kNone;
}

void CoverageTally::cut(std::uint32_t start, std::uint32_t size, std::uint32_t ran) {
    settle();
    const std::uint32_t index = (start - origin_) >> 1;
    if (index >= starts_.size() || ran >= size) {
        return;
    }
    if (Start& s = starts_[index]; s.size == size && s.count != 0) {
        --s.count;
    } else if (auto other = other_sizes_.find((std::uint64_t{start} << 32) | size);
               other != other_sizes_.end() && other->second != 0) {
        --other->second;
    } else {
        return; // not counted: nothing to take back
    }
    if (ran != 0) {
        add(start, ran);
    }
    last_end_ = kNone;
}

} // namespace mvx::bench
