/*
 * Streams pin changes and latch pulses to a waveform file while the run goes on. on_signal and
 * on_chip_latch both end in change, which drops repeats, writes the head when the first real
 * change comes and gives each new cycle a later stamp. Events are expected in time order, begin_at
 * before them and finish last, since finish closes the file that the other calls write to.
 */
#include "bench/record/Vcd.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace mvx::bench {

namespace {

struct Wire {
    std::string_view name;
    char id;
};

constexpr std::size_t kLatchWire = 6;
constexpr std::array<Wire, 7> kWires{{
    {"spi0_sclk", '!'},
    {"spi0_mosi", '"'},
    {"spi0_miso", '#'},
    {"spi0_cs", '$'},
    {"uart_rxd", '%'},
    {"uart_txd", '&'},
    {"zorvan_latch", '\''},
}};
static_assert(kSignalCount == kLatchWire,
              "one wire per board signal, in the order of model::Signal, then the latch");
static_assert(model::kCoreHz == 16'000'000 && VcdWriter::kTimescaleNs == 100,
              "stamp_of: a cycle is 62.5 ns, 5/8 of a stamp");

} // namespace

VcdWriter::VcdWriter(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
    if (file_ == nullptr) {
        throw std::runtime_error(
            fmt::format("{}: cannot write the waveform: {}", path, std::strerror(errno)));
    }
    std::copy(kIdleLevels.begin(), kIdleLevels.end(), level_.begin()); // the latch low
}

VcdWriter::~VcdWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void VcdWriter::begin_at(model::Cycles at, const Levels& levels) {
    start_ = at;
    // Fills the six board lines only; the latch wire keeps its low level.
    std::copy(levels.begin(), levels.end(), level_.begin());
}

void VcdWriter::on_signal(model::Cycles at, model::Signal s, bool level) {
    change(at, static_cast<std::size_t>(s), level);
}

void VcdWriter::on_chip_latch(const model::ChipLatch& l) {
    if (l.latched) {
        change(l.at, kLatchWire, true);
        // Nothing reports the end of the pulse, so it is kept here until a later event, or finish,
        // writes it.
        latch_fall_ = l.at + 1;
    }
}

void VcdWriter::write_head() {
    std::string head = fmt::format("$date bench run $end\n$version mirvex-bench $end\n"
                                   "$timescale {} ns $end\n$scope module mirvex $end\n",
                                   kTimescaleNs);
    for (const Wire& w : kWires) {
        head += fmt::format("$var wire 1 {} {} $end\n", w.id, w.name);
    }
    head += fmt::format("$upscope $end\n$enddefinitions $end\n#{}\n", stamp_of(start_));
    for (std::size_t i = 0; i < kWires.size(); ++i) {
        head += fmt::format("{}{}\n", level_[i] ? '1' : '0', kWires[i].id);
    }
    std::fputs(head.c_str(), file_);
    head_written_ = true;
    last_cycle_ = start_;
    last_stamp_ = stamp_of(start_);
}

void VcdWriter::change(model::Cycles at, std::size_t wire, bool level) {
    // A fall that is due goes out before the newer change, so stamps stay in order. It is cleared
    // first, because the nested call would otherwise find it again and recurse without end.
    if (latch_fall_ && at >= *latch_fall_) {
        const model::Cycles fall = *latch_fall_;
        latch_fall_.reset();
        change(fall, kLatchWire, false);
    }
    if (level_[wire] == level) {
        return; // not a change
    }
    if (at == start_ && !head_written_) {
        level_[wire] = level; // part of the initial values
        return;
    }
    if (!head_written_) {
        // Must precede the update of level_, as the head lists the levels from before this change.
        write_head();
    }
    level_[wire] = level;
    if (at != last_cycle_) {
        // Changes in one cycle share a stamp. Cycles 1 and 2 after a start at 0 scale to 0 and 1,
        // but are written as 1 and 2.
        last_stamp_ = std::max(stamp_of(at), last_stamp_ + 1);
        last_cycle_ = at;
        std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(last_stamp_));
    }
    std::fputc(level ? '1' : '0', file_);
    std::fputc(kWires[wire].id, file_);
    std::fputc('\n', file_);
}

// A latch pulse still waiting for its fall stays high in what is written.
bool VcdWriter::flush() {
    if (!head_written_) {
        write_head();
    }
    return std::fflush(file_) == 0 && std::ferror(file_) == 0;
}

bool VcdWriter::finish(model::Cycles end) {
    if (latch_fall_) {
        const model::Cycles fall = *latch_fall_;
        latch_fall_.reset();
        change(fall, kLatchWire, false);
    }
    if (!head_written_) {
        write_head();
    }
    // The end may lie at or before the last stamp, as edges can be pushed later; no line is then
    // added, so time never runs backwards.
    if (stamp_of(end) > last_stamp_) {
        std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(stamp_of(end)));
    }
    const bool written = std::ferror(file_) == 0;
    // Closing writes out the last buffered bytes and can itself fail. It is done even after an
    // earlier error, and the null pointer keeps the destructor from closing again.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return written && closed;
}

} // namespace mvx::bench
