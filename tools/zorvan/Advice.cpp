#include "Advice.h"

#include "Dialogue.h"
#include "ReadableText.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace zorvan {

Caller caller_from_environment() {
    const char* caller = std::getenv("ZORVAN_CALLER");
    return caller != nullptr && std::string_view(caller) == "make-program" ? Caller::MakeProgram
                                                                           : Caller::Operator;
}

std::string start_over(Caller caller) {
    return caller == Caller::MakeProgram ? "Run make program again (each run starts a fresh bench)"
                                         : "Reset the board (on the bench: start the bench again)";
}

std::string longer_pace(Caller caller, std::chrono::milliseconds pace,
                        std::string_view settings_file) {
    const double now = static_cast<double>(pace.count()) / 1000.0;
    // Half again, in tenths of a second, and never below the default: a pace shorter than the
    // firmware's pause before each receive loses bytes whatever else is going on.
    const auto longer = std::max<std::int64_t>((pace.count() * 3 / 2 + 99) / 100 * 100,
                                               (kDefaultPace.count() + 99) / 100 * 100);
    const double suggested = static_cast<double>(longer) / 1000.0;
    return caller == Caller::MakeProgram
               ? fmt::format("a longer pace (now {:.2f} s), such as make program SETTINGS={} "
                             "PACE={:g}s",
                             now, mvx::text::readable_text(settings_file), suggested)
               : fmt::format("a longer --pace (now {:.2f} s), such as --pace {:g}s", now,
                             suggested);
}

} // namespace zorvan
