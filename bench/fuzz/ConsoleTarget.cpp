#include "bench/fuzz/ConsoleTarget.h"

#include "MirvexMemory.h"
#include "ReadableText.h"
#include "bench/core/ThumbDecode.h"
#include "bench/fuzz/DialogueOracle.h"
#include "bench/fuzz/ImageBlocks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace mvx::fuzz {

namespace {

using bench::StopReason;
using model::Cycles;

bench::SessionOptions session_options(const TargetOptions& target) {
    bench::SessionOptions o;
    o.timing.delay_skip = target.delay_skip;
    return o;
}

constexpr Cycles kFirstWaitLimit = 30 * model::kCoreHz;
constexpr Cycles kMicro = model::kCoreHz / 1'000'000;

// The loop of the receive that waits at `pc`: the target of the first backward conditional
// branch of the function holding it, at or after its start.
std::uint32_t find_wait_loop(const bench::Image& image, std::uint32_t pc) {
    const auto function = image.function_at(pc);
    if (!function) {
        throw std::runtime_error(
            fmt::format("{}: the receive waits at 0x{:08X}, in no function", image.path(), pc));
    }
    const auto code = image.elf().bytes_at(function->start, 64);
    for (std::uint32_t at = 0; code && at + 1 < code->size();) {
        const auto insn = bench::decode_thumb(std::span<const std::uint8_t>(*code).subspan(at),
                                              function->start + at);
        if (!insn || insn->cut) {
            break;
        }
        if (insn->kind == bench::ThumbKind::branch && insn->conditional && insn->target &&
            *insn->target <= function->start + at) {
            return *insn->target;
        }
        at += insn->bytes;
    }
    throw std::runtime_error(fmt::format("{}: no wait loop in {}, where the receive waits",
                                         image.path(), function->name));
}

std::optional<std::uint32_t> symbol_end(const bench::Image& image, std::string_view name) {
    const auto s = image.elf().symbol(name);
    return s ? std::optional<std::uint32_t>(s->value + s->size) : std::nullopt;
}

} // namespace

std::string result_signature(std::string_view why) {
    std::string out;
    for (std::size_t i = 0; i < why.size() && out.size() < 80; ++i) {
        const auto c = static_cast<unsigned char>(why[i]);
        if (c == '\'') {
            const std::size_t close = why.find('\'', i + 1);
            i = close == std::string_view::npos ? why.size() : close;
        } else if (c == '0' && i + 1 < why.size() && why[i + 1] == 'x') {
            for (i += 2; i < why.size() && std::isxdigit(static_cast<unsigned char>(why[i])); ++i) {
            }
            --i;
        } else if (std::isdigit(c) == 0 ||
                   (i > 0 && std::isalpha(static_cast<unsigned char>(why[i - 1])) != 0)) {
            out += static_cast<char>(c); // a digit inside a name stays: R2, not R
        }
    }
    return out;
}

const char* finding_name(FindingKind kind) {
    switch (kind) {
    case FindingKind::Fault:
        return "fault";
    case FindingKind::Lockup:
        return "lockup";
    case FindingKind::WatchdogReset:
        return "watchdog-reset";
    case FindingKind::Stack:
        return "stack";
    case FindingKind::RamWrite:
        return "ram-write";
    case FindingKind::Hang:
        return "hang";
    case FindingKind::WrongResult:
        return "wrong-result";
    }
    return "?";
}

ConsoleTarget::ConsoleTarget(const std::string& image, std::span<std::uint8_t> counters,
                             TargetOptions options)
    : options_(options), session_(image, session_options(options)), recorder_(session_),
      edges_(counters, memory::kFlashOrigin,
             bench::flash_code_end(session_.image()) - memory::kFlashOrigin),
      blocks_(block_starts(session_.image())) {
    session_.count_edges(&edges_);
    const auto waiting = [this](const bench::BenchSession&) { return recorder_.receive_waiting(); };
    if (session_.run_until_condition(waiting, kFirstWaitLimit).reason != StopReason::Requested) {
        throw std::runtime_error(fmt::format("{}: no receive waited within {} s of power-on", image,
                                             kFirstWaitLimit / model::kCoreHz));
    }
    wait_pc_ = find_wait_loop(session_.image(), session_.core_register(15));
    if (session_.run_to_address(wait_pc_, kFirstWaitLimit).reason != StopReason::Breakpoint) {
        throw std::runtime_error(
            fmt::format("{}: the receive's wait loop at 0x{:08X} never ran", image, wait_pc_));
    }
    if (const auto stack = session_.image().symbol_address("Stack_Mem")) {
        stack_bottom_ = *stack;
    }
    guard_unused_ram();
    session_.watch(
        [this](const bench::BenchSession&) { return core().guarded_write().has_value(); });
    start_output_ = session_.uart_output();
    start_latches_ = session_.chip_latches();
    restart_here();
    steps_.reserve(2 * kMaxEvents);
}

