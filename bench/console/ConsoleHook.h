// Joins a console session to the emulator's run loop. At every slice boundary the UART
// bytes the board reported since the last boundary go to the session first, in order, then
// the receive flag ucWaitForRX is read from RAM and the session takes its turn.
#pragma once

#include "ConsoleSession.h"
#include "Emulator.h"
#include "Recorder.h"

#include <optional>
#include <string>

namespace mvx::console {

class ConsoleHook {
  public:
    // `wait_flag` is the address of ucWaitForRX; without it the firmware never counts as
    // waiting (scripted "wait" steps then never fire).
    ConsoleHook(ConsoleSession& session, const bench::Recorder& recorder,
                std::optional<std::uint32_t> wait_flag);

    static std::optional<std::uint32_t> wait_flag_address(const bench::Image& image);

    // What to tell the user when the image has no ucWaitForRX ("" when it has): a session
    // that cannot work without seeing the waits (a script with wait steps, input paced to the
    // waits) throws std::runtime_error instead, as it would otherwise run to its limit.
    static std::string missing_wait_flag(const ConsoleSession& session,
                                         std::optional<std::uint32_t> wait_flag);

    bench::Emulator::SliceDecision operator()(bench::Emulator& core);

  private:
    ConsoleSession& session_;
    const bench::Recorder& recorder_;
    std::optional<std::uint32_t> wait_flag_;
    std::size_t tx_seen_ = 0;
    std::size_t rx_seen_ = 0;
    bool was_waiting_ = false;
    bool flag_initialised_ = false;
};

} // namespace mvx::console
