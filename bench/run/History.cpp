#include "bench/run/History.h"

#include <algorithm>

namespace mvx::bench {

namespace {

bool before(std::uint64_t position, Cycles at, const BoardState& state) {
    return position < state.position || (position == state.position && at < state.at);
}

} // namespace

History::History(Cycles window, std::size_t max_inputs)
    : window_(window), interval_(std::clamp<Cycles>(window / 10, 1, kInterval)),
      max_states_(static_cast<std::size_t>(window / interval_) + 2),
      max_inputs_(std::max<std::size_t>(max_inputs, 1)) {}

bool History::due(Cycles now) const {
    return states_.empty() || now >= states_.back().at + interval_;
}

void History::add_state(BoardState state) {
    bytes_ += state.bytes.size();
    states_.push_back(std::move(state));
    // The oldest state kept is the first one inside the window (or the only one).
    const Cycles newest = states_.back().at;
    while (states_.size() > 1 &&
           (states_.size() > max_states_ || newest - states_[1].at >= window_)) {
        drop_oldest_state();
    }
    drop_inputs_before_oldest();
}

void History::add_input(std::uint64_t position, Cycles at, const HostInput& input) {
    if (states_.empty()) {
        return; // nothing to replay it from
    }
    if (inputs_.size() >= max_inputs_) {
        // The log is full: the oldest states go, and the inputs only they needed.
        while (states_.size() > 1 && inputs_.size() >= max_inputs_) {
            drop_oldest_state();
            drop_inputs_before_oldest();
        }
        if (inputs_.size() >= max_inputs_) {
            clear(); // all of it since the one state left: start again at the next state
            return;
        }
    }
    inputs_.push_back({position, at, input});
}

void History::clear() {
    dropped_ += inputs_.size();
    inputs_.clear();
    states_.clear();
    bytes_ = 0;
}

const BoardState* History::state_at_or_before(std::uint64_t position) const {
    const auto after =
        std::upper_bound(states_.begin(), states_.end(), position,
                         [](std::uint64_t p, const BoardState& s) { return p < s.position; });
    return after == states_.begin() ? nullptr : &*std::prev(after);
}

const BoardState* History::state_before(const BoardState& state) const {
    for (std::size_t i = states_.size(); i-- > 1;) {
        if (&states_[i] == &state) {
            return &states_[i - 1];
        }
    }
    return nullptr;
}

std::uint64_t History::first_input_after(const BoardState& state) const {
    // A state is taken before the inputs of its own boundary: those belong after it.
    const auto first = std::partition_point(inputs_.begin(), inputs_.end(), [&](const InputAt& i) {
        return before(i.position, i.at, state);
    });
    return dropped_ + static_cast<std::uint64_t>(first - inputs_.begin());
}

const InputAt* History::input(std::uint64_t sequence) const {
    if (sequence < dropped_ || sequence - dropped_ >= inputs_.size()) {
        return nullptr;
    }
    return &inputs_[sequence - dropped_];
}

void History::drop_oldest_state() {
    bytes_ -= states_.front().bytes.size();
    states_.pop_front();
}

void History::drop_inputs_before_oldest() {
    while (!inputs_.empty() && !states_.empty() &&
           before(inputs_.front().position, inputs_.front().at, states_.front())) {
        inputs_.pop_front();
        ++dropped_;
    }
}

} // namespace mvx::bench