// RAM past the last section the image places there, and the heap when nothing of the image
// allocates: the start-up code clears them, and nothing after it may write there.
void ConsoleTarget::guard_unused_ram() {
    const std::uint32_t ram_end = memory::kRamOrigin + memory::kRamLength;
    std::uint32_t used_end = memory::kRamOrigin;
    for (const elf::Section& s : session_.image().elf().sections()) {
        if (s.address >= memory::kRamOrigin && s.address < ram_end && s.size != 0) {
            used_end = std::max(used_end, s.address + s.size);
        }
    }
    if (used_end < ram_end) {
        core().guard_writes(used_end, ram_end - 1);
    }
    const auto heap = session_.image().symbol_address("Heap_Mem");
    const auto heap_end = symbol_end(session_.image(), "Heap_Mem");
    const bool allocates =
        session_.image().symbol_address("malloc") || session_.image().symbol_address("_sbrk");
    if (heap && heap_end && *heap_end > *heap && !allocates) {
        core().guard_writes(*heap, *heap_end - 1);
    }
}

const std::optional<Finding>& ConsoleTarget::execute(std::span<const UartEvent> program) {
    session_.load_state(start_);
    recorder_.clear();
    edges_.restart();
    core().clear_guarded_write();
    steps_.clear();
    sent_ = 0;
    at_wait_ = true;
    bound_ = false;
    finding_.reset();
    using Kind = UartEvent::Kind;
    for (const UartEvent& e : program) {
        bool on = true;
        switch (e.kind) {
        case Kind::Reply:
        case Kind::LineFault:
            on = (at_wait_ || advance_to_wait());
            if (on) {
                put(e.byte, e.fault);
            }
            break;
        case Kind::BackToBack:
            put(e.byte, model::LineFault::None);
            break;
        case Kind::MidDelay:
            on = settle() && ran(session_.run_for(e.micros * kMicro));
            if (on) {
                put(e.byte, model::LineFault::None);
            }
            break;
        case Kind::Modem:
            session_.set_modem_inputs(e.byte);
            steps_.push_back({session_.now(), LineStep::Kind::Modem, e.byte});
            break;
        case Kind::Pause:
            on = ran(session_.run_for(e.micros * kMicro));
            break;
        }
        if (!on) {
            break;
        }
    }
    if (!finding_ && !bound_) {
        advance_to_wait();
    }
    if (!finding_) {
        check_result();
    }
    return finding_;
}

void ConsoleTarget::restart_here() {
    core().clear_guarded_write();
    start_ = session_.save_state();
    start_events_ = core().events().count();
    start_lockups_ = core().events().count(bench::CoreEvent::Kind::Lockup);
    start_resets_ = core().events().count(bench::CoreEvent::Kind::WatchdogReset);
}

void ConsoleTarget::put(std::uint8_t byte, model::LineFault fault) {
    session_.send_with_fault(byte, fault);
    steps_.push_back({session_.now(), LineStep::Kind::Character, byte, fault});
    ++sent_;
    at_wait_ = false;
}

bool ConsoleTarget::settle() {
    const auto landed = [this](const bench::BenchSession&) {
        return recorder_.landed().size() >= sent_;
    };
    while (recorder_.landed().size() < sent_) {
        if (!ran(session_.run_until_condition(landed, options_.hang_after))) {
            return false;
        }
    }
    return true;
}

bool ConsoleTarget::advance_to_wait() {
    std::size_t output = session_.uart_output().size();
    Cycles quiet_since = session_.now();
    unsigned rounds = 0; // of the wait loop in a row with its flag clear
    const auto waiting = [this](const bench::BenchSession&) { return recorder_.receive_waiting(); };
    while (settle()) {
        // The loop leaves at its first round with the flag clear: when it goes on, it waits on
        // something else, and only the flag's next setting ends the wait for it.
        const bench::RunResult r = rounds < 2
                                       ? session_.run_to_address(wait_pc_, options_.hang_after)
                                       : session_.run_until_condition(waiting, options_.hang_after);
        if (!ran(r)) {
            return false;
        }
        if (r.reason == StopReason::Breakpoint || r.reason == StopReason::Requested) {
            // A round of the wait loop: a receive waits once its flag is set and what was sent
            // has landed (a reply the handler took clears it first; a dropped one leaves it).
            if (recorder_.receive_waiting()) {
                at_wait_ = true;
                return true;
            }
            ++rounds;
            continue;
        }
        rounds = 0;
        if (session_.uart_output().size() != output) {
            output = session_.uart_output().size();
            quiet_since = session_.now();
        } else if (session_.now() - quiet_since >= options_.hang_after) {
            find(FindingKind::Hang,
                 fmt::format("no output and no receive waiting for {} ms, the core at {}",
                             options_.hang_after / (model::kCoreHz / 1000),
                             session_.image().where(session_.core_register(15))),
                 fmt::format("{:08X}", session_.core_register(15)));
            return false;
        }
    }
    return false;
}

