/*
 * Keeps the terminal's mode from construction to destruction, and that saved mode also decides
 * whether input is searched for the quit key.
 */
#include "bench/console/StdioConsole.h"

#include <algorithm>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace mvx::console {

// Complete only in this file, so the destructor that frees it must stay here too.
struct StdioConsole::SavedMode {
    termios mode;
};

StdioConsole::StdioConsole(const std::atomic<bool>* stop)
    : InteractiveConsole(STDIN_FILENO, STDOUT_FILENO, stop) {
    termios mode = {};
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &mode) == 0) {
        // Copied before cfmakeraw changes `mode` in place.
        saved_mode_ = std::make_unique<SavedMode>(SavedMode{mode});
        ::cfmakeraw(&mode);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
        // Raw mode turns off output processing, so the line needs its own \r.
        std::fputs("console: standard input and output (Ctrl-] ends the run)\r\n", stderr);
    } else {
        pace_to_waits(); // a program's bytes would otherwise all come at once and be lost
    }
}

StdioConsole::~StdioConsole() {
    if (saved_mode_) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode_->mode);
    }
}

void StdioConsole::take_input(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    const auto quit = saved_mode_ ? std::find(bytes.begin(), bytes.end(), kQuitKey) : bytes.end();
    // With a saved mode, 41 1D 42 passes on 41 alone; the key and what follows are dropped.
    out.insert(out.end(), bytes.begin(), quit);
    if (quit != bytes.end()) {
        end_input("ended at the terminal (Ctrl-])", true);
    }
}

} // namespace mvx::console
