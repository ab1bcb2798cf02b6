#include "Uart.h"

#include "Mirvex.h"

#include <algorithm>
#include <cstddef>

namespace mvx::model {
namespace {
constexpr std::uint32_t kComTx = offsetof(MVX_UART_TypeDef, COMTX);
constexpr std::uint32_t kComRx = offsetof(MVX_UART_TypeDef, COMRX);
constexpr std::uint32_t kComIen = offsetof(MVX_UART_TypeDef, COMIEN);
constexpr std::uint32_t kComIir = offsetof(MVX_UART_TypeDef, COMIIR);
constexpr std::uint32_t kComLcr = offsetof(MVX_UART_TypeDef, COMLCR);
constexpr std::uint32_t kComMcr = offsetof(MVX_UART_TypeDef, COMMCR);
constexpr std::uint32_t kComLsr = offsetof(MVX_UART_TypeDef, COMLSR);
constexpr std::uint32_t kComMsr = offsetof(MVX_UART_TypeDef, COMMSR);
constexpr std::uint32_t kComFbr = offsetof(MVX_UART_TypeDef, COMFBR);
constexpr std::uint32_t kComDiv = offsetof(MVX_UART_TypeDef, COMDIV);
constexpr std::uint32_t kComCon = offsetof(MVX_UART_TypeDef, COMCON);

constexpr std::array kRegisters{
    RegisterInfo{"COMRX", kComRx, 8, RegAccess::ReadOnly},
    RegisterInfo{"COMTX", kComTx, 8, RegAccess::WriteOnly},
    RegisterInfo{"COMIEN", kComIen, 8, RegAccess::ReadWrite},
    RegisterInfo{"COMIIR", kComIir, 8, RegAccess::ReadOnly},
    RegisterInfo{"COMLCR", kComLcr, 8, RegAccess::ReadWrite},
    RegisterInfo{"COMMCR", kComMcr, 8, RegAccess::ReadWrite},
    RegisterInfo{"COMLSR", kComLsr, 8, RegAccess::ReadOnly},
    RegisterInfo{"COMMSR", kComMsr, 8, RegAccess::ReadOnly},
    RegisterInfo{"COMFBR", kComFbr, 16, RegAccess::ReadWrite},
    RegisterInfo{"COMDIV", kComDiv, 16, RegAccess::ReadWrite},
    RegisterInfo{"COMCON", kComCon, 8, RegAccess::ReadWrite},
};

constexpr unsigned kRxdPin = 1;
constexpr unsigned kTxdPin = 2;
constexpr unsigned kUartPinMode = 3;
constexpr unsigned kDivmShift = 11;
constexpr std::uint64_t kFractionSteps = 2048;
constexpr int kLineErrors = COMLSR_OE | COMLSR_PE | COMLSR_FE | COMLSR_BI;

static_assert(COMIIR_RVAL == COMIIR_NINT && COMLSR_RVAL == (COMLSR_THRE | COMLSR_TEMT));
static_assert(COMDIV_RVAL == 1 && (kLineErrors & COMLSR_OE) != 0);
} // namespace

std::uint32_t Uart::base() const {
    return MVX_UART_BASE;
}
std::span<const RegisterInfo> Uart::registers() const {
    return kRegisters;
}

bool Uart::Character::level(unsigned k) const {
    if (k == 0) {
        return false; // start bit
    }
    if (k <= 8) {
        return ((byte >> (k - 1)) & 1u) != 0;
    }
    return true; // stop bit
}

void Uart::reset() {
    ier_ = COMIEN_RVAL;
    lcr_ = COMLCR_RVAL;
    mcr_ = COMMCR_RVAL;
    fbr_ = COMFBR_RVAL;
    div_ = COMDIV_RVAL;
    con_ = COMCON_RVAL;
    rbr_ = COMRX_RVAL;
    holding_.reset();
    data_ready_ = false;
    overrun_ = false;
    thre_pending_ = false;
    forced_identification_.reset();
    tx_ = {};
    tx_level_ = true;
    if (rx_.active) {
        host_.push_front(rx_.byte); // the terminal's byte was never taken
    }
    rx_ = {};
    context_.drive(Signal::UartTxd, txd_, true);
    context_.drive(Signal::UartRxd, rxd_, true);
}

bool Uart::rx_pin_assigned() const {
    return port0_.pin_mode(kRxdPin) == kUartPinMode;
}
bool Uart::tx_pin_assigned() const {
    return port0_.pin_mode(kTxdPin) == kUartPinMode;
}

std::uint64_t Uart::cycles_per_bit_x64() const {
    if (!clocks_.uart_clock_running() || (con_ & COMCON_DISABLE) != 0) {
        return 0;
    }
    // 32 x D x COMDIV x F cycles, F = (2048 x DIVM + DIVN) / 2048: over 64 that is
    // D x COMDIV x (2048 x DIVM + DIVN).
    const std::uint64_t fraction =
        (fbr_ & COMFBR_ENABLE) != 0
            ? kFractionSteps * ((fbr_ & COMFBR_DIVM_MSK) >> kDivmShift) + (fbr_ & COMFBR_DIVN_MSK)
            : kFractionSteps;
    return std::uint64_t{clocks_.uart_clock_divider()} * div_ * fraction;
}

std::uint8_t Uart::identification() const {
    if ((ier_ & COMIEN_ELSI) != 0 && overrun_) {
        return COMIIR_STA_RXLINESTATUS;
    }
    if ((ier_ & COMIEN_ERBFI) != 0 && data_ready_) {
        return COMIIR_STA_RXBUFFULL;
    }
    if ((ier_ & COMIEN_ETBEI) != 0 && thre_pending_) {
        return COMIIR_STA_TXBUFEMPTY;
    }
    return COMIIR_NINT; // COMMSR never shows a change, so no modem-status identification
}

bool Uart::irq_line() const {
    return (identification() & COMIIR_NINT) == 0;
}

void Uart::refresh_txd() {
    if (tx_pin_assigned()) {
        context_.drive(Signal::UartTxd, txd_, (lcr_ & COMLCR_BRK) == 0 && tx_level_);
    }
}

std::uint64_t Uart::start_x64(const Character& previous, std::uint64_t per_bit_x64) const {
    const bool follows_on = previous.per_bit_x64 == per_bit_x64 && previous.next > 0 &&
                            previous.end_x64() / 64 == context_.now;
    return follows_on ? previous.end_x64() : context_.now * 64;
}

void Uart::try_start_tx() {
    const std::uint64_t per_bit = cycles_per_bit_x64();
    if (tx_.active || !holding_ || per_bit == 0) {
        return;
    }
    tx_ = Character{true, tx_pin_assigned(), *holding_, start_x64(tx_, per_bit), per_bit, 1};
    holding_.reset();
    thre_pending_ = true; // THRE rises again as the holding register empties
    tx_level_ = tx_.level(0);
    refresh_txd();
}

void Uart::try_start_rx() {
    const std::uint64_t per_bit = cycles_per_bit_x64();
    if (rx_.active || host_.empty() || per_bit == 0 || !rx_pin_assigned()) {
        return;
    }
    rx_ = Character{true, true, host_.front(), start_x64(rx_, per_bit), per_bit, 1};
    host_.pop_front();
    context_.drive(Signal::UartRxd, rxd_, rx_.level(0));
}

void Uart::tx_step() {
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
    try_start_tx();
}

void Uart::rx_step() {
    const unsigned k = rx_.next++;
    if (k < kBitsPerCharacter) {
        context_.drive(Signal::UartRxd, rxd_, rx_.level(k));
        return;
    }
    rx_.active = false;
    const bool overrun = data_ready_;
    if (overrun) {
        overrun_ = true;
    }
    rbr_ = rx_.byte;
    data_ready_ = true;
    context_.observer->on_uart_rx(context_.now, rbr_, overrun);
    try_start_rx();
}

Cycles Uart::next_change() const {
    return std::min(tx_.next_time(), rx_.next_time());
}
Cycles Uart::next_event() const {
    return std::min(tx_.end_time(), rx_.end_time());
}

void Uart::run_to(Cycles t) {
    for (;;) {
        const Cycles tx = tx_.next_time();
        const Cycles rx = rx_.next_time();
        if (std::min(tx, rx) > t) {
            return;
        }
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

std::uint32_t Uart::read(std::uint32_t offset) {
    const std::uint32_t value = peek(offset);
    switch (offset) {
    case kComRx:
        data_ready_ = false;
        break;
    case kComIir:
        if (forced_identification_) {
            forced_identification_.reset();
            break;
        }
        if (value == COMIIR_STA_TXBUFEMPTY) {
            thre_pending_ = false;
        }
        break;
    case kComLsr:
        overrun_ = false;
        break;
    default:
        break;
    }
    return value;
}

void Uart::write(std::uint32_t offset, std::uint32_t value) {
    const auto byte = static_cast<std::uint8_t>(value);
    switch (offset) {
    case kComTx:
        holding_ = byte;
        thre_pending_ = false;
        break;
    case kComIen:
        if ((ier_ & COMIEN_ETBEI) == 0 && (byte & COMIEN_ETBEI) != 0 && thre()) {
            thre_pending_ = true;
        }
        ier_ = byte;
        break;
    case kComLcr:
        lcr_ = byte;
        refresh_txd();
        break;
    case kComMcr:
        mcr_ = byte;
        break;
    case kComFbr:
        fbr_ = static_cast<std::uint16_t>(value);
        break;
    case kComDiv:
        div_ = static_cast<std::uint16_t>(value);
        break;
    case kComCon:
        con_ = byte;
        break;
    default:
        break; // COMIIR, COMLSR and COMMSR are read-only
    }
}

std::uint32_t Uart::peek(std::uint32_t offset) const {
    switch (offset) {
    case kComRx:
        return rbr_;
    case kComIen:
        return ier_;
    case kComIir:
        return forced_identification_ ? *forced_identification_ : identification();
    case kComLcr:
        return lcr_;
    case kComMcr:
        return mcr_;
    case kComLsr: {
        std::uint32_t lsr = 0;
        if (data_ready_) {
            lsr |= COMLSR_DR;
        }
        if (overrun_) {
            lsr |= COMLSR_OE;
        }
        if (thre()) {
            lsr |= COMLSR_THRE;
            if (!tx_.active) {
                lsr |= COMLSR_TEMT;
            }
        }
        return lsr;
    }
    case kComMsr:
        return 0;
    case kComFbr:
        return fbr_;
    case kComDiv:
        return div_;
    case kComCon:
        return con_;
    default:
        return 0;
    }
}

} // namespace mvx::model
