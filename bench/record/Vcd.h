// The run's waveform as a value change dump, written as the run goes: scalar wires in one
// scope, every initial value first (at #0, or at a loaded state's time), a 100 ns time scale,
// which keeps a decoder's one sample per time unit cheap. A change closer than 100 ns to the
// one before it goes one stamp later, so no edge merges (docs/waveforms.md).
#pragma once

#include "bench/record/Recorder.h"
#include "bench/record/SignalLevels.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string>

namespace mvx::bench {

class VcdWriter final : public model::BoardObserver {
  public:
    static constexpr unsigned kTimescaleNs = 100;

    // Wires: spi0_sclk, spi0_mosi, spi0_miso, spi0_cs, uart_rxd, uart_txd and zorvan_latch, a
    // pulse of one cycle (one stamp at least) for every word the chip latched. The lines start
    // at their idle levels (chip select and both UART lines high, the rest low).
    // Throws std::runtime_error naming `path` if it cannot be created.
    explicit VcdWriter(const std::string& path);
    ~VcdWriter() override;
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    // A run that starts mid-way (loaded from a board state): the dump begins at `at` with
    // these levels instead of at 0 with the idle ones. Before the first change.
    void begin_at(model::Cycles at, const Levels& levels);

    void on_signal(model::Cycles at, model::Signal s, bool level) override;
    void on_chip_latch(const model::ChipLatch& l) override;

    // Ends the dump at `end` and closes it; false if anything could not be written.
    bool finish(model::Cycles end);
    // What was dumped so far, written out to the file (still open); false if anything could
    // not be written. A copy read now ends at last_stamp(): a reader that wants it to reach
    // a later time adds that time's stamp line.
    bool flush();
    std::uint64_t last_stamp() const { return last_stamp_; }

    // The stamp of a cycle at the time scale, rounded down.
    static std::uint64_t stamp_of(model::Cycles c) { return c * 5 / 8; }

  private:
    void change(model::Cycles at, std::size_t wire, bool level);
    void write_head();

    std::FILE* file_;
    std::array<bool, 7> level_{};
    bool head_written_ = false;
    std::optional<model::Cycles> latch_fall_; // the latch pulse's end, still to come
    std::optional<model::Cycles> last_cycle_; // the cycle of the last stamp written
    std::uint64_t last_stamp_ = 0;
    model::Cycles start_ = 0; // the dump's first time
};

} // namespace mvx::bench
