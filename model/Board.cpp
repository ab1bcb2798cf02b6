// The board: routes each access by address to a register model or to the peripheral
// bit-band alias, keeps the emulated time, and runs the timed models in time order so that
// every reported edge and event comes out in the order it happens.
//
// A bus fault is an access to an address where no modelled register sits, or an access
// whose width is not the register's own (an 8-bit read of SPISTA, a 32-bit write to
// COMDIV), or a misaligned alias word. It reads 0, writes nothing, is reported with
// on_bus_fault and kept (the first one) for take_bus_fault(). Writes to read-only
// registers are ignored and are not faults.
#include "Board.h"

#include "ClockControl.h"
#include "GpioPort.h"
#include "InterruptController.h"
#include "Mirvex.h"
#include "RegisterMap.h"
#include "SpiPort.h"
#include "StateStream.h"
#include "Uart.h"
#include "Watchdog.h"
#include "ZorvanChip.h"

#include <algorithm>
#include <unordered_map>

namespace mvx::model {
namespace {
using map::is_access_width;
using map::width_mask;

// One register as a block declares it. reg and index name the same entry: index is what the
// block's read, write and peek take, reg gives offset, width and access rights. The null defaults
// mark a Slot half not filled yet.
struct Target {
    Peripheral* block = nullptr;
    const regs::RegisterDecl* reg = nullptr;
    std::size_t index = 0; // of reg in its block's declaration
    std::uint32_t address() const { return block->base() + reg->offset; }
    std::uint32_t read() const { return block->read(index); }
};

// Both registers at one address: COMRX is read where COMTX is written.
struct Slot {
    // Once the constructor has run, both halves of every slot are set, so lookups test only the
    // slot pointer before they use reg or block.
    Target read;
    Target write;
};
} // namespace

struct Board::Impl {
    // Members are built in the order they are declared, so the context, clocks, ports and chip
    // must stay above the models that take references to them.
    BoardContext context;
    ClockControl clocks;
    Watchdog watchdog{context};
    GpioPort gp0{block_named("GP0")};
    GpioPort gp1{block_named("GP1")};
    GpioPort gp2{block_named("GP2")};
    ZorvanChip chip{context};
    SpiPort spi{context, clocks, gp1, chip};
    Uart uart{context, clocks, gp0};
    InterruptController nvic;

    const std::array<Peripheral*, 8> blocks{&clocks, &watchdog, &gp0,  &gp1,
                                            &gp2,    &spi,      &uart, &nvic};
    // A block added to the register map without a model in the array above stops the build here.
    static_assert(std::tuple_size_v<decltype(blocks)> == regs::kBlocks.size());
    // The models that do work as time passes; they alone decide due and the steps in settle().
    const std::array<Peripheral*, 3> timed{&watchdog, &spi, &uart};
    std::unordered_map<std::uint32_t, Slot> slots;

    std::optional<Access> fault;
    // Lets advance_to() skip the models while nothing is due. It must be refreshed after anything
    // that can move a timed model's next change, or a step would be passed over.
    Cycles due = kNever; // earliest step of any timed model

    Impl() {
        for (Peripheral* block : blocks) {
            const std::span<const regs::RegisterDecl> registers = block->registers();
            for (std::size_t i = 0; i < registers.size(); ++i) {
                const regs::RegisterDecl& reg = registers[i];
                Slot& slot = slots[block->base() + reg.offset];
                const Target target{block, &reg, i};
                // The first register at an address fills both halves, and a later one takes over
                // only the direction it supports. With COMTX declared first, both halves start as
                // COMTX, then COMRX replaces the read half; the other order ends the same. A lone
                // read-only register also stays in the write half, so a write finds it and is
                // ignored instead of faulting.
                if (readable(reg.access) || slot.read.block == nullptr) {
                    slot.read = target;
                }
                if (writable(reg.access) || slot.write.block == nullptr) {
                    slot.write = target;
                }
            }
        }
    }

    const Slot* slot_at(std::uint32_t address) const {
        const auto it = slots.find(address);
        return it == slots.end() ? nullptr : &it->second;
    }

    // The register of the peripheral region whose bytes include `byte_address`.
    const Slot* slot_containing(std::uint32_t byte_address) const {
        // Tries the byte itself, then up to three addresses below it, as the widest register has
        // four bytes. For byte 2 of a 32-bit register, back reaches 2 and 2 < 4 holds; one byte
        // past an 8-bit register gives back = 1, and 1 < 1 fails. The test against byte_address
        // keeps the subtraction from wrapping below address 0.
        for (std::uint32_t back = 0; back < 4 && back <= byte_address; ++back) {
            const Slot* slot = slot_at(byte_address - back);
            if (slot != nullptr && back < slot->read.reg->width / 8) {
                return slot;
            }
        }
        return nullptr;
    }

