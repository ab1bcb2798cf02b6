/*
 * Measures emulated and wall time from one common anchor and returns the lead as a time to sleep.
 */
#include "bench/console/WallClockPacer.h"

namespace mvx::console {

void WallClockPacer::anchor(model::Cycles now) {
    wall_origin_ = Clock::now();
    cycle_origin_ = now;
}

WallClockPacer::Clock::duration WallClockPacer::ahead(model::Cycles now) {
    const auto emulated = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(now - cycle_origin_) / static_cast<double>(model::kCoreHz)));
    const auto elapsed = Clock::now() - wall_origin_;
    if (emulated >= elapsed) {
        return emulated - elapsed;
    }
    if (elapsed - emulated > kSlack) {
        // A lag of up to 100 ms keeps the anchor, so it is made up by shorter sleeps later.
        anchor(now);
    }
    return Clock::duration::zero();
}

} // namespace mvx::console
