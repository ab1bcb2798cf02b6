// Text from outside (file names, symbol names, settings-file keys, a peer's bytes) as the
// bench and zorvan show it: printable ASCII and well-formed UTF-8 kept, every other byte
// written as \xNN, so no byte can move the cursor, start an escape sequence or end a line.
#pragma once

#include <string>
#include <string_view>

namespace mvx::text {

std::string readable_text(std::string_view bytes);

} // namespace mvx::text
