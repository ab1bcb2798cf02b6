#include "Script.h"

#include "ReadableText.h"

#include <fmt/format.h>

#include <string_view>

namespace zorvan {

namespace {

// The prompt's first line, its words only: what the script expects before the reply. The
// prompts are plain text, with no quote or backslash that the script's quoting would take.
std::string_view first_line(std::string_view text) {
    text = text.substr(0, text.find_first_of("\r\n"));
    const auto start = text.find_first_not_of(' ');
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

} // namespace

std::string bench_script(const SettingsFile& file) {
    std::string out = fmt::format("# Replies to the console's twenty prompts for {}, each byte\n"
                                  "# once the firmware waits for it, after the prompt's first\n"
                                  "# line (10 s at most): mirvex-bench --script\n",
                                  mvx::text::readable_text(file.path)); // one comment line
    for (const Field& f : kFields) {
        const std::uint32_t setting = setting_of(file.settings, f);
        const auto reply = reply_of(f, setting);
        const Choice* choice = f.is_raw() ? nullptr : choice_with_bits(f, setting);
        const std::string value =
            choice != nullptr ? fmt::format("\"{}\"", choice->name) : std::to_string(setting);
        out += fmt::format("expect \"{}\"\n", first_line(f.text));
        for (unsigned b = 0; b < f.reply_bytes; ++b) {
            out +=
                fmt::format("wait 0x{:02X}{}\n", reply[b],
                            b == 0 ? fmt::format("    # R{} {} = {}", f.reg, f.name, value) : "");
        }
    }
    return out;
}

} // namespace zorvan
