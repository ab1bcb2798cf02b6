// The bench's page: the session run on this thread in real time or as fast as it goes,
// paused and stepped from the page; the terminal on the console's UART, the SPI frames and
// the chip's latches pushed as they come; board states and the waveform so far to download;
// and the operator's form, whose Program talks to the firmware over the same UART.
#pragma once

#include "StudioServer.h"

#include "bench/run/Session.h"

#include <atomic>
#include <string>

namespace mvx::studio {

// Runs until `stop` is set (Ctrl-C), printing the page's address on standard error first.
// Returns 0 for that clean stop, 1 when the firmware had faulted or hung in a handler by then,
// 2 when the server or the image cannot start.
int run_bench_studio(const std::string& image, bench::SessionOptions options, ServerOptions server,
                     const std::atomic<bool>& stop);

} // namespace mvx::studio
