// Framing of the remote protocol: checksums, escapes, run-length encoding and the reader.
#include "Packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mvx::rsp {
namespace {

TEST(Packet, FramesWithTheModulo256SumInLowerCaseHex) {
    struct Case {
        std::string payload;
        std::string framed;
    };
    // The sum is taken over the payload bytes as unsigned values. 300 bytes of 0xff add up to
    // 76500, and 76500 modulo 256 is 212, hence d4. The empty payload sums to zero but still gets
    // its two digits.
    const Case cases[] = {
        {"", "$#00"},
        {"OK", "$OK#9a"},
        {"qSupported", "$qSupported#37"},
        {std::string(300, '\xff'), "$" + std::string(300, '\xff') + "#d4"}, // sum wraps
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame(c.payload), c.framed) << c.payload.substr(0, 12);
    }
}

TEST(Packet, EscapeRoundTripsEveryByteAndHidesFramingCharacters) {
    std::vector<std::uint8_t> all;
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<std::uint8_t>(b));
    }
    const std::string escaped = escape_binary(all);
    // The escape character `}` is not looked for: it stays in the output as the mark before each
    // changed byte.
    for (char framing : {'$', '#', '*'}) {
        EXPECT_EQ(escaped.find(framing), std::string::npos) << framing;
    }
    EXPECT_EQ(escaped.size(), all.size() + 4); // one `}` for each of $ # } *
    // An escaped byte is sent xor 0x20, so `}` (0x7d) becomes `]` (0x5d) after the mark.
    EXPECT_EQ(escape_binary(std::string_view("a}b")), "a}]b");
    EXPECT_EQ(unescape_binary(escaped), all);
    EXPECT_FALSE(unescape_binary("abc}")); // ends inside an escape
}

TEST(Packet, RunLengthEncodingRoundTripsAndNeverSendsFramingCounts) {
    // Replies are escaped first, then encoded; the debugger expands, then unescapes.
    const std::string cases[] = {
        "",
        "0",
        "000",                // too short to gain
        "0000",               // 0* : three more
        "0000000",            // 6 more would be '#'
        "00000000",           // 7 more would be '$'
        std::string(14, 'x'), // 13 more would be '*'
        std::string(98, '0'), // the longest single run
        std::string(97, 'f'), // 96 more would be '}'
        std::string(500, '0') + "12" + std::string(9, 'a'),
        std::string(20, '#') + std::string(20, '}') + std::string(20, '*'),
        "}]]]]]]", // a run after an escape
    };
    for (const std::string& text : cases) {
        // Escaping has to come first: it turns a literal `*` into two other characters, so each
        // `*` in the encoded text can only be a repeat mark.
        const std::string escaped = escape_binary(text);
        const std::string encoded = run_length_encode(escaped);
        const auto decoded = run_length_decode(encoded);
        // A failed decode ends the test here, before the empty result would be dereferenced.
        ASSERT_TRUE(decoded) << text.substr(0, 20);
        EXPECT_EQ(*decoded, escaped) << text.substr(0, 20);
        const auto original = unescape_binary(*decoded);
        ASSERT_TRUE(original);
        EXPECT_EQ(std::string(original->begin(), original->end()), text);
        // A run is encoded only where that saves something, so the encoded text may equal its
        // input in length but never exceed it.
        EXPECT_LE(encoded.size(), escaped.size());
        // `*` is left out here, unlike in the escape test, because the encoder itself writes it as
        // the repeat mark.
        for (char framing : {'$', '#'}) {
            EXPECT_EQ(encoded.find(framing), std::string::npos) << text.substr(0, 20);
        }
    }
    // The count character is the number of further repeats plus 29: three more give 32, a space,
    // which is the lowest count sent.
    EXPECT_EQ(run_length_encode("0000"), "0* ");
    // Six more would need 35, which is '#', so the run stops at five (34, a double quote) and the
    // seventh zero follows as a plain character.
    EXPECT_EQ(run_length_encode("0000000"), "0*\"0");                // 1 + 5 more + 1
    EXPECT_EQ(run_length_encode(std::string(200, '0')), "0*~*~*\""); // 1 + 97 + 97 + 5
    EXPECT_EQ(run_length_encode(std::string(14, 'x')), "x*)x");      // 12 more, not '*'
}

TEST(Packet, RunLengthDecodeRejectsDanglingRepeats) {
    // The first two have no character to repeat and the third has no count. In the last, 0x1f is
    // 31, which would mean two more, below the smallest count of three.
    for (const char* bad : {"*", "*!", "0*", "0*\x1f"}) {
        EXPECT_FALSE(run_length_decode(bad)) << bad;
    }
}

