// The characters that land in the UART's receive register during a bench run, each with
// whether a receive waited for it then: ucWaitForRX as the landing found it, before the
// UART handler has run for it. What the dialogue's oracle takes as the run's input.
#pragma once

#include "bench/fuzz/DialogueOracle.h"
#include "bench/run/Session.h"

#include <vector>

namespace mvx::fuzz {

class LandedRecorder : public model::BoardObserver {
  public:
    // Listens to `session` until destroyed; throws bench::SessionError for an image without
    // ucWaitForRX.
    explicit LandedRecorder(bench::BenchSession& session);
    ~LandedRecorder() override;
    LandedRecorder(const LandedRecorder&) = delete;
    LandedRecorder& operator=(const LandedRecorder&) = delete;

    void on_uart_rx(model::Cycles, std::uint8_t byte, bool, model::LineFault fault) override;
    bool hears_each_access() const override { return false; }

    const std::vector<LandedByte>& landed() const { return landed_; }
    void clear() { landed_.clear(); } // a state loaded: what landed starts afresh
    bool receive_waiting() const;     // ucWaitForRX reads 1 now

  private:
    bench::BenchSession& session_;
    std::uint32_t wait_flag_;
    std::vector<LandedByte> landed_;
};

} // namespace mvx::fuzz
