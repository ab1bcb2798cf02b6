// What every peripheral model of the board shares: the emulated time and observer it reports
// to, the interface through which the board routes accesses and moves time on, and the
// register block that turns a block's declaration (MirvexRegisters.h) into registers, so
// that a model states only what its registers do.
#pragma once

#include "BoardTypes.h"
#include "Mirvex.h"
#include "StateStream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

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

// One register block. The board checks address and width against registers() before it
// calls read or write, so a model only sees its own registers, each by its index in the
// block's declaration. A write to a read-only register is ignored; a read of a write-only
// one gives what peek gives. last_written keeps what the core wrote last to each register,
// for a debugger, which shows it for a write-only register (the core reads something else).
class Peripheral {
  public:
    virtual ~Peripheral() = default;
    virtual const char* block() const = 0;
    virtual std::uint32_t base() const = 0;
    virtual std::span<const regs::RegisterDecl> registers() const = 0;

    virtual void reset() = 0;
    virtual std::uint32_t read(std::size_t reg) = 0; // with the register's read effects
    virtual void write(std::size_t reg, std::uint32_t value) = 0;
    virtual std::uint32_t peek(std::size_t reg) const = 0; // no side effects
    // Whether a read of `reg` now gives what peek gives and changes nothing, and so does every
    // read of it after this one until the model's next event or a write to the block: a status
    // register once the bits its read clears are clear, never a data register. None by default.
    virtual bool quiet_read(std::size_t) const { return false; }
    // The value last written, the reset value until the first write.
    virtual std::uint32_t last_written(std::size_t reg) const = 0;

    // Timing. next_change() is the next step of the model's own, pin edges included;
    // next_event() the next one that a register or an interrupt line shows. run_to(t)
    // performs every step up to t; update() starts what the register state now allows
    // (a queued byte, a waiting transfer) at the board's present time.
    virtual Cycles next_change() const { return kNever; }
    virtual Cycles next_event() const { return kNever; }
    virtual void run_to(Cycles) {}
    virtual void update() {}

    // The model's whole state, in a section named after its block: what a restored board
    // needs to go on as the saved one would have. load_state throws StateFormatError.
    virtual void save_state(StateWriter& out) const = 0;
    virtual void load_state(StateReader& in) = 0;
};

// The block instance of that name in the device header's list ("UART", "GP1", ...).
constexpr const regs::BlockDecl& block_named(std::string_view name) {
    for (const regs::BlockDecl& b : regs::kBlocks) {
        if (name == b.name) {
            return b;
        }
    }
    throw std::out_of_range("no register block of that name");
}

// The index of each register in its block's declaration, for a model to name them by:
//   enum Reg : std::uint8_t { MVX_UART_REGISTERS(MVX_REGISTER_INDEX, _) };
#define MVX_REGISTER_INDEX(ctx, name, offset, width, access, reset) name,

// What one register does beyond holding a value. peek gives its value without side
// effects; read is a read with them (none: peek); write takes a written value (none: the
// value is stored). A register without peek reads what it stores, 0 if write-only.
// Optional rather than null member pointers: when UBSan checks for null, GCC no longer takes a
// function's address for non-null, so a test against nullptr would keep behaviour() from being
// a constant expression in the sanitizer build.
template <typename Model> struct RegisterActions {
    std::optional<std::uint32_t (Model::*)() const> peek = std::nullopt;
    std::optional<std::uint32_t (Model::*)()> read = std::nullopt;
    std::optional<void (Model::*)(std::uint32_t)> write = std::nullopt;
};

