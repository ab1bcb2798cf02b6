// What the core ran, for coverage: how often each translated block was entered and, for the
// branch that ends a block, how often the next block started elsewhere (taken) or right after
// it (fell through). Per block, from the block hook: never a hook per instruction. Flash code
// only (the image's code does not change under the core); the counters span the image's code
// in flash, so their size grows with the image, never with the run. A block that branches back
// to its own start (a delay loop, a receive wait) is counted in bulk: each round costs the
// block hook one comparison and one addition, and the rounds are folded into its counters
// before anything else is counted or read.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace mvx::bench {

class CoverageTally {
  public:
    // Counts blocks starting in [origin, origin + length).
    CoverageTally(std::uint32_t origin, std::uint32_t length)
        : origin_(origin), starts_(length / 2 + 1), ends_(length / 2 + 1) {}

    struct Start {
        std::uint32_t size = 0; // the block first seen here (others in other_sizes)
        std::uint64_t count = 0;
    };
    struct End {
        std::uint64_t taken = 0;        // the next block started elsewhere
        std::uint64_t fell_through = 0; // it started at this end
    };

    // A block [pc, pc + size) runs; the block before it (if any) went on to pc.
    void entered(std::uint32_t pc, std::uint32_t size) {
        if (pc == again_pc_ && size == again_size_) {
            ++again_; // the last block again: taken back to its own start
            return;
        }
        entered_another(pc, size);
    }
    // The block [start, start + size) counted last stopped before `ran` of its bytes had run
    // (a debugger's stop before an instruction): only those count.
    void cut(std::uint32_t start, std::uint32_t size, std::uint32_t ran);
    // The core goes on at `pc` after the last block by an exception entry (the return address).
    void went_to(std::uint32_t pc) {
        settle();
        if (last_end_ < ends_.size()) {
            End& e = ends_[last_end_];
            ++(((pc - origin_) >> 1) == last_end_ ? e.fell_through : e.taken);
        }
        last_end_ = kNone;
    }
    // The last block did not end as decoded (a fault, a debugger's stop): no transition.
    void forget() {
        settle();
        last_end_ = kNone;
    }
    void clear();
    // A stretch the core ran in one step (a delay loop moved past): `count` more entries of
    // the block [pc, pc + size), `count` more transitions from the block [from, from +
    // from_size) to `to`, and the block that ran last, which the next block goes on from.
    void add_entries(std::uint32_t pc, std::uint32_t size, std::uint64_t count);
    void add_transitions(std::uint32_t from, std::uint32_t from_size, std::uint32_t to,
                         std::uint64_t count);
    void ran_last(std::uint32_t pc, std::uint32_t size);

    std::uint32_t origin() const { return origin_; }
    const std::vector<Start>& starts() const {
        settle();
        return starts_;
    }
    const std::vector<End>& ends() const {
        settle();
        return ends_;
    }
    // (start << 32 | size) of blocks that started where another size was seen first.
    const std::unordered_map<std::uint64_t, std::uint64_t>& other_sizes() const {
        return other_sizes_;
    }

  private:
    void entered_another(std::uint32_t pc, std::uint32_t size);
    // The rounds of the block counted in bulk into its start and its taken branch.
    void settle() const {
        if (again_pc_ != kNone) {
            if (again_ != 0) {
                starts_[(again_pc_ - origin_) >> 1].count += again_;
                if (last_end_ < ends_.size()) {
                    ends_[last_end_].taken += again_;
                }
                again_ = 0;
            }
            again_pc_ = kNone;
        }
    }

    bool add(std::uint32_t pc, std::uint32_t size, std::uint64_t count = 1) {
        const std::uint32_t index = (pc - origin_) >> 1;
        if (index >= starts_.size()) {
            return false;
        }
        Start& s = starts_[index];
        if (s.size == size || s.count == 0) {
            s.size = size;
            s.count += count;
        } else {
            other_sizes_[(std::uint64_t{pc} << 32) | size] += count;
        }
        return true;
    }

    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    std::uint32_t origin_;
    // Mutable for settle(): the bulk rounds are folded in when the counters are read.
    mutable std::vector<Start> starts_; // per halfword of code
    mutable std::vector<End> ends_;     // per halfword: blocks ending there
    std::unordered_map<std::uint64_t, std::uint64_t> other_sizes_;
    std::uint32_t last_end_ = kNone;
    // The last block counted, while it may run again in bulk (kNone: none), and its rounds since.
    mutable std::uint32_t again_pc_ = kNone;
    std::uint32_t again_size_ = 0;
    mutable std::uint64_t again_ = 0;
};

} // namespace mvx::bench
