/*
 * Turns SIGINT and SIGTERM into a stored signal number and a byte in a pipe, so that a poll wakes
 * and check() can then throw Interrupted. Handler and watch share file-level variables, so two
 * watches at once would overwrite each other's state.
 */
#include "Interrupt.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace zorvan {

namespace {

volatile std::sig_atomic_t g_write_end = -1;
volatile std::sig_atomic_t g_signal = 0;

extern "C" void note_signal(int signal) {
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    g_signal = signal;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_write_end, &byte, 1); // full pipe: noted already
    errno = saved;
}

} // namespace

Interrupted::Interrupted(int signal)
    : std::runtime_error(signal == SIGINT ? "interrupted (Ctrl-C)"
                                          : "stopped by signal " + std::to_string(signal)),
      signal_(signal) {}

InterruptWatch::InterruptWatch() {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error(std::string("cannot watch for Ctrl-C: ") + std::strerror(errno));
    }
    g_signal = 0;
    // Set before the handlers go in: an early signal would otherwise write to -1 and wake no poll.
    g_write_end = pipe_[1];
    struct sigaction action = {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &old_int_);
    ::sigaction(SIGTERM, &action, &old_term_);
}

// Restores the old handlers before the pipe closes, so note_signal is not left installed with a
// closed descriptor.
InterruptWatch::~InterruptWatch() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    g_write_end = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void InterruptWatch::check() const {
    if (const int signal = g_signal; signal != 0) {
        throw Interrupted(signal);
    }
}

} // namespace zorvan