// The registers of one block, declared in `kDecl`: a stored value for each (reset from its
// declaration), and the model's actions for those that have any. A model derives from
// RegisterBlock<Model, regs::kXxx> and lists its actions once with behaviour().
template <typename Model, const auto& kDecl> class RegisterBlock : public Peripheral {
  public:
    static constexpr std::size_t kCount = kDecl.size();
    using Actions = std::array<RegisterActions<Model>, kCount>;
    struct On {
        std::size_t reg; // index in the declaration
        RegisterActions<Model> actions;
    };

    // The action table: the registers named here act, every other one holds a value. A
    // register named twice, a write action on a read-only register or a read action on a
    // write-only one throws, which fails the build where the table is constinit.
    static constexpr Actions behaviour(std::initializer_list<On> list) {
        Actions actions{};
        std::array<bool, kCount> named{};
        for (const On& on : list) {
            const mvx::Access access = kDecl.at(on.reg).access;
            const bool reads = on.actions.peek.has_value() || on.actions.read.has_value();
            if (named[on.reg] || (on.actions.write.has_value() && !writable(access)) ||
                (reads && !readable(access))) {
                throw std::logic_error("register action does not fit its declaration");
            }
            named[on.reg] = true;
            actions[on.reg] = on.actions;
        }
        return actions;
    }

    const char* block() const final { return block_.name; }
    std::uint32_t base() const final { return block_.base; }
    std::span<const regs::RegisterDecl> registers() const final { return kDecl; }

    void reset() final {
        for (std::size_t r = 0; r < kCount; ++r) {
            stored_[r] = kDecl[r].reset;
            written_[r] = kDecl[r].reset;
        }
        reset_state();
    }

    std::uint32_t read(std::size_t reg) final {
        const RegisterActions<Model>& a = actions_[reg];
        return a.read ? (model().**a.read)() : peek(reg);
    }

    void write(std::size_t reg, std::uint32_t value) final {
        written_[reg] = value;
        const RegisterActions<Model>& a = actions_[reg];
        if (a.write) {
            (model().**a.write)(value);
        } else if (writable(kDecl[reg].access)) {
            stored_[reg] = value;
        }
    }

    std::uint32_t peek(std::size_t reg) const final {
        const RegisterActions<Model>& a = actions_[reg];
        if (a.peek) {
            return (model().**a.peek)();
        }
        return readable(kDecl[reg].access) ? stored_[reg] : 0;
    }

    std::uint32_t last_written(std::size_t reg) const final { return written_[reg]; }

    void save_state(StateWriter& out) const final {
        out.begin_section(block_.name);
        out.u32(kCount);
        for (std::size_t r = 0; r < kCount; ++r) {
            out.u32(stored_[r]);
            out.u32(written_[r]);
        }
        save_fields(out);
        out.end_section();
    }

    void load_state(StateReader& in) final {
        in.section(block_.name, [&](StateReader& s) {
            if (s.u32() != kCount) {
                s.fail("another number of registers");
            }
            for (std::size_t r = 0; r < kCount; ++r) {
                stored_[r] = s.u32();
                written_[r] = s.u32();
            }
            load_fields(s);
        });
    }

  protected:
    // `block` is the instance in regs::kBlocks, which must be one of `kDecl`'s blocks.
    RegisterBlock(const regs::BlockDecl& block, const Actions& actions)
        : block_(block), actions_(actions) {
        if (block.registers.data() != kDecl.data()) {
            throw std::logic_error("register block model on another block's registers");
        }
    }

    // The model's own state after power-on reset; the stored values are reset already.
    virtual void reset_state() {}
    // The model's own state beyond its registers' values, field by field.
    virtual void save_fields(StateWriter&) const {}
    virtual void load_fields(StateReader&) {}

    std::uint32_t stored(std::size_t reg) const { return stored_[reg]; }
    void store(std::size_t reg, std::uint32_t value) { stored_[reg] = value; }
    static constexpr std::uint32_t reset_value(std::size_t reg) { return kDecl[reg].reset; }

  private:
    Model& model() { return static_cast<Model&>(*this); }
    const Model& model() const { return static_cast<const Model&>(*this); }

    const regs::BlockDecl& block_;
    const Actions& actions_;
    std::array<std::uint32_t, kCount> stored_{};
    std::array<std::uint32_t, kCount> written_{};
};

} // namespace mvx::model
