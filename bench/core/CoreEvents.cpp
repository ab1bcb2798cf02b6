/*
 * Keeps a run's core events in bounded space and moves them to and from a saved state. Each added
 * event goes to its kind's record and the recent queue, and to the listed ones while there is
 * room. The running count numbers the events, and at uses it to find an event in either store.
 * Loading accepts a state only if its counts, lists and records agree.
 */
#include "bench/core/CoreEvents.h"

namespace mvx::bench {

namespace {

constexpr std::size_t kEventTextMost = 4096;

void save_event(model::StateWriter& w, const CoreEvent& e) {
    w.u8(static_cast<std::uint8_t>(e.kind));
    w.u64(e.at);
    w.u32(e.pc);
    w.string(e.what);
}

CoreEvent load_event(model::StateReader& r) {
    CoreEvent e{};
    e.kind = static_cast<CoreEvent::Kind>(
        r.below(static_cast<std::uint8_t>(CoreEvent::kKinds), "a core event"));
    e.at = r.u64();
    e.pc = r.u32();
    e.what = r.string(kEventTextMost);
    return e;
}

} // namespace

void CoreEvents::add(CoreEvent e) {
    OfKind& k = kinds_[static_cast<std::size_t>(e.kind)];
    ++k.count;
    if (!k.first) {
        k.first = e;
    }
    // count_ is raised only at the end, so here it is still this event's own number, starting from
    // 0.
    k.latest = Numbered{count_, e};
    if (listed_.size() < kListed) {
        listed_.push_back(e);
    }
    if (recent_.size() == kRecent) {
        recent_.pop_front();
    }
    // The move comes last because the steps above still copy from e.
    recent_.push_back(std::move(e));
    ++count_;
}

const CoreEvent* CoreEvents::at(std::uint64_t index) const {
    if (index < listed_.size()) {
        return &listed_[index];
    }
    // After 300 events the queue holds numbers 284 to 299, so 0 to 255 and 284 to 299 are found
    // and 256 to 283 give null.
    const std::uint64_t oldest = count_ - recent_.size();
    return index >= oldest && index < count_ ? &recent_[index - oldest] : nullptr;
}

const CoreEvent* CoreEvents::first(CoreEvent::Kind kind) const {
    const auto& f = of(kind).first;
    return f ? &*f : nullptr;
}

void CoreEvents::save(model::StateWriter& out) const {
    out.u64(count_);
    out.list(listed_, save_event);
    out.list(std::vector(recent_.begin(), recent_.end()), save_event);
    for (const OfKind& k : kinds_) {
        out.u64(k.count);
        out.optional(k.first, save_event);
        out.optional(k.latest, [](model::StateWriter& w, const Numbered& n) {
            w.u64(n.index);
            save_event(w, n.event);
        });
    }
}

void CoreEvents::load(model::StateReader& in) {
    // Everything is read into a separate object, so a state that is refused leaves the present
    // events untouched.
    CoreEvents e;
    e.count_ = in.u64();
    e.listed_ = in.list<CoreEvent>(kListed, load_event);
    const auto recent = in.list<CoreEvent>(kRecent, load_event);
    e.recent_.assign(recent.begin(), recent.end());
    std::uint64_t sum = 0;
    for (OfKind& k : e.kinds_) {
        k.count = in.u64();
        k.first = in.optional<CoreEvent>(load_event);
        k.latest = in.optional<Numbered>([](model::StateReader& r) {
            const std::uint64_t index = r.u64();
            return Numbered{index, load_event(r)};
        });
        // A kind has a first and a latest event exactly when its count is not 0, and the latest
        // must be numbered below the total.
        if ((k.count == 0) != !k.first || (k.count == 0) != !k.latest ||
            (k.latest && k.latest->index >= e.count_)) {
            in.fail("core events of a kind that do not agree with their count");
        }
        sum += k.count;
    }
    if (sum != e.count_ || e.listed_.size() != std::min<std::uint64_t>(e.count_, kListed) ||
        e.recent_.size() != std::min<std::uint64_t>(e.count_, kRecent)) {
        in.fail("core events that do not agree with their count");
    }
    *this = std::move(e);
}

} // namespace mvx::bench
