/*
 * Keeps the record of what happens on a board and passes each event on. Every event handler that
 * keeps something updates the recorder's own lists and counters first and then calls the listeners
 * in their order, so a listener that looks at the recorder finds the event already included.
 * save_state and load_state move the same data through a state file as a plain sequence of fields,
 * so the two must name them in the same order and change together.
 */
#include "bench/record/Recorder.h"

#include <algorithm>

namespace mvx::bench {

namespace {

using model::StateReader;
using model::StateWriter;

// The most bytes load_state asks for in each direction of one SPI frame, so that a length in the
// state file does not decide the size alone.
constexpr std::size_t kFrameBytesMost = 1u << 20;

// Writes the limit ahead of the items, so that load_listed can compare it before it reads any. The
// count is written separately because it can be larger than the number of items kept.
template <class Event, class Save>
void save_listed(StateWriter& out, const Listed<Event>& l, Save save) {
    out.u64(l.limit);
    out.u64(l.count);
    out.list(l.items, save);
}

template <class Event, class Load> void load_listed(StateReader& in, Listed<Event>& l, Load load) {
    // The limit is compared, not restored: a state loads only into a recorder that keeps lists of
    // the same length.
    if (in.u64() != l.limit) {
        in.fail("a list kept to another length");
    }
    l.count = in.u64();
    l.items = in.template list<Event>(l.limit, load);
    // Items are a part of what was counted, so 5 items with a count of 3 cannot come from a proper
    // save.
    if (l.items.size() > l.count) {
        in.fail("more items listed than counted");
    }
}

void save_byte(StateWriter& w, const UartByte& b) {
    w.u64(b.at);
    w.u8(b.byte);
    w.flag(b.overrun);
    w.u8(static_cast<std::uint8_t>(b.fault));
}

UartByte load_byte(StateReader& r) {
    UartByte b{};
    b.at = r.u64();
    b.byte = r.u8();
    b.overrun = r.flag();
    // Saved as a raw byte, so it is read with a bound of 4 before the cast. A LineFault with a
    // value of 4 or more would need a larger bound here.
    b.fault = static_cast<model::LineFault>(r.below(4, "a line fault"));
    return b;
}

void save_cycles(StateWriter& w, model::Cycles c) {
    w.u64(c);
}
model::Cycles load_cycles(StateReader& r) {
    return r.u64();
}

} // namespace

// The listeners are not part of the state. Fields carry no names in the file, so one added here
// must be read at the same place in load_state.
void Recorder::save_state(StateWriter& out) const {
    out.begin_section("recorder");
    out.optional(bring_up_end, save_cycles);
    save_listed(out, frames, [](StateWriter& w, const model::SpiFrame& f) {
        w.u64(f.start);
        w.u64(f.end);
        w.bytes(f.mosi);
        w.bytes(f.miso);
    });
    for (const std::uint64_t v : {frame_gaps.count, frame_gaps.min, frame_gaps.max}) {
        out.u64(v);
    }
    save_listed(out, latches, [](StateWriter& w, const model::ChipLatch& l) {
        w.u64(l.at);
        w.u32(l.bits);
        w.flag(l.latched);
        w.u32(l.reg);
        w.u32(l.word);
    });
    out.u64(words_latched);
    save_listed(out, uart_tx, save_byte);
    save_listed(out, uart_rx, save_byte);
    for (const std::uint64_t v : {line_errors.breaks, line_errors.framing, line_errors.parity,
                                  line_errors.overruns, modem_changes}) {
        out.u64(v);
    }
    // Written by hand rather than with save_listed, because the watchdog's record holds runs of
    // repeated actions and a further count, `unlisted`.
    out.u64(watchdog.limit);
    out.u64(watchdog.count);
    out.u64(watchdog.unlisted);
    out.list(watchdog.runs, [](StateWriter& w, const Repeats<model::WatchdogAction>::Run& r) {
        w.u8(static_cast<std::uint8_t>(r.kind));
        w.u64(r.first);
        w.u64(r.last);
        w.u64(r.count);
        w.u64(r.every);
    });
    out.u64(accesses);
    out.u64(bus_faults);
    // Saved so that the gap between the last frame before the save and the first one after the
    // load is still measured.
    out.optional(last_frame_end_, save_cycles);
    out.end_section();
}

// Fields are replaced one by one as they are read, so a load that stops half way leaves the
// earlier ones already changed. Listeners stay as they are and are not told.
void Recorder::load_state(StateReader& in) {
    in.section("recorder", [&](StateReader& s) {
        bring_up_end = s.optional<model::Cycles>(load_cycles);
        load_listed(s, frames, [](StateReader& r) {
            model::SpiFrame f{};
            f.start = r.u64();
            f.end = r.u64();
            f.mosi = r.bytes(kFrameBytesMost);
            f.miso = r.bytes(kFrameBytesMost);
            return f;
        });
        for (std::uint64_t* v : {&frame_gaps.count, &frame_gaps.min, &frame_gaps.max}) {
            *v = s.u64();
        }
        load_listed(s, latches, [](StateReader& r) {
            model::ChipLatch l{};
            l.at = r.u64();
            l.bits = r.u32();
            l.latched = r.flag();
            l.reg = r.u32();
            l.word = r.u32();
            return l;
        });
        words_latched = s.u64();
        load_listed(s, uart_tx, load_byte);
        load_listed(s, uart_rx, load_byte);
        for (std::uint64_t* v : {&line_errors.breaks, &line_errors.framing, &line_errors.parity,
                                 &line_errors.overruns, &modem_changes}) {
            *v = s.u64();
        }
        // As with the lists, the limit must equal this recorder's own; it then bounds the number
        // of runs read.
        if (s.u64() != watchdog.limit) {
            s.fail("time-out runs kept to another length");
        }
        watchdog.count = s.u64();
        watchdog.unlisted = s.u64();
        watchdog.runs =
            s.list<Repeats<model::WatchdogAction>::Run>(watchdog.limit, [](StateReader& r) {
                Repeats<model::WatchdogAction>::Run run{};
                run.kind = static_cast<model::WatchdogAction>(r.below(2, "a watchdog action"));
                run.first = r.u64();
                run.last = r.u64();
                run.count = r.u64();
                run.every = r.u64();
                return run;
            });
        accesses = s.u64();
        bus_faults = s.u64();
        last_frame_end_ = s.optional<model::Cycles>(load_cycles);
    });
}

void Recorder::on_access(const model::Access& a) {
    ++accesses;
    // Bring-up's last act is the write of the interrupt controller's set-enable word 0.
    if (a.dir == model::Dir::Write && a.address == map::kNvicSetEnable0 && !bring_up_end) {
        // Only the first such write sets the time; later ones find a value and leave it.
        bring_up_end = a.at;
    }
    for (model::BoardObserver* l : listeners_) {
        l->on_access(a);
    }
}

// The recorder itself does not need each access, as it can take passed reads as a number; the
// answer is yes only when a listener needs them. Without listeners it is no.
bool Recorder::hears_each_access() const {
    return std::any_of(listeners_.begin(), listeners_.end(),
                       [](const model::BoardObserver* l) { return l->hears_each_access(); });
}

void Recorder::on_reads_passed(std::uint64_t count) {
    // Keeps the total the same as if each read had come through on_access: 5 accesses and then 20
    // passed reads make 25. Reads cannot end bring-up, so nothing else is missed.
    accesses += count;
    for (model::BoardObserver* l : listeners_) {
        l->on_reads_passed(count);
    }
}

// Signals are only passed on; the recorder keeps nothing of them.
void Recorder::on_signal(model::Cycles at, model::Signal s, bool level) {
    for (model::BoardObserver* l : listeners_) {
        l->on_signal(at, s, level);
    }
}

void Recorder::on_spi_frame(const model::SpiFrame& f) {
    frames.add(f);
    // There is no gap to measure for the first frame, nor for the first after a byte sent on the
    // UART. Frames from 100 to 180 and from 200 to 280 give a gap of 20.
    if (last_frame_end_) {
        const model::Cycles gap = f.start - *last_frame_end_;
        // With a count of 0 `min` holds no measured gap yet, so the first one is taken as it is; a
        // starting value of 0 would otherwise stay the minimum.
        frame_gaps.min = frame_gaps.count == 0 ? gap : std::min(frame_gaps.min, gap);
        frame_gaps.max = std::max(frame_gaps.max, gap);
        ++frame_gaps.count;
    }
    last_frame_end_ = f.end;
    for (model::BoardObserver* l : listeners_) {
        l->on_spi_frame(f);
    }
}

void Recorder::on_chip_latch(const model::ChipLatch& l) {
    latches.add(l);
    // Every latch event is added to the list, but only those with `latched` set count as words.
    words_latched += l.latched ? 1 : 0;
    for (model::BoardObserver* o : listeners_) {
        o->on_chip_latch(l);
    }
}

void Recorder::on_uart_tx(model::Cycles at, std::uint8_t b) {
    last_frame_end_.reset(); // the next frame starts another load
    uart_tx.add({at, b, false});
    for (model::BoardObserver* l : listeners_) {
        l->on_uart_tx(at, b);
    }
}

void Recorder::on_uart_rx(model::Cycles at, std::uint8_t b, bool overrun, model::LineFault fault) {
    uart_rx.add({at, b, overrun, fault});
    // Overruns are counted apart from line faults, so one byte can add to both, while it adds to
    // at most one of breaks, framing and parity.
    line_errors.overruns += overrun ? 1 : 0;
    line_errors.breaks += fault == model::LineFault::Break ? 1 : 0;
    line_errors.framing += fault == model::LineFault::Framing ? 1 : 0;
    line_errors.parity += fault == model::LineFault::Parity ? 1 : 0;
    for (model::BoardObserver* l : listeners_) {
        l->on_uart_rx(at, b, overrun, fault);
    }
}

void Recorder::on_uart_modem(model::Cycles at, std::uint8_t inputs) {
    // Only the number of changes is kept; the inputs themselves go to the listeners alone.
    ++modem_changes;
    for (model::BoardObserver* l : listeners_) {
        l->on_uart_modem(at, inputs);
    }
}

void Recorder::on_watchdog(const model::WatchdogEvent& w) {
    watchdog.add(w.action, w.at);
    for (model::BoardObserver* l : listeners_) {
        l->on_watchdog(w);
    }
}

void Recorder::on_bus_fault(const model::Access& a) {
    // Only counted here; which access failed is known to the listeners alone.
    ++bus_faults;
    for (model::BoardObserver* l : listeners_) {
        l->on_bus_fault(a);
    }
}

} // namespace mvx::bench
