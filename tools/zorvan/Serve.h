// `zorvan serve`: the operator's page, whose Program runs the dialogue over a serial line.
#pragma once

#include "Dialogue.h"

#include <cstdint>
#include <string>

namespace zorvan {

// Serves until Ctrl-C (0) or SIGTERM; 2 when the server cannot start.
int run_serve(const std::string& port, std::uint16_t web_port, const DialogueOptions& options);

} // namespace zorvan
