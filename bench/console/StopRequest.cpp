/*
 * The signal handler only sets a flag, which the run polls through stop_requested.
 */
#include "StopRequest.h"

#include <csignal>
#include <initializer_list>

namespace mvx::console {

namespace {

volatile std::sig_atomic_t g_stop = 0;

extern "C" void on_stop_signal(int) {
    g_stop = 1;
}

} // namespace

void catch_stop_signals() {
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // SA_RESTART is not set, so a signal can interrupt a blocking call with EINTR.
        sigaction(signal, &action, nullptr);
    }
}

bool stop_requested() {
    return g_stop != 0;
}

} // namespace mvx::console
