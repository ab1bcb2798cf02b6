/*
 * Diverts SIGINT for the length of a run to a handler that sets the run's stop flag and then calls
 * the handler it replaced, which the scope's destructor puts back.
 */
#include "Interrupt.h"

namespace mvx::python {

namespace {
std::atomic<std::atomic<bool>*> g_stop{nullptr};
struct sigaction g_previous {};

void on_sigint(int signal) {
    if (std::atomic<bool>* stop = g_stop.load()) {
        stop->store(true);
    }
    g_previous.sa_handler(signal); // Python's: it notes the signal for its main loop
}
} // namespace

InterruptScope::InterruptScope(std::atomic<bool>& stop, bool main_thread) {
    if (!main_thread) {
        return;
    }
    struct sigaction current {};
    if (sigaction(SIGINT, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN) {
        return;
    }
    // Both globals are set before the new handler goes in, as a signal may arrive at once and
    // on_sigint calls through g_previous.
    g_previous = current;
    g_stop.store(&stop);
    struct sigaction mine = current;
    mine.sa_handler = on_sigint;
    installed_ = sigaction(SIGINT, &mine, nullptr) == 0;
    if (!installed_) {
        g_stop.store(nullptr);
    }
}

InterruptScope::~InterruptScope() {
    if (installed_) {
        sigaction(SIGINT, &g_previous, nullptr);
        g_stop.store(nullptr);
    }
}

} // namespace mvx::python
