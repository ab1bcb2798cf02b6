// The UART joined to the bench's own standard input and output. When standard input is a
// terminal it is put in raw mode for the run (restored at the end) so that each key is one
// byte on the line, and Ctrl-] ends the run. When it is a pipe or a file its bytes are paced
// to the firmware's receive waits, one byte to each new wait, and the run ends once the
// input has ended, every byte has gone and the firmware waits for a byte again.
#pragma once

#include "bench/console/InteractiveConsole.h"

#include <memory>

namespace mvx::console {

class StdioConsole final : public InteractiveConsole {
  public:
    explicit StdioConsole(const std::atomic<bool>* stop);
    ~StdioConsole() override;
    StdioConsole(const StdioConsole&) = delete;
    StdioConsole& operator=(const StdioConsole&) = delete;

    static constexpr std::uint8_t kQuitKey = 0x1D; // Ctrl-]

  private:
    void take_input(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) override;

    struct SavedMode;
    std::unique_ptr<SavedMode> saved_mode_; // set while standard input is a terminal in raw mode
};

} // namespace mvx::console
