// The UART, a 16550-style port without FIFOs, and the host end of its line.
//
// Frames are 10 bits (start, 8 data bits LSB first, stop); COMLCR's word length, parity and
// stop-bit settings are kept but do not change the frame. A bit lasts
// 32 x D x COMDIV x (DIVM + DIVN / 2048) core cycles (the fraction 1 without COMFBR_ENABLE),
// where D is the clock block's UART divider; bit boundaries fall on whole cycles, rounded
// down from the exact fraction, so the timing is exact and repeatable (COMDIV 8, COMFBR
// 0x88AE: 277.75 cycles a bit, 2777 a character; back to back, 2777.5 on average). The UART has no
// clock while CLKDIS stops it, COMCON_DISABLE is set, or the divisor is 0: nothing shifts then.
//
// Transmit: a COMTX write fills the holding register and clears THRE; the byte moves to the
// shift register as soon as that is free (THRE sets again, TEMT clears) and TEMT sets when
// its stop bit is out. Without P0.2 in mode 3 the byte shifts out to no pin: no edges, no
// on_uart_tx. A write while THRE is clear replaces the waiting byte. COMLCR_BRK holds the
// pin low.
//
// Receive: host characters wait in a queue until the receiver has a clock and P0.1 is in
// mode 3, then follow each other one character time apart; each lands in COMRX with
// COMLSR_DR when its stop bit ends. A byte landing while DR is still set sets COMLSR_OE and
// overwrites. A character may bring a line fault: a break holds the line low for the whole
// frame and lands as 0x00 with COMLSR_BI; a framing error is a low stop bit (COMLSR_FE); a
// parity error (COMLSR_PE) changes no level, the frame having no parity bit. After a low stop
// bit the line is back high for one bit before the next character may start. The error bits
// OE, PE, FE and BI stay set until COMLSR is read.
//
// Modem inputs: the host sets CTS, DSR, RI and DCD (COMMSR bits 4 to 7); a change of CTS, DSR
// or DCD sets its delta bit (DCTS, DDSR, DDCD), RI going from on to off sets TERI. The deltas
// stay set until COMMSR is read. COMMCR's outputs drive nothing.
//
// Identification, highest first, each while its COMIEN enable is set: line status (an error
// bit set; cleared by reading COMLSR), received data (DR; cleared by reading COMRX), transmit
// empty (THRE rose; cleared by reading it in COMIIR or by a COMTX write), modem status (a
// delta set; cleared by reading COMMSR). The DMA request enables and loopback are kept but do
// nothing. A reset keeps the host queue and the modem inputs; a character caught
// half-received goes back to the queue's front.
#pragma once

#include "ClockControl.h"
#include "GpioPort.h"

#include <deque>
#include <optional>

namespace mvx::model {

class Uart final : public RegisterBlock<Uart, regs::kUart> {
  public:
    Uart(BoardContext& context, const ClockControl& clocks, const GpioPort& port0)
        : RegisterBlock(block_named("UART"), kActions), context_(context), clocks_(clocks),
          port0_(port0) {}

    bool pin(Signal s) const { return s == Signal::UartTxd ? txd_ : rxd_; } // as they stand now

    Cycles next_change() const override;
    Cycles next_event() const override;
    void run_to(Cycles t) override;
    void update() override;

    void send_from_host(std::uint8_t byte, LineFault fault = LineFault::None) {
        host_.push_back({fault == LineFault::Break ? std::uint8_t{0} : byte, fault});
    }
    std::size_t host_queue() const { return host_.size(); }
    void set_modem_inputs(std::uint8_t inputs);
    // Tests: the next COMIIR read gives `value` instead of the UART's own identification.
    void force_identification(std::uint8_t value) { forced_identification_ = value; }
    bool irq_line() const;
    bool rx_pin_assigned() const;
    bool tx_pin_assigned() const;

    // Core cycles per bit times 64 (exact); 0 when the UART has no clock.
    std::uint64_t cycles_per_bit_x64() const;

    static constexpr unsigned kBitsPerCharacter = 10;

  private:
    enum Reg : std::uint8_t { MVX_UART_REGISTERS(MVX_REGISTER_INDEX, _) };
    static const Actions kActions;

    void reset_state() override;
    void save_fields(StateWriter& out) const override;
    void load_fields(StateReader& in) override;
    void write_tx(std::uint32_t value);
    std::uint32_t read_rx();
    void write_ien(std::uint32_t value);
    std::uint32_t iir() const;
    std::uint32_t read_iir();
    void write_lcr(std::uint32_t value);
    std::uint32_t lsr() const;
    std::uint32_t read_lsr();
    std::uint32_t msr() const;
    std::uint32_t read_msr();

    struct HostCharacter {
        std::uint8_t byte = 0;
        LineFault fault = LineFault::None;
    };

    struct Character {
        bool active = false;
        bool on_line = false;
        std::uint8_t byte = 0;
        std::uint64_t start_x64 = 0; // in 64ths of a cycle: back-to-back characters keep the
                                     // exact rate, not one rounded to whole cycles
        std::uint64_t per_bit_x64 = 0;
        unsigned next = 0; // the next bit boundary, 1 to bits()
        LineFault fault = LineFault::None;
        // The frame, and after a low stop bit one bit of the line high again.
        unsigned bits() const { return low_stop_bit() ? kBitsPerCharacter + 1 : kBitsPerCharacter; }
        bool low_stop_bit() const {
            return fault == LineFault::Break || fault == LineFault::Framing;
        }
        bool landed() const { return next > kBitsPerCharacter; }
        Cycles boundary(unsigned k) const { return (start_x64 + k * per_bit_x64) / 64; }
        std::uint64_t end_x64() const { return start_x64 + bits() * per_bit_x64; }
        Cycles next_time() const { return active ? boundary(next) : kNever; }
        // The landing; then the end of the line's high bit, which frees the receiver.
        Cycles end_time() const {
            return active ? boundary(landed() ? bits() : kBitsPerCharacter) : kNever;
        }
        bool level(unsigned k) const; // the line during bit k
    };

    static void save_character(StateWriter& out, const Character& c);
    static Character load_character(StateReader& in);
    std::uint8_t identification() const;
    bool thre() const { return !holding_.has_value(); }
    // A character starts now, or exactly where `previous` ended when it follows on at once
    // at the same rate.
    std::uint64_t start_x64(const Character& previous, std::uint64_t per_bit_x64) const;
    void try_start_tx();
    void try_start_rx();
    void tx_step();
    void rx_step();
    void land();
    void refresh_txd();

    BoardContext& context_;
    const ClockControl& clocks_;
    const GpioPort& port0_;

    std::optional<std::uint8_t> holding_;
    bool data_ready_ = false;
    std::uint8_t line_errors_ = 0;  // COMLSR's OE, PE, FE and BI since it was last read
    std::uint8_t modem_inputs_ = 0; // COMMSR's upper half, as the host drives the lines
    std::uint8_t modem_deltas_ = 0; // its lower half, since it was last read
    bool thre_pending_ = false;     // the transmit-empty identification

    Character tx_;
    Character rx_;
    bool tx_level_ = true; // what the shift register puts out
    bool txd_ = true;      // the pin levels
    bool rxd_ = true;
    std::deque<HostCharacter> host_;
    std::optional<std::uint8_t> forced_identification_;
};

} // namespace mvx::model
