// A small core for the debug server's tests: registers, flash and RAM as plain arrays, and a
// "run" that goes straight to the first breakpoint or watched address set.
#pragma once

#include "Target.h"

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace mvx::rsp::test {

// Answers register and memory calls from a map and two byte arrays, and notes control calls in
// public fields that tests read and set directly. Memory access and break insertion go through
// bytes, which decides whether an address exists. Nothing runs when resume is called: it just
// appends the mode, and runLastResume, called afterwards, turns the newest mode and the set of
// breaks into a stop event. State is kept from call to call, so a test that needs a clean record
// builds a new object.
struct FakeTarget : Target {
    static constexpr std::uint32_t kFlashStart = 0x00000000;
    static constexpr std::uint32_t kRamStart = 0x20000000;
    static constexpr std::uint32_t kRamSize = 0x2000;

    // A register missing from the map counts as unavailable. Sp and Msp are separate entries that
    // merely start equal; writing one leaves the other alone. Tests spell these starting values
    // out in their expected replies, so changing one breaks them.
    std::map<Reg, std::uint32_t> regs{{Reg{0}, 4},
                                      {Reg{1}, 585},
                                      {Reg{2}, 0},
                                      {Reg{3}, 0},
                                      {Reg{4}, 0},
                                      {Reg{5}, 0},
                                      {Reg{6}, 0},
                                      {Reg{7}, 0},
                                      {Reg{8}, 0},
                                      {Reg{9}, 0},
                                      {Reg{10}, 0},
                                      {Reg{11}, 0},
                                      {Reg{12}, 0},
                                      {Reg::Sp, 0x20002000},
                                      {Reg::Lr, 0xffffffff},
                                      {Reg::Pc, 0x00000080},
                                      {Reg::Xpsr, 0x01000000},
                                      {Reg::Msp, 0x20002000},
                                      {Reg::Psp, 0},
                                      {Reg::Primask, 0},
                                      {Reg::Basepri, 0},
                                      {Reg::Faultmask, 0},
                                      {Reg::Control, 0}};
    // The array is 0x400 bytes long, so a read that reaches past 0x3ff fails.
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(0x400, 0);
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamSize, 0);
    // Sorted by kind first, then address, then length, and runLastResume takes the first entry. An
    // entry is unique as a whole, so one address can hold several kinds.
    std::set<std::tuple<BreakKind, std::uint32_t, std::uint32_t>> breaks;

    // What the server asked for, for the tests to check.
    std::vector<ResumeMode> resumes;
    int interrupts = 0;
    int detaches = 0;
    int kills = 0;
    int closes = 0;
    std::vector<std::string> monitorCommands;
    bool reverse = false; // offers bs and bc

    FakeTarget() {
        const std::uint32_t words[] = {0x11223344u, 0xdeadbeefu};
        // Copied in host byte order: on a little-endian host RAM begins 44 33 22 11 ef be ad de,
        // as the memory tests expect.
        std::memcpy(ram.data(), words, sizeof words);
        for (std::size_t i = 0; i < flash.size(); ++i) {
            // The cast keeps the low byte, so the pattern repeats every 256 bytes: address 0x103
            // holds 3.
            flash[i] = static_cast<std::uint8_t>(i);
        }
    }

    // Gives a pointer when the whole range lies in one area, else null. The sum is done in size_t,
    // so where that has 64 bits 0xfffffffe + 4 does not wrap round to a low address. A range from
    // 0x1ffffffe, 4 long, fails both tests: it ends past flash and starts before RAM.
    std::uint8_t* bytes(std::uint32_t address, std::size_t length) {
        if (address >= kFlashStart && address + length <= kFlashStart + flash.size()) {
            return flash.data() + (address - kFlashStart);
        }
        if (address >= kRamStart && address + length <= kRamStart + kRamSize) {
            return ram.data() + (address - kRamStart);
        }
        return nullptr;
    }

    std::optional<std::uint32_t> read_register(Reg number) override {
        const auto it = regs.find(number);
        return it == regs.end() ? std::nullopt : std::optional(it->second);
    }
    bool write_register(Reg number, std::uint32_t value) override {
        // Uses find, not operator[], so that writing an unavailable register fails instead of
        // creating it.
        const auto it = regs.find(number);
        if (it == regs.end()) {
            return false;
        }
        it->second = value;
        return true;
    }
    bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) override {
        // The full range is checked before copying, so a failed read leaves the caller's buffer
        // untouched.
        const std::uint8_t* from = bytes(address, out.size());
        if (from == nullptr) {
            return false;
        }
        std::memcpy(out.data(), from, out.size());
        return true;
    }
    bool write_memory(std::uint32_t address, std::span<const std::uint8_t> data) override {
        // Flash is read-only to the debugger, as on the bench.
        if (address < kRamStart) {
            // Needed because bytes also hands out pointers into flash; without this a write at 0
            // would go through.
            return false;
        }
        std::uint8_t* to = bytes(address, data.size());
        if (to == nullptr) {
            return false;
        }
        std::memcpy(to, data.data(), data.size());
        return true;
    }
    BreakResult insert_break(BreakKind kind, std::uint32_t address, std::uint32_t length) override {
        // Looks at the first byte alone; the length is just stored as part of the key.
        if (bytes(address, 1) == nullptr) {
            return BreakResult::Failed;
        }
        // Inserting the same entry again changes nothing and still reports Done, so a single
        // removal clears it.
        breaks.emplace(kind, address, length);
        return BreakResult::Done;
    }
    BreakResult remove_break(BreakKind kind, std::uint32_t address, std::uint32_t length) override {
        // Kind, address and length must all match the inserted entry; otherwise nothing is erased
        // and the result is Failed.
        return breaks.erase({kind, address, length}) == 1 ? BreakResult::Done : BreakResult::Failed;
    }
    void resume(ResumeMode mode) override { resumes.push_back(mode); }
    void interrupt() override { ++interrupts; }
    MonitorReply monitor(std::string_view command) override {
        // Noted before the command is looked at, so unknown ones are recorded as well.
        monitorCommands.emplace_back(command);
        if (command == "time") {
            return {true, "time 1250 ns, 100 instructions\n"};
        }
        return {false, "unknown monitor command: " + std::string(command) + "\n"};
    }
    bool can_reverse() const override { return reverse; }
    void detached() override { ++detaches; }
    void killed() override { ++kills; }
    void connection_closed() override { ++closes; }

    // Where the last resume ends: a step moves on one Thumb instruction; a continue stops at
    // the lowest breakpoint or watched address, or runs until interrupted (nullopt).
    std::optional<StopEvent> runLastResume() {
        // With no resume noted yet, none of the mode tests match and the call behaves like a
        // continue. A step ignores breakpoints: from 0x100 it goes to 0x102 even if one is set
        // there.
        if (!resumes.empty() && resumes.back() == ResumeMode::Step) {
            regs[Reg::Pc] += 2;
            return StopEvent{Signal::Trap, StopKind::Signal, 0, {}};
        }
        // Going back: a step returns one instruction, a continue reaches the start of history.
        if (!resumes.empty() && resumes.back() == ResumeMode::ReverseStep) {
            regs[Reg::Pc] -= 2;
            return StopEvent{Signal::Trap, StopKind::Signal, 0, {}};
        }
        if (!resumes.empty() && resumes.back() == ResumeMode::ReverseContinue) {
            return StopEvent{Signal::Trap, StopKind::HistoryBegin, 0, {}};
        }
        // The cases all return, so the first entry decides. Entries stay in the set, and another
        // continue stops at the same place until the break is removed.
        for (const auto& [kind, address, length] : breaks) {
            switch (kind) {
            case BreakKind::Software:
            case BreakKind::Hardware:
                regs[Reg::Pc] = address;
                return StopEvent{Signal::Trap,
                                 kind == BreakKind::Software ? StopKind::SoftwareBreak
                                                             : StopKind::HardwareBreak,
                                 0,
                                 {}};
            case BreakKind::Write:
                // Watch stops report the data address and leave the pc where it was, since no
                // instruction is known to have made the access.
                return StopEvent{Signal::Trap, StopKind::Watch, address, {}};
            case BreakKind::Read:
                return StopEvent{Signal::Trap, StopKind::ReadWatch, address, {}};
            case BreakKind::Access:
                return StopEvent{Signal::Trap, StopKind::AccessWatch, address, {}};
            }
        }
        return std::nullopt;
    }
};

} // namespace mvx::rsp::test
