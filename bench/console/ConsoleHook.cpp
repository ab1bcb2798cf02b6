#include "bench/console/ConsoleHook.h"

#include <fmt/format.h>

#include <stdexcept>

namespace mvx::console {

ConsoleHook::ConsoleHook(ConsoleSession& session, bench::Recorder& recorder,
                         std::optional<std::uint32_t> wait_flag)
    : session_(session), recorder_(recorder), wait_flag_(wait_flag) {
    session_.set_waits_visible(wait_flag_.has_value());
    recorder_.add_listener(*this);
}

ConsoleHook::~ConsoleHook() {
    recorder_.remove_listener(*this);
}

std::optional<std::uint32_t> ConsoleHook::wait_flag_address(const bench::Image& image) {
    return image.symbol_address("ucWaitForRX");
}

std::string ConsoleHook::missing_wait_flag(const ConsoleSession& session,
                                           std::optional<std::uint32_t> wait_flag) {
    if (wait_flag) {
        return "";
    }
    const char* what = "no symbol ucWaitForRX (a stripped image?), so the console cannot see "
                       "the firmware wait for a byte";
    if (session.needs_waits()) {
        throw std::runtime_error(fmt::format(
            "{}: the console's input goes to receive waits and could never be sent", what));
    }
    return fmt::format("{}; host bytes go on the line at their own times, and many may be lost",
                       what);
}

void ConsoleHook::restore(State state) {
    tx_ = std::move(state.tx);
    rx_ = std::move(state.rx);
    was_waiting_ = state.was_waiting;
    flag_initialised_ = state.flag_initialised;
}

bench::Emulator::SliceDecision ConsoleHook::operator()(bench::Emulator& core) {
    if (core.debugger_boundary()) {
        // The run without the debugger has no boundary here: the session looks at the flag
        // and the line at the boundaries it would have had, its own slice bound kept.
        session_.pass_boundary();
        return last_;
    }
    // Until the start-up code has set the flag to its initial 0, RAM holds whatever it held
    // at power-on, which says nothing about a receive.
    bool waiting = false;
    if (wait_flag_) {
        const auto flag = core.read_memory(*wait_flag_, 1);
        const std::uint8_t value = flag ? (*flag)[0] : 0xFF;
        flag_initialised_ = flag_initialised_ || value == 0;
        waiting = flag_initialised_ && value == 1;
    }
    for (const bench::UartByte& b : tx_) {
        session_.uart_tx(b.at, b.byte);
    }
    tx_.clear();
    for (const bench::UartByte& b : rx_) {
        // A landing ends a slice, so the flag read now is the flag at landing; the handler
        // has not run yet. A byte that landed earlier in the slice met the flag as it was
        // at the boundary before.
        session_.uart_rx(b.at, b.byte, b.overrun, b.at == core.now() ? waiting : was_waiting_,
                         b.fault);
    }
    rx_.clear();
    was_waiting_ = waiting;
    const bool interrupt_busy =
        core.active_exception() != 0 || core.board().highest_pending_irq() >= 0;
    const Cycles until = session_.at_boundary(core.board(), core.now(), waiting, interrupt_busy);
    last_ = {.stop = session_.finished(), .run_until = until, .idle_until = session_.idle_until()};
    return last_;
}

} // namespace mvx::console
