// What every peripheral model of the board shares: the emulated time and observer it reports
// to, the table of its registers, and the interface through which the board routes accesses
// and moves time on.
#pragma once

#include "Board.h"

#include <cstdint>
#include <span>

namespace mvx::model {

// Emulated time and the observer, owned by the board and seen by every model.
struct BoardContext {
    Cycles now = 0;
    BoardObserver* observer = &silent;

    static inline BoardObserver silent{};
    void set_observer(BoardObserver* o) { observer = o != nullptr ? o : &silent; }

    // A pin a model drives: a change of level is reported, now.
    void drive(Signal s, bool& line, bool level) {
        if (line != level) {
            line = level;
            observer->on_signal(now, s, level);
        }
    }
};

enum class RegAccess : std::uint8_t { ReadWrite, ReadOnly, WriteOnly };

struct RegisterInfo {
    const char* name;
    std::uint32_t offset; // from the block's base
    unsigned width;       // 8, 16 or 32
    RegAccess access;
};

// One register block. The board checks address and width against registers() before it
// calls read or write, so a model only sees offsets of its own registers. A write to a
// read-only register is ignored; a read of a write-only one gives what peek gives.
class Peripheral {
  public:
    virtual ~Peripheral() = default;
    virtual const char* block() const = 0;
    virtual std::uint32_t base() const = 0;
    virtual std::span<const RegisterInfo> registers() const = 0;

    virtual void reset() = 0;
    virtual std::uint32_t read(std::uint32_t offset) = 0; // with the register's read effects
    virtual void write(std::uint32_t offset, std::uint32_t value) = 0;
    virtual std::uint32_t peek(std::uint32_t offset) const = 0; // no side effects

    // Timing. next_change() is the next step of the model's own, pin edges included;
    // next_event() the next one that a register or an interrupt line shows. run_to(t)
    // performs every step up to t; update() starts what the register state now allows
    // (a queued byte, a waiting transfer) at the board's present time.
    virtual Cycles next_change() const { return kNever; }
    virtual Cycles next_event() const { return kNever; }
    virtual void run_to(Cycles) {}
    virtual void update() {}
};

constexpr std::uint32_t width_mask(unsigned width) {
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
}

} // namespace mvx::model
