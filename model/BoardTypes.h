// What the board and every model of it speak in: the emulated time (core cycles of the 16 MHz
// core), register accesses, pins, the SPI frames and chip latches, the UART's line faults, the
// watchdog's events, register values and chip fields for reports, and the observer the board
// reports them to. Below the models, so that a model needs nothing of the board that holds it.
#pragma once

#include "BusAccess.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mvx::model {

using Cycles = std::uint64_t;
constexpr Cycles kCoreHz = 16'000'000;
constexpr Cycles kNever = ~Cycles{0};

enum class Signal : std::uint8_t { Spi0Sclk, Spi0Mosi, Spi0Miso, Spi0Cs, UartRxd, UartTxd };

// A register access as the board reports it: the host side's one access record, with the
// core cycle it happened at.
using Dir = seam::Dir;
using Access = seam::BusAccess;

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

// One thing the host end does to the line: put a character on it, a plain byte or one with a
// line fault (a break lands as 0x00), or set the modem inputs.
struct HostAction {
    enum class Kind : std::uint8_t { Character, ModemInputs };
    Kind kind = Kind::Character;
    std::uint8_t value = 0; // the byte; ModemInputs: CTS, DSR, RI, DCD as COMMSR's bits 4 to 7
    LineFault fault = LineFault::None; // Character only
    bool operator==(const HostAction&) const = default;
};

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
    // Whether it looks at each access: the reads a core passes over in a polling wait then
    // reach on_access one by one; otherwise only their number does (on_reads_passed). An
    // observer that keeps nothing of an access says false.
    virtual bool hears_each_access() const { return true; }
    virtual void on_reads_passed(std::uint64_t /*count*/) {}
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

} // namespace mvx::model
