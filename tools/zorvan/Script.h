// The replies of a dialogue as a bench script: each byte to a receive wait of its own, each
// field's first after an expect step for its prompt, so that the run checks the dialogue too.
#pragma once

#include "SettingsFile.h"

#include <string>

namespace zorvan {

// "expect" and "wait 0xNN" lines for mirvex-bench --script, each field's commented.
std::string bench_script(const SettingsFile& file);

} // namespace zorvan
