#include "bench/fuzz/ImageBlocks.h"

#include "bench/core/ThumbDecode.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <utility>

namespace mvx::fuzz {

namespace {

constexpr unsigned kSymbolFunction = 2; // STT_FUNC

// The literal pools inside functions, from the mapping symbols: data from each "$d" to the next
// "$t" or "$d"; (address, is data) sorted by address.
std::vector<std::pair<std::uint32_t, bool>> mapping(const bench::Image& image) {
    std::vector<std::pair<std::uint32_t, bool>> marks;
    for (const elf::Symbol& s : image.elf().symbols()) {
        if (s.name.starts_with("$d") || s.name.starts_with("$t")) {
            marks.emplace_back(s.value & ~1u, s.name[1] == 'd');
        }
    }
    std::sort(marks.begin(), marks.end());
    return marks;
}

bool is_data(const std::vector<std::pair<std::uint32_t, bool>>& marks, std::uint32_t at) {
    const auto after = std::upper_bound(marks.begin(), marks.end(), std::make_pair(at, true));
    return after != marks.begin() && std::prev(after)->second;
}

} // namespace

std::vector<std::uint32_t> block_starts(const bench::Image& image) {
    const auto marks = mapping(image);
    std::vector<std::uint32_t> starts;
    for (const elf::Symbol& f : image.elf().symbols()) {
        if (f.type != kSymbolFunction || f.size == 0) {
            continue;
        }
        const std::uint32_t first = f.value & ~1u;
        const std::uint32_t end = first + f.size;
        const auto code = image.elf().bytes_at(first, f.size);
        if (!code) {
            continue;
        }
        starts.push_back(first);
        for (std::uint32_t at = first; at + 1 < end;) {
            if (is_data(marks, at)) {
                at += 2;
                continue;
            }
            const auto insn =
                bench::decode_thumb(std::span<const std::uint8_t>(*code).subspan(at - first), at);
            if (!insn || insn->cut) {
                break;
            }
            at += insn->bytes;
            if (insn->kind == bench::ThumbKind::branch && insn->target && *insn->target >= first &&
                *insn->target < end) {
                starts.push_back(*insn->target);
            }
            if (insn->ends_block && at < end && !is_data(marks, at)) {
                starts.push_back(at);
            }
        }
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

} // namespace mvx::fuzz
