/*
 * Resets the block counts, and corrects them when a block that was counted whole stopped part way.
 */
#include "BlockTally.h"

#include <algorithm>

namespace mvx::bench {

void BlockTally::clear() {
    std::fill(starts_.begin(), starts_.end(), Start{});
    std::fill(ends_.begin(), ends_.end(), End{});
    other_sizes_.clear();
    last_end_ = kNone;
}

// With size 12 and ran 4, one run of 12 bytes is taken back and add() gets 4; with ran 0 the run
// is only taken back.
void BlockTally::cut(std::uint32_t start, std::uint32_t size, std::uint32_t ran) {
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
