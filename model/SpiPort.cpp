/*
 * Shifts bytes between two small queues and the chip, one half clock period at a time, and reports
 * pin edges and whole frames to the observer. A write to SPITX only queues a byte; update() starts
 * it once the port can shift, and run_to() then steps it to its end, where finish_byte() chains
 * the next byte or closes the frame. Nothing here moves context_.now, yet edges are stamped with
 * it and bytes start from it, so the caller has to stop at each next_change() with the time
 * already set.
 */
#include "SpiPort.h"

namespace mvx::model {
namespace {
constexpr unsigned kHalfStepsPerByte = 16;
constexpr unsigned kMisoPin = 4;
constexpr unsigned kSpiPinMode = 2;
constexpr unsigned kModShift = 14;
constexpr unsigned kRxCountShift = 8;
constexpr unsigned kTxCountShift = 1;
constexpr int kShiftRequirements = SPICON_ENABLE | SPICON_MASEN | SPICON_TIM;
// The slowest serial clock: the largest SPIDIV divider on the largest clock divider.
constexpr Cycles kHalfMost = Cycles{1u + SPIDIV_DIV_MSK} * ClockControl::kSpi0DividerMost;

// The queue counts run from 0 to 4, so each needs a three-bit field.
static_assert((SPISTA_RXFSTA_MSK >> kRxCountShift) == 7 &&
              (SPISTA_TXFSTA_MSK >> kTxCountShift) == 7);
static_assert((SPICON_MOD_MSK >> kModShift) == 3);
} // namespace

// The queue must not be empty: count is unsigned and would wrap. Each caller checks it first.
std::uint8_t SpiPort::Fifo::pop() {
    const std::uint8_t b = bytes[0];
    for (unsigned i = 1; i < count; ++i) {
        bytes[i - 1] = bytes[i];
    }
    --count;
    return b;
}

// SPIDIV and SPIDMA only hold their values.
constinit const SpiPort::Actions SpiPort::kActions = behaviour({
    {SPISTA, {.peek = &SpiPort::status, .read = &SpiPort::read_status}},
    {SPIRX, {.peek = &SpiPort::received, .read = &SpiPort::read_received}},
    {SPITX, {.write = &SpiPort::write_tx}},
    {SPICON, {.write = &SpiPort::write_control}},
    {SPICNT, {.peek = &SpiPort::count}},
});

// The byte's own fields, such as start_ and out_, may keep old values, because begin_byte() sets
// them before they are used. MISO comes last, since its level depends on cs_ and on port 1's
// pull-up at this moment.
void SpiPort::reset_state() {
    count_ = static_cast<std::uint8_t>(reset_value(SPICNT));
    last_read_ = static_cast<std::uint8_t>(reset_value(SPIRX));
    tx_.clear();
    rx_.clear();
    overflow_ = false;
    irq_ = false;
    active_ = false;
    step_ = 0;
    next_start_ = kNever;
    frame_ = {};
    context_.drive(Signal::Spi0Cs, cs_, true);
    context_.drive(Signal::Spi0Sclk, sclk_, false);
    context_.drive(Signal::Spi0Mosi, mosi_, false);
    refresh_miso();
}

namespace {
constexpr std::size_t kFrameBytesMost = 1u << 20; // a frame's bytes, as long as a state keeps
} // namespace

// The order and widths here must match load_fields() exactly.
void SpiPort::save_fields(StateWriter& out) const {
    out.u8(count_);
    out.u8(last_read_);
    for (const Fifo* f : {&tx_, &rx_}) {
        out.bytes(std::span(f->bytes).first(f->count));
    }
    out.flag(overflow_);
    out.flag(irq_);
    out.flag(active_);
    out.u64(start_);
    out.u64(half_);
    out.u8(static_cast<std::uint8_t>(step_));
    out.u8(out_);
    out.u8(in_);
    out.u16(byte_control_);
    out.u64(next_start_);
    out.u64(frame_.start);
    out.u64(frame_.end);
    out.bytes(frame_.mosi);
    out.bytes(frame_.miso);
    for (const bool level : {sclk_, mosi_, miso_, cs_}) {
        out.flag(level);
    }
}

void SpiPort::load_fields(StateReader& in) {
    count_ = in.u8();
    last_read_ = in.u8();
    for (Fifo* f : {&tx_, &rx_}) {
        const std::vector<std::uint8_t> held = in.bytes(f->bytes.size());
        f->clear();
        for (const std::uint8_t b : held) {
            f->push(b);
        }
    }
    overflow_ = in.flag();
    irq_ = in.flag();
    // Read before step_, whose upper limit depends on it. An active byte restored at step 16 would
    // go on to 17 and miss the equality test that calls finish_byte().
    active_ = in.flag();
    start_ = in.u64();
    half_ = in.within<Cycles>(in.u64(), 1, kHalfMost, "a half clock period of");
    // A byte on the wire has a half period still to go; one done stays at its end.
    step_ = in.within<unsigned>(in.u8(), 0, active_ ? kHalfStepsPerByte - 1 : kHalfStepsPerByte,
                                active_ ? "a byte on the wire at half period"
                                        : "a byte done at half period");
    if (active_) {
        in.within<Cycles>(start_, 0, context_.now, "a byte on the wire started at cycle");
    }
    out_ = in.u8();
    in_ = in.u8();
    byte_control_ = in.u16();
    next_start_ = in.u64();
    frame_.start = in.u64();
    frame_.end = in.u64();
    frame_.mosi = in.bytes(kFrameBytesMost);
    frame_.miso = in.bytes(kFrameBytesMost);
    // Set directly, not through drive(), so that restoring a state reports no edges.
    for (bool* level : {&sclk_, &mosi_, &miso_, &cs_}) {
        *level = in.flag();
    }
}

// With two mode bits per pin, this asks for 0xAA in bits 8 to 15 of GPCON.
bool SpiPort::pins_assigned() const {
    for (unsigned pin = 4; pin <= 7; ++pin) {
        if (port1_.pin_mode(pin) != kSpiPinMode) {
            return false;
        }
    }
    return true;
}

// Asked only when a byte is about to start; a byte already on the wire runs to its end whatever
// changes here.
bool SpiPort::can_shift() const {
    return (stored(SPICON) & kShiftRequirements) == kShiftRequirements && pins_assigned() &&
           clocks_.spi0_clock_running();
}

// A deselected chip lets go of MISO, which the pull-up of P1.4 then holds high.
void SpiPort::refresh_miso() {
    const bool level = cs_ ? port1_.pull_up(kMisoPin) : chip_.miso();
    context_.drive(Signal::Spi0Miso, miso_, level);
}

// Here i counts bits in wire order: with the most significant bit first, i = 0 is bit 7.
bool SpiPort::out_bit(unsigned i) const {
    const unsigned shift = (byte_control_ & SPICON_LSB) != 0 ? i : 7 - i;
    return ((out_ >> shift) & 1u) != 0;
}

// Callers have checked can_shift() and that tx_ holds a byte. Speed and control are copied here,
// so later writes to SPIDIV, the clock divider or the clock mode bits leave this byte's timing and
// shape alone. A divider field of 3 with a clock divider of 2 gives a half period of 8 cycles, 128
// for the byte.
void SpiPort::begin_byte() {
    out_ = tx_.pop();
    in_ = 0;
    step_ = 0;
    start_ = context_.now;
    half_ = Cycles{1u + (stored(SPIDIV) & SPIDIV_DIV_MSK)} * clocks_.spi0_clock_divider();
    byte_control_ = static_cast<std::uint16_t>(stored(SPICON));
    active_ = true;
    next_start_ = kNever;
    // With chip select still low, the byte joins the open frame and SPICNT goes on counting.
    if (cs_) {
        context_.drive(Signal::Spi0Cs, cs_, false);
        frame_ = SpiFrame{context_.now, 0, {}, {}};
        count_ = 0;
        chip_.select();
        refresh_miso();
    }
    frame_.mosi.push_back(out_);
    // Without CPHA the first clock edge already samples, so bit 0 has to be on MOSI before it.
    if ((byte_control_ & SPICON_CPHA) == 0) {
        context_.drive(Signal::Spi0Mosi, mosi_, out_bit(0));
    }
}

// Odd steps are leading edges, even ones trailing. Bit i is sampled at step 2i + 1 without CPHA
// and at 2i + 2 with it, so (step_ - 1) / 2 gives i in both cases.
void SpiPort::half_step() {
    ++step_;
    const bool leading = (step_ % 2) == 1;
    const bool cpol = (byte_control_ & SPICON_CPOL) != 0;
    const bool cpha = (byte_control_ & SPICON_CPHA) != 0;
    const bool lsb_first = (byte_control_ & SPICON_LSB) != 0;
    if (leading != cpha) { // the master's sampling edge, just before the slave reacts
        const unsigned i = (step_ - 1) / 2;
        const bool level = (byte_control_ & SPICON_LOOPBACK) != 0 ? mosi_ : miso_;
        if (level) {
            in_ |= static_cast<std::uint8_t>(1u << (lsb_first ? i : 7 - i));
        }
    }
    const bool sclk = leading != cpol;
    context_.drive(Signal::Spi0Sclk, sclk_, sclk);
    // The chip gets MOSI as it stood before this edge; the next bit is driven only below.
    if (sclk) {
        chip_.sclk_rising(mosi_);
    } else {
        chip_.sclk_falling();
    }
    refresh_miso();
    // Step 2 puts out bit 1 and step 14 bit 7; step 16 has no bit left to send.
    if (!cpha && !leading && step_ < kHalfStepsPerByte) {
        context_.drive(Signal::Spi0Mosi, mosi_, out_bit(step_ / 2));
    } else if (cpha && leading) {
        context_.drive(Signal::Spi0Mosi, mosi_, out_bit((step_ - 1) / 2));
    }
    if (step_ == kHalfStepsPerByte) {
        finish_byte();
    }
}

// The flush, overflow, level and CON bits are taken from SPICON as it is now, not from the copy
// made when the byte started.
void SpiPort::finish_byte() {
    active_ = false;
    frame_.miso.push_back(in_);
    ++count_;
    // While RFLUSH is set the byte still counts in SPICNT and in the frame, but causes no overflow
    // or interrupt.
    if ((stored(SPICON) & SPICON_RFLUSH) == 0) {
        if (!rx_.full()) {
            rx_.push(in_);
        } else {
            overflow_ = true;
            // With RXOF set the oldest byte gives way: 1 2 3 4 followed by 5 becomes 2 3 4 5.
            // Otherwise the new byte is lost.
            if ((stored(SPICON) & SPICON_RXOF) != 0) {
                rx_.pop();
                rx_.push(in_);
            }
        }
        // A MOD field of 0 asks for one byte in the queue, 3 for four.
        const unsigned level = ((stored(SPICON) & SPICON_MOD_MSK) >> kModShift) + 1;
        if (rx_.count >= level) {
            irq_ = true;
        }
    }
    if (can_shift() && tx_.count > 0) {
        if ((stored(SPICON) & SPICON_CON) != 0) {
            begin_byte();
            return;
        }
        end_frame();
        // Chip select stays high for one half period; until then update() starts nothing.
        next_start_ = context_.now + half_;
        return;
    }
    end_frame();
}

void SpiPort::end_frame() {
    context_.drive(Signal::Spi0Cs, cs_, true);
    frame_.end = context_.now;
    context_.observer->on_spi_frame(frame_);
    chip_.deselect();
    refresh_miso();
}

// Counted from start_: a byte begun at cycle 100 with a half period of 8 has its first edge at 108
// and ends at 228.
Cycles SpiPort::next_change() const {
    return active_ ? start_ + (step_ + 1) * half_ : next_start_;
}

// The edges inside a byte change no register, so only its end counts.
Cycles SpiPort::next_event() const {
    return active_ ? start_ + kHalfStepsPerByte * half_ : next_start_;
}

void SpiPort::run_to(Cycles t) {
    while (next_change() <= t) {
        if (active_) {
            half_step();
        } else {
            // Cleared first, because update() refuses to start a byte while a gap is pending. If
            // the port cannot shift now, the byte waits for a later update().
            next_start_ = kNever;
            update();
        }
    }
}

void SpiPort::update() {
    if (!active_ && next_start_ == kNever && tx_.count > 0 && can_shift()) {
        begin_byte();
    }
}

// Two bytes received and three waiting to go give 0x206 before the flags.
std::uint32_t SpiPort::status() const {
    std::uint32_t sta = (rx_.count << kRxCountShift) | (tx_.count << kTxCountShift);
    if (overflow_) {
        sta |= SPISTA_RXOF;
    }
    if (irq_) {
        sta |= SPISTA_IRQ | SPISTA_RX;
    }
    return sta;
}

bool SpiPort::quiet_read(std::size_t reg) const {
    return reg == SPISTA && !overflow_ && !irq_;
}

// The value is taken before the flags are cleared, so the core sees them once; this also lowers
// irq_line().
std::uint32_t SpiPort::read_status() {
    const std::uint32_t sta = status();
    overflow_ = false;
    irq_ = false;
    return sta;
}

// Read empty, SPIRX gives the last byte read.
std::uint32_t SpiPort::received() const {
    return rx_.count > 0 ? rx_.bytes[0] : last_read_;
}

std::uint32_t SpiPort::read_received() {
    if (rx_.count > 0) {
        last_read_ = rx_.pop();
    }
    return last_read_;
}

// Only the low eight bits are kept, and a write to a full queue or under TFLUSH is dropped.
void SpiPort::write_tx(std::uint32_t value) {
    if ((stored(SPICON) & SPICON_TFLUSH) == 0 && !tx_.full()) {
        tx_.push(static_cast<std::uint8_t>(value));
    }
}

void SpiPort::write_control(std::uint32_t value) {
    store(SPICON, value);
    if ((value & SPICON_TFLUSH) != 0) {
        tx_.clear();
    }
    if ((value & SPICON_RFLUSH) != 0) {
        rx_.clear();
    }
    // During a byte the clock follows the CPOL copied at its start, so the idle level is left
    // alone.
    if (!active_) {
        context_.drive(Signal::Spi0Sclk, sclk_, (value & SPICON_CPOL) != 0);
    }
}

std::uint32_t SpiPort::count() const {
    return count_;
}

} // namespace mvx::model
