/*
 * Builds the border table once in the constructor; feed then follows it with matched_ as the sole
 * state carried from byte to byte.
 */
#include "bench/console/TextSearch.h"

#include <fmt/format.h>

#include <stdexcept>

namespace mvx::console {

TextSearch::TextSearch(std::vector<std::uint8_t> text)
    : text_(std::move(text)), border_(text_.size(), 0) {
    if (text_.empty()) {
        throw std::invalid_argument("an empty text is found anywhere");
    }
    for (std::size_t i = 1, k = 0; i < text_.size(); ++i) {
        while (k > 0 && text_[i] != text_[k]) {
            // For the text aab the table becomes 0, 1, 0: at i = 2 the b breaks k = 1, which falls
            // back to 0.
            k = border_[k - 1];
        }
        if (text_[i] == text_[k]) {
            ++k;
        }
        border_[i] = k;
    }
}

bool TextSearch::feed(std::uint8_t byte) {
    while (matched_ > 0 && byte != text_[matched_]) {
        matched_ = border_[matched_ - 1];
    }
    if (byte == text_[matched_]) {
        ++matched_;
    }
    if (matched_ == text_.size()) {
        // Restarting from 0 means finds never overlap: aa is found once in aaa.
        matched_ = 0;
        return true;
    }
    return false;
}

void TextSearch::set_matched(std::size_t matched) {
    if (matched >= text_.size()) {
        throw std::invalid_argument(
            fmt::format("{} bytes matched of a text of {}", matched, text_.size()));
    }
    matched_ = matched;
}

} // namespace mvx::console
