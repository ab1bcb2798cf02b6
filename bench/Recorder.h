// Everything the board reports during a run, kept in order for the run report, the
// waveform and the tests, and the time bring-up ended.
#pragma once

#include "EventLog.h"

#include <cstdint>
#include <optional>

namespace mvx::bench {

using model::SignalChange;
using model::UartByte;

class Recorder final : public model::EventLog {
  public:
    // Bring-up's last act: the interrupt controller's set-enable word 0.
    static constexpr std::uint32_t kSetEnableWord0 = 0xE000E100u;

    void on_access(const model::Access& a) override;

    std::optional<model::Cycles> bring_up_end; // first write of the set-enable word
};

} // namespace mvx::bench
