/*
 * Turns a run into a report, either as one JSON document or as text for a person. Both writers
 * take the run as const and draw on the same sources: the emulator for time, exceptions and core
 * events, the recorder for what happened on the board, and the board for its final state. Each
 * takes the register snapshot once at the start and uses it both for the register list and for
 * naming traced accesses. The small formatting helpers keep words, fields and addresses looking
 * alike throughout.
 */
#include "Report.h"

#include "Mirvex.h"
#include "TimeSpec.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace mvx::bench {

namespace {

// The bit-band alias spends 32 bytes on each peripheral byte, one word per bit, so its 32 MiB
// reach only the first 1 MiB above kPeripheralBase. kBitBandEnd is exclusive.
constexpr std::uint32_t kPeripheralBase = 0x40000000u;
constexpr std::uint32_t kBitBandBase = 0x42000000u;
constexpr std::uint32_t kBitBandEnd = 0x44000000u;

std::string hex_bytes(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    for (std::uint8_t b : bytes) {
        s += fmt::format("{}{:02X}", s.empty() ? "" : " ", b);
    }
    // An empty list becomes a dash, so that the MOSI or MISO column never looks cut off. Bytes
    // 0x0A and 0xFF give "0A FF".
    return s.empty() ? "-" : s;
}

std::string fields_text(unsigned reg, std::uint32_t word) {
    std::string s;
    for (const model::Field& f : model::Board::decode_word(reg, word)) {
        s += fmt::format("{}{}={}", s.empty() ? "" : " ", f.name, f.value);
    }
    return s;
}

nlohmann::json fields_json(unsigned reg, std::uint32_t word) {
    // Starting from an object makes a word without fields come out as {} instead of null. Fields
    // are keyed by name, so names must be unique within one register or the later value replaces
    // the earlier.
    nlohmann::json j = nlohmann::json::object();
    for (const model::Field& f : model::Board::decode_word(reg, word)) {
        j[f.name] = f.value;
    }
    return j;
}

// Keeps the sent text on one line of the report: line ends and bytes outside printable ASCII
// become escapes, so 0x07 is shown as \x07. DEL (0x7F) is escaped as well.
std::string printable(std::uint8_t b) {
    if (b == '\r')
        return "\\r";
    if (b == '\n')
        return "\\n";
    if (b >= 0x20 && b < 0x7F)
        return std::string(1, static_cast<char>(b));
    return fmt::format("\\x{:02X}", b);
}

// The register an access reaches, by name: the board's own tables name every plain register,
// write-only ones included; bit-band alias words are named from the snapshot.
std::string access_name(const model::Board& board,
                        const std::vector<model::RegisterValue>& registers,
                        const model::Access& a) {
    std::string name = board.register_name(a.address, a.dir);
    return name.empty() ? register_name(registers, a.address) : name;
}

std::string access_line(const model::Board& board, const std::vector<model::RegisterValue>& regs,
                        const model::Access& a) {
    const std::string name = access_name(board, regs, a);
    // The value is padded to the width of the access, one hex digit per four bits: an 8-bit access
    // shows two digits, a 32-bit one eight. The arrow points from the address to the value for a
    // read and the other way for a write.
    return fmt::format("{:>16}  {}{:<2} 0x{:08X} {:<28} {} 0x{:0{}X}", format_time(a.at),
                       a.dir == model::Dir::Read ? "R" : "W", a.width, a.address,
                       name.empty() ? "(no register)" : name,
                       a.dir == model::Dir::Read ? "->" : "<-", a.value, a.width / 4);
}

} // namespace