bool ConsoleTarget::ran(const bench::RunResult& r) {
    const bench::Emulator& c = core();
    const bench::Image& image = session_.image();
    if (c.events().count() > start_events_) {
        // A lockup says more than the fault that led to it, a reset more than a fault before it.
        using Event = bench::CoreEvent::Kind;
        const Event kind = c.events().count(Event::Lockup) > start_lockups_ ? Event::Lockup
                           : c.events().count(Event::WatchdogReset) > start_resets_
                               ? Event::WatchdogReset
                               : Event::Fault;
        const bench::CoreEvent& e = c.events().latest(kind)->event;
        static constexpr FindingKind kKinds[] = {FindingKind::Fault, FindingKind::WatchdogReset,
                                                 FindingKind::Lockup};
        find(kKinds[static_cast<std::size_t>(kind)],
             fmt::format("{} at {}", e.what, image.where(e.pc)), fmt::format("{:08X}", e.pc));
    } else if (const auto& w = c.guarded_write()) {
        const bool stack = stack_bottom_ != 0 && w->sp < stack_bottom_;
        find(stack ? FindingKind::Stack : FindingKind::RamWrite,
             fmt::format(
                 "a write of {} bytes at 0x{:08X}, unused RAM, by the block at {} "
                 "(sp 0x{:08X}{})",
                 w->size, w->address, image.where(w->block), w->sp,
                 stack ? fmt::format(", below the stack's region at 0x{:08X}", stack_bottom_) : ""),
             fmt::format("{:08X}", w->block));
    } else if (stack_bottom_ != 0 && session_.core_register(13) < stack_bottom_) {
        find(FindingKind::Stack,
             fmt::format("the stack pointer 0x{:08X} below the stack's region at 0x{:08X}, at {}",
                         session_.core_register(13), stack_bottom_,
                         image.where(session_.core_register(15))),
             fmt::format("{:08X}", session_.core_register(15)));
    } else if (r.reason == StopReason::Lockup) {
        find(FindingKind::Lockup, fmt::format("locked up at {}", image.where(c.pc())),
             fmt::format("{:08X}", c.pc()));
    } else if (r.reason == StopReason::HaltedInHandler ||
               r.reason == StopReason::BreakpointInstruction) {
        find(FindingKind::Fault,
             fmt::format("{} at {}", bench::to_string(r.reason), image.where(c.pc())),
             fmt::format("{:08X}", c.pc()));
    } else if (r.reason == StopReason::Idle) {
        find(FindingKind::Hang,
             fmt::format("the core settled at {} with no receive waiting", image.where(c.pc())),
             fmt::format("{:08X}", c.pc()));
    } else if (session_.now() - start_.at >= options_.execution_limit) {
        bound_ = true;
    }
    return !finding_ && !bound_;
}

void ConsoleTarget::find(FindingKind kind, std::string why, std::string place) {
    std::string signature = std::string(finding_name(kind)) + ' ' + place;
    finding_ = Finding{kind, text::readable_text(why), std::move(signature)};
}

void ConsoleTarget::check_result() {
    const DialogueVerdict v = check_dialogue(uart_output(), recorder_.landed(), chip_latches());
    if (v.wrong) {
        find(FindingKind::WrongResult, v.why, result_signature(v.why));
    }
}

std::string_view ConsoleTarget::uart_output() {
    output_.assign(start_output_);
    output_.append(session_.uart_output());
    return output_;
}

std::span<const model::ChipLatch> ConsoleTarget::chip_latches() {
    latches_.assign(start_latches_.begin(), start_latches_.end());
    latches_.insert(latches_.end(), session_.chip_latches().begin(), session_.chip_latches().end());
    return latches_;
}

std::string ConsoleTarget::script(const std::optional<Finding>& finding) const {
    std::string comments;
    if (finding) {
        comments = fmt::format("{}: {}\n", finding_name(finding->kind), finding->why);
    }
    comments += fmt::format(
        "mirvex-bench --script FILE {} runs it from power-on; the fuzzer began at the first "
        "receive's wait, at {}c",
        session_.image().path(), start_.at);
    return replay_script(comments, steps_);
}

std::vector<std::uint8_t> ConsoleTarget::reached_map() const {
    const std::vector<std::uint8_t> covered = edges_.covered();
    std::vector<std::uint8_t> reached(blocks_.size());
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        const std::uint32_t index = (blocks_[i] - edges_.origin()) >> 1;
        reached[i] = index < covered.size() ? covered[index] : 0;
    }
    return reached;
}

std::size_t ConsoleTarget::blocks_reached() const {
    const auto reached = reached_map();
    return static_cast<std::size_t>(std::count(reached.begin(), reached.end(), std::uint8_t{1}));
}

} // namespace mvx::fuzz
