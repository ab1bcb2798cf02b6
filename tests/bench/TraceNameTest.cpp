// The names the register trace gives an access: the register the direction reaches, a
// read-only register under its own name when written, a bit-band alias word under the
// readable register that holds its bit, nothing for an address no register answers.
#include "bench/record/Trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

namespace mvx::bench {
namespace {

struct NameCase {
    model::Dir dir;
    std::uint32_t address;
    unsigned width;
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << c.name; }
};

class TraceName : public ::testing::TestWithParam<NameCase> {};

TEST_P(TraceName, NamesTheAccessAsTheTraceAlwaysHas) {
    const NameCase& c = GetParam();
    model::Board board;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
    ASSERT_NE(out, nullptr);
    {
        TraceWriter trace(out.get(), board, TraceWriter::Form::Text);
        trace.on_access({c.dir, c.address, c.width, 0, 0});
    }
    std::rewind(out.get());
    std::string line(256, '\0');
    ASSERT_NE(std::fgets(line.data(), static_cast<int>(line.size()), out.get()), nullptr);
    line.resize(line.find('\n'));
    // "<time>  W8  0x40005000 UART.COMTX ..." : the name follows the address.
    const std::size_t at = line.find("0x") + 11;
    const std::string shown = line.substr(at, line.find("  ", at) - at);
    EXPECT_EQ(shown.substr(0, shown.find_last_not_of(' ') + 1), c.name) << line;
}

using model::Dir;
INSTANTIATE_TEST_SUITE_P(
    Accesses, TraceName,
    ::testing::Values(
        NameCase{Dir::Write, 0x40005000u, 8, "UART.COMTX"}, // write-only, shares its address
        NameCase{Dir::Read, 0x40005000u, 8, "UART.COMRX"},
        NameCase{Dir::Write, 0x40002584u, 16, "WDT.T3VAL"},    // read-only, written
        NameCase{Dir::Read, 0x4000258Cu, 16, "(no register)"}, // write-only T3CLRI, read
        NameCase{Dir::Write, 0x4204B114u, 32, "WDT.T3CON bit 5 (bit-band)"},
        NameCase{Dir::Write, 0x4204B116u, 8, "WDT.T3CON bit 5 (bit-band)"}, // inside the word
        NameCase{Dir::Read, 0x420A0000u, 32, "UART.COMRX bit 0 (bit-band)"},
        NameCase{Dir::Write, 0x4204B184u, 32, "(no register)"}, // a bit of write-only T3CLRI
        NameCase{Dir::Read, 0x40005001u, 8, "(no register)"},   // inside no register's start
        NameCase{Dir::Write, 0xE000E100u, 32, "NVIC.ISER0"}),
    [](const auto& info) {
        return fmt::format("{}{:08X}", info.param.dir == Dir::Read ? "R" : "W", info.param.address);
    });

} // namespace
} // namespace mvx::bench
