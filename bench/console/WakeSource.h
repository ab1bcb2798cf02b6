// Another party the bench must answer while a console sleeps for a host byte: the debugger,
// whose Ctrl-C, closed connection or newcomer must not wait for the next keystroke. The
// sleeper polls the party's descriptors along with its own (one poll over all) and, when one
// of them is ready, ends its sleep and says so, so that the party takes its turn at once.
#pragma once

#include <cstdint>
#include <vector>

namespace mvx::bench {

class WakeSource {
  public:
    virtual ~WakeSource() = default;
    // Appends the descriptors to wake for now (none while the party needs nothing).
    virtual void wake_descriptors(std::vector<int>& out) const = 0;
    // One of them was ready: look at them at the next slice boundary.
    virtual void woken() = 0;
    // How many times the party has held the core halted so far: a sleeper that holds time to
    // the wall clock starts afresh after each.
    virtual std::uint64_t halts() const { return 0; }
};

} // namespace mvx::bench
