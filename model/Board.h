// The emulated Mirvex board: every peripheral model behind one bus, a shared emulated
// clock, and the events the bench reports. The same board serves the unit tests (driven
// straight through the host register seam) and the bench (driven by the Cortex-M3
// emulator's memory-mapped callbacks).
//
// Time is counted in core cycles of the 16 MHz core; the board never looks at wall-clock time.
#pragma once

#include "Bus.h"
#include "BusAccess.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mvx::model {

class StateWriter;
class StateReader;

using Cycles = std::uint64_t;
constexpr Cycles kCoreHz = 16'000'000;
constexpr Cycles kNever = ~Cycles{0};

enum class Signal : std::uint8_t { Spi0Sclk, Spi0Mosi, Spi0Miso, Spi0Cs, UartRxd, UartTxd };

// A register access as the board reports it: the host side's one access record, with the
// core cycle it happened at.
using Dir = host::Dir;
using Access = host::BusAccess;

struct SpiFrame { // chip select low until chip select high
    Cycles start; // chip select falling
    Cycles end;   // chip select rising
    std::vector<std::uint8_t> mosi;
    std::vector<std::uint8_t> miso;
};

struct ChipLatch {
    Cycles at;
    unsigned bits;      // bits clocked in while chip select was low
    bool latched;       // false: a frame of any length but 32, reported and dropped
    unsigned reg;       // 0 to 4 (control bits 2:0); only when latched
    std::uint32_t word; // the word shifted in (only when bits == 32)
};

enum class WatchdogAction : std::uint8_t { Interrupt, Reset };

// A fault a character from the host brings with it: a break (the line held low for longer than
// a character; it lands as 0x00), a low stop bit (framing), a wrong parity bit.
enum class LineFault : std::uint8_t { None, Break, Framing, Parity };

// "break", "framing", "parity"; nullptr for None. As reports and logs name the fault.
constexpr const char* line_fault_name(LineFault fault) {
    switch (fault) {
    case LineFault::Break:
        return "break";
    case LineFault::Framing:
        return "framing";
    case LineFault::Parity:
        return "parity";
    case LineFault::None:
        break;
    }
    return nullptr;
}

struct WatchdogEvent {
    Cycles at;
    WatchdogAction action;
};

struct RegisterValue { // for reports: a register by its Mirvex name
    std::string block; // "CLKCTL", "WDT", "GP0", "GP1", "GP2", "SPI0", "UART", "NVIC"
    std::string name;  // "T3CON", "GPCON", "SPICON", "COMDIV", "ISER0", ...
    std::uint32_t address;
    unsigned width;
    std::uint32_t value; // as the register holds it, read without side effects
};

struct Field {              // one named field of a latched synthesizer word
    std::string name;       // as a settings file names it: "muxout", "int", ...
    std::string identifier; // the firmware's: "MuxOut", "INT_Value", ...
    std::uint32_t value;
    // A choice field's value as a settings file writes it ("low-noise", "enable"); empty for
    // a field that holds a number, and for bits that are none of the choices.
    std::string choice;
};

// What the board tells the bench as it runs. Every callback has an empty default.
class BoardObserver {
  public:
    virtual ~BoardObserver() = default;
    virtual void on_access(const Access&) {} // every register access, in order
    virtual void on_signal(Cycles, Signal, bool /*level*/) {}
    virtual void on_spi_frame(const SpiFrame&) {}
    virtual void on_chip_latch(const ChipLatch&) {}
    virtual void on_uart_tx(Cycles, std::uint8_t) {} // byte fully sent on uart_txd
    // A character landed in COMRX: its byte (0x00 for a break), whether it overwrote an unread
    // one, and the fault it came with.
    virtual void on_uart_rx(Cycles, std::uint8_t, bool /*overrun*/, LineFault) {}
    virtual void on_uart_modem(Cycles, std::uint8_t /*inputs*/) {} // the modem inputs changed
    virtual void on_watchdog(const WatchdogEvent&) {}
    virtual void on_bus_fault(const Access&) {}
};

class Board final : public host::Bus {
  public:
    explicit Board(BoardObserver* observer = nullptr);
    ~Board() override;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // host::Bus. An access to no modelled register reads 0 / writes nothing, is reported
    // with on_bus_fault and is kept for take_bus_fault().
    std::uint32_t read(std::uint32_t address, unsigned width) override;
    void write(std::uint32_t address, unsigned width, std::uint32_t value) override;
    std::optional<Access> take_bus_fault();

