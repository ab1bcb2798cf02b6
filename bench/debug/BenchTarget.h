// The emulated Mirvex as the debug server's target: registers, memory, breakpoints and
// watchpoints go straight to the emulator; resuming, Ctrl-C and the debugger leaving are
// remembered here for the debug session, which runs the core between its packets.
#pragma once

#include "Target.h"
#include "bench/run/BenchRun.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mvx::debug {

enum class Leave : std::uint8_t { Stayed, Detached, Killed, Closed };

class BenchTarget final : public rsp::Target {
  public:
    explicit BenchTarget(bench::BenchRun& run) : run_(run) {}

    std::optional<std::uint32_t> read_register(rsp::Reg number) override;
    bool write_register(rsp::Reg number, std::uint32_t value) override;
    bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) override;
    bool write_memory(std::uint32_t address, std::span<const std::uint8_t> data) override;
    rsp::BreakResult insert_break(rsp::BreakKind kind, std::uint32_t address,
                                  std::uint32_t length) override;
    rsp::BreakResult remove_break(rsp::BreakKind kind, std::uint32_t address,
                                  std::uint32_t length) override;
    void resume(rsp::ResumeMode mode) override { resume_ = mode; }
    void interrupt() override { interrupt_ = true; }
    rsp::MonitorReply monitor(std::string_view command) override;
    void detached() override { leave_ = Leave::Detached; }
    void killed() override { leave_ = Leave::Killed; }
    void connection_closed() override { leave_ = Leave::Closed; }
    // With a history (the run's replay) the debugger may go back.
    bool can_reverse() const override { return run_.replay() != nullptr; }

    // The debugger changed the run (a register, memory, a reset) since the last call.
    bool take_changed() { return std::exchange(changed_, false); }
    // Takes the breakpoints and watchpoints off the core for a while (a replayed wait the
    // console passed over must pass the same way) and puts them back.
    void suspend();
    void unsuspend();

    std::optional<rsp::ResumeMode> take_resume() { return std::exchange(resume_, std::nullopt); }
    bool take_interrupt() { return std::exchange(interrupt_, false); }
    Leave leave() const { return leave_; }
    // The kind a breakpoint at `address` was set as (swbreak or hwbreak in the stop reply).
    rsp::BreakKind breakpoint_kind(std::uint32_t address) const;
    // Everything the debugger set, taken out (it left, the run goes on untouched).
    void clear();

  private:
    void place_on_core(bool on);
    // While the core replays its history (behind the present) nothing that changes the run is
    // taken: register and memory writes and monitor reset are refused, since the run past them
    // could not be replayed.
    bool replaying() const { return run_.replay() != nullptr && run_.replay()->replaying(); }

    bench::BenchRun& run_;
    // Breakpoints by address and kind, with how often each was inserted.
    std::map<std::pair<std::uint32_t, rsp::BreakKind>, unsigned> breakpoints_;
    std::map<std::tuple<rsp::BreakKind, std::uint32_t, std::uint32_t>, unsigned> watchpoints_;
    // The resets done by `monitor reset`, for `monitor report`: when, and where the core was.
    struct MonitorReset {
        bench::Cycles at;
        std::string from;
    };
    static constexpr std::size_t kKeptResets = 32; // the first ones; the rest only counted
    std::vector<MonitorReset> resets_;
    std::size_t reset_count_ = 0;
    std::optional<rsp::ResumeMode> resume_;
    bool interrupt_ = false;
    Leave leave_ = Leave::Stayed;
    bool changed_ = false;
    bool suspended_ = false;
};

} // namespace mvx::debug
