// One wait on the line: the port and the interrupt pipe in one poll, so that Ctrl-C ends any
// wait at once, and a hang-up is told apart from a line error.
#pragma once

#include "Interrupt.h"

#include <chrono>
#include <poll.h>
#include <string>

namespace zorvan {

// Waits at most `timeout` for `events` on `fd`; returns the events that came (0 for none).
// Throws Interrupted for a signal, LineError `path: hangup` when the line has gone.
short wait_on_line(int fd, short events, std::chrono::milliseconds timeout,
                   const InterruptWatch* interrupt, const std::string& path, const char* hangup);

} // namespace zorvan
