/*
 * Simulates a serial port in core cycles, one bit boundary at a time. A byte to send waits in
 * holding_, moves to tx_ when the shifter is free and is put on the pin bit by bit; a host
 * character goes from host_ to rx_ and lands in COMRX after its stop bit. update() starts
 * characters that can start, and run_to() plays the boundaries of both directions in time order.
 * Register reads and writes change the pending flags, from which the interrupt identification is
 * worked out afresh each time.
 */
#include "Uart.h"

#include <algorithm>

namespace mvx::model {
namespace {
constexpr unsigned kRxdPin = 1;
constexpr unsigned kTxdPin = 2;
constexpr unsigned kUartPinMode = 3;
constexpr unsigned kDivmShift = 11;
constexpr std::uint64_t kFractionSteps = 2048;
constexpr int kModemInputs = COMMSR_CTS | COMMSR_DSR | COMMSR_RI | COMMSR_DCD;

static_assert(COMIIR_RVAL == COMIIR_NINT && COMLSR_RVAL == (COMLSR_THRE | COMLSR_TEMT));
static_assert(COMDIV_RVAL == 1 && COMMSR_RVAL == 0 && kModemInputs == 0xF0);
// set_modem_inputs() turns input changes into delta bits with one shift by four, which relies on
// this layout.
static_assert((COMMSR_CTS >> 4) == COMMSR_DCTS && (COMMSR_DSR >> 4) == COMMSR_DDSR &&
              (COMMSR_RI >> 4) == COMMSR_TERI && (COMMSR_DCD >> 4) == COMMSR_DDCD);

std::uint8_t fault_bit(LineFault fault) {
    switch (fault) {
    case LineFault::Break:
        return COMLSR_BI;
    case LineFault::Framing:
        return COMLSR_FE;
    case LineFault::Parity:
        return COMLSR_PE;
    case LineFault::None:
        break;
    }
    return 0;
}
} // namespace

// COMMCR, COMFBR, COMDIV and COMCON only hold their values.
constinit const Uart::Actions Uart::kActions = behaviour({
    {COMTX, {.write = &Uart::write_tx}},
    {COMRX, {.read = &Uart::read_rx}},
    {COMIEN, {.write = &Uart::write_ien}},
    {COMIIR, {.peek = &Uart::iir, .read = &Uart::read_iir}},
    {COMLCR, {.write = &Uart::write_lcr}},
    {COMLSR, {.peek = &Uart::lsr, .read = &Uart::read_lsr}},
    {COMMSR, {.peek = &Uart::msr, .read = &Uart::read_msr}},
});

bool Uart::Character::level(unsigned k) const {
    if (k == 0 || (fault == LineFault::Break && k < kBitsPerCharacter)) {
        return false; // start bit, or the break holding the line low
    }
    if (k <= 8) {
        // Data goes out least significant bit first: for 0x41 the line is high during bits 1 and
        // 7.
        return ((byte >> (k - 1)) & 1u) != 0;
    }
    return k > 9 || fault != LineFault::Framing; // stop bit, then the line high again
}

// The modem inputs and the waiting host characters survive a reset, since they belong to the far
// end of the line.
void Uart::reset_state() {
    holding_.reset();
    data_ready_ = false;
    line_errors_ = 0;
    modem_deltas_ = 0;
    thre_pending_ = false;
    forced_identification_.reset();
    // An empty character has next at 0, which tells start_x64() that there is nothing to follow on
    // from.
    tx_ = {};
    tx_level_ = true;
    // A character that has landed may still be active for its extra high bit; it has been
    // delivered already, so putting it back would deliver it twice. The front of the queue keeps
    // the order.
    if (rx_.active && !rx_.landed()) {
        host_.push_front({rx_.byte, rx_.fault}); // the terminal's character was never taken
    }
    rx_ = {};
    context_.drive(Signal::UartTxd, txd_, true);
    context_.drive(Signal::UartRxd, rxd_, true);
}

namespace {
constexpr std::size_t kHostQueueMost = 1u << 20; // characters a state keeps waiting
// COMLSR's error bits; COMMSR's halves: the lines as driven, and their changes.
constexpr std::uint8_t kLineErrorBits = COMLSR_OE | COMLSR_PE | COMLSR_FE | COMLSR_BI;
constexpr std::uint8_t kModemInputBits = 0xF0;
constexpr std::uint8_t kModemDeltaBits = 0x0F;

void save_character_fault(StateWriter& out, LineFault fault) {
    out.u8(static_cast<std::uint8_t>(fault));
}
LineFault load_character_fault(StateReader& in) {
    return static_cast<LineFault>(in.below(4, "a line fault"));
}
} // namespace

void Uart::save_character(StateWriter& out, const Character& c) {
    out.flag(c.active);
    out.flag(c.on_line);
    out.u8(c.byte);
    out.u64(c.start_x64);
    out.u64(c.per_bit_x64);
    // Fits a byte: next ends at 11, or at 12 after a low stop bit.
    out.u8(static_cast<std::uint8_t>(c.next));
    save_character_fault(out, c.fault);
}

Uart::Character Uart::load_character(StateReader& in) {
    Character c;
    c.active = in.flag();
    c.on_line = in.flag();
    c.byte = in.u8();
    c.start_x64 = in.u64();
    c.per_bit_x64 = in.u64();
    c.next = in.u8();
    c.fault = load_character_fault(in);
    // A character that has ended stands one past its last boundary.
    if (c.next > c.bits() + 1 || (c.active && (c.per_bit_x64 == 0 || c.next == 0))) {
        in.fail("a character on the line past its end");
    }
    return c;
}

void Uart::save_fields(StateWriter& out) const {
    out.optional(holding_, [](StateWriter& w, std::uint8_t b) { w.u8(b); });
    out.flag(data_ready_);
    out.u8(line_errors_);
    out.u8(modem_inputs_);
    out.u8(modem_deltas_);
    out.flag(thre_pending_);
    save_character(out, tx_);
    save_character(out, rx_);
    for (const bool level : {tx_level_, txd_, rxd_}) {
        out.flag(level);
    }
    out.u32(static_cast<std::uint32_t>(host_.size()));
    for (const HostCharacter& c : host_) {
        out.u8(c.byte);
        save_character_fault(out, c.fault);
    }
    out.optional(forced_identification_, [](StateWriter& w, std::uint8_t v) { w.u8(v); });
}

void Uart::load_fields(StateReader& in) {
    auto byte = [](StateReader& r) { return r.u8(); };
    holding_ = in.optional<std::uint8_t>(byte);
    data_ready_ = in.flag();
    line_errors_ = in.bits_within<std::uint8_t>(in.u8(), kLineErrorBits, "line errors");
    modem_inputs_ = in.bits_within<std::uint8_t>(in.u8(), kModemInputBits, "modem inputs");
    modem_deltas_ = in.bits_within<std::uint8_t>(in.u8(), kModemDeltaBits, "modem deltas");
    thre_pending_ = in.flag();
    tx_ = load_character(in);
    rx_ = load_character(in);
    for (bool* level : {&tx_level_, &txd_, &rxd_}) {
        *level = in.flag();
    }
    const std::uint32_t queued = in.u32();
    // Each queued character takes two bytes, its value and its fault, so 10 bytes left can hold no
    // more than 5. The count is refused before the queue grows.
    if (queued > kHostQueueMost || queued > in.remaining() / 2) {
        in.fail("a host queue of " + std::to_string(queued) + " characters");
    }
    host_.clear();
    for (std::uint32_t i = 0; i < queued; ++i) {
        const std::uint8_t b = in.u8();
        host_.push_back({b, load_character_fault(in)});
    }
    forced_identification_ = in.optional<std::uint8_t>(byte);
}

bool Uart::rx_pin_assigned() const {
    return port0_.pin_mode(kRxdPin) == kUartPinMode;
}
bool Uart::tx_pin_assigned() const {
    return port0_.pin_mode(kTxdPin) == kUartPinMode;
}

std::uint64_t Uart::cycles_per_bit_x64() const {
    // Zero means no rate, and keeps new characters from starting. One already under way carries
    // its own per_bit_x64 and is not affected.
    if (!clocks_.uart_clock_running() || (stored(COMCON) & COMCON_DISABLE) != 0) {
        return 0;
    }
    // 32 x D x COMDIV x F cycles, F = (2048 x DIVM + DIVN) / 2048: over 64 that is
    // D x COMDIV x (2048 x DIVM + DIVN).
    const std::uint64_t fraction =
        (stored(COMFBR) & COMFBR_ENABLE) != 0
            ? kFractionSteps * ((stored(COMFBR) & COMFBR_DIVM_MSK) >> kDivmShift) +
                  (stored(COMFBR) & COMFBR_DIVN_MSK)
            : kFractionSteps;
    // With D and COMDIV at 1 and the fraction off this is 2048, or 32 cycles a bit; DIVM 1 and
    // DIVN 1024 make it 3072, or 48 cycles. A COMDIV of 0 also comes out as no rate.
    return std::uint64_t{clocks_.uart_clock_divider()} * stored(COMDIV) * fraction;
}

// The order of the tests is the priority: the first enabled source that is pending wins, and a
// lower one shows once those above it are cleared.
std::uint8_t Uart::identification() const {
    const std::uint32_t enables = stored(COMIEN);
    if ((enables & COMIEN_ELSI) != 0 && line_errors_ != 0) {
        return COMIIR_STA_RXLINESTATUS;
    }
    if ((enables & COMIEN_ERBFI) != 0 && data_ready_) {
        return COMIIR_STA_RXBUFFULL;
    }
    if ((enables & COMIEN_ETBEI) != 0 && thre_pending_) {
        return COMIIR_STA_TXBUFEMPTY;
    }
    if ((enables & COMIEN_EDSSI) != 0 && modem_deltas_ != 0) {
        return COMIIR_STA_MODEMSTATUS;
    }
    return COMIIR_NINT;
}

bool Uart::irq_line() const {
    // COMIIR_NINT is set when nothing is pending. This asks identification(), not iir(), so a
    // forced identification does not move the interrupt line.
    return (identification() & COMIIR_NINT) == 0;
}

void Uart::refresh_txd() {
    if (tx_pin_assigned()) {
        // A break masks the line without stopping the shifter: tx_level_ goes on following the
        // bits, so lifting the break in mid-character shows the right level. While the pin is not
        // assigned, txd_ keeps its last level.
        context_.drive(Signal::UartTxd, txd_, (stored(COMLCR) & COMLCR_BRK) == 0 && tx_level_);
    }
}

std::uint64_t Uart::start_x64(const Character& previous, std::uint64_t per_bit_x64) const {
    // Boundaries are rounded down to whole cycles, so a character ending at 6410 / 64 ends in
    // cycle 100. Starting the next at 6410 instead of 6400 keeps the fraction and stops the rate
    // drifting over a long run. A changed rate or a gap starts afresh on a whole cycle.
    const bool follows_on = previous.per_bit_x64 == per_bit_x64 && previous.next > 0 &&
                            previous.end_x64() / 64 == context_.now;
    return follows_on ? previous.end_x64() : context_.now * 64;
}

void Uart::try_start_tx() {
    const std::uint64_t per_bit = cycles_per_bit_x64();
    if (tx_.active || !holding_ || per_bit == 0) {
        return;
    }
    // The old tx_ is read for the start time before it is overwritten. The pin assignment is noted
    // now and decides at the end whether the observer is told of the byte. next begins at 1
    // because the start bit is driven right here.
    tx_ = Character{true, tx_pin_assigned(), *holding_, start_x64(tx_, per_bit), per_bit, 1};
    holding_.reset();
    thre_pending_ = true; // THRE rises again as the holding register empties
    tx_level_ = tx_.level(0);
    refresh_txd();
}

void Uart::try_start_rx() {
    const std::uint64_t per_bit = cycles_per_bit_x64();
    // Without a clock or an assigned pin the characters stay queued rather than being lost.
    if (rx_.active || host_.empty() || per_bit == 0 || !rx_pin_assigned()) {
        return;
    }
    const HostCharacter next = host_.front();
    host_.pop_front();
    rx_ = Character{true, true, next.byte, start_x64(rx_, per_bit), per_bit, 1, next.fault};
    context_.drive(Signal::UartRxd, rxd_, rx_.level(0));
}

void Uart::tx_step() {
    // Advanced first, so that next_time() already gives the following boundary. Boundaries 1 to 9
    // begin a bit; boundary 10 ends the stop bit.
    const unsigned k = tx_.next++;
    if (k < kBitsPerCharacter) {
        tx_level_ = tx_.level(k);
        refresh_txd();
        return;
    }
    tx_.active = false;
    if (tx_.on_line) {
        context_.observer->on_uart_tx(context_.now, tx_.byte);
    }
    // A waiting byte starts on the same boundary, leaving no idle gap between the two.
    try_start_tx();
}

// Bit boundary k: the line takes bit k's level; at the end of the stop bit the character
// lands; a character that ends on a low stop bit keeps the receiver one bit longer.
void Uart::rx_step() {
    const unsigned k = rx_.next++;
    if (k == kBitsPerCharacter) {
        land();
    }
    // With a good stop bit, bits() is 10 and the receiver is freed at the landing. After a break
    // or framing fault it is 11: boundary 10 lands the character and raises the line, and boundary
    // 11 frees the receiver. The next start bit then has a falling edge to show.
    if (k < rx_.bits()) {
        context_.drive(Signal::UartRxd, rxd_, rx_.level(k));
        return;
    }
    rx_.active = false;
    try_start_rx();
}

void Uart::land() {
    // Taken before data_ready_ is set again: a byte still unread means an overrun, and the new
    // byte replaces it in COMRX. The error bits add up until COMLSR is read.
    const bool overrun = data_ready_;
    line_errors_ |= static_cast<std::uint8_t>(fault_bit(rx_.fault) | (overrun ? COMLSR_OE : 0));
    store(COMRX, rx_.byte);
    data_ready_ = true;
    context_.observer->on_uart_rx(context_.now, rx_.byte, overrun, rx_.fault);
}

void Uart::set_modem_inputs(std::uint8_t inputs) {
    inputs &= kModemInputs;
    const std::uint8_t changed = modem_inputs_ ^ inputs;
    if (changed == 0) {
        return;
    }
    // Each delta bit sits four below its input; RI counts only its trailing edge.
    const std::uint8_t trailing_ri = (modem_inputs_ & ~inputs) & COMMSR_RI;
    // A CTS change in either direction sets COMMSR_DCTS, while RI sets COMMSR_TERI when it falls
    // and nothing when it rises. Earlier changes stay until COMMSR is read.
    modem_deltas_ |= static_cast<std::uint8_t>(((changed & ~COMMSR_RI) | trailing_ri) >> 4);
    modem_inputs_ = inputs;
    context_.observer->on_uart_modem(context_.now, inputs);
}

Cycles Uart::next_change() const {
    return std::min(tx_.next_time(), rx_.next_time());
}
// Unlike next_change(), this passes over the bit boundaries inside a character and gives its
// landing or the release of the receiver.
Cycles Uart::next_event() const {
    return std::min(tx_.end_time(), rx_.end_time());
}

void Uart::run_to(Cycles t) {
    for (;;) {
        // Both times are fetched again on each pass, because a step may end a character and start
        // another. An idle side gives kNever.
        const Cycles tx = tx_.next_time();
        const Cycles rx = rx_.next_time();
        if (std::min(tx, rx) > t) {
            return;
        }
        // On a tie the transmitter goes first, which keeps the order of observer calls fixed. The
        // loop does not move context_.now, which the steps use as the current cycle.
        if (tx <= rx) {
            tx_step();
        } else {
            rx_step();
        }
    }
}

void Uart::update() {
    try_start_tx();
    try_start_rx();
}

void Uart::write_tx(std::uint32_t value) {
    // A byte still waiting is overwritten. Nothing is sent from here; the byte moves on in
    // try_start_tx().
    holding_ = static_cast<std::uint8_t>(value);
    thre_pending_ = false;
}

std::uint32_t Uart::read_rx() {
    // The value stays in COMRX, so reading again gives the same byte. Line errors are not cleared
    // here but by reading COMLSR.
    data_ready_ = false;
    return stored(COMRX);
}

// Enabling the transmit-empty interrupt while THRE is set identifies it at once.
void Uart::write_ien(std::uint32_t value) {
    // Compared before the store, while the register still holds the old enables. Writing the
    // enable again when it is already set raises nothing.
    if ((stored(COMIEN) & COMIEN_ETBEI) == 0 && (value & COMIEN_ETBEI) != 0 && thre()) {
        thre_pending_ = true;
    }
    store(COMIEN, value);
}

std::uint32_t Uart::iir() const {
    return forced_identification_ ? *forced_identification_ : identification();
}

// Reading the transmit-empty identification clears it; a forced one is given once.
std::uint32_t Uart::read_iir() {
    // Fetched before anything is cleared, so the reader sees the state that its read acknowledges.
    // A forced value leaves thre_pending_ alone.
    const std::uint32_t value = iir();
    if (forced_identification_) {
        forced_identification_.reset();
    } else if (value == COMIIR_STA_TXBUFEMPTY) {
        thre_pending_ = false;
    }
    return value;
}

void Uart::write_lcr(std::uint32_t value) {
    store(COMLCR, value);
    // Makes a break begin or end at once instead of at the next bit boundary.
    refresh_txd();
}

std::uint32_t Uart::lsr() const {
    std::uint32_t lsr = 0;
    if (data_ready_) {
        lsr |= COMLSR_DR;
    }
    lsr |= line_errors_;
    if (thre()) {
        lsr |= COMLSR_THRE;
        // COMLSR_TEMT needs both an empty holding register and an idle shifter; COMLSR_THRE needs
        // the first alone.
        if (!tx_.active) {
            lsr |= COMLSR_TEMT;
        }
    }
    return lsr;
}

std::uint32_t Uart::read_lsr() {
    const std::uint32_t value = lsr();
    // Received data stays ready: COMLSR_DR goes when COMRX is read, not here.
    line_errors_ = 0;
    return value;
}

bool Uart::quiet_read(std::size_t reg) const {
    return (reg == COMLSR && line_errors_ == 0) || (reg == COMMSR && modem_deltas_ == 0);
}

std::uint32_t Uart::msr() const {
    return modem_inputs_ | modem_deltas_;
}

std::uint32_t Uart::read_msr() {
    const std::uint32_t value = msr();
    modem_deltas_ = 0;
    return value;
}

} // namespace mvx::model
