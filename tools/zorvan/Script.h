// The replies of a dialogue as a bench script: each byte to a receive wait of its own.
#pragma once

#include "SettingsFile.h"

#include <string>

namespace zorvan {

// "wait 0xNN" lines for mirvex-bench --script, each commented with its field.
std::string bench_script(const SettingsFile& file);

} // namespace zorvan
