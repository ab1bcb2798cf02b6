/*
 * Takes the state of a stopped Cortex-M core and works out why it stopped and which calls led
 * there. stop_snapshot copies the registers, looks for the stacked exception frame if a handler is
 * active, picks a cause and then hands the half-filled snapshot to unwind. The unwind uses no
 * debug frame data: it treats lr and the stack words above SP as possible return addresses, keeps
 * those that follow a call instruction, and marks a frame as guessed when the call cannot be tied
 * to the frame below it. The registers, frame and cause must be set before the unwind, which reads
 * them all.
 */
#include "bench/report/StopSnapshot.h"

#include "bench/core/CoreRegisters.h"
#include "bench/core/ExceptionFrame.h"
#include "bench/core/ExceptionName.h"
#include "bench/core/ThumbDecode.h"

#include <fmt/format.h>

#include <algorithm>

namespace mvx::bench {

namespace {

constexpr std::uint32_t kSpselBit = 1u << 1;     // CONTROL: thread mode runs on PSP
constexpr std::uint32_t kFrameSearchBytes = 128; // how far above SP a handler's frame is sought
constexpr std::size_t kMostFrames = 16;

std::optional<std::uint32_t> word_at(const Emulator& core, std::uint32_t address) {
    const auto b = core.read_memory(address, 4);
    if (!b) {
        return std::nullopt;
    }
    // Little-endian. The top byte is widened first, because it would otherwise be shifted as a
    // signed int and 0x80 or more would reach the sign bit.
    return (*b)[0] | ((*b)[1] << 8) | ((*b)[2] << 16) | (static_cast<std::uint32_t>((*b)[3]) << 24);
}

std::optional<std::uint16_t> halfword_at(const Emulator& core, std::uint32_t address) {
    const auto b = core.read_memory(address, 2);
    if (!b) {
        return std::nullopt;
    }
    return halfword(*b, 0);
}

// The call a Thumb return address comes back from: a BL just before it (its target known) or
// a BLX through a register.
struct Call {
    std::uint32_t site;
    std::optional<std::uint32_t> target;
};

// Thumb return addresses have bit 0 set, so an even value is rejected at once. The lower bound of
// 5 keeps ret - 4 from wrapping: 5 gives ret 4 and a site of 0. For 0x08000125 a 4-byte BL is
// tried at 0x08000120, then a 2-byte BLX at 0x08000122.
std::optional<Call> call_before(const Emulator& core, std::uint32_t return_address) {
    if ((return_address & 1u) == 0 || return_address < 5) {
        return std::nullopt;
    }
    const std::uint32_t ret = return_address & ~1u;
    if (const auto wide = core.read_memory(ret - 4, 4)) {
        const auto bl = decode_thumb(*wide, ret - 4);
        if (bl && bl->kind == ThumbKind::branch && bl->link) {
            return Call{ret - 4, bl->target};
        }
    }
    if (const auto narrow = core.read_memory(ret - 2, 2)) {
        const auto blx = decode_thumb(*narrow, ret - 2);
        if (blx && blx->kind == ThumbKind::branch_register && blx->link) {
            return Call{ret - 2, std::nullopt};
        }
    }
    return std::nullopt;
}

// A pc outside every known function leaves the name empty and the offset 0; frame_text then shows
// the bare address.
ChainFrame make_frame(const BenchRun& run, const SourceLines& lines, std::uint32_t pc,
                      std::string how) {
    ChainFrame f{pc, std::nullopt, "", 0, lines.at(pc), std::move(how), false};
    if (const auto fn = run.image().function_at(pc)) {
        f.function = fn->name;
        f.offset = pc - fn->start;
    }
    return f;
}

std::optional<std::uint32_t> function_start(const BenchRun& run, std::uint32_t pc) {
    const auto fn = run.image().function_at(pc);
    return fn ? std::optional(fn->start) : std::nullopt;
}

// The frame of the active exception: at SP when the handler has pushed nothing, else the
// first 8-byte aligned place above SP that holds a plausible frame (Thumb bit in the stacked
// xPSR, a return address in a function).
std::optional<StackedFrame> find_frame(const BenchRun& run, std::uint32_t sp) {
    const Emulator& core = run.emulator();
    const std::uint32_t top = run.image().initial_sp();
    // SP is rounded up to 8, so 0x20000FE4 starts the search at 0x20000FE8. The second bound keeps
    // the whole frame below the initial SP.
    for (std::uint32_t a = (sp + 7u) & ~7u; a - sp < kFrameSearchBytes && a + kFrameBytes <= top;
         a += 8) {
        StackedFrame f{a, {}};
        bool readable = true;
        for (std::size_t i = 0; i < f.words.size() && readable; ++i) {
            const auto w = word_at(core, a + 4u * static_cast<std::uint32_t>(i));
            readable = w.has_value();
            f.words[i] = w.value_or(0);
        }
        if (readable && (f.words[kFrameXpsr] & kThumbBit) != 0 &&
            run.image().function_at(f.words[kFrameReturnAddress] & ~1u)) {
            return f;
        }
    }
    return std::nullopt;
}

void unwind(const BenchRun& run, const SourceLines& lines, StopSnapshot& s) {
    const Emulator& core = run.emulator();
    // Two addresses that both lie in no known function do not count as the same, so neither hides
    // the other.
    auto same_function = [&](std::uint32_t a, std::uint32_t b) {
        const auto fa = function_start(run, a);
        return fa && fa == function_start(run, b);
    };
    s.chain.push_back(make_frame(run, lines, s.pc, "the core's pc"));
    // Gets its own frame only when it lies in another function than the pc, for example when the
    // core already stands in the fault handler.
    if (s.cause && !same_function(s.cause->pc, s.pc)) {
        s.chain.push_back(make_frame(run, lines, s.cause->pc,
                                     "where the fault was raised (the faulting instruction, or the "
                                     "start of the block that made the access)"));
    }
    std::uint32_t link = s.lr;
    std::string link_how = "lr";
    std::uint32_t scan_from = s.sp;
    if (s.frame) {
        const std::uint32_t ret = s.frame->words[kFrameReturnAddress] & ~1u;
        if (!same_function(ret, s.chain.back().pc)) {
            ChainFrame f = make_frame(run, lines, ret, "the return address the exception stacked");
            f.return_address = ret;
            s.chain.push_back(f);
        }
        // Exception entry overwrites lr with an EXC_RETURN code, so the interrupted code's own
        // return address is the stacked lr.
        link = s.frame->words[kFrameLr];
        link_how = "the stacked lr";
        // The scan resumes at the SP the interrupted code had: past the frame, and past the
        // padding word the core adds when SP was not 8-byte aligned. What the handler pushed below
        // the frame is not scanned.
        scan_from = s.frame->address + kFrameBytes +
                    ((s.frame->words[kFrameXpsr] & kStackAlignBit) != 0 ? 4u : 0u);
    }
    // A return address becomes a frame at its call. The call is confirmed when it goes to the
    // function of the last confirmed frame (its callee); a guess never stands in the way of a
    // confirmed frame after it, and gives way to one in its own function.
    auto add_caller = [&](std::uint32_t return_address, const std::string& where) {
        const auto call = call_before(core, return_address);
        if (!call || !run.image().function_at(call->site)) {
            return; // not after a call
        }
        auto callee_frame = std::find_if(s.chain.rbegin(), s.chain.rend(),
                                         [](const ChainFrame& f) { return !f.guessed; });
        const ChainFrame& callee = *callee_frame; // the chain's first frame is never a guess
        const auto callee_start = function_start(run, callee.pc);
        // A call through a register has no known target, so it can never be confirmed and stays a
        // guess.
        const bool confirmed = call->target && callee_start && *call->target == *callee_start;
        const bool same = same_function(call->site, s.chain.back().pc);
        // Recursion therefore shows as one frame: the call site lies in the function already at
        // the chain's end, and that frame is not a guess.
        if (same && !(confirmed && s.chain.back().guessed)) {
            return; // a call the function below made and got back from
        }
        std::string how = where;
        if (confirmed) {
            // `callee` refers into the chain, so its name is copied into the text before the chain
            // is changed below.
            how += "; its call goes to " + callee.function;
        } else {
            const auto target =
                call->target ? run.image().function_at(*call->target) : std::nullopt;
            how += call->target
                       ? fmt::format("; guessed: its call goes to 0x{:08X}{}{}, not to {}",
                                     *call->target, target ? " " : "", target ? target->name : "",
                                     callee_start ? callee.function : "this code")
                       : "; guessed: a call through a register";
        }
        ChainFrame f = make_frame(run, lines, call->site, how);
        f.return_address = return_address;
        f.guessed = !confirmed;
        if (same) {
            // Only a guessed frame is ever replaced, so the first frame stays unguessed and the
            // search for the callee above always finds one.
            s.chain.back() = f;
        } else {
            s.chain.push_back(f);
        }
    };
    // lr goes before the stack, since a function that has not pushed it holds its return address
    // only there.
    add_caller(link, fmt::format("return address in {} (0x{:08X})", link_how, link));

    const std::uint32_t top = run.image().initial_sp();
    if (scan_from == top) {
        s.chain_end = fmt::format("the unwind stops at the stack's top, 0x{:08X}: the stack is "
                                  "empty",
                                  top);
        return;
    }
    // Reading the whole range once here is what lets the loop below dereference word_at without a
    // check. The order matters too: top - scan_from would wrap if scan_from were above top.
    if (scan_from > top || !core.read_memory(scan_from, top - scan_from)) {
        s.chain_end = fmt::format("the stack pointer 0x{:08X} is not below the stack's top "
                                  "0x{:08X} in RAM: no stack to scan",
                                  scan_from, top);
        return;
    }
    for (std::uint32_t a = scan_from; a + 4 <= top; a += 4) {
        // Tested before each word, and a word adds at most one frame, so the chain never exceeds
        // the limit.
        if (s.chain.size() >= kMostFrames) {
            s.chain_end = fmt::format("the unwind stops after {} frames, at stack address "
                                      "0x{:08X}",
                                      kMostFrames, a);
            return;
        }
        const std::uint32_t w = *word_at(core, a);
        // Frames not made from a return address hold none here, and an empty optional equals no
        // word.
        if (s.chain.back().return_address == w) {
            continue; // the same return saved a second time (a prologue's push of lr)
        }
        add_caller(w, fmt::format("return address on the stack at 0x{:08X}", a));
    }
    s.chain_end = fmt::format("the unwind stops at the stack's top, 0x{:08X}: every word from SP "
                              "up was looked at",
                              top);
}

} // namespace

// A stop as idle or on request counts as ordinary, unless the core has faulted.
bool shows_core_state(const BenchRun& run) {
    const StopReason r = run.result().reason;
    return run.emulator().faulted() || (r != StopReason::Idle && r != StopReason::Requested);
}

StopSnapshot stop_snapshot(const BenchRun& run, const SourceLines& lines) {
    const Emulator& core = run.emulator();
    StopSnapshot s{};
    for (std::size_t i = 0; i < s.r.size(); ++i) {
        s.r[i] = core.reg(engine_register(static_cast<unsigned>(i)));
    }
    s.sp = core.reg(UC_ARM_REG_SP);
    s.lr = core.reg(UC_ARM_REG_LR);
    s.pc = core.pc();
    s.xpsr = core.reg(UC_ARM_REG_XPSR);
    s.control = core.reg(UC_ARM_REG_CONTROL);
    const int active = core.active_exception();
    // Handler mode always runs on MSP, so SPSEL counts only when no exception is active.
    s.stack = active == 0 && (s.control & kSpselBit) != 0 ? "PSP" : "MSP";
    if (active != 0) {
        s.frame = find_frame(run, s.sp);
    }
    // The order of these cases matters: in a HardFault or lockup the last core event is preferred,
    // so a HardFault handler that spins is reported by its fault and not by its loop. With no
    // event, or a watchdog reset as the last one, the later cases still get their turn.
    const bool in_fault = active == kHardFault || run.result().reason == StopReason::Lockup;
    if (const CoreEvent* last = core.events().last();
        in_fault && last != nullptr && last->kind != CoreEvent::Kind::WatchdogReset) {
        s.cause = FaultCause{last->what, last->pc};
    } else if (run.result().reason == StopReason::BreakpointInstruction) {
        const auto code = halfword_at(core, s.pc);
        s.cause = FaultCause{
            fmt::format("breakpoint instruction (bkpt #{})", code.value_or(0) & 0xFFu), s.pc};
    } else if (active != 0 && run.result().reason == StopReason::HaltedInHandler) {
        const std::string handler = run.image().symbol_at(s.pc);
        s.cause =
            FaultCause{fmt::format("{} was taken and its handler{}{} spins in a branch to "
                                   "itself",
                                   exception_label(active), handler.empty() ? "" : " ", handler),
                       s.pc};
    }
    // Last, because the chain starts from the pc, adds the cause's pc and takes its link and scan
    // start from the frame.
    unwind(run, lines, s);
    return s;
}

std::string frame_text(const ChainFrame& f) {
    std::string s = f.function.empty() ? fmt::format("0x{:08X}", f.pc)
                                       : fmt::format("{}+0x{:X}", f.function, f.offset);
    if (f.line) {
        s += fmt::format(" ({}:{})", f.line->file, f.line->line);
    }
    return s;
}

} // namespace mvx::bench
