#include "bench/fuzz/ReplayScript.h"

#include "ReadableText.h"

#include <fmt/format.h>

namespace mvx::fuzz {

std::string replay_script(std::string_view comments, std::span<const LineStep> steps) {
    std::string out;
    for (std::size_t from = 0; from < comments.size();) {
        std::size_t end = comments.find('\n', from);
        if (end == std::string_view::npos) {
            end = comments.size();
        }
        out += "# " + text::readable_text(comments.substr(from, end - from)) + '\n';
        from = end + 1;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const LineStep& s = steps[i];
        out += fmt::format("at {}c", s.at);
        if (s.kind == LineStep::Kind::Modem) {
            out += fmt::format(" modem 0x{:02X}\n", s.byte);
            continue;
        }
        switch (s.fault) {
        case model::LineFault::Break:
            out += " break\n";
            continue;
        case model::LineFault::Framing:
            out += fmt::format(" framing 0x{:02X}\n", s.byte);
            continue;
        case model::LineFault::Parity:
            out += fmt::format(" parity 0x{:02X}\n", s.byte);
            continue;
        default:
            break;
        }
        out += fmt::format(" 0x{:02X}", s.byte);
        while (i + 1 < steps.size() && steps[i + 1].at == s.at &&
               steps[i + 1].kind == LineStep::Kind::Character &&
               steps[i + 1].fault == model::LineFault::None) {
            out += fmt::format(" 0x{:02X}", steps[++i].byte);
        }
        out += '\n';
    }
    return out;
}

} // namespace mvx::fuzz
