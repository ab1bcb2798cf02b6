// SPI port 0 as bus master, with the synthesizer chip on the other end.
//
// Four-byte transmit and receive FIFOs. A byte moves when the port is enabled as master
// with transfers started by SPITX writes (SPICON_TIM_TXWR), its pins P1.4 to P1.7 are in
// mode 2 and the SPI0 clock is not gated off in CLKDIS; otherwise bytes wait in the FIFO.
// Transfers started by SPIRX reads (TIM 0) are not modelled: nothing moves in that mode.
//
// Timing: half a serial clock period is (1 + SPIDIV divider) x 2^CLKCON1_SPI0CD core cycles,
// a byte 16 half periods (divider 6: 14 cycles a bit, 112 a byte). Chip select falls as the
// first byte starts; with SPICON_CON the next byte follows at once while the transmit FIFO
// has one, and chip select rises at the end of the byte after which it is empty. Without
// CON chip select rises after every byte and falls again half a clock period later. CPOL,
// CPHA, LSB first and loopback are honoured; the chip samples on rising SCLK whatever the
// mode, as a real slave would.
//
// A received byte arriving at a full receive FIFO sets SPISTA_RXOF; with SPICON_RXOF the
// oldest byte is dropped to make room, otherwise the new byte is. A write to a full transmit
// FIFO is dropped. While a flush bit is set its FIFO stays empty. SPISTA_IRQ and SPISTA_RX
// set when the receive FIFO reaches the SPICON_MOD level (1 to 4 bytes); reading SPISTA
// clears them and SPISTA_RXOF; the SPI0 interrupt line follows SPISTA_IRQ. SPICNT counts
// the bytes received since chip select last fell. SPIRX read empty gives the last byte read.
#pragma once

#include "ClockControl.h"
#include "GpioPort.h"
#include "ZorvanChip.h"

namespace mvx::model {

class SpiPort final : public RegisterBlock<SpiPort, regs::kSpi> {
  public:
    SpiPort(BoardContext& context, const ClockControl& clocks, const GpioPort& port1,
            ZorvanChip& chip)
        : RegisterBlock(block_named("SPI0"), kActions), context_(context), clocks_(clocks),
          port1_(port1), chip_(chip) {}

    // SCLK, MOSI, MISO and chip select as the pins stand now.
    bool pin(Signal s) const {
        return s == Signal::Spi0Sclk   ? sclk_
               : s == Signal::Spi0Mosi ? mosi_
               : s == Signal::Spi0Miso ? miso_
                                       : cs_;
    }

    Cycles next_change() const override;
    Cycles next_event() const override;
    void run_to(Cycles t) override;
    void update() override;

    bool pins_assigned() const;
    bool irq_line() const { return irq_; }

  private:
    enum Reg : std::uint8_t { MVX_SPI_REGISTERS(MVX_REGISTER_INDEX, _) };
    static const Actions kActions;

    void reset_state() override;
    void save_fields(StateWriter& out) const override;
    void load_fields(StateReader& in) override;
    std::uint32_t status() const;
    std::uint32_t read_status();
    std::uint32_t received() const;
    std::uint32_t read_received();
    void write_tx(std::uint32_t value);
    void write_control(std::uint32_t value);
    std::uint32_t count() const;

    struct Fifo {
        std::array<std::uint8_t, 4> bytes{};
        unsigned count = 0;
        bool full() const { return count == bytes.size(); }
        void push(std::uint8_t b) { bytes[count++] = b; }
        std::uint8_t pop();
        void clear() { count = 0; }
    };

    bool can_shift() const;
    bool out_bit(unsigned i) const;
    void begin_byte();
    void half_step();
    void finish_byte();
    void end_frame();
    void refresh_miso();

    BoardContext& context_;
    const ClockControl& clocks_;
    const GpioPort& port1_;
    ZorvanChip& chip_;

    std::uint8_t count_ = 0; // SPICNT
    std::uint8_t last_read_ = 0;
    Fifo tx_;
    Fifo rx_;
    bool overflow_ = false;
    bool irq_ = false;

    // The byte on the wire.
    bool active_ = false;
    Cycles start_ = 0;
    Cycles half_ = 1;
    unsigned step_ = 0; // half periods done, 0 to 16
    std::uint8_t out_ = 0;
    std::uint8_t in_ = 0;
    std::uint16_t byte_control_ = 0; // SPICON as the byte started
    Cycles next_start_ = kNever;     // without CON: the next byte after the chip-select gap
    SpiFrame frame_;

    // Pin levels, for reporting edges.
    bool sclk_ = false;
    bool mosi_ = false;
    bool miso_ = true;
    bool cs_ = true;
};

} // namespace mvx::model
