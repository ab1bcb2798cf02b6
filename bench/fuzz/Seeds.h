// What a fuzzing run starts from on the console image: the seed programs (the whole dialogue
// answered right, and a few first replies) and libFuzzer's dictionary, both from the prompts'
// table: the reply events of each prompt's range ends and choices, and the values just past
// them, two-byte fields as two reply events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mvx::fuzz {

// Programs (UartProgram.h) as bytes, the whole dialogue first.
std::vector<std::vector<std::uint8_t>> seed_programs();
// The dictionary in libFuzzer's -dict format, one entry a line, each once.
std::string dictionary_text();

} // namespace mvx::fuzz
