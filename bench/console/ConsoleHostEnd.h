// The UART's host end of a command-line run, as the session takes it: a console session (a
// terminal, a script) joined to the run by its hook, or, with none, a pacer that holds an
// unattended endless run to the wall clock, or nothing; and its part of every board state.
#pragma once

#include "bench/console/ConsoleHook.h"
#include "bench/console/ConsoleSession.h"
#include "bench/console/HostEndState.h"
#include "bench/console/WallClockPacer.h"
#include "bench/run/BenchRun.h"
#include "bench/run/HostEnd.h"

#include <memory>
#include <optional>
#include <string>

namespace mvx::console {

class ConsoleHostEnd final : public bench::HostEnd {
  public:
    // `session` null: no console; `pace` then holds emulated time to the wall clock. Throws
    // std::runtime_error when the session cannot work on this image (see
    // ConsoleHook::missing_wait_flag).
    ConsoleHostEnd(std::unique_ptr<ConsoleSession> session, bench::BenchRun& run, bool pace);
    ~ConsoleHostEnd() override;
    ConsoleHostEnd(const ConsoleHostEnd&) = delete;
    ConsoleHostEnd& operator=(const ConsoleHostEnd&) = delete;

    bench::Emulator::SliceDecision turn(bench::Emulator& core) override;
    std::span<const model::HostAction> last_actions() const override;
    bool owns_boundaries() const override { return session_ != nullptr; }
    void keep_reply(std::optional<bench::Emulator::SliceDecision> reply) override {
        state_.set_reply(reply);
    }
    bench::StatePart* state() override { return &state_; }
    model::BoardObserver* listener() override { return hook_ ? &hook_->listener() : nullptr; }
    std::optional<std::string> progress() const override;
    std::string never_ran() const override;
    std::string failure(Cycles end) const override;

    // What to tell the user about the image before the run ("" when nothing): no
    // ucWaitForRX, so the waits are never seen.
    const std::string& image_note() const { return image_note_; }
    // What a loaded state did not continue ("" when it continued all).
    const std::string& load_note() const { return state_.note(); }
    // A debugger's sockets wake a console asleep for a host byte; its halts re-anchor the
    // pacer (the run is held to the clock afresh from the resume).
    void set_wake_source(bench::WakeSource* source);

    ConsoleSession* session() { return session_.get(); }
    // The console is done with: the terminal restored and the link removed. Detached from the
    // session first: its state part is gone too.
    void close();

  private:
    bench::Emulator::SliceDecision paced(bench::Emulator& core);

    std::unique_ptr<ConsoleSession> session_;
    std::unique_ptr<ConsoleHook> hook_;
    HostEndState state_;
    std::optional<WallClockPacer> pacer_;
    bench::WakeSource* wake_ = nullptr;
    std::uint64_t halts_seen_ = 0;
    bench::Emulator::SliceHook inner_; // the console's turn or the pacer's
    std::string image_note_;
};

} // namespace mvx::console