std::string register_name(const std::vector<model::RegisterValue>& registers,
                          std::uint32_t address) {
    // An exact match on a register's start address wins; the alias arithmetic below runs only when
    // there is none.
    for (const model::RegisterValue& r : registers) {
        if (r.address == address) {
            return r.block + "." + r.name;
        }
    }
    if (address >= kBitBandBase && address < kBitBandEnd) {
        // Undoes the alias mapping: 32 alias bytes per peripheral byte, 4 per bit. For 0x4201A014
        // the offset is 0x1A014, which gives byte 0x40000D00 and, from the remaining 0x14, bit 5.
        const std::uint32_t offset = address - kBitBandBase;
        const std::uint32_t byte = kPeripheralBase + offset / 32;
        const unsigned bit = (offset / 4) % 8;
        for (const model::RegisterValue& r : registers) {
            // The byte may lie inside a wider register, so the bit is counted from the register's
            // start. Bit 5 of the second byte of a 16-bit register is reported as bit 13.
            if (byte >= r.address && byte < r.address + r.width / 8) {
                return fmt::format("{}.{} bit {} (bit-band)", r.block, r.name,
                                   (byte - r.address) * 8 + bit);
            }
        }
    }
    return "";
}

nlohmann::json report_json(const BenchRun& run, const ReportOptions& options) {
    using nlohmann::json;
    const Emulator& core = run.emulator();
    const Recorder& rec = run.recorder();
    const auto registers = run.board().snapshot();
    const Verdict verdict = run.verdict();

    json j;
    j["image"] = run.image().path();
    j["core"] = {{"clock_hz", model::kCoreHz}, {"cycles_per_instruction", 1}};
    j["stop"] = {{"reason", to_string(run.result().reason)},
                 {"at_cycles", run.result().at},
                 {"pc", core.pc()},
                 {"where", run.where()},
                 {"active_exception", core.active_exception()}};
    // With one cycle per instruction, the cycles spent awake are the instruction count: 1000
    // cycles with 400 asleep make 600 instructions. Changing the cost of an instruction would
    // break this subtraction, here and in print_report.
    j["time"] = {{"cycles", core.now()},
                 {"seconds", to_seconds(core.now())},
                 {"instructions", core.now() - core.cycles_asleep()},
                 {"instructions_emulated", core.instructions_emulated()},
                 {"instructions_stepped_over", core.instructions_skipped()},
                 {"cycles_asleep", core.cycles_asleep()}};
    // Null tells a run that never reached the end of bring-up from one with a time of 0.
    j["bring_up_end_cycles"] = rec.bring_up_end ? json(*rec.bring_up_end) : json(nullptr);
    // Set to an array before the loop so that an empty list is written as [] and not left out. The
    // other lists below do the same.
    j["registers"] = json::array();
    for (const model::RegisterValue& r : registers) {
        j["registers"].push_back({{"block", r.block},
                                  {"name", r.name},
                                  {"address", r.address},
                                  {"width", r.width},
                                  {"value", r.value}});
    }
    j["spi_frames"] = json::array();
    for (const model::SpiFrame& f : rec.frames) {
        j["spi_frames"].push_back(
            {{"start", f.start}, {"end", f.end}, {"mosi", f.mosi}, {"miso", f.miso}});
    }
    j["chip_latches"] = json::array();
    for (const model::ChipLatch& l : rec.latches) {
        json e{{"at", l.at}, {"bits", l.bits}, {"latched", l.latched}};
        // A frame that was not latched has no register or word to show, so readers must check
        // "latched" before they look for those keys.
        if (l.latched) {
            e["register"] = l.reg;
            e["word"] = l.word;
            e["fields"] = fields_json(l.reg, l.word);
        }
        j["chip_latches"].push_back(e);
    }
    const auto chip = run.board().chip_registers();
    j["synthesizer"] = json::object();
    // The index into chip is the register number, used both for the key and for decoding the
    // fields. A register never written is null, which keeps it apart from one written with 0.
    for (unsigned r = 0; r < chip.size(); ++r) {
        const std::string key = fmt::format("R{}", r);
        j["synthesizer"][key] = chip[r]
                                    ? json{{"word", *chip[r]}, {"fields", fields_json(r, *chip[r])}}
                                    : json(nullptr);
    }
    // Serves both directions. For sent bytes "overrun" is false, since the recorder stores it that
    // way.
    auto bytes_json = [](const std::vector<UartByte>& v) {
        json a = json::array();
        for (const UartByte& b : v) {
            a.push_back({{"at", b.at}, {"byte", b.byte}, {"overrun", b.overrun}});
        }
        return a;
    };
    j["uart_tx"] = bytes_json(rec.uart_tx);
    j["uart_rx"] = bytes_json(rec.uart_rx);
    j["watchdog"] = json::array();
    for (const model::WatchdogEvent& w : rec.watchdog) {
        j["watchdog"].push_back(
            {{"at", w.at},
             {"action", w.action == model::WatchdogAction::Reset ? "reset" : "interrupt"}});
    }
    j["exceptions_taken"] = json::object();
    for (const auto& [number, count] : core.exceptions_taken()) {
        // JSON object keys are strings, so the exception number is converted; assigning by number
        // would not make a key.
        j["exceptions_taken"][std::to_string(number)] = count;
    }
    j["core_events"] = json::array();
    for (const CoreEvent& e : core.events()) {
        // Whatever is neither a fault nor a watchdog reset is reported as a lockup, so a new kind
        // of core event needs its own case here.
        const char* kind = e.kind == CoreEvent::Kind::Fault           ? "fault"
                           : e.kind == CoreEvent::Kind::WatchdogReset ? "watchdog_reset"
                                                                      : "lockup";
        j["core_events"].push_back({{"kind", kind},
                                    {"at", e.at},
                                    {"pc", e.pc},
                                    {"where", run.image().symbol_at(e.pc)},
                                    {"what", e.what}});
    }
    // The trace can be very long, so the key is present only on request; its absence does not mean
    // that there were no accesses.
    if (options.trace) {
        j["trace"] = json::array();
        for (const model::Access& a : rec.accesses) {
            j["trace"].push_back({{"at", a.at},
                                  {"dir", a.dir == model::Dir::Read ? "read" : "write"},
                                  {"address", a.address},
                                  {"width", a.width},
                                  {"value", a.value},
                                  {"register", access_name(run.board(), registers, a)}});
        }
    }
    j["exit_status"] = verdict.exit_status;
    j["verdict"] = verdict.text;
    return j;
}

