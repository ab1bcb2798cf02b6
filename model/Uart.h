// The UART (no FIFOs) and the host end of its line: COMTX out on P0.2, host characters in
// on P0.1 with their line faults, the modem inputs, COMIIR's identification. A bit is
// 32 x D x COMDIV x (DIVM + DIVN / 2048) core cycles (D the clock block's UART divider), its
// boundaries rounded down from the exact fraction, so every run repeats to the cycle. Frames
// are always 10 bits: COMLCR's word length, parity and stop bits are kept and change nothing.
// Register by register: docs/bench.md#the-emulated-board.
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
    // COMLSR with no error bit to clear, COMMSR with no change to clear.
    bool quiet_read(std::size_t reg) const override;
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