TEST(Packet, HexHelpersAcceptOnlyWellFormedInput) {
    EXPECT_EQ(to_hex32_little_endian(0x12345678u), "78563412");
    EXPECT_EQ(parse_hex32_little_endian("78563412"), 0x12345678u);
    // The limit is on the value and not on the digits: sixteen digits pass here, while the nine of
    // 100000000 below need a 33rd bit and are refused.
    EXPECT_EQ(parse_hex32("0000000020000000"), 0x20000000u); // leading zeros are fine
    EXPECT_EQ(parse_hex32("FfFf"), 0xffffu);
    // A sign or a leading space is refused too, although strtoul would take both.
    for (const char* bad : {"", "1g", "100000000", "-1", " 1"}) {
        EXPECT_FALSE(parse_hex32(bad)) << bad;
    }
    // The little-endian form is exactly eight digits, two for each byte: seven, nine and eight
    // that are not hex all fail.
    for (const char* bad : {"7856341", "785634120", "xxxxxxxx"}) {
        EXPECT_FALSE(parse_hex32_little_endian(bad)) << bad;
    }
    EXPECT_FALSE(from_hex("abc"));
    EXPECT_FALSE(from_hex("zz"));
    EXPECT_EQ(to_hex(std::string_view("OK\n")), "4f4b0a");
}

TEST(Packet, ConsoleTextIsSplitIntoPacketsThatFit) {
    // Hex doubles the text to four times kMaxPayload, and the leading `O` takes one character of
    // each packet, so at least five packets are needed.
    const std::string text(kMaxPayload * 2, 'a');
    const auto packets = console_packets(text);
    std::string joined;
    for (const std::string& packet : packets) {
        ASSERT_EQ(packet[0], 'O');
        EXPECT_LE(packet.size(), kMaxPayload);
        // Each packet is decoded by itself, so a byte's two digits must not be split between
        // packets.
        const auto bytes = from_hex(std::string_view(packet).substr(1));
        ASSERT_TRUE(bytes);
        joined.append(bytes->begin(), bytes->end());
    }
    EXPECT_EQ(joined, text);
    EXPECT_TRUE(console_packets("").empty());
}

// What the reader makes of a byte stream, written as kind:payload.
std::vector<std::string> readAll(const std::string& stream) {
    // One reader takes the whole stream, since it keeps a half-read packet from one byte to the
    // next. A packet still unfinished at the end leaves no entry.
    PacketReader reader;
    std::vector<std::string> seen;
    for (char byte : stream) {
        if (const auto input = reader.feed(byte)) {
            // The kind's numeric value is the index, so these names must stay in the order of the
            // enumerators, and a new kind needs a name here.
            const char* names[] = {"packet", "badsum", "oversize", "ack", "nack", "interrupt"};
            seen.push_back(std::string(names[static_cast<int>(input->kind)]) + ":" +
                           input->payload);
        }
    }
    return seen;
}

TEST(PacketReader, SortsTheStreamIntoPacketsAndControlBytes) {
    struct Case {
        const char* what;
        std::string stream;
        std::vector<std::string> seen;
    };
    // One byte over the limit. Its stream below ends in a sum that does not match, yet the result
    // is oversize and not badsum, so the length decides first.
    const std::string big(kMaxPayload + 1, 'a');
    const Case cases[] = {
        {"one packet", "$g#67", {"packet:g"}},
        {"acks and Ctrl-C", "+-\x03", {"ack:", "nack:", "interrupt:"}},
        {"noise between packets", "xyz\n$?#3f junk", {"packet:?"}},
        {"upper-case checksum", "$OK#9A", {"packet:OK"}},
        {"bad checksum", "$g#00$g#67", {"badsum:g", "packet:g"}},
        {"checksum not hex", "$g#zz", {"badsum:g"}},
        {"0x03 inside a packet is data", "$a\x03#64", {"packet:a\x03"}},
        {"a $ restarts the packet", "$m0,4$g#67", {"packet:g"}},
        {"truncated packet gives nothing", "$m0,4#", {}},
        {"longest packet taken",
         "$" + std::string(kMaxPayload, 'a') + "#00",
         {"packet:" + std::string(kMaxPayload, 'a')}},
        {"oversize dropped, next read", "$" + big + "#00$g#67", {"oversize:", "packet:g"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readAll(c.stream), c.seen) << c.what;
    }
}

} // namespace
} // namespace mvx::rsp
