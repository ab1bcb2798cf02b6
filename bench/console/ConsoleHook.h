// Joins a console session to the emulator's run loop. At every slice boundary the UART
// bytes the board reported since the last boundary go to the session first, in order, then
// the receive flag ucWaitForRX is read from RAM and the session takes its turn. The hook
// hears the bytes as the recorder's listener and keeps only those of the present slice.
#pragma once

#include "bench/console/ConsoleSession.h"
#include "bench/core/Emulator.h"
#include "bench/record/Recorder.h"

#include <optional>
#include <string>

namespace mvx::console {

class ConsoleHook final : private model::BoardObserver {
  public:
    // `wait_flag` is the address of ucWaitForRX; without it the firmware never counts as
    // waiting (scripted "wait" steps then never fire).
    ConsoleHook(ConsoleSession& session, bench::Recorder& recorder,
                std::optional<std::uint32_t> wait_flag);
    ~ConsoleHook() override;
    ConsoleHook(const ConsoleHook&) = delete;
    ConsoleHook& operator=(const ConsoleHook&) = delete;

    static std::optional<std::uint32_t> wait_flag_address(const bench::Image& image);

    // What to tell the user when the image has no ucWaitForRX ("" when it has): a session
    // that cannot work without seeing the waits (a script with wait steps, input paced to the
    // waits) throws std::runtime_error instead, as it would otherwise run to its limit.
    static std::string missing_wait_flag(const ConsoleSession& session,
                                         std::optional<std::uint32_t> wait_flag);

    bench::Emulator::SliceDecision operator()(bench::Emulator& core);

    // What the hook keeps from one boundary to the next, for a board state (HostEndState.h):
    // the UART's bytes of the slice not yet handed on, and what it knows of the receive flag.
    struct State {
        std::vector<bench::UartByte> tx;
        std::vector<bench::UartByte> rx;
        bool was_waiting = false;
        bool flag_initialised = false;
        bool operator==(const State&) const = default;
    };
    State state() const { return {tx_, rx_, was_waiting_, flag_initialised_}; }
    void restore(State state);
    // The hook as the recorder's listener, for a debugger that takes it off while the core
    // replays its history (the session then hears nothing twice).
    model::BoardObserver& listener() { return *this; }

  private:
    void on_uart_tx(Cycles at, std::uint8_t b) override { tx_.push_back({at, b, false}); }
    void on_uart_rx(Cycles at, std::uint8_t b, bool overrun, model::LineFault fault) override {
        rx_.push_back({at, b, overrun, fault});
    }

    ConsoleSession& session_;
    bench::Recorder& recorder_;
    std::optional<std::uint32_t> wait_flag_;
    std::vector<bench::UartByte> tx_; // since the last boundary
    std::vector<bench::UartByte> rx_;
    bool was_waiting_ = false;
    bool flag_initialised_ = false;
    bench::Emulator::SliceDecision last_; // given at the last boundary the session looked at
};

} // namespace mvx::console
