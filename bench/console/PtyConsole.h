// The UART joined to a pseudo-terminal, so that a serial client (picocom, minicom, screen,
// pyserial) opens it as it would the board's port at 57600 baud.
//
// The bench prints "console: <slave path>" on a line of its own when the terminal is ready
// and, given a link path, keeps a symbolic link to the slave there until it ends, holding
// "<link>.lock" meanwhile so that a second bench given the same link is refused. The
// firmware runs only while a client holds the terminal open, so no text is written into a
// terminal that nobody reads (clients flush their input when they open a port).
#pragma once

#include "bench/console/InteractiveConsole.h"

#include <optional>
#include <string>

namespace mvx::console {

class PtyConsole final : public InteractiveConsole {
  public:
    // Throws std::runtime_error with the reason when the terminal or the link cannot be made.
    PtyConsole(std::optional<std::string> link_path, const std::atomic<bool>* stop);
    ~PtyConsole() override;
    PtyConsole(const PtyConsole&) = delete;
    PtyConsole& operator=(const PtyConsole&) = delete;

    const std::string& slave_path() const { return slave_path_; }
    std::string never_ran() const override;

  private:
    PtyConsole(int master_fd, std::optional<std::string> link_path, const std::atomic<bool>* stop);
    bool terminal_connected() override;

    int master_fd_;
    std::string slave_path_;
    std::optional<std::string> link_path_;
    int lock_fd_ = -1; // held on "<link>.lock" while the link is ours
};

} // namespace mvx::console
