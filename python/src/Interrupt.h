// Ctrl-C during a run: while the bench runs with the GIL released, SIGINT sets the run's stop
// flag (the session ends the run at the next slice boundary) and is handed on to Python's own
// handler, so that once the run has returned, PyErr_CheckSignals raises what Python would have
// raised (KeyboardInterrupt, or the test's own handler's exception).
#pragma once

#include <atomic>
#include <csignal>

namespace mvx::python {

class InterruptScope {
  public:
    // Takes SIGINT over only on Python's main thread, where Python handles signals, and only
    // while Python's handler is its own C handler (not SIG_DFL or SIG_IGN).
    InterruptScope(std::atomic<bool>& stop, bool main_thread);
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

  private:
    bool installed_ = false;
};

} // namespace mvx::python
