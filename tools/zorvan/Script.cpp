#include "Script.h"

#include "ReadableText.h"

#include <fmt/format.h>

namespace zorvan {

std::string bench_script(const SettingsFile& file) {
    std::string out = fmt::format("# Replies to the console's twenty prompts for {}, each byte\n"
                                  "# once the firmware waits for it: mirvex-bench --script\n",
                                  mvx::text::readable_text(file.path)); // one comment line
    for (const Field& f : kFields) {
        const std::uint32_t setting = setting_of(file.settings, f);
        const auto reply = reply_of(f, setting);
        const Choice* choice = f.is_raw() ? nullptr : choice_with_bits(f, setting);
        const std::string value =
            choice != nullptr ? fmt::format("\"{}\"", choice->name) : std::to_string(setting);
        for (unsigned b = 0; b < f.reply_bytes; ++b) {
            out +=
                fmt::format("wait 0x{:02X}{}\n", reply[b],
                            b == 0 ? fmt::format("    # R{} {} = {}", f.reg, f.name, value) : "");
        }
    }
    return out;
}

} // namespace zorvan
