/*
 * Carries out a debugger's requests on a bench run: register and memory access, breakpoints,
 * watchpoints and the text commands of monitor all become calls on the run's emulator. Breakpoints
 * and watchpoints are also kept here with a count of their insertions, and that record lets
 * suspend take them off the core and unsuspend put them back. Register writes, memory writes and
 * resets are refused while the core replays its history, and set changed_ when they are done.
 */
#include "bench/debug/BenchTarget.h"
#include "bench/core/CoreRegisters.h"
#include "bench/run/BoardState.h"

#include "bench/record/Coverage.h"
#include "bench/record/TimeText.h"
#include "bench/report/Report.h"
#include "bench/run/StateFile.h"

#include <fmt/format.h>

#include <sstream>

namespace mvx::debug {

namespace {

using rsp::BreakKind;
using rsp::BreakResult;
using rsp::Reg;

// Numbers below kCoreRegisterCount go through the core's own table and the special registers are
// matched by name. Any other number gives nullopt, on which a read returns nothing and a write is
// refused.
std::optional<int> engine_register(Reg number) {
    const auto n = static_cast<unsigned>(number);
    if (n < bench::kCoreRegisterCount) { // the protocol numbers r0 to pc as the core does
        return bench::engine_register(n);
    }
    switch (number) {
    case Reg::Xpsr:
        return UC_ARM_REG_XPSR;
    case Reg::Msp:
        return UC_ARM_REG_MSP;
    case Reg::Psp:
        return UC_ARM_REG_PSP;
    case Reg::Primask:
        return UC_ARM_REG_PRIMASK;
    case Reg::Basepri:
        return UC_ARM_REG_BASEPRI;
    case Reg::Faultmask:
        return UC_ARM_REG_FAULTMASK;
    case Reg::Control:
        return UC_ARM_REG_CONTROL;
    default:
        return std::nullopt;
    }
}

// An empty result also serves as the test for a code breakpoint: insert_break and remove_break
// take the watchpoint path exactly when a kind comes back.
std::optional<bench::WatchKind> watch_kind(BreakKind kind) {
    switch (kind) {
    case BreakKind::Write:
        return bench::WatchKind::Write;
    case BreakKind::Read:
        return bench::WatchKind::Read;
    case BreakKind::Access:
        return bench::WatchKind::Access;
    default:
        return std::nullopt;
    }
}

// Each is an engine hook; far more than GDB sets for a person, and bounded all the same.
constexpr std::size_t kMaxBreakpoints = 256;
constexpr std::size_t kMaxWatchpoints = 32;

constexpr std::string_view kMonitorHelp = "monitor reset   core reset through the vector table, "
                                          "board models reset\n"
                                          "monitor time    emulated time and instructions run\n"
                                          "monitor report  the run's report so far\n"
                                          "monitor coverage FILE  the run's lcov tracefile so "
                                          "far, written over FILE (with --coverage)\n"
                                          "monitor save-state FILE  the whole board's state "
                                          "here, for --load-state\n";

// The FILE of "NAME FILE" ("" when none is named); nullopt when the command is not NAME.
std::optional<std::string_view> file_argument(std::string_view command, std::string_view name) {
    // The name must be the whole command or be followed by a space, so "coverages" is not taken
    // for "coverage". Blanks before the file are dropped and those inside it are kept. The result
    // is a view into `command` and lives no longer than its text.
    if (command != name && !(command.starts_with(name) && command.substr(name.size(), 1) == " ")) {
        return std::nullopt;
    }
    std::string_view file = command.substr(name.size());
    while (!file.empty() && file.front() == ' ') {
        file.remove_prefix(1);
    }
    return file;
}

} // namespace

std::optional<std::uint32_t> BenchTarget::read_register(Reg number) {
    const auto id = engine_register(number);
    return id ? run_.emulator().debug_register(*id) : std::nullopt;
}

bool BenchTarget::write_register(Reg number, std::uint32_t value) {
    const auto id = engine_register(number);
    // The replay test comes first, so nothing reaches the core during a replay; changed_ is set
    // only once the core has taken the value.
    if (replaying() || !id || !run_.emulator().set_debug_register(*id, value)) {
        return false;
    }
    changed_ = true;
    return true;
}

bool BenchTarget::read_memory(std::uint32_t address, std::span<std::uint8_t> out) {
    return run_.emulator().debug_read(address, out);
}

bool BenchTarget::write_memory(std::uint32_t address, std::span<const std::uint8_t> data) {
    if (replaying() || !run_.emulator().debug_write(address, data)) {
        return false;
    }
    changed_ = true;
    return true;
}

BreakResult BenchTarget::insert_break(BreakKind kind, std::uint32_t address, std::uint32_t length) {
    bench::Emulator& core = run_.emulator();
    if (const auto watch = watch_kind(kind)) {
        // The limit counts distinct watchpoints, not insertions: with 32 held, a new one fails,
        // while inserting a held one again still raises its count.
        if (!watchpoints_.contains({kind, address, length}) &&
            watchpoints_.size() >= kMaxWatchpoints) {
            return BreakResult::Failed;
        }
        unsigned& count = watchpoints_[{kind, address, length}];
        // The lookup above has already made an entry with count 0. If the core refuses the
        // watchpoint, that entry must go, or it would use up a place and be put on the core by the
        // next unsuspend. `count` refers into the erased entry and must not be used after that.
        if (count == 0 && !core.add_watchpoint(*watch, address, length)) {
            watchpoints_.erase({kind, address, length});
            return BreakResult::Failed;
        }
        ++count;
        return BreakResult::Done;
    }
    // Bit 0 of a code address is the Thumb marker, so 0x101 and 0x100 name the same breakpoint.
    // Watchpoint addresses are data and keep the bit.
    address &= ~1u;
    if (!breakpoints_.contains({address, kind}) && breakpoints_.size() >= kMaxBreakpoints) {
        return BreakResult::Failed;
    }
    // The core is told of each insertion, but remove_break takes the address off it just once,
    // when the last is gone. This works because the core holds an address once and does not count.
    ++breakpoints_[{address, kind}];
    core.add_breakpoint(address); // once per address, however many kinds
    return BreakResult::Done;
}

// Undoes one insert_break. The kind, address and, for a watchpoint, length must match what was
// inserted; a break that is not held gives Failed and leaves the core alone.
BreakResult BenchTarget::remove_break(BreakKind kind, std::uint32_t address, std::uint32_t length) {
    bench::Emulator& core = run_.emulator();
    if (const auto watch = watch_kind(kind)) {
        const auto it = watchpoints_.find({kind, address, length});
        if (it == watchpoints_.end()) {
            return BreakResult::Failed;
        }
        // Inserted twice, a watchpoint stays on the core through the first removal and leaves with
        // the second.
        if (--it->second == 0) {
            core.remove_watchpoint(*watch, address, length);
            watchpoints_.erase(it);
        }
        return BreakResult::Done;
    }
    address &= ~1u;
    const auto it = breakpoints_.find({address, kind});
    if (it == breakpoints_.end()) {
        return BreakResult::Failed;
    }
    if (--it->second == 0) {
        breakpoints_.erase(it);
        // Software and hardware breakpoints have separate counts but share one breakpoint on the
        // core. With both at 0x100, removing the software one must leave the core's in place for
        // the other.
        const bool other_kind = breakpoints_.contains(
            {address, kind == BreakKind::Software ? BreakKind::Hardware : BreakKind::Software});
        if (!other_kind) {
            core.remove_breakpoint(address);
        }
    }
    return BreakResult::Done;
}

// Software wins where both kinds are held, and Hardware is also the answer where neither is. The
// address is looked up as given, so bit 0 must already be clear.
BreakKind BenchTarget::breakpoint_kind(std::uint32_t address) const {
    return breakpoints_.contains({address, BreakKind::Software}) ? BreakKind::Software
                                                                 : BreakKind::Hardware;
}

void BenchTarget::suspend() {
    // The exchange makes a repeated call do nothing. The records and their counts stay, so
    // unsuspend can restore them.
    if (!std::exchange(suspended_, true)) {
        place_on_core(false);
    }
}

void BenchTarget::unsuspend() {
    if (std::exchange(suspended_, false)) {
        place_on_core(true);
    }
}

// Goes by the records and not their counts, since the core holds a break once however often it was
// inserted. The maps themselves are not changed.
void BenchTarget::place_on_core(bool on) {
    bench::Emulator& core = run_.emulator();
    for (const auto& [key, count] : breakpoints_) {
        on ? core.add_breakpoint(key.first) : core.remove_breakpoint(key.first);
    }
    for (const auto& [key, count] : watchpoints_) {
        // Keys enter watchpoints_ only after watch_kind gave a value for them, so it can be
        // dereferenced here without a test.
        const auto [kind, address, length] = key;
        if (on) {
            core.add_watchpoint(*watch_kind(kind), address, length);
        } else {
            core.remove_watchpoint(*watch_kind(kind), address, length);
        }
    }
}

void BenchTarget::clear() {
    // This must run before the maps are emptied, because place_on_core finds what to remove in
    // them. The flag is then reset directly: unsuspend would put the breaks back.
    suspend(); // all off the core (already, if suspended)
    suspended_ = false;
    bench::Emulator& core = run_.emulator();
    breakpoints_.clear();
    watchpoints_.clear();
    // A step still pending would otherwise outlast the session's breaks and stop the core later.
    if (core.step_pending()) {
        core.end_step();
    }
}

// Trailing blanks are cut first, so "time " is still "time". The reply's flag is false for a
// command that was refused, failed or is unknown, and its text then says why.
rsp::MonitorReply BenchTarget::monitor(std::string_view command) {
    while (!command.empty() && command.back() == ' ') {
        command.remove_suffix(1);
    }
    bench::Emulator& core = run_.emulator();
    if (command == "time") {
        return {true, fmt::format("emulated time {} ({} cycles), {} instructions ({} run, {} in "
                                  "idle loops stepped over)\n",
                                  bench::format_time(core.now()), core.now(),
                                  core.instructions_emulated() + core.instructions_skipped(),
                                  core.instructions_emulated(), core.instructions_skipped())};
    }
    if (command == "reset") {
        if (replaying()) {
            return {false, "monitor reset: the core replays its history; go forward to the "
                           "present first (the run past a reset could not be replayed)\n"};
        }
        changed_ = true;
        // Time and place are noted before the core is reset, as they tell where the run was. The
        // list stops at kKeptResets entries while the count goes on, and the report gives the
        // difference as "and N more".
        if (resets_.size() < kKeptResets) {
            resets_.push_back({core.now(), run_.where()});
        }
        ++reset_count_;
        core.reset();
        return {true, fmt::format("core and board reset: pc {}\n", run_.where())};
    }
    if (command == "report") {
        std::ostringstream out;
        out << "The run's report so far, its end as if it ended here, halted by the debugger:\n";
        bench::print_report(out, run_, nullptr);
        out << fmt::format("Resets by monitor reset: {}\n", reset_count_);
        for (const MonitorReset& reset : resets_) {
            out << fmt::format("  at {} of emulated time, from {}\n", bench::format_time(reset.at),
                               bench::readable_text(reset.from));
        }
        if (reset_count_ > resets_.size()) {
            out << fmt::format("  and {} more\n", reset_count_ - resets_.size());
        }
        return {true, out.str()};
    }
    if (const auto file = file_argument(command, "save-state")) {
        if (file->empty()) {
            return {false, "monitor save-state FILE: name the file to write\n"};
        }
        if (replaying()) {
            // The console's side of a state is the present's: a past state would not match it.
            return {false, "monitor save-state: the core replays its history; go forward to the "
                           "present first\n"};
        }
        // Checked before anything is written, so that a mistyped name does not overwrite the
        // firmware image or one of the run's own outputs. An empty text means no clash.
        if (const std::string clash = bench::output_clash({"", std::string(*file), "the state"},
                                                          run_.image().path(), run_.outputs());
            !clash.empty()) {
            return {false, "monitor save-state: " + clash + "\n"};
        }
        // A failure to capture or write becomes a failed reply, so that the debugging session goes
        // on.
        try {
            bench::write_state_file(std::string(*file), run_.image(), bench::capture_state(run_));
        } catch (const std::exception& e) {
            return {false, fmt::format("monitor save-state: {}\n", e.what())};
        }
        return {true, fmt::format("state at {} ({} instructions) saved to {}\n",
                                  bench::format_time(core.now()), core.position(),
                                  bench::readable_text(*file))};
    }
    if (const auto file = file_argument(command, "coverage")) {
        if (file->empty()) {
            return {false, "monitor coverage FILE: name the file to write\n"};
        }
        if (const std::string clash = bench::output_clash({"", std::string(*file), "the tracefile"},
                                                          run_.image().path(), run_.outputs());
            !clash.empty()) {
            return {false, "monitor coverage: " + clash + "\n"};
        }
        try {
            run_.write_coverage_so_far(std::string(*file));
        } catch (const std::exception& e) {
            return {false, fmt::format("monitor coverage: {}\n", bench::readable_text(e.what()))};
        }
        return {true, fmt::format("coverage so far written to {}\n", bench::readable_text(*file))};
    }
    // An empty command counts as a request for help and succeeds; an unknown one gets the same
    // text, but as a failure.
    if (command == "help" || command.empty()) {
        return {true, std::string(kMonitorHelp)};
    }
    return {false, fmt::format("unknown monitor command '{}'; these are known:\n{}",
                               bench::readable_text(command), kMonitorHelp)};
}

} // namespace mvx::debug