    // An empty result means a bus fault to Board::read(). The read goes through the block's
    // read(), so its side effects happen here. An alias address is settled by read_alias(), which
    // does not look at the width.
    std::optional<std::uint32_t> read_register(std::uint32_t address, unsigned width) {
        if (map::is_bit_band_alias(address)) {
            return read_alias(address);
        }
        const Slot* slot = slot_at(address);
        if (slot == nullptr || slot->read.reg->width != width) {
            return std::nullopt;
        }
        return slot->read.read() & width_mask(width);
    }

    // False means a bus fault; a write that reaches a read-only register still returns true.
    bool write_register(std::uint32_t address, unsigned width, std::uint32_t value) {
        if (map::is_bit_band_alias(address)) {
            return write_alias(address, value);
        }
        const Slot* slot = slot_at(address);
        if (slot == nullptr || slot->write.reg->width != width) {
            return false;
        }
        write_target(slot->write, value);
        return true;
    }

    // Both direct and alias writes end here, so this one test makes read-only registers ignore
    // them.
    static void write_target(const Target& t, std::uint32_t value) {
        if (writable(t.reg->access)) {
            t.block->write(t.index, value & width_mask(t.reg->width));
        }
    }

    struct AliasBit {
        const Slot* slot;
        unsigned bit;
    };

    // The register an alias word reaches, and the bit of it counted from its first byte.
    std::optional<AliasBit> alias_bit(std::uint32_t address) const {
        if (!map::is_alias_word(address)) {
            return std::nullopt;
        }
        const map::AliasedBit target = map::aliased_bit(address);
        const Slot* slot = slot_containing(target.byte);
        if (slot == nullptr) {
            return std::nullopt;
        }
        // For byte 1 of the register and bit 3 of that byte, the result is 1 * 8 + 3 = 11. Both
        // halves of a slot share the address, so the read half serves for writes too.
        return AliasBit{slot, (target.byte - slot->read.address()) * 8 + target.bit};
    }

    std::optional<std::uint32_t> read_alias(std::uint32_t address) {
        const auto a = alias_bit(address);
        if (!a) {
            return std::nullopt;
        }
        return (a->slot->read.read() >> a->bit) & 1u;
    }

    // One locked read-modify-write of the register, as the core's bit-band does it.
    bool write_alias(std::uint32_t address, std::uint32_t value) {
        const auto a = alias_bit(address);
        if (!a) {
            return false;
        }
        // The old value comes from the read half, with whatever side effects that read has, even
        // when the write is then ignored.
        const std::uint32_t old = a->slot->read.read();
        const std::uint32_t bit = 1u << a->bit;
        // Only bit 0 of the value counts, so writing 2 clears the bit. With an old value of 0x05,
        // setting bit 1 writes back 0x07 and clearing bit 0 writes back 0x04.
        write_target(a->slot->write, (value & 1u) != 0 ? old | bit : old & ~bit);
        return true;
    }

    void report_fault(const Access& access) {
        context.observer->on_bus_fault(access);
        // Later faults are still reported to the observer but do not replace the first one until
        // it is taken.
        if (!fault) {
            fault = access;
        }
    }

    Cycles earliest_change() const {
        Cycles t = kNever;
        for (const Peripheral* m : timed) {
            t = std::min(t, m->next_change());
        }
        return t;
    }

    // Copies the interrupt line of each timed model to the controller, which learns of a change
    // only through this call.
    void refresh_lines() {
        nvic.set_line(WDT_IRQn, watchdog.irq_line());
        nvic.set_line(UART_IRQn, uart.irq_line());
        nvic.set_line(SPI0_IRQn, spi.irq_line());
    }

    // After an access or host input: start what may now start, then the lines follow.
    void after_change() {
        for (Peripheral* m : timed) {
            m->update();
        }
        refresh_lines();
        due = earliest_change();
    }

