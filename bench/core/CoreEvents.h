// The core's faults, watchdog resets and lockups over a run, kept so that the memory stays the
// same however long the run: the first kListed in full, the latest kRecent (a debugger reports
// each one as it comes, looking between slices), the first and latest of each kind, and how
// many there were, in all and of each kind. A firmware that the watchdog resets every 125 ms
// for hours lists its first resets and counts the rest.
#pragma once

#include "EventLog.h"
#include "StateStream.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace mvx::bench {

struct CoreEvent {
    enum class Kind : std::uint8_t { Fault, WatchdogReset, Lockup };
    static constexpr std::size_t kKinds = 3;
    Kind kind;
    model::Cycles at;
    std::uint32_t pc; // where the core was: the faulting instruction, or the block after it
    std::string what;
};

class CoreEvents {
  public:
    static constexpr std::size_t kListed = 256;
    static constexpr std::size_t kRecent = 16;

    void add(CoreEvent e);

    std::uint64_t count() const { return count_; } // every event so far
    std::uint64_t count(CoreEvent::Kind kind) const { return of(kind).count; }
    bool empty() const { return count_ == 0; }
    const std::vector<CoreEvent>& listed() const { return listed_; } // the first kListed
    std::uint64_t unlisted() const { return count_ - listed_.size(); }

    // Event number `index` (0 the run's first) while it is kept: among the first kListed or
    // the latest kRecent; null otherwise.
    const CoreEvent* at(std::uint64_t index) const;
    const CoreEvent* last() const { return recent_.empty() ? nullptr : &recent_.back(); }
    const CoreEvent* first(CoreEvent::Kind kind) const;
    // The number of the latest event of `kind`, with the event.
    struct Numbered {
        std::uint64_t index;
        CoreEvent event;
    };
    const std::optional<Numbered>& latest(CoreEvent::Kind kind) const { return of(kind).latest; }

    // In a core state; load throws model::StateFormatError.
    void save(model::StateWriter& out) const;
    void load(model::StateReader& in);

  private:
    struct OfKind {
        std::uint64_t count = 0;
        std::optional<CoreEvent> first;
        std::optional<Numbered> latest;
    };
    const OfKind& of(CoreEvent::Kind kind) const { return kinds_[static_cast<std::size_t>(kind)]; }

    std::uint64_t count_ = 0;
    std::vector<CoreEvent> listed_;
    std::deque<CoreEvent> recent_; // events count_ - recent_.size() to count_ - 1
    std::array<OfKind, CoreEvent::kKinds> kinds_{};
};

} // namespace mvx::bench
