// SPI port 0 as bus master, with the synthesizer chip on its other end: four-byte FIFOs,
// chip select and the serial clock timed to the cycle (half a clock period is
// (1 + SPIDIV divider) x 2^CLKCON1_SPI0CD core cycles). Only transfers started by SPITX writes
// move bytes (SPICON_TIM_TXWR), and the chip samples on rising SCLK whatever CPOL and CPHA
// say. Register by register: docs/bench.md#the-emulated-board.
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
    // SPISTA with neither its overflow nor its interrupt to clear.
    bool quiet_read(std::size_t reg) const override;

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
