// The console's twenty field prompts as the tests know them, read from prompts.json, the one
// table of their texts and result mappings (also read by dialogue_client.py). The tests keep
// it apart from the firmware's own constants, so that a changed text shows as a failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mvx::test {

struct PromptReply {
    std::vector<std::uint8_t> reply; // the bytes the operator sends, in order
    std::uint32_t result;            // what the prompt returns for them
};

struct PromptEntry {
    std::string name;  // the firmware's function, DispMuxOut ...
    std::string shown; // the header, if the prompt prints one, and the field text
    unsigned reg;      // the register word the field belongs to
    unsigned bytes;    // how many reply bytes the prompt reads
    unsigned shift;    // where the encoder puts a raw result; 0 for a positioned one
    std::vector<PromptReply> cases;
};

// The table in the prompts' order, loaded once; throws std::runtime_error naming the file and
// the entry when it cannot be read or an entry is malformed.
const std::vector<PromptEntry>& prompt_table();

} // namespace mvx::test
