// A bus that logs every register access in order (BusAccess.h; `at` stays 0), for tests of
// what a driver puts on the bus. Alone it answers reads from a memory image that starts all 0
// (bit-band alias words included: each reads or changes its one bit); in front of another bus
// (a model) it passes each access on and logs it. Tests state the whole sequence with gMock's
// ElementsAre (docs/architecture.md#which-test-double-when).
#pragma once

#include "Bus.h"
#include "BusAccess.h"

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace mvx::seam {

class RecordingBus : public Bus {
  public:
    RecordingBus();
    explicit RecordingBus(Bus& backing);

    // Logged, in order. A read is truncated to its width, and so is a written value.
    std::uint32_t read(std::uint32_t address, unsigned width) override;
    void write(std::uint32_t address, unsigned width, std::uint32_t value) override;

    // Test set-up and inspection, not logged. poke sets the image and, in front of a model,
    // writes the model too; peek gives the image: the last value written, poked or read.
    void poke(std::uint32_t address, unsigned width, std::uint32_t value);
    std::uint32_t peek(std::uint32_t address, unsigned width) const;

    // The next reads of `address` return `values` in order (instead of the image or the
    // model behind, which do not see those reads); after that, reads come from them again.
    void script_reads(std::uint32_t address, std::vector<std::uint32_t> values);

    const std::vector<BusAccess>& log() const { return log_; }
    void clear_log() { log_.clear(); }
    std::vector<BusAccess> writes_to(std::uint32_t address) const;

  private:
    void store(std::uint32_t address, unsigned width, std::uint32_t value);
    std::uint32_t load(std::uint32_t address, unsigned width) const;

    Bus* backing_ = nullptr;
    std::map<std::uint32_t, std::uint8_t> image_; // little-endian bytes; absent bytes are 0
    std::map<std::uint32_t, std::deque<std::uint32_t>> scripted_;
    std::vector<BusAccess> log_;
};

} // namespace mvx::seam
