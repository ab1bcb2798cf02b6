// Pieces of a table case's name in the test list, which allows only letters, digits and '_':
// an argument in decimal, its minus sign spelt "Neg", and a register value in hex at the
// register's width, so that a failing case's name gives the values it was run with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace mvx::test {

inline std::string NameInt(std::int64_t value) {
    return value < 0 ? "Neg" + std::to_string(-value) : std::to_string(value);
}

inline std::string NameHex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

} // namespace mvx::test
