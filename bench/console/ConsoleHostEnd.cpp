#include "bench/console/ConsoleHostEnd.h"

#include <thread>

namespace mvx::console {

namespace {
constexpr model::Cycles kPacedSlice = model::kCoreHz / 100; // 10 ms
} // namespace

namespace {
std::unique_ptr<ConsoleHook> hook_for(ConsoleSession* session, bench::BenchRun& run) {
    if (session == nullptr) {
        return nullptr;
    }
    return std::make_unique<ConsoleHook>(*session, run.recorder(),
                                         ConsoleHook::wait_flag_address(run.image()));
}
} // namespace

ConsoleHostEnd::ConsoleHostEnd(std::unique_ptr<ConsoleSession> session, bench::BenchRun& run,
                               bool pace)
    : session_(std::move(session)), hook_(hook_for(session_.get(), run)),
      state_(run.emulator(), hook_.get(), session_.get()) {
    if (session_) {
        // Said before the run: without the flag a scripted run would wait to its limit.
        image_note_ =
            ConsoleHook::missing_wait_flag(*session_, ConsoleHook::wait_flag_address(run.image()));
        inner_ = [this](bench::Emulator& core) { return (*hook_)(core); };
    } else if (pace) {
        inner_ = [this](bench::Emulator& core) { return paced(core); };
    }
}

ConsoleHostEnd::~ConsoleHostEnd() = default;

bench::Emulator::SliceDecision ConsoleHostEnd::turn(bench::Emulator& core) {
    return state_.take_turn(core, inner_);
}

std::span<const model::HostAction> ConsoleHostEnd::last_actions() const {
    return session_ ? session_->last_actions() : std::span<const model::HostAction>{};
}

std::optional<std::string> ConsoleHostEnd::progress() const {
    return session_ ? std::optional(session_->progress()) : std::nullopt;
}

std::string ConsoleHostEnd::never_ran() const {
    return session_ ? session_->never_ran() : "";
}

std::string ConsoleHostEnd::failure(Cycles end) const {
    return session_ ? session_->failure(end) : "";
}

void ConsoleHostEnd::set_wake_source(bench::WakeSource* source) {
    wake_ = source;
    if (session_) {
        session_->set_wake_source(source);
    }
}

// Nobody feeds input: emulated time is held to the wall clock, so that a long run neither races
// ahead nor piles up the watchdog's periodic events.
bench::Emulator::SliceDecision ConsoleHostEnd::paced(bench::Emulator& core) {
    if (!pacer_ || (wake_ != nullptr && wake_->halts() != halts_seen_)) {
        // From the first turn (a loaded state's time), and afresh from a debugger's resume.
        halts_seen_ = wake_ != nullptr ? wake_->halts() : 0;
        pacer_.emplace(core.now());
    }
    std::this_thread::sleep_for(pacer_->ahead(core.now()));
    return bench::Emulator::SliceDecision{.run_until = core.now() + kPacedSlice};
}

void ConsoleHostEnd::close() {
    inner_ = nullptr;
    hook_.reset();
    session_.reset();
}

} // namespace mvx::console