    // Power-on reset of every model (register reset values, FIFOs empty, lines idle).
    void reset();

    // Emulated time. advance_to() runs every model up to `now` (never backwards);
    // next_event() is the earliest cycle at which some model changes on its own
    // (a byte finished, a watchdog time-out), kNever when nothing is due. Pin edges between
    // such events are reported, each with its own cycle, as advance_to() passes them.
    void advance_to(Cycles now);
    Cycles now() const;
    Cycles next_event() const;

    // Interrupt controller (set-enable word 0 and the pending latch, interrupts 0 to 31).
    std::uint32_t enabled_irqs() const;
    int highest_pending_irq() const; // enabled and pending, lowest number first; -1 if none
    void activate_irq(int irq);      // exception entry: clears the pending latch
    void deactivate_irq(int irq);    // exception return: re-pends if the line is still raised
    void pend_irq(int irq);          // software pend (bench option)
    // Console tests: the next COMIIR read gives `value`, once, whatever the UART's state (line
    // status past the handler's COMLSR read, modem status without a change on the lines).
    void uart_force_identification(std::uint8_t value);
    void enable_irq(int irq);  // as if bit irq were written to the set-enable word
    bool take_reset_request(); // the watchdog asked for a core reset

    // The host end of the UART line: bytes are shifted into the receiver one character
    // time apart at the rate COMDIV/COMFBR give, in order, never faster. They wait while
    // the UART has no clock or P0.1 is not in its UART mode. A character with a fault lands
    // with it in COMLSR (a break as 0x00, whatever `byte` is).
    void uart_send_from_host(std::uint8_t byte, LineFault fault = LineFault::None);
    std::size_t uart_host_queue() const; // characters queued, not yet on the line
    // The host's modem lines, at once: CTS, DSR, RI and DCD as COMMSR's bits 4 to 7 show them
    // (the lower bits of `inputs` are ignored). A board reset keeps them.
    void uart_set_modem_inputs(std::uint8_t inputs);

    // Pin functions, as GPCON gives them.
    bool spi0_pins_assigned() const; // P1.4 to P1.7 in mode 2
    bool uart_pins_assigned() const; // P0.1 and P0.2 in mode 3

    // The synthesizer chip on SPI port 0.
    std::array<std::optional<std::uint32_t>, 5> chip_registers() const;
    static std::vector<Field> decode_word(unsigned reg, std::uint32_t word);

    // Every modelled register, by name, without read side effects. Write-only registers
    // (SPITX, T3CLRI, GPSET, GPCLR, GPTGL, COMTX) hold nothing to read and are left out.
    std::vector<RegisterValue> snapshot() const;

    // For a debugger: the value last written to the write-only register at `address` of that
    // width (its reset value until the first write), none if there is no such register. The
    // core's own read there is unchanged.
    std::optional<std::uint32_t> last_written(std::uint32_t address, unsigned width) const;

    // The level a board pin stands at now (a waveform that starts mid-run starts with these).
    bool signal_level(Signal s) const;

    // "BLOCK.NAME" of the register that an access of direction `dir` at `address` reaches
    // (write-only registers included; COMTX and COMRX share an address); empty if none.
    std::string register_name(std::uint32_t address, Dir dir) const;

    void set_observer(BoardObserver* observer);

    // The whole board's state: the time, the bus fault not yet taken, every model and the
    // chip, in a section "board". Loading reports nothing to the observer (the pins take the
    // saved levels silently) and throws StateFormatError for bytes of another layout, with
    // the board then in no defined state (the caller restores a state it trusts).
    void save_state(StateWriter& out) const;
    void load_state(StateReader& in);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Adapter for host unit tests of firmware code that polls a status register (SpiFunction,
// PutChar): every access first moves the board's time on by `cycles_per_access`.
class ClockedBus final : public host::Bus {
  public:
    ClockedBus(Board& board, Cycles cycles_per_access) : board_(board), step_(cycles_per_access) {}
    std::uint32_t read(std::uint32_t address, unsigned width) override {
        board_.advance_to(board_.now() + step_);
        return board_.read(address, width);
    }
    void write(std::uint32_t address, unsigned width, std::uint32_t value) override {
        board_.advance_to(board_.now() + step_);
        board_.write(address, width, value);
    }

  private:
    Board& board_;
    Cycles step_;
};

} // namespace mvx::model
