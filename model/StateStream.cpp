/*
 * Serialises values into a growing byte vector and reads them back through a cursor over a span.
 * The writer keeps a stack of length positions, so nested sections close innermost first and each
 * length is patched in once its payload is known. The reader hands out a child reader for a
 * section's payload while its own cursor moves past it. Reads end up in take(), which checks the
 * bounds before it moves the cursor. Plain fields carry no tags, so loading must follow the order
 * of saving exactly.
 */
#include "StateStream.h"

#include <algorithm>

namespace mvx::model {
namespace {
constexpr std::size_t kNameMost = 64; // section names are short words

// A name read from the bytes, which may be anything: printable ASCII, the rest as \xNN.
std::string escaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : text) {
        // Plain char may be signed: without the cast a byte of 0x80 or more could give a negative
        // index into kHex.
        const auto u = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5C, so a literal one in the name cannot be taken for
        // the start of an escape.
        if (u >= 0x20 && u < 0x7F && c != '\\') {
            shown += c;
        } else {
            shown += {'\\', 'x', kHex[u >> 4], kHex[u & 15]};
        }
    }
    return shown;
}
} // namespace

void StateWriter::put(std::uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        // The low byte goes first: put(0x1234, 2) appends 0x34, then 0x12.
        bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

std::uint32_t StateWriter::count_of(std::size_t n) {
    // Checked before the narrowing, which would otherwise wrap the length and leave the reader out
    // of step with the bytes.
    if (n > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("a board state field longer than 4 GiB");
    }
    return static_cast<std::uint32_t>(n);
}

void StateWriter::bytes(std::span<const std::uint8_t> data) {
    u32(count_of(data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
}

void StateWriter::string(std::string_view text) {
    u32(count_of(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
}

void StateWriter::begin_section(std::string_view name) {
    string(name);
    // An offset rather than a pointer, because later writes may reallocate the vector.
    open_.push_back(bytes_.size());
    u32(0); // the length, once the payload is written
}

void StateWriter::end_section() {
    if (open_.empty()) {
        throw std::logic_error("end_section with no section open");
    }
    const std::size_t at = open_.back();
    open_.pop_back();
    // The 4 bytes of the length field do not count: a field at 10 and an end at 20 give a payload
    // of 6. Nested sections count in full towards the outer one.
    const std::uint32_t length = count_of(bytes_.size() - at - 4);
    for (unsigned i = 0; i < 4; ++i) {
        bytes_[at + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
}

std::vector<std::uint8_t> StateWriter::take() {
    if (!open_.empty()) {
        throw std::logic_error("a board state taken with a section still open");
    }
    return std::move(bytes_);
}

void StateReader::fail(const std::string& what) const {
    throw StateFormatError(where_ + ": " + what);
}

std::span<const std::uint8_t> StateReader::take(std::size_t n) {
    // Comparing with what is left avoids at_ + n, which could wrap for a huge n. The span returned
    // is a view of the input, not a copy.
    if (n > remaining()) {
        fail("needs " + std::to_string(n) + " more bytes, has " + std::to_string(remaining()));
    }
    const auto out = data_.subspan(at_, n);
    at_ += n;
    return out;
}

std::uint64_t StateReader::get(unsigned n) {
    const auto b = take(n);
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        // Widened before the shift, since a byte promoted to int could not be shifted by up to 56
        // bits.
        v |= std::uint64_t{b[i]} << (8 * i);
    }
    return v;
}

bool StateReader::flag() {
    const std::uint8_t v = u8();
    // Refusing anything but 0 and 1 also catches many reads that have slipped out of step.
    if (v > 1) {
        fail("a flag of " + std::to_string(v));
    }
    return v == 1;
}

std::uint8_t StateReader::below(std::uint8_t count, const char* what) {
    const std::uint8_t v = u8();
    if (v >= count) {
        fail(std::string(what) + " " + std::to_string(v) + " is none of the " +
             std::to_string(count));
    }
    return v;
}

std::string StateReader::hex(std::uint64_t v) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string digits;
    // The body runs once even for zero, giving 0x0. Digits come lowest first, hence the insertion
    // at the front.
    do {
        digits.insert(digits.begin(), kHex[v & 15]);
        v >>= 4;
    } while (v != 0);
    return "0x" + digits;
}

std::vector<std::uint8_t> StateReader::bytes(std::size_t most) {
    const std::uint32_t n = u32();
    if (n > most) {
        fail("a byte run of " + std::to_string(n) + ", at most " + std::to_string(most));
    }
    const auto b = take(n);
    return {b.begin(), b.end()};
}

void StateReader::bytes_into(std::span<std::uint8_t> out) {
    const std::uint32_t n = u32();
    if (n != out.size()) {
        fail("a byte run of " + std::to_string(n) + ", not " + std::to_string(out.size()));
    }
    const auto b = take(n);
    std::copy(b.begin(), b.end(), out.begin());
}

std::string StateReader::string(std::size_t most) {
    const std::uint32_t n = u32();
    if (n > most) {
        fail("a text of " + std::to_string(n) + " bytes, at most " + std::to_string(most));
    }
    const auto b = take(n);
    return {b.begin(), b.end()};
}

StateReader StateReader::section(std::string_view name) {
    const std::string found = string(kNameMost);
    if (found != name) {
        fail("section \"" + escaped(found) + "\" where \"" + std::string(name) + "\" belongs");
    }
    const std::uint32_t length = u32();
    const std::string path = where_ + "/" + std::string(name);
    // Tested here as well as in take() so that the message carries the inner section's path, not
    // this reader's.
    if (length > remaining()) {
        throw StateFormatError(path + ": " + std::to_string(length) + " bytes long, only " +
                               std::to_string(remaining()) + " left");
    }
    // The cursor skips the whole payload whatever the child goes on to read; the child's finish()
    // is what detects unread bytes.
    return StateReader(take(length), path);
}

std::string StateReader::peek_section() {
    if (at_end()) {
        return "";
    }
    const std::size_t at = at_;
    const std::string name = string(kNameMost);
    // Putting the cursor back makes this a pure look ahead; a malformed name still throws, as it
    // would when read.
    at_ = at;
    return name;
}

void StateReader::finish() const {
    if (!at_end()) {
        fail(std::to_string(remaining()) + " bytes left over");
    }
}

} // namespace mvx::model
