/*
 * Saves the host end of the UART as a section of a board state, and on loading decides whether
 * this run can go on from it. Only a script with the same steps is continued, with its position,
 * the session's counters and the saved slice decision; otherwise the endpoint starts afresh at the
 * saved cycle and note_ says why. load_state() reads the whole section into a Saved before it
 * changes anything. The put_ and get_ functions come in pairs that must keep the same fields in
 * the same order, since the fields carry no names.
 */
#include "bench/console/HostEndState.h"

#include "StateStream.h"
#include "bench/console/PtyConsole.h"
#include "bench/console/ScriptedInput.h"
#include "bench/console/StdioConsole.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

namespace mvx::console {

namespace {

using model::StateReader;
using model::StateWriter;

// The bytes of one slice each way: a few characters, never more than the slice's cycles over
// a character time; this bound only keeps a wrong length from asking for much.
constexpr std::size_t kMaxSliceBytes = 1u << 16;
// The bound read_saved() puts on the kind byte. It covers None, Script, Pty, Stdio and Other, so a
// new kind needs it raised.
constexpr std::uint8_t kKinds = 5;

// Everything the section holds, read in full before any of it is used, so that a state is
// read the same way whatever this run's host end is.
struct Saved {
    HostEndState::Kind kind = HostEndState::Kind::None;
    std::uint64_t key = 0; // a script's steps hashed
    Cycles at = 0;
    ConsoleHook::State hook;
    ConsoleSession::State session;
    ScriptedInput::State script;
    // The slice decision saved with the state, if there was one; load_state() passes it on only
    // when the script continues.
    std::optional<bench::Emulator::SliceDecision> reply;
};

void put_reply(StateWriter& w, const bench::Emulator::SliceDecision& d) {
    w.flag(d.stop);
    w.u64(d.run_until);
    w.flag(d.hold_idle);
    w.u64(d.idle_until);
}

bench::Emulator::SliceDecision get_reply(StateReader& r) {
    bench::Emulator::SliceDecision d;
    d.stop = r.flag();
    d.run_until = r.u64();
    d.hold_idle = r.flag();
    d.idle_until = r.u64();
    return d;
}

void put_bytes(StateWriter& out, const std::vector<bench::UartByte>& bytes) {
    out.list(bytes, [](StateWriter& w, const bench::UartByte& b) {
        w.u64(b.at);
        w.u8(b.byte);
        w.flag(b.overrun);
        // Stored as a plain number, which get_bytes() reads back with a bound of 4, so the values
        // of model::LineFault are part of the saved format.
        w.u8(static_cast<std::uint8_t>(b.fault));
    });
}

std::vector<bench::UartByte> get_bytes(StateReader& in) {
    return in.list<bench::UartByte>(kMaxSliceBytes, [](StateReader& r) {
        bench::UartByte b{};
        b.at = r.u64();
        b.byte = r.u8();
        b.overrun = r.flag();
        b.fault = static_cast<model::LineFault>(r.below(4, "line fault"));
        return b;
    });
}

// Together with get_cycles(), gives the optional cycle fields the callbacks that optional() takes.
void put_cycles(StateWriter& w, const Cycles& c) {
    w.u64(c);
}
Cycles get_cycles(StateReader& r) {
    return r.u64();
}

void put_session(StateWriter& out, const ConsoleSession::State& s) {
    out.flag(s.firmware_waiting);
    out.flag(s.line_idle);
    out.u64(s.waits_begun);
    out.u64(s.next_event);
    out.bytes(s.output);
    out.bytes(s.input);
    out.u64(s.output_count);
    out.u64(s.input_count);
    out.u64(s.arrived);
    out.u64(s.lost);
    out.u64(s.last_sent_at);
    out.optional(s.last_line_byte_at, put_cycles);
    out.u64(s.pauses.count);
    out.u64(s.pauses.min);
    out.u64(s.pauses.max);
    out.flag(s.landed_since_boundary);
    out.flag(s.finished);
}

ConsoleSession::State get_session(StateReader& in) {
    ConsoleSession::State s;
    s.firmware_waiting = in.flag();
    s.line_idle = in.flag();
    s.waits_begun = in.u64();
    s.next_event = in.u64();
    // Both buffers are read with the limit the session itself keeps to, so a saved length cannot
    // ask for more than a session would hold.
    s.output = in.bytes(ConsoleSession::kKeptBytes);
    s.input = in.bytes(ConsoleSession::kKeptBytes);
    s.output_count = in.u64();
    s.input_count = in.u64();
    s.arrived = in.u64();
    s.lost = in.u64();
    s.last_sent_at = in.u64();
    s.last_line_byte_at = in.optional<Cycles>(get_cycles);
    s.pauses.count = in.u64();
    s.pauses.min = in.u64();
    s.pauses.max = in.u64();
    s.landed_since_boundary = in.flag();
    s.finished = in.flag();
    return s;
}

constexpr std::string_view kChecksSection = "script checks";
// The fail texts of a script: fewer than the steps a script of kMaxScriptBytes can hold.
constexpr std::size_t kMaxFailTexts = 1u << 20;

void put_checks(StateWriter& out, const ScriptedInput::State& s) {
    // The checks get a section of their own, which is how read_saved() can tell whether they are
    // there: a script without expect or fail steps writes none.
    out.begin_section(kChecksSection);
    out.u64(s.expect_matched);
    out.list(s.fails_matched, [](StateWriter& w, std::uint64_t matched) { w.u64(matched); });
    out.bytes(s.tail);
    out.flag(s.tail_cut);
    out.u8(s.failed);
    out.u64(s.failed_step);
    out.u64(s.failed_at);
    out.end_section();
}

// Runs inside the section that read_saved() has opened, so it reads only the fields, in the order
// put_checks() wrote them.
void get_checks(StateReader& in, ScriptedInput::State& s) {
    s.expect_matched = in.u64();
    s.fails_matched = in.list<std::uint64_t>(kMaxFailTexts, [](StateReader& r) { return r.u64(); });
    s.tail = in.bytes(ScriptedInput::kTailBytes);
    s.tail_cut = in.flag();
    s.failed = in.u8();
    s.failed_step = in.u64();
    s.failed_at = in.u64();
}

Saved read_saved(StateReader& in) {
    Saved s;
    s.kind = static_cast<HostEndState::Kind>(in.below(kKinds, "host end kind"));
    s.key = in.u64();
    s.at = in.u64();
    s.reply = in.optional<bench::Emulator::SliceDecision>(get_reply);
    // save_state() writes nothing after the reply when there is no host end, so reading on would
    // run past the section's data. The hook, session and script parts keep their defaults.
    if (s.kind == HostEndState::Kind::None) {
        return s;
    }
    s.hook.tx = get_bytes(in);
    s.hook.rx = get_bytes(in);
    s.hook.was_waiting = in.flag();
    s.hook.flag_initialised = in.flag();
    s.session = get_session(in);
    if (s.kind == HostEndState::Kind::Script) {
        s.script.next = in.u64();
        s.script.last_fired_at = in.u64();
        s.script.wait_seen_at = in.optional<Cycles>(get_cycles);
        s.script.last_wait_served = in.u64();
        s.script.characters_sent = in.flag();
        // Only a script with expect or fail steps has its searches in the state.
        if (!in.at_end() && in.peek_section() == kChecksSection) {
            in.section(kChecksSection, [&](StateReader& c) { get_checks(c, s.script); });
        }
    }
    return s;
}

// What the state had, for the note.
std::string saved_with(const Saved& s, HostEndState::Kind now) {
    using Kind = HostEndState::Kind;
    switch (s.kind) {
    case Kind::None:
        return "the state was saved with no host end on the UART";
    case Kind::Script:
        // With a script on both sides, this is reached only when their step keys differ, as
        // load_state() returns earlier for equal ones.
        return now == Kind::Script ? "the state was saved with another script"
                                   : "the state was saved with a script, not continued here";
    case Kind::Pty:
        return "the state was saved with a console on a pseudo-terminal";
    case Kind::Stdio:
        return "the state was saved with a console on standard input and output";
    case Kind::Other:
        break;
    }
    return "the state was saved with another host end";
}

// What this run does instead.
const char* starts_instead(HostEndState::Kind now) {
    using Kind = HostEndState::Kind;
    switch (now) {
    case Kind::None:
        return "this run has none, and the board goes on without one";
    case Kind::Script:
        return "this run's script starts at its first step";
    case Kind::Pty:
    case Kind::Stdio:
    case Kind::Other:
        break;
    }
    return "this run's console starts afresh (a console's session never goes on from a state)";
}

} // namespace

// The core, hook and session are used in place, not owned, so they must outlive this object.
// `session` may be null for a run without a host end; with a session, `hook` must be set too,
// because saving and loading then use it unchecked.
HostEndState::HostEndState(const bench::Emulator& core, ConsoleHook* hook, ConsoleSession* session)
    : core_(core), hook_(hook), session_(session) {}

// Found from the endpoint's actual class at each call. An endpoint of a class not tested here
// counts as Other, which is saved like a console and never continued.
HostEndState::Kind HostEndState::kind() const {
    if (session_ == nullptr) {
        return Kind::None;
    }
    const ConsoleEndpoint& end = session_->endpoint();
    if (dynamic_cast<const ScriptedInput*>(&end) != nullptr) {
        return Kind::Script;
    }
    if (dynamic_cast<const PtyConsole*>(&end) != nullptr) {
        return Kind::Pty;
    }
    return dynamic_cast<const StdioConsole*>(&end) != nullptr ? Kind::Stdio : Kind::Other;
}

void HostEndState::save_state(model::StateWriter& out) const {
    const Kind k = kind();
    const auto* script =
        k == Kind::Script ? dynamic_cast<const ScriptedInput*>(&session_->endpoint()) : nullptr;
    out.begin_section("host end");
    out.u8(static_cast<std::uint8_t>(k));
    // Zero for anything but a script, so the key means something only together with the kind;
    // load_state() compares both.
    out.u64(script != nullptr ? script->steps_key() : 0);
    // The saved cycle is where a host end that cannot continue is started on loading.
    out.u64(core_.now());
    out.optional(reply_, put_reply);
    if (k != Kind::None) {
        // The hook's pending bytes and flags and the session's counters are saved for every kind
        // of host end, though on loading only a matching script takes the session's part.
        const ConsoleHook::State hook = hook_->state();
        put_bytes(out, hook.tx);
        put_bytes(out, hook.rx);
        out.flag(hook.was_waiting);
        out.flag(hook.flag_initialised);
        put_session(out, session_->state());
    }
    if (script != nullptr) {
        const ScriptedInput::State s = script->state();
        out.u64(s.next);
        out.u64(s.last_fired_at);
        out.optional(s.wait_seen_at, put_cycles);
        out.u64(s.last_wait_served);
        out.flag(s.characters_sent);
        if (script->has_checks()) {
            put_checks(out, s);
        }
    }
    out.end_section();
}

void HostEndState::load_state(model::StateReader& in) {
    Saved saved;
    // Reading into a local first means that an exception while reading leaves the hook, the script
    // and the session as they were.
    in.section("host end", [&](StateReader& s) { saved = read_saved(s); });
    note_.clear();
    // Drops a decision left from an earlier load, which would otherwise answer the first turn
    // after this one.
    pending_.reset();
    const Kind now = kind();
    // Without a host end there is nothing to restore, and a note is made only if the state had
    // one.
    if (now == Kind::None) {
        if (saved.kind != Kind::None) {
            note_ = saved_with(saved, now) + "; " + starts_instead(now);
        }
        return;
    }
    ConsoleEndpoint& end = session_->endpoint();
    auto* script = now == Kind::Script ? dynamic_cast<ScriptedInput*>(&end) : nullptr;
    if (saved.kind == Kind::None) {
        // A state from a run without a console: past power-on, the start-up code has set the
        // receive flag to its initial value, and what it reads now is the firmware's.
        saved.hook.flag_initialised = saved.at > 0;
    }
    // The hook's view of the receive flag is the board's: loaded whatever the host end.
    hook_->restore(saved.hook);
    // Positions in a script are step numbers, which mean nothing in a script with other steps, so
    // the hash of the steps must match as well as the kind.
    if (script != nullptr && saved.kind == Kind::Script && saved.key == script->steps_key()) {
        try {
            // The script comes before the session because it can refuse the saved position; the
            // session's counters are then still untouched, and the error goes out as a StateError
            // like other faults in a state.
            script->restore(saved.script);
        } catch (const std::invalid_argument& e) {
            throw bench::StateError(fmt::format("host end: {}", e.what()));
        }
        session_->restore(std::move(saved.session));
        // Left for take_turn() to give out at the first turn after the load.
        pending_ = saved.reply;
        return;
    }
    // The endpoint begins at the saved cycle rather than at zero, and the session keeps its own
    // counters, as those saved belong to another dialogue.
    end.start_at(saved.at);
    note_ = saved_with(saved, now) + "; " + starts_instead(now);
}

// After a continued load, the first call returns the saved decision and does not call `turn`: that
// turn was already taken before the save, and taking it again could poll the script twice for one
// boundary. exchange() empties pending_, so later calls go to `turn`, or give a default decision
// if it is empty.
bench::Emulator::SliceDecision HostEndState::take_turn(bench::Emulator& core,
                                                       const bench::Emulator::SliceHook& turn) {
    if (pending_) {
        return *std::exchange(pending_, std::nullopt);
    }
    return turn ? turn(core) : bench::Emulator::SliceDecision{};
}

} // namespace mvx::console
