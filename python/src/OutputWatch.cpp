/*
 * Keeps recent UART output and finds expected text in it. Incoming bytes are appended to bytes_
 * and their times to times_, two arrays that must stay equally long, with base_ as the absolute
 * offset of their first element. Patterns, matches and the cursor hold absolute offsets, so they
 * stay meaningful when old output is dropped. After a match, consume_to moves the cursor and may
 * trim what lies behind it, but keeps it between base_ and end().
 */
#include "OutputWatch.h"

#include "ReadableText.h"

#include <algorithm>

namespace mvx::python {

void OutputWatch::on_uart_tx(model::Cycles at, std::uint8_t byte) {
    if (bytes_.size() == kKept) {
        // Nobody read this far back: drop the older half, the cursor with it if it lies there.
        bytes_.erase(0, kKept / 2);
        // The same count must leave both arrays, or time_of would pair bytes with wrong times.
        times_.erase(times_.begin(), times_.begin() + kKept / 2);
        base_ += kKept / 2;
        cursor_ = std::max(cursor_, base_);
    }
    bytes_.push_back(static_cast<char>(byte));
    times_.push_back(at);
}

void OutputWatch::clear() {
    bytes_.clear();
    times_.clear();
    base_ = cursor_ = 0;
}

void OutputWatch::consume_to(std::uint64_t at) {
    cursor_ = std::clamp(at, base_, end());
    // What lies before the cursor serves only a regular expression's look back.
    const std::uint64_t keep_from = cursor_ > kRegexWindow ? cursor_ - kRegexWindow : 0;
    // Trimming waits for over 262144 spare bytes, so the costly front erase stays rare. With base_
    // 0 and the cursor at 400000, keep_from is 334464 and that many bytes go.
    if (keep_from > base_ + kKept / 4) {
        const std::size_t drop = keep_from - base_;
        bytes_.erase(0, drop);
        times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(drop));
        base_ = keep_from;
    }
}

std::string_view OutputWatch::since(std::uint64_t from) const {
    from = std::clamp(from, base_, end());
    return std::string_view(bytes_).substr(from - base_);
}

model::Cycles OutputWatch::time_of(std::uint64_t offset) const {
    if (times_.empty()) {
        return 0;
    }
    // The empty check above guarantees end() - 1 is at least base_, as clamp requires.
    offset = std::clamp(offset, base_, end() - 1);
    return times_[offset - base_];
}

std::optional<Found> OutputWatch::scan(Pattern& p) {
    const std::uint64_t last = end();
    const std::uint64_t from = p.floor;
    if (p.scanned >= last) {
        return std::nullopt; // nothing new
    }
    std::optional<Found> found;
    if (p.regex.is_none()) {
        // Steps back one byte less than the text, to catch a match split across two scans. For
        // five bytes with scanned at 10, the search starts at 6, so any hit includes a new byte.
        const std::uint64_t back = p.exact.empty() ? 0 : p.exact.size() - 1;
        const std::uint64_t start = std::max(from, p.scanned > back ? p.scanned - back : 0);
        const std::string_view window = since(start);
        const std::size_t at = window.find(p.exact);
        if (at != std::string_view::npos) {
            // since() may have raised start to base_, so the position counts from the larger one.
            const std::uint64_t s = std::max(start, base_) + at;
            found = Found{s, s + p.exact.size(), py::object()}; // no GIL here: no None
        }
    } else {
        const std::uint64_t start =
            std::max({from, base_, last > kRegexWindow ? last - kRegexWindow : 0});
        const std::string_view window = since(start);
        py::object subject =
            p.text ? py::reinterpret_steal<py::object>(PyUnicode_DecodeLatin1(
                         window.data(), static_cast<Py_ssize_t>(window.size()), nullptr))
                   : py::bytes(window.data(), window.size());
        if (!subject) {
            throw py::error_already_set();
        }
        py::object m = p.regex.attr("search")(subject);
        if (!m.is_none()) {
            const auto s = m.attr("start")().cast<std::uint64_t>();
            const auto e = m.attr("end")().cast<std::uint64_t>();
            // One character stands for one byte in either mode, so the match positions add
            // directly to start.
            found = Found{start + s, start + e, m};
        }
    }
    // Reached without a match too; a Python exception leaves scanned as it was.
    p.scanned = last;
    return found;
}

std::string OutputWatch::tail(std::size_t lines) const {
    const std::string_view all = bytes_;
    // Past the text's own last line end, then back `lines` line ends.
    std::size_t stop = all.size();
    while (stop > 0 && (all[stop - 1] == '\n' || all[stop - 1] == '\r')) {
        --stop;
    }
    std::size_t start = stop;
    // With "a\nb\nc\n" and two lines, stop is 5 and the walk ends at 2, giving "b\nc".
    for (std::size_t n = 0; n < lines && start > 0;) {
        --start;
        if (all[start] == '\n') {
            ++n;
            if (n == lines) {
                ++start;
                break;
            }
        }
    }
    constexpr std::size_t kShown = 400; // the message stays one readable line
    start = std::max(start, stop > kShown ? stop - kShown : 0);
    return text::readable_text(all.substr(start, stop - start));
}

} // namespace mvx::python
