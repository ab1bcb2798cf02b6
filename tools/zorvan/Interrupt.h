// Ctrl-C (SIGINT) and SIGTERM while zorvan talks to the board. The handler only writes the
// signal's number to a pipe; every wait on the line polls that pipe beside the port, so a
// signal ends the wait at once and the run can say how far it got.
#pragma once

#include <csignal>
#include <stdexcept>

namespace zorvan {

// Thrown by a line's wait once a watched signal came.
class Interrupted : public std::runtime_error {
  public:
    explicit Interrupted(int signal);
    int signal() const { return signal_; }

  private:
    int signal_;
};

// While it lives, SIGINT and SIGTERM are noted instead of ending the process. One at a time.
class InterruptWatch {
  public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    int fd() const { return pipe_[0]; } // readable once a signal came
    // Throws Interrupted when a signal came (the caller's poll found fd() readable).
    void check() const;

  private:
    int pipe_[2] = {-1, -1};
    struct sigaction old_int_ = {}, old_term_ = {};
};

} // namespace zorvan
