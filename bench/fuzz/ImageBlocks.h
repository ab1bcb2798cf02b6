// The blocks of an image's code, as the fuzzer counts how many it reached: the starts of every
// function, the targets of its direct branches inside it and the instruction after each one
// that ends a block, read from the code itself over each function's extent.
#pragma once

#include "bench/core/Image.h"

#include <cstdint>
#include <vector>

namespace mvx::fuzz {

std::vector<std::uint32_t> block_starts(const bench::Image& image); // sorted, each once

} // namespace mvx::fuzz
