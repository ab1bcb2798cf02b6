/*
 * Keeps a run's board events and then hands each one to the registered listeners, so a listener
 * that looks back at the recorder finds the current event already counted. Frames, latches, UART
 * bytes and watchdog events are stored, accesses, modem changes and bus faults go through a
 * counter, and signal changes are just passed on. The SPI and UART transmit handlers share
 * last_frame_end_, which limits gap measurement to frames of one load.
 */
#include "Recorder.h"

namespace mvx::bench {

void Recorder::on_access(const model::Access& a) {
    ++accesses;
    // Bring-up's last act is the write of the interrupt controller's set-enable word 0.
    if (a.dir == model::Dir::Write && a.address == map::kNvicSetEnable0 && !bring_up_end) {
        // The time is set once: a second bring-up after a reset leaves it alone.
        bring_up_end = a.at;
    }
    for (model::BoardObserver* l : listeners_) {
        l->on_access(a);
    }
}

void Recorder::on_signal(model::Cycles at, model::Signal s, bool level) {
    for (model::BoardObserver* l : listeners_) {
        l->on_signal(at, s, level);
    }
}

void Recorder::on_spi_frame(const model::SpiFrame& f) {
    frames.add(f);
    if (last_frame_end_) {
        const model::Cycles gap = f.start - *last_frame_end_;
        // With no gap counted yet, min has no real value to compare, so the first gap replaces it.
        // A frame ending at 100 and the next starting at 130 give a gap of 30.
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
    words_latched += l.latched ? 1 : 0;
    for (model::BoardObserver* o : listeners_) {
        o->on_chip_latch(l);
    }
}

void Recorder::on_uart_tx(model::Cycles at, std::uint8_t b) {
    // Without this, the pause between two loads would count as a frame gap and inflate the
    // maximum.
    last_frame_end_.reset(); // the next frame starts another load
    uart_tx.add({at, b, false});
    for (model::BoardObserver* l : listeners_) {
        l->on_uart_tx(at, b);
    }
}

void Recorder::on_uart_rx(model::Cycles at, std::uint8_t b, bool overrun, model::LineFault fault) {
    uart_rx.add({at, b, overrun, fault});
    line_errors.overruns += overrun ? 1 : 0;
    line_errors.breaks += fault == model::LineFault::Break ? 1 : 0;
    line_errors.framing += fault == model::LineFault::Framing ? 1 : 0;
    line_errors.parity += fault == model::LineFault::Parity ? 1 : 0;
    for (model::BoardObserver* l : listeners_) {
        l->on_uart_rx(at, b, overrun, fault);
    }
}

void Recorder::on_uart_modem(model::Cycles at, std::uint8_t inputs) {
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
    ++bus_faults;
    for (model::BoardObserver* l : listeners_) {
        l->on_bus_fault(a);
    }
}

} // namespace mvx::bench
