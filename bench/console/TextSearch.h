// A text looked for in the firmware's output as it comes, one byte at a time: each byte costs
// constant time on average, however long the output, and nothing of the output is kept but
// how much of the text the bytes so far end with (a border table of the text says where a
// partial match goes on after a byte that breaks it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mvx::console {

class TextSearch {
  public:
    // `text` must not be empty.
    explicit TextSearch(std::vector<std::uint8_t> text);

    // True when the bytes so far end with the text; the search then starts afresh.
    bool feed(std::uint8_t byte);

    // How much of the text the bytes so far end with, always below its length.
    std::size_t matched() const { return matched_; }
    // The same, for a search that goes on from a board state; throws std::invalid_argument
    // for a length the text does not have below its whole.
    void set_matched(std::size_t matched);

  private:
    std::vector<std::uint8_t> text_;
    std::vector<std::size_t> border_; // border_[i]: the longest proper border of text_[0..i]
    std::size_t matched_ = 0;
};

} // namespace mvx::console
