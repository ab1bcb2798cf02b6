#include "bench/run/BoardState.h"

#include "StateStream.h"
#include "bench/run/BenchRun.h"

namespace mvx::bench {

namespace {

void write_state(BenchRun& run, model::StateWriter& out) {
    run.emulator().save_state(out);
    run.board().save_state(out);
    run.recorder().save_state(out);
    out.flag(run.host_state() != nullptr);
    if (StatePart* host = run.host_state()) {
        out.begin_section("host");
        host->save_state(out);
        out.end_section();
    }
}

void read_state(BenchRun& run, std::span<const std::uint8_t> bytes) {
    model::StateReader in(bytes, "board state");
    run.emulator().load_state(in);
    run.board().load_state(in);
    run.recorder().load_state(in);
    const bool has_host = in.flag();
    if (has_host != (run.host_state() != nullptr)) {
        in.fail(has_host ? "a state with the UART's host end, for a run without one"
                         : "a state without the UART's host end, for a run with one");
    }
    if (StatePart* host = run.host_state()) {
        in.section("host", [&](model::StateReader& s) { host->load_state(s); });
    }
    in.finish();
}

} // namespace

TimingOptions saved_timing(const BoardState& state) {
    model::StateReader in(state.bytes, "board state");
    try {
        model::StateReader core = in.section("core");
        return Emulator::saved_timing(core);
    } catch (const model::StateFormatError& e) {
        throw StateError(e.what());
    }
}

BoardState capture_state(BenchRun& run) {
    model::StateWriter out;
    write_state(run, out);
    return {run.emulator().now(), run.emulator().position(), out.take()};
}

// All or nothing: a state that does not fit leaves the run as it was.
void restore_state(BenchRun& run, const BoardState& state) {
    const BoardState before = capture_state(run);
    try {
        read_state(run, state.bytes);
        if (run.emulator().now() != state.at || run.emulator().position() != state.position) {
            throw StateError("board state: its time or position is not the one its bytes hold");
        }
    } catch (const model::StateFormatError& e) {
        read_state(run, before.bytes);
        throw StateError(e.what());
    } catch (const StateError&) {
        read_state(run, before.bytes);
        throw;
    }
}

} // namespace mvx::bench
