// SIGINT, SIGTERM and SIGHUP end an interactive console run cleanly (the pty link removed,
// the terminal mode restored, the report printed) instead of killing the bench.
#pragma once

namespace mvx::console {

void catch_stop_signals();
bool stop_requested();

} // namespace mvx::console