    // Steps from one change to the next up to target, which must not lie before the current time.
    // With the time at 100, steps at 120 and 150 and a target of 140, the models run at 120, the
    // time ends at 140 and due is 150.
    void settle(Cycles target) {
        // The earliest change is asked for again on each round, since a step may start something
        // that is itself due before target. A model's run_to() must in the end move its next
        // change past the current time, or this loop would not finish.
        for (Cycles t = earliest_change(); t <= target; t = earliest_change()) {
            // A change dated before the current time is handled now; the clock does not step back.
            context.now = std::max(context.now, t);
            for (Peripheral* m : timed) {
                if (m->next_change() <= context.now) {
                    m->run_to(context.now);
                }
            }
            after_change();
        }
        context.now = target;
        due = earliest_change();
    }
};

Board::Board(BoardObserver* observer) : impl_(std::make_unique<Impl>()) {
    // The observer is set before reset(), which already runs the models' update().
    impl_->context.set_observer(observer);
    reset();
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
Board::~Board() = default;

std::uint32_t Board::read(std::uint32_t address, unsigned width) {
    Impl& d = *impl_;
    // A width that is no access width skips the lookup altogether and becomes a fault with value
    // 0.
    const auto value = is_access_width(width) ? d.read_register(address, width) : std::nullopt;
    const Access access{Dir::Read, address, width, value.value_or(0), d.context.now};
    d.context.observer->on_access(access);
    if (!value) {
        d.report_fault(access);
    }
    // Needed after a read as well, since reading a register can change its model's state and
    // interrupt line.
    d.after_change();
    return access.value;
}

void Board::write(std::uint32_t address, unsigned width, std::uint32_t value) {
    Impl& d = *impl_;
    const Access access{Dir::Write, address, width,
                        is_access_width(width) ? value & width_mask(width) : value, d.context.now};
    // Reported before the write takes effect, so that what the write sets off reaches the observer
    // after the access itself.
    d.context.observer->on_access(access);
    if (!is_access_width(width) || !d.write_register(address, width, access.value)) {
        d.report_fault(access);
    }
    d.after_change();
}

std::optional<std::uint32_t> Board::quiet_read(std::uint32_t address, unsigned width) const {
    const Impl& d = *impl_;
    const Slot* slot = map::is_bit_band_alias(address) ? nullptr : d.slot_at(address);
    // The read half may hold a lone write-only register, hence the readable() test. The block then
    // decides whether a read would have no effect at present, and peek() fetches the value without
    // making one.
    if (slot == nullptr || slot->read.reg->width != width || !readable(slot->read.reg->access) ||
        !slot->read.block->quiet_read(slot->read.index)) {
        return std::nullopt;
    }
    return slot->read.block->peek(slot->read.index) & width_mask(width);
}

void Board::repeat_read(std::uint32_t address, unsigned width, std::uint32_t value, Cycles at) {
    // The models run up to that cycle first, so edges due by then are reported before the access.
    // The register itself is not read again.
    advance_to(at);
    impl_->context.observer->on_access({Dir::Read, address, width, value, impl_->context.now});
}

bool Board::hears_each_access() const {
    return impl_->context.observer->hears_each_access();
}

void Board::pass_reads(std::uint64_t count, Cycles last) {
    advance_to(last);
    impl_->context.observer->on_reads_passed(count);
}

// Hands over the kept fault and clears it, which makes room for the next one.
std::optional<Access> Board::take_bus_fault() {
    std::optional<Access> f = impl_->fault;
    impl_->fault.reset();
    return f;
}

void Board::reset() {
    Impl& d = *impl_;
    for (Peripheral* block : d.blocks) {
        block->reset();
    }
    // The chip has no registers on the bus and so is not among the blocks; it needs its own call.
    d.chip.reset();
    d.fault.reset();
    // Lines and due still reflect the state before the reset until this runs. The emulated time is
    // left as it is.
    d.after_change();
}

void Board::advance_to(Cycles now) {
    Impl& d = *impl_;
    if (now < d.context.now) {
        return;
    }
    // Strictly before due nothing can change, so moving the clock is enough. With due at 150, a
    // call for 149 returns here and a call for 150 goes on to settle().
    if (now < d.due) {
        d.context.now = now;
        return;
    }
    d.settle(now);
}

Cycles Board::now() const {
    return impl_->context.now;
}

Cycles Board::next_event() const {
    Cycles t = kNever;
    for (const Peripheral* m : impl_->timed) {
        t = std::min(t, m->next_event());
    }
    return t;
}

std::uint32_t Board::enabled_irqs() const {
    return impl_->nvic.enabled();
}
int Board::highest_pending_irq() const {
    return impl_->nvic.highest_pending();
}
void Board::activate_irq(int irq) {
    impl_->nvic.activate(irq);
}
void Board::deactivate_irq(int irq) {
    impl_->nvic.deactivate(irq);
}
void Board::pend_irq(int irq) {
    impl_->nvic.pend(irq);
}
void Board::enable_irq(int irq) {
    impl_->nvic.enable(irq);
}
bool Board::take_reset_request() {
    return impl_->watchdog.take_reset_request();
}

void Board::uart_send_from_host(std::uint8_t byte, LineFault fault) {
    impl_->uart.send_from_host(byte, fault);
    // Lets the UART start the character now and refreshes due; with a stale due, advance_to()
    // could move past the character's steps.
    impl_->after_change();
}

void Board::put_on_line(const HostAction& action) {
    if (action.kind == HostAction::Kind::ModemInputs) {
        uart_set_modem_inputs(action.value);
    } else {
        uart_send_from_host(action.value, action.fault);
    }
}

void Board::uart_set_modem_inputs(std::uint8_t inputs) {
    impl_->uart.set_modem_inputs(inputs);
    // Carries an interrupt line that the new inputs may have changed on to the controller.
    impl_->after_change();
}

void Board::uart_force_identification(std::uint8_t value) {
    impl_->uart.force_identification(value);
}

std::size_t Board::uart_host_queue() const {
    return impl_->uart.host_queue();
}

bool Board::spi0_pins_assigned() const {
    return impl_->spi.pins_assigned();
}

bool Board::uart_pins_assigned() const {
    return impl_->uart.rx_pin_assigned() && impl_->uart.tx_pin_assigned();
}

std::array<std::optional<std::uint32_t>, 5> Board::chip_registers() const {
    return impl_->chip.latched();
}

std::vector<Field> Board::decode_word(unsigned reg, std::uint32_t word) {
    return ZorvanChip::decode(reg, word);
}

// Every register that can be read; write-only command and data registers have no value.
std::vector<RegisterValue> Board::snapshot() const {
    std::vector<RegisterValue> values;
    // Walks the blocks, not the slots: the order stays that of the declarations, where the hash
    // map's would be arbitrary.
    for (const Peripheral* block : impl_->blocks) {
        const std::span<const regs::RegisterDecl> registers = block->registers();
        for (std::size_t i = 0; i < registers.size(); ++i) {
            const regs::RegisterDecl& reg = registers[i];
            if (readable(reg.access)) {
                values.push_back({block->block(), reg.name, block->base() + reg.offset, reg.width,
                                  block->peek(i)});
            }
        }
    }
    return values;
}

bool Board::signal_level(Signal s) const {
    // Any signal other than the two UART ones is looked up in the SPI port.
    return s == Signal::UartRxd || s == Signal::UartTxd ? impl_->uart.pin(s) : impl_->spi.pin(s);
}

std::optional<std::uint32_t> Board::last_written(std::uint32_t address, unsigned width) const {
    const Slot* slot = impl_->slot_at(address);
    if (slot == nullptr || slot->write.block == nullptr || slot->write.reg->width != width ||
        slot->write.reg->access != mvx::Access::WriteOnly) {
        return std::nullopt;
    }
    return slot->write.block->last_written(slot->write.index);
}

// The board models exactly the blocks of regs::kBlocks.
std::string Board::register_name(std::uint32_t address, Dir dir) const {
    const auto r = regs::register_at(address, dir);
    return r ? regs::label(*r) : std::string();
}

// The order and widths written here are the format; load_state() must read the same fields in the
// same order.
void Board::save_state(StateWriter& out) const {
    const Impl& d = *impl_;
    out.begin_section("board");
    out.u64(d.context.now);
    out.optional(d.fault, [](StateWriter& w, const Access& a) {
        w.u8(static_cast<std::uint8_t>(a.dir));
        w.u32(a.address);
        w.u32(a.width);
        w.u32(a.value);
        w.u64(a.at);
    });
    for (const Peripheral* block : d.blocks) {
        block->save_state(out);
    }
    d.chip.save_state(out);
    out.end_section();
}

void Board::load_state(StateReader& in) {
    Impl& d = *impl_;
    in.section("board", [&](StateReader& s) {
        d.context.now = s.u64();
        d.fault = s.optional<Access>([](StateReader& r) {
            // The byte is limited to the two directions before it is cast to Dir.
            const auto dir = static_cast<Dir>(r.below(2, "an access direction"));
            const std::uint32_t address = r.u32();
            const unsigned width = r.u32();
            const std::uint32_t value = r.u32();
            return Access{dir, address, width, value, r.u64()};
        });
        for (Peripheral* block : d.blocks) {
            block->load_state(s);
        }
        d.chip.load_state(s);
    });
    // Must follow the loading of the models. after_change() is not used here, as its update()
    // could start new work in the state just restored.
    d.due = d.earliest_change(); // figured from the models, not kept
}

void Board::set_observer(BoardObserver* observer) {
    impl_->context.set_observer(observer);
}

} // namespace mvx::model
