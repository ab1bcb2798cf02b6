/*
 * Reads the timing options out of a saved state's core section without loading it into an
 * emulator, reporting format errors as StateError.
 */
#include "bench/run/BoardState.h"

#include "StateStream.h"
#include "bench/core/Emulator.h"

namespace mvx::bench {

TimingOptions saved_timing(const BoardState& state) {
    model::StateReader in(state.bytes, "board state");
    try {
        model::StateReader core = in.section("core");
        return Emulator::saved_timing(core);
    } catch (const model::StateFormatError& e) {
        throw StateError(e.what());
    }
}

} // namespace mvx::bench