void print_report(std::ostream& out, const BenchRun& run, const ReportOptions& options) {
    const Emulator& core = run.emulator();
    const Recorder& rec = run.recorder();
    const auto registers = run.board().snapshot();
    const Verdict verdict = run.verdict();

    out << fmt::format("Mirvex bench: {}\n", run.image().path());
    // The clock and instruction cost are fixed text here, while report_json takes the clock from
    // model::kCoreHz, so a change of either must be made in both places.
    out << "Core: Cortex-M3 at 16 MHz, one cycle per instruction\n\n";

    if (options.trace) {
        out << fmt::format("Register accesses ({})\n", rec.accesses.size());
        for (const model::Access& a : rec.accesses) {
            out << access_line(run.board(), registers, a) << '\n';
        }
        out << '\n';
    }

    out << "Peripheral registers at the end of the run";
    out << (rec.bring_up_end
                ? fmt::format(" (bring-up ended at {})\n", format_time(*rec.bring_up_end))
                : std::string(" (bring-up never enabled an interrupt)\n"));
    for (const model::RegisterValue& r : registers) {
        out << fmt::format("  {:<7} {:<10} 0x{:08X}  0x{:0{}X}\n", r.block, r.name, r.address,
                           r.value, r.width / 4);
    }

    out << fmt::format("\nSPI frames on port 0 ({})\n", rec.frames.size());
    for (std::size_t i = 0; i < rec.frames.size(); ++i) {
        const model::SpiFrame& f = rec.frames[i];
        // Frames are numbered from 1 for the reader, whereas the JSON array of the same frames
        // counts from 0.
        out << fmt::format("  #{:<2} {:>16} .. {:>16}  MOSI {}  MISO {}\n", i + 1,
                           format_time(f.start), format_time(f.end), hex_bytes(f.mosi),
                           hex_bytes(f.miso));
    }

    out << fmt::format("\nWords latched by the synthesizer ({})\n", rec.latches.size());
    for (const model::ChipLatch& l : rec.latches) {
        if (l.latched) {
            out << fmt::format("  {:>16}  R{} = 0x{:08X}  {}\n", format_time(l.at), l.reg, l.word,
                               fields_text(l.reg, l.word));
        } else {
            out << fmt::format("  {:>16}  frame of {} bits: not latched\n", format_time(l.at),
                               l.bits);
        }
    }

    out << "\nSynthesizer state\n";
    const auto chip = run.board().chip_registers();
    for (unsigned r = 0; r < chip.size(); ++r) {
        if (chip[r]) {
            out << fmt::format("  R{}  0x{:08X}  {}\n", r, *chip[r], fields_text(r, *chip[r]));
        } else {
            out << fmt::format("  R{}  never written\n", r);
        }
    }

    // The bytes are joined into one escaped string, so a message reads as text; their times are
    // found only in the JSON report.
    std::string sent;
    for (const UartByte& b : rec.uart_tx) {
        sent += printable(b.byte);
    }
    out << fmt::format("\nUART: {} byte{} sent{}{}, {} received\n", rec.uart_tx.size(),
                       rec.uart_tx.size() == 1 ? "" : "s", sent.empty() ? "" : ": ", sent,
                       rec.uart_rx.size());

    // The line ends in "none" or stays open for the entries that follow; the faults and resets
    // below work the same way.
    out << fmt::format("Watchdog events: {}\n", rec.watchdog.empty() ? "none" : "");
    for (const model::WatchdogEvent& w : rec.watchdog) {
        out << fmt::format("  {:>16}  time-out, {}\n", format_time(w.at),
                           w.action == model::WatchdogAction::Reset ? "core reset"
                                                                    : "interrupt request");
    }
    std::string taken;
    for (const auto& [number, count] : core.exceptions_taken()) {
        std::uint32_t vector = 0;
        // Finds the handler through the vector table, which has one 4-byte entry per exception
        // number starting at address 0: number 15 is read at 0x3C. If the read fails, vector stays
        // 0 and the name is whatever symbol_at gives for address 0.
        if (const auto b = core.read_memory(4u * static_cast<std::uint32_t>(number), 4)) {
            // Assembles the little-endian word. The top byte is widened to unsigned first, because
            // shifting it by 24 as an int could reach the sign bit.
            vector = (*b)[0] | ((*b)[1] << 8) | ((*b)[2] << 16) |
                     (static_cast<std::uint32_t>((*b)[3]) << 24);
        }
        taken +=
            fmt::format("{}{} ({}) x{}", taken.empty() ? "" : ", ",
                        number >= kFirstInterrupt ? fmt::format("IRQ {}", number - kFirstInterrupt)
                                                  : fmt::format("exception {}", number),
                        run.image().symbol_at(vector & ~1u), count);
    }
    out << fmt::format("Exceptions taken: {}\n", taken.empty() ? "none" : taken);
    out << fmt::format("Faults and resets: {}\n", core.events().empty() ? "none" : "");
    for (const CoreEvent& e : core.events()) {
        const std::string where = run.image().symbol_at(e.pc);
        out << fmt::format("  {:>16}  {} (pc 0x{:08X}{}{})\n", format_time(e.at), e.what, e.pc,
                           where.empty() ? "" : ", in ", where);
    }

    out << fmt::format("\nStopped: {} in {}\n", to_string(run.result().reason), run.where());
    // The instructions stepped over are already part of the total, so the two numbers must not be
    // added.
    out << fmt::format("Emulated time {} ({:.6f} s), {} instructions ({} of them stepped over in "
                       "branch-to-self loops), {} cycles asleep in wfi\n",
                       format_time(core.now()), to_seconds(core.now()),
                       core.now() - core.cycles_asleep(), core.instructions_skipped(),
                       core.cycles_asleep());
    out << fmt::format("Result: {} (exit status {})\n", verdict.text, verdict.exit_status);
}

} // namespace mvx::bench
