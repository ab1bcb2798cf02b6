// The emulated Mirvex board: every peripheral model behind one bus, a shared emulated
// clock, and the events the bench reports (their types in BoardTypes.h). The same board
// serves the unit tests (driven straight through the host register seam) and the bench
// (driven by the Cortex-M3 emulator's memory-mapped callbacks).
//
// Time is counted in core cycles of the 16 MHz core; the board never looks at wall-clock time.
#pragma once

#include "BoardTypes.h"
#include "Bus.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mvx::model {

class StateWriter;
class StateReader;

class Board final : public seam::Bus {
  public:
    explicit Board(BoardObserver* observer = nullptr);
    ~Board() override;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // seam::Bus. An access to no modelled register reads 0 / writes nothing, is reported
    // with on_bus_fault and is kept for take_bus_fault().
    std::uint32_t read(std::uint32_t address, unsigned width) override;
    void write(std::uint32_t address, unsigned width, std::uint32_t value) override;
    std::optional<Access> take_bus_fault();
    // What a read at `address` of `width` bits gives now, when it reaches a register whose
    // read changes nothing and reads the same, as every read of it will until next_event() or
    // a write (COMLSR once its error bits are read; never a data register such as COMRX): a
    // core that polls it may pass over such reads and have repeat_read report them. None
    // for every other address.
    std::optional<std::uint32_t> quiet_read(std::uint32_t address, unsigned width) const;
    // One of those reads, made at `at` (not before now() and before next_event(), nothing
    // written since quiet_read gave its value): the board moves on to `at` and reports the
    // access as read() would, with that value.
    void repeat_read(std::uint32_t address, unsigned width, std::uint32_t value, Cycles at);
    // Whether the observer looks at each access (BoardObserver::hears_each_access). When it
    // does not, `count` such reads, the last made at `last`, are reported by their number.
    bool hears_each_access() const;
    void pass_reads(std::uint64_t count, Cycles last);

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
    // One host action on the line: a character (with its fault) or the modem inputs.
    void put_on_line(const HostAction& action);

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
class ClockedBus final : public seam::Bus {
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
