// What the debug server needs from the core it debugs. The bench implements it on its
// emulated Mirvex; the tests implement it on a small fake. Every call is made while the core is
// halted, except interrupt(), which asks a running core to stop.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mvx::rsp {

// Register numbers as the debugger uses them in `p`/`P` and stop replies, given by the target
// description (TargetDescription.cpp): r0-r12, sp, lr, pc, then xpsr at 25 as the debugger's
// own M-profile description numbers it, then the system registers.
enum class Reg : unsigned {
    R0 = 0,
    Sp = 13,
    Lr = 14,
    Pc = 15,
    Xpsr = 25,
    Msp = 26,
    Psp = 27,
    Primask = 28,
    Basepri = 29,
    Faultmask = 30,
    Control = 31,
};

// Signal numbers of the protocol (the debugger's own numbering, not the host's).
enum class Signal : std::uint8_t {
    None = 0,
    Interrupt = 2, // SIGINT: Ctrl-C in the debugger
    Trap = 5,      // SIGTRAP: breakpoint, watchpoint, end of a step
    Abort = 6,     // SIGABRT: lockup, halt in a default handler
    Bus = 10,      // SIGBUS: bus fault
    Segv = 11,     // SIGSEGV: memory management fault, HardFault
};

// Breakpoint and watchpoint kinds, numbered as in the Z and z packets.
enum class BreakKind : std::uint8_t {
    Software = 0, // never patches memory: the target compares the pc
    Hardware = 1,
    Write = 2,
    Read = 3,
    Access = 4,
};

enum class StopKind {
    Signal,        // only the signal: a step ended, Ctrl-C, a fault
    SoftwareBreak, // swbreak
    HardwareBreak, // hwbreak
    Watch,         // watch:ADDR, a write
    ReadWatch,     // rwatch:ADDR
    AccessWatch,   // awatch:ADDR
    HistoryBegin,  // replaylog:begin: going back reached the oldest point recorded
};

struct StopEvent {
    Signal signal = Signal::Trap;
    StopKind kind = StopKind::Signal;
    std::uint32_t address = 0; // the data address of a watchpoint hit
    std::string message;       // shown on the debugger's console before the stop, may be empty
};

// ReverseStep and ReverseContinue (the bs and bc packets) go back through the run's history:
// one instruction, or to the last breakpoint or watchpoint hit before the core's position.
enum class ResumeMode { Continue, Step, ReverseStep, ReverseContinue };

// A Z packet's outcome: Unsupported tells the debugger to stop asking for that kind.
enum class BreakResult { Done, Failed, Unsupported };

struct MonitorReply {
    bool ok = true;     // false: the command was not understood or failed
    std::string output; // text for the debugger's console
};

class Target {
  public:
    virtual ~Target() = default;

    // nullopt when the register does not exist; writes return false then.
    virtual std::optional<std::uint32_t> read_register(Reg number) = 0;
    virtual bool write_register(Reg number, std::uint32_t value) = 0;

    // Memory as the debugger sees it: false for an address nothing answers, without faulting
    // the firmware. Peripheral registers are accessed at their own width.
    virtual bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) = 0;
    virtual bool write_memory(std::uint32_t address, std::span<const std::uint8_t> data) = 0;

    // length is the Z packet's kind field: bytes watched, or the instruction size.
    virtual BreakResult insert_break(BreakKind kind, std::uint32_t address,
                                     std::uint32_t length) = 0;
    virtual BreakResult remove_break(BreakKind kind, std::uint32_t address,
                                     std::uint32_t length) = 0;

    // Starts the core and returns at once; the bench runs it in slices and reports the stop
    // with Server::report_stop() (a step also ends in a stop).
    virtual void resume(ResumeMode mode) = 0;
    // Asks a running core to stop; the stop is reported like any other (Signal::Interrupt).
    virtual void interrupt() = 0;

    virtual MonitorReply monitor(std::string_view command) = 0;

    // Whether the core can go back (bs, bc): the debugger is offered reverse execution only
    // then.
    virtual bool can_reverse() const { return false; }

    // The debugger leaves: detached lets the run go on, killed and closed end it.
    virtual void detached() = 0;
    virtual void killed() = 0;
    virtual void connection_closed() = 0;
};

} // namespace mvx::rsp
