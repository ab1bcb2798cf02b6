// Going back in a run that keeps a history (History.h): a state restored and the run replayed
// from it, the host's input applied again from the log at the positions it landed at live, so
// that the replay comes to the same places. The motions: a step back (to the place before the
// core's), a continue back (to the last breakpoint or watchpoint hit before it, or to the
// oldest state kept), a step or a run forward, and back to the present (the furthest the run
// got live), whose own state is put back. While the core replays, coverage pauses and what
// writes the run out (the trace, the waveform, the console hook) is off the recorder.
//
// The run carries the motions out with the core stopped (no slice hook on the stack); its
// slice turn keeps the states and logs the host's input while live, and hands the logged input
// back here while the core replays.
#pragma once

#include "bench/core/Emulator.h"
#include "bench/run/History.h"

#include <optional>
#include <utility>
#include <vector>

namespace mvx::bench {

class BenchRun;

// Who drives the core beside the replay (the debugger). Told when a state was put back (the
// present's, or one behind it), and told to keep what it set on the core off for a slice and
// to put it back: a wait that passed over live with nothing set must pass the same way.
class ReplayWatcher {
  public:
    virtual ~ReplayWatcher() = default;
    virtual void restored(bool present) = 0;
    virtual void hold_stops(bool hold) = 0;
};

class Replay {
  public:
    // Takes the first state at the first boundary. `still`: taken off the recorder while the
    // core replays (not owned; they must outlive the replay). The run's watcher is told.
    Replay(BenchRun& run, Cycles window, std::vector<model::BoardObserver*> still);

    const History& history() const { return history_; }
    // Live: what keeps still from the next replay on.
    void keep_still(std::vector<model::BoardObserver*> still) { still_ = std::move(still); }
    // True behind the present: what the run writes out must keep still.
    bool replaying() const { return replaying_; }
    // A step or continue back is replaying: the hits it meets are noted, not stops.
    bool searching() const { return searching_; }
    // The present's time (the core's while live).
    Cycles present_time() const;
    Place present_place() const { return present_place_; }

    // Live, at a boundary: a state when one is due; what the host's side did there.
    void keep_state();
    void log(const HostInput& input);
    // The run changed under the debugger (a write, a reset): the states before no longer lead
    // here, the history starts again from here.
    void restart();

    // While replaying, at a boundary: the inputs logged for it applied again.
    Emulator::SliceDecision replayed_input(Emulator& core, Emulator::SliceDecision d);
    // While searching, at a boundary: a breakpoint or watchpoint met noted as the last hit.
    void note_hit(Emulator& core);

    // How a replay run ended: at its target, stopped by the slice turn (Ctrl-C, a debugger
    // that left), or for good (a lockup, a second past the present).
    enum class End : std::uint8_t { Reached, Stopped, Ended };
    struct Back {
        enum class Kind : std::uint8_t { Arrived, HistoryBegin, Stopped };
        Kind kind;
        std::optional<DebugStop> hit; // continue back: what the core stopped at
    };
    // Behind the present from the call on (the present's state kept) until go_to_present().
    Back step_back();
    Back continue_back();
    // One place on (`step`: off the instruction it stands on), or on to the present.
    End forward(bool step);
    // At or past the present, or a second beyond it in time (a replay that went astray).
    bool past_present() const;
    // The present's state put back and the run live again (nothing when live).
    void go_to_present();

  private:
    struct Hit {
        Place place; // where the core stood when it hit
        DebugStop stop;
    };

    BoardState capture() const;
    void tell_restored(bool present);
    void hold_stops(bool hold);
    void restore(const BoardState& state);
    void leave_present();
    // Replays up to the target position (`entry`: or to the first exception entry before it).
    End run_to(std::uint64_t target, bool entry);
    End next_place();
    End replay_to(Place target);

    BenchRun& run_;
    History history_;
    std::vector<model::BoardObserver*> still_;
    bool replaying_ = false;
    bool searching_ = false;
    std::optional<BoardState> present_; // while replaying
    Place present_place_;
    std::uint64_t next_input_ = 0; // the replay's place in the input log
    std::optional<Hit> last_hit_;  // the last one a search met before its end
};

} // namespace mvx::bench
