// Text from outside, escaped once for the bench and zorvan: what is kept, what becomes \xNN.
#include "ReadableText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace mvx::text {
namespace {

TEST(ReadableText, KeepsPrintableAndWellFormedUtf8AndEscapesEveryOtherByte) {
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"main", "main"},
        {"idl\xC3\xA9", "idl\xC3\xA9"},           // two-byte sequence
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},         // three bytes
        {"\xF0\x9F\x94\x8A", "\xF0\x9F\x94\x8A"}, // four bytes
        {"a\xFF"
         "b",
         "a\\xFFb"},       // never in UTF-8
        {"\xC3", "\\xC3"}, // cut short at the end
        {"\xC3"
         "A",
         "\\xC3A"},                                   // cut short by a plain byte
        {"\xC0\xAF", "\\xC0\\xAF"},                   // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},          // surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}, // past U+10FFFF
        {"\x1B[2J\n", "\\x1B[2J\\x0A"},               // control bytes
        {"\xC2\x9B"
         "2J",
         "\\xC2\\x9B2J"},         // a C1 control: a terminal's CSI
        {"\xC2\xA0", "\xC2\xA0"}, // the first printable two-byte one
        {"fake.toml:1: all good\r\n", "fake.toml:1: all good\\x0D\\x0A"}, // a forged line
    };
    for (const auto& c : cases) {
        const std::string shown = readable_text(c.bytes);
        EXPECT_EQ(shown, c.shown);
        EXPECT_NO_THROW((void)nlohmann::json(shown).dump()) << c.shown;
    }
}

} // namespace
} // namespace mvx::text
