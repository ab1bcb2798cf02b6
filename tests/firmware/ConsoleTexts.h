// The register dumps' headers as the operator's terminal receives them, byte for byte. The
// prompts' texts are in the prompt table, PromptTable.h.
#pragma once

#include <string>

namespace mvx::test::text {

// Register dump headers.
const std::string kDumpR0 = " Contents of R0:\r\n";
const std::string kDumpR1 = "\r\n\r\n Contents of R1:\r\n";
const std::string kDumpR2 = "\r\n\r\n Contents of R2:\r\n";
const std::string kDumpR3 = "\r\n\r\n Contents of R3:\r\n";
const std::string kDumpR4 = "\r\n\r\n Contents of R4:\r\n";

} // namespace mvx::test::text
