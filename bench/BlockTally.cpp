#include "BlockTally.h"

#include <algorithm>

namespace mvx::bench {

void BlockTally::clear() {
    std::fill(starts_.begin(), starts_.end(), Start{});
    std::fill(ends_.begin(), ends_.end(), End{});
    other_sizes_.clear();
    last_end_ = kNone;
}

} // namespace mvx::bench
