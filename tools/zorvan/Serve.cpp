/*
 * Runs the operator's web page until a signal arrives. The desk opens the serial line on demand
 * through a callback, and that line watches the same InterruptWatch as the loop here, so one
 * signal ends both a running dialogue and the server.
 */
#include "Serve.h"

#include "Interrupt.h"
#include "OperatorDesk.h"
#include "ReadableText.h"
#include "Verdict.h"

#include <fmt/format.h>

#include <iostream>
#include <poll.h>

namespace zorvan {

int run_serve(const std::string& port, std::uint16_t web_port, const DialogueOptions& options) {
    // Declared outside the block because the desk's callback refers to it: it must outlive desk
    // and server.
    const InterruptWatch interrupt; // ends the line's waits too, so a Program stops at once
    int signal = 0;
    {
        mvx::studio::StudioServer server({.port = web_port, .front = "operator"});
        const mvx::studio::OperatorDesk desk(
            server, [&] { return open_line(port, &interrupt); }, options);
        try {
            server.start();
        } catch (const std::exception& e) {
            std::cerr << fmt::format("zorvan serve: --web {}: {}\n", web_port, e.what());
            return kExitUsage;
        }
        std::cerr << fmt::format("zorvan serve: the operator's page for {} is at {}\n"
                                 "zorvan serve: Ctrl-C stops the server\n",
                                 mvx::text::readable_text(port), server.address());
        while (true) {
            pollfd watch{interrupt.fd(), POLLIN, 0};
            // A poll broken off by the signal itself returns -1; the next round finds the pipe
            // readable and leaves the loop.
            if (::poll(&watch, 1, 1000) > 0) {
                try {
                    interrupt.check();
                } catch (const Interrupted& e) {
                    signal = e.signal();
                    break;
                }
            }
        }
        server.stop();
    } // the desk waits for a Program under way, which the signal ended
    // Ctrl-C is the normal way to stop and counts as success; SIGTERM yields kExitSignalBase plus
    // its number.
    return signal == SIGINT ? kExitAgree : kExitSignalBase + signal;
}

} // namespace zorvan
