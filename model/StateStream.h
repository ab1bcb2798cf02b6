// The bytes of a saved board state: little-endian numbers written field by field, grouped in
// named sections that carry their own length, so that a state from another layout (a model
// with a field more or less, another order) is refused at the section it no longer fits
// instead of being read into the wrong fields.
//
// A section is its name (a string), the length of its payload (u32) and the payload. Strings
// and byte runs are a u32 length and the bytes; a list is a u32 count and its items.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mvx::model {

// A state that does not fit: what() is one line naming the section and what did not fit.
struct StateFormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class StateWriter {
  public:
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void flag(bool v) { u8(v ? 1 : 0); }
    void bytes(std::span<const std::uint8_t> data);
    void string(std::string_view text);
    template <class T, class Each> void list(const std::vector<T>& items, Each each) {
        u32(count_of(items.size()));
        for (const T& item : items) {
            each(*this, item);
        }
    }
    template <class T, class Each> void optional(const std::optional<T>& value, Each each) {
        flag(value.has_value());
        if (value) {
            each(*this, *value);
        }
    }

    void begin_section(std::string_view name);
    void end_section(); // throws std::logic_error with no section open

    // The bytes so far; every section must be closed.
    const std::vector<std::uint8_t>& data() const { return bytes_; }
    std::vector<std::uint8_t> take();

  private:
    void put(std::uint64_t v, unsigned n);
    static std::uint32_t count_of(std::size_t n);
    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> open_; // where each open section's length goes
};

class StateReader {
  public:
    // `where` names the bytes in messages ("board state", a section's path).
    explicit StateReader(std::span<const std::uint8_t> data, std::string where = "state")
        : data_(data), where_(std::move(where)) {}

    std::uint8_t u8() { return static_cast<std::uint8_t>(get(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(get(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(get(4)); }
    std::uint64_t u64() { return get(8); }
    bool flag();
    // At most `most` bytes (a field's own bound, so that a wrong length cannot ask for more).
    std::vector<std::uint8_t> bytes(std::size_t most);
    // Exactly out.size() bytes, as a byte run of that length.
    void bytes_into(std::span<std::uint8_t> out);
    std::string string(std::size_t most);
    // A u8 that must be below `count` (an enumeration's values).
    std::uint8_t below(std::uint8_t count, const char* what);
    // `value` when it lies from `least` to `most`, the values the model can reach; a state
    // holding another (its checksum good all the same) is refused here, naming `what`, rather
    // than run into a model that was never made for it.
    template <class T> T within(T value, T least, T most, const char* what) const {
        if (value < least || value > most) {
            fail(std::string(what) + " " + std::to_string(value) + ", outside the " +
                 std::to_string(least) + " to " + std::to_string(most) + " it can reach");
        }
        return value;
    }
    // `value` when it has no bit outside `mask` (a set of flags).
    template <class T> T bits_within(T value, T mask, const char* what) const {
        if ((value & ~mask) != 0) {
            fail(std::string(what) + " " + hex(value) + ", bits outside the " + hex(mask) +
                 " it can reach");
        }
        return value;
    }
    template <class T, class Each> std::vector<T> list(std::size_t most, Each each) {
        const std::uint32_t n = u32();
        if (n > most || n > remaining()) { // every item takes a byte at least
            fail("a list of " + std::to_string(n) + " items, at most " + std::to_string(most));
        }
        std::vector<T> items;
        items.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            items.push_back(each(*this));
        }
        return items;
    }
    template <class T, class Each> std::optional<T> optional(Each each) {
        if (!flag()) {
            return std::nullopt;
        }
        return each(*this);
    }

    // The next section, which must be called `name`: a reader over its payload alone, whose
    // bytes this reader skips.
    StateReader section(std::string_view name);
    // Reads section `name` with `body` and checks that it used all of it.
    template <class Body> void section(std::string_view name, Body body) {
        StateReader s = section(name);
        body(s);
        s.finish();
    }
    // The name of the next section without reading it ("" at the end).
    std::string peek_section();

    std::size_t remaining() const { return data_.size() - at_; }
    bool at_end() const { return at_ == data_.size(); }
    // Every byte read; throws with the leftover count otherwise.
    void finish() const;
    // Throws StateFormatError naming this reader's section.
    [[noreturn]] void fail(const std::string& what) const;

  private:
    static std::string hex(std::uint64_t v);
    std::uint64_t get(unsigned n);
    std::span<const std::uint8_t> take(std::size_t n);

    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
    std::string where_;
};

} // namespace mvx::model
