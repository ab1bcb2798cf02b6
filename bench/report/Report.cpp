/*
 * Writes the outcome of a run twice over, as a JSON document and as a text report, both drawn from
 * the same emulator, recorder, board and verdict. Each form comes in two steps so that a register
 * trace can be streamed between them: the opening, then the trace, which has to be flushed, then
 * the rest. The caller must give both steps the same answer on whether there is a trace. Text from
 * the image, the source lines and the events passes through readable_text before it is written.
 */
#include "bench/report/Report.h"

#include "ZorvanChip.h"
#include "bench/core/CoreRegisters.h"
#include "bench/core/ExceptionFrame.h"
#include "bench/core/ExceptionName.h"
#include "bench/record/TimeText.h"
#include "bench/report/StopSnapshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace mvx::bench {

namespace {

// An empty list gives "-", so the column in the report is never blank; 0x0A and 0xFF give "0A FF".
std::string hex_bytes(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    for (std::uint8_t b : bytes) {
        s += fmt::format("{}{:02X}", s.empty() ? "" : " ", b);
    }
    return s.empty() ? "-" : s;
}

// Fields by the settings file's names and a choice by its word, as zorvan writes them. A list
// wider than the report's lines goes on below its first field, which starts `indent` columns in.
constexpr std::size_t kReportColumns = 100;

// The caller prints its own head first and passes the head's length as indent, so column starts
// where the first field will stand. That field is never moved to a new line, however long it is.
std::string fields_text(unsigned reg, std::uint32_t word, std::size_t indent) {
    std::string s;
    std::size_t column = indent;
    for (const model::Field& f : model::Board::decode_word(reg, word)) {
        const std::string item =
            f.choice.empty() ? fmt::format("{}={}", f.name, f.value) : f.name + "=" + f.choice;
        if (!s.empty()) {
            // The 1 is the space between fields. From column 90 a field of 9 characters ends at
            // exactly 100 and stays; one of 10 would make 101 and wraps.
            const bool wrap = column + 1 + item.size() > kReportColumns;
            s += wrap ? "\n" + std::string(indent, ' ') : " ";
            column = wrap ? indent : column + 1;
        }
        s += item;
        column += item.size();
    }
    return s;
}

// Gives the number even for a choice field; field_names_json holds the words that go with the
// numbers.
nlohmann::json fields_json(unsigned reg, std::uint32_t word) {
    nlohmann::json j = nlohmann::json::object();
    for (const model::Field& f : model::Board::decode_word(reg, word)) {
        j[f.name] = f.value;
    }
    return j;
}

// Once per document: each field's name, the firmware's identifier for it, its bits and, for a
// choice field, the word for each value (the JSON's "fields" give numbers).
nlohmann::json field_names_json() {
    nlohmann::json j = nlohmann::json::array();
    for (const model::ChipField& f : model::ZorvanChip::fields()) {
        // Stays an empty array for a field without choices, so a reader finds the key in each
        // entry.
        nlohmann::json choices = nlohmann::json::array();
        for (const model::ChipChoice& c : f.choices) {
            // nlohmann::json turns a braced list into an object when each element is a pair
            // starting with a string, which is what makes this an object and not an array of
            // arrays.
            choices.push_back({{"value", c.value}, {"name", c.name}});
        }
        j.push_back({{"name", f.name},
                     {"identifier", f.identifier},
                     {"register", f.reg},
                     {"high_bit", f.high},
                     {"low_bit", f.low},
                     {"choices", choices}});
    }
    return j;
}

// The firmware's UART output in the text report: at most this many of its lines.
constexpr std::size_t kUartLinesShown = 30;

// The bytes the firmware sent, as the lines a terminal shows: broken at each line end (\n,
// with the \r before it), each line escaped; the first kUartLinesShown of them and the count
// of all. A last line without its end (a prompt) is a line too.
void print_uart_lines(std::ostream& out, const Listed<UartByte>& sent) {
    std::vector<std::string> shown;
    std::uint64_t lines = 0;
    std::string line;
    // Past kUartLinesShown a line is counted but not stored. Clearing the buffer here is what
    // starts the next line, so both callers below depend on it.
    auto end_line = [&] {
        if (shown.size() < kUartLinesShown) {
            shown.push_back(readable_text(line));
        }
        ++lines;
        line.clear();
    };
    // Walks the bytes the recorder kept, so the line count covers those; print_report states
    // beforehand when only the first bytes were kept.
    for (const UartByte& b : sent.items) {
        if (b.byte != '\n') {
            line.push_back(static_cast<char>(b.byte));
            continue;
        }
        // Only a \r directly before the \n belongs to the line end. Any other stays in the line
        // and is left to readable_text.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        end_line();
    }
    // Output ending in \n leaves the buffer empty and adds no line: "a\r\nb" makes two lines,
    // "a\r\n" one.
    if (!line.empty()) {
        end_line();
    }
    for (const std::string& l : shown) {
        out << "  |" << (l.empty() ? "" : " ") << l << '\n'; // no space left at a line's end
    }
    // With 32 lines, 30 are shown and this reports 2 more.
    if (lines > shown.size()) {
        const std::uint64_t more = lines - shown.size();
        out << fmt::format("  \u2026 and {} more line{} (--transcript FILE writes every byte)\n",
                           more, more == 1 ? "" : "s");
    }
}

// Zero takes the plural: "0 breaks", "1 break".
std::string counted(std::uint64_t n, const char* one, const char* many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// "UART line: 1 break, 0 framing errors, 0 parity errors, 2 overruns; 3 modem input changes",
// or "" when the line had none of them.
std::string line_events_text(const Recorder& rec) {
    const Recorder::LineErrors& e = rec.line_errors;
    // One nonzero count is enough to print the whole line, with the zeros of the others in it.
    if (!e.any() && rec.modem_changes == 0) {
        return "";
    }
    return fmt::format("UART line: {}, {}, {}, {}; {}\n", counted(e.breaks, "break", "breaks"),
                       counted(e.framing, "framing error", "framing errors"),
                       counted(e.parity, "parity error", "parity errors"),
                       counted(e.overruns, "overrun", "overruns"),
                       counted(rec.modem_changes, "modem input change", "modem input changes"));
}

// Any action but Reset reads as an interrupt request, so a new enumerator would need its own case
// here and in report_json, which has its own words for the two.
const char* action_text(model::WatchdogAction a) {
    return a == model::WatchdogAction::Reset ? "core reset" : "interrupt request";
}

// Reads the slot's word from a vector table taken to start at address 0, slot 3 at address 12. The
// result is 0 where that memory cannot be read.
std::uint32_t vector_of(const Emulator& core, int slot) {
    const auto b = core.read_memory(4u * static_cast<std::uint32_t>(slot), 4);
    // Joined little-endian: bytes 01 02 00 00 give 0x201. The top byte is cast before its shift
    // because it would otherwise be promoted to int, where a byte of 0x80 or more reaches the sign
    // bit.
    return b ? (*b)[0] | ((*b)[1] << 8) | ((*b)[2] << 16) |
                   (static_cast<std::uint32_t>((*b)[3]) << 24)
             : 0;
}

// The handler an exception slot leads to, by its symbol.
std::string handler_of(const BenchRun& run, int slot) {
    // Bit 0 of a vector marks Thumb code and is not part of the address: 0x201 leads to the
    // function at 0x200.
    return readable_text(run.image().symbol_at(vector_of(run.emulator(), slot) & ~1u));
}

// irqn is 0 at the slot kFirstInterrupt, and the slots before it come out negative. A slot without
// a name gets null, while its handler is still looked up.
nlohmann::json exception_json(const BenchRun& run, int slot) {
    const std::string_view name = exception_name(slot);
    return {{"slot", slot},
            {"irqn", slot - kFirstInterrupt},
            {"name", name.empty() ? nlohmann::json(nullptr) : nlohmann::json(name)},
            {"handler", handler_of(run, slot)}};
}

// In the order the core stacks them, lowest address first, because core_state_json pairs them with
// the frame's words by index. They are also the JSON keys.
constexpr std::array<const char*, kFrameWords> kFrameNames{
    "r0", "r1", "r2", "r3", "r12", "lr", "return_address", "xpsr"};

// Gives null where the address has no source line, so a reader has to test for that before using
// "file" or "line".
nlohmann::json line_json(const std::optional<SourceLine>& line) {
    return line ? nlohmann::json{{"file", readable_text(line->file)},
                                 {"path", readable_text(line->path)},
                                 {"line", line->line}}
                : nlohmann::json(nullptr);
}

nlohmann::json core_state_json(const BenchRun& run) {
    using nlohmann::json;
    // print_core_state asks the same question, so the two reports either both show the core's
    // state or both leave it out.
    if (!shows_core_state(run)) {
        return nullptr;
    }
    const SourceLines& lines = run.image().source_lines();
    const StopSnapshot s = stop_snapshot(run, lines);
    json registers;
    // The general registers come first in kCoreRegisters, so an index into s.r also finds the
    // name. The stack pointer, link register and pc are held apart in the snapshot and are placed
    // by their own numbers.
    for (std::size_t i = 0; i < s.r.size(); ++i) {
        registers[std::string(kCoreRegisters[i].name)] = s.r[i];
    }
    registers[std::string(kCoreRegisters[kSpNumber].name)] = s.sp;
    registers[std::string(kCoreRegisters[kLrNumber].name)] = s.lr;
    registers[std::string(kCoreRegisters[kPcNumber].name)] = s.pc;
    registers["xpsr"] = s.xpsr;
    registers["control"] = s.control;
    // Frame and cause begin as null and stay so when the snapshot found none; the keys are written
    // in either case.
    json frame = nullptr;
    if (s.frame) {
        frame = {{"address", s.frame->address}};
        for (std::size_t i = 0; i < kFrameNames.size(); ++i) {
            frame[kFrameNames[i]] = s.frame->words[i];
        }
    }
    json cause = nullptr;
    if (s.cause) {
        cause = {{"what", readable_text(s.cause->what)},
                 {"pc", s.cause->pc},
                 {"function", readable_text(run.image().symbol_at(s.cause->pc))},
                 {"source", line_json(lines.at(s.cause->pc))}};
    }
    // The order of the snapshot is kept, innermost call first, and the array's index is the number
    // print_core_state puts before the frame.
    json chain = json::array();
    for (const ChainFrame& f : s.chain) {
        chain.push_back(
            {{"pc", f.pc},
             {"return_address", f.return_address ? json(*f.return_address) : json(nullptr)},
             {"function", f.function.empty() ? json(nullptr) : json(readable_text(f.function))},
             {"offset", f.offset},
             {"source", line_json(f.line)},
             {"found", readable_text(f.how)},
             {"guessed", f.guessed}});
    }
    return {{"registers", registers},
            {"stack", s.stack},
            {"exception_frame", frame},
            {"cause", cause},
            {"call_chain", chain},
            {"call_chain_end", s.chain_end},
            {"source_lines", lines.available()}};
}

void print_core_state(std::ostream& out, const BenchRun& run) {
    if (!shows_core_state(run)) {
        return;
    }
    const SourceLines& lines = run.image().source_lines();
    // Taken anew from the run and not handed over by core_state_json, so either report can be
    // written without the other.
    const StopSnapshot s = stop_snapshot(run, lines);
    const int active = run.emulator().active_exception();
    out << fmt::format("\nCore at the stop ({})\n",
                       active == 0 ? "thread mode" : "handler mode, " + exception_label(active));
    for (std::size_t i = 0; i < s.r.size(); i += 4) {
        // The bound cuts the last row short when the count is no multiple of four: 13 registers
        // print as rows of 4, 4, 4 and 1.
        for (std::size_t j = i; j < std::min(i + 4, s.r.size()); ++j) {
            out << fmt::format("  {:<4}0x{:08X}", kCoreRegisters[j].name, s.r[j]);
        }
        out << '\n';
    }
    out << fmt::format("  sp  0x{:08X} ({})  lr  0x{:08X}  pc  0x{:08X}  xpsr 0x{:08X}  control "
                       "0x{:08X}\n",
                       s.sp, s.stack, s.lr, s.pc, s.xpsr, s.control);
    if (s.frame) {
        const auto& w = s.frame->words;
        out << fmt::format("Exception frame stacked at 0x{:08X} (MSP)\n", s.frame->address);
        out << fmt::format("  r0  0x{:08X}  r1  0x{:08X}  r2  0x{:08X}  r3  0x{:08X}\n", w[0], w[1],
                           w[2], w[3]);
        out << fmt::format("  r12 0x{:08X}  lr  0x{:08X}  return address 0x{:08X}  xpsr "
                           "0x{:08X}\n",
                           w[4], w[5], w[6], w[7]);
    } else if (active != 0) {
        // Said only in handler mode, where an exception must have stacked a frame. In thread mode
        // the lack of one is normal and goes unmentioned.
        out << "Exception frame: none found within 128 bytes above SP\n";
    }
    if (s.cause) {
        // The cause is dressed up as a chain frame so that frame_text words it like the calls
        // below. Its name stays empty and its offset 0 when no function holds the address.
        ChainFrame at{s.cause->pc, std::nullopt, "", 0, lines.at(s.cause->pc), "", false};
        if (const auto fn = run.image().function_at(s.cause->pc)) {
            at.function = fn->name;
            // A cause at 0x1234 in a function starting at 0x1200 has the offset 0x34.
            at.offset = s.cause->pc - fn->start;
        }
        out << fmt::format("Cause: {}\n  at 0x{:08X} in {}\n", readable_text(s.cause->what),
                           s.cause->pc, readable_text(frame_text(at)));
    }
    out << fmt::format("Call chain, innermost first{}\n",
                       lines.available() ? "" : " (no source lines: the image has no DWARF)");
    for (std::size_t i = 0; i < s.chain.size(); ++i) {
        const ChainFrame& f = s.chain[i];
        out << fmt::format("  #{:<2} 0x{:08X}  {}{}\n       {}\n", i, f.pc,
                           readable_text(frame_text(f)), f.guessed ? "  (guessed)" : "",
                           readable_text(f.how));
    }
    // Printed even when the chain is empty, so the report still says why it ends there.
    out << fmt::format("  {}\n", s.chain_end);
}

} // namespace

// Builds the whole document in memory from the run as it stands at the call. The trace is not part
// of it, since print_json_report splices that in as text.
nlohmann::json report_json(const BenchRun& run) {
    using nlohmann::json;
    const Emulator& core = run.emulator();
    const Recorder& rec = run.recorder();
    const auto registers = run.board().snapshot();
    const Verdict verdict = run.verdict();

    json j;
    j["image"] = readable_text(run.image().path());
    j["core"] = {{"clock_hz", model::kCoreHz},
                 {"timing", to_string(core.timing().timing)},
                 {"flash_wait_states", core.timing().cycles.flash_wait_states}};
    // The active exception is null in thread mode, where the core's number for it is 0;
    // exception_json is not asked about that slot.
    j["stop"] = {{"reason", to_string(run.result().reason)},
                 {"at_cycles", run.result().at},
                 {"pc", core.pc()},
                 {"where", readable_text(run.where())},
                 {"active_exception", core.active_exception() == 0
                                          ? json(nullptr)
                                          : exception_json(run, core.active_exception())}};
    // "instructions" is the sum of the two entries after it: 900 emulated and 100 stepped over
    // give 1000.
    j["time"] = {{"cycles", core.now()},
                 {"seconds", to_seconds(core.now())},
                 {"instructions", core.instructions_emulated() + core.instructions_skipped()},
                 {"instructions_emulated", core.instructions_emulated()},
                 {"instructions_stepped_over", core.instructions_skipped()},
                 {"cycles_stepped_over", core.cycles_skipped()},
                 {"cycles_asleep", core.cycles_asleep()}};
    // Null means that the run never wrote the set-enable word, which differs from a bring-up that
    // ended at cycle 0.
    j["bring_up_end_cycles"] = rec.bring_up_end ? json(*rec.bring_up_end) : json(nullptr);
    j["register_accesses"] = rec.accesses;
    j["registers"] = json::array();
    for (const model::RegisterValue& r : registers) {
        j["registers"].push_back({{"block", r.block},
                                  {"name", r.name},
                                  {"address", r.address},
                                  {"width", r.width},
                                  {"value", r.value}});
    }
    // Each list holds the first entries of the run; its "_total" counts all of them.
    j["spi_frames"] = json::array();
    for (const model::SpiFrame& f : rec.frames.items) {
        j["spi_frames"].push_back(
            {{"start", f.start}, {"end", f.end}, {"mosi", f.mosi}, {"miso", f.miso}});
    }
    j["spi_frames_total"] = rec.frames.count;
    // Chip select high between the frames of a load, over the whole run, in cycles.
    j["spi_frame_gaps"] = rec.frame_gaps.count == 0 ? json(nullptr)
                                                    : json{{"count", rec.frame_gaps.count},
                                                           {"min", rec.frame_gaps.min},
                                                           {"max", rec.frame_gaps.max}};
    j["chip_latches"] = json::array();
    for (const model::ChipLatch& l : rec.latches.items) {
        // A frame that was not latched has only these three keys. Its register and word are left
        // out, so a reader must look at "latched" before asking for them.
        json e{{"at", l.at}, {"bits", l.bits}, {"latched", l.latched}};
        if (l.latched) {
            e["register"] = l.reg;
            e["word"] = l.word;
            e["fields"] = fields_json(l.reg, l.word);
        }
        j["chip_latches"].push_back(e);
    }
    j["chip_latches_total"] = rec.latches.count;
    const auto chip = run.board().chip_registers();
    j["synthesizer"] = json::object();
    // Each register gets its key, R0 upwards, with null for one never written, so an untouched
    // register cannot be mistaken for one holding 0.
    for (unsigned r = 0; r < chip.size(); ++r) {
        const std::string key = fmt::format("R{}", r);
        j["synthesizer"][key] = chip[r]
                                    ? json{{"word", *chip[r]}, {"fields", fields_json(r, *chip[r])}}
                                    : json(nullptr);
    }
    j["synthesizer_fields"] = field_names_json();
    auto bytes_json = [](const Listed<UartByte>& v) {
        json a = json::array();
        for (const UartByte& b : v.items) {
            // The name is a null pointer for a byte without a fault. It must be tested before it
            // becomes a json value, because building a string from a null pointer is undefined.
            const char* fault = model::line_fault_name(b.fault);
            a.push_back({{"at", b.at},
                         {"byte", b.byte},
                         {"overrun", b.overrun},
                         {"line_error", fault != nullptr ? json(fault) : json(nullptr)}});
        }
        return a;
    };
    j["uart_tx"] = bytes_json(rec.uart_tx);
    j["uart_tx_total"] = rec.uart_tx.count;
    j["uart_rx"] = bytes_json(rec.uart_rx);
    j["uart_rx_total"] = rec.uart_rx.count;
    j["uart_line_errors"] = {{"breaks", rec.line_errors.breaks},
                             {"framing", rec.line_errors.framing},
                             {"parity", rec.line_errors.parity},
                             {"overruns", rec.line_errors.overruns}};
    j["uart_modem_changes"] = rec.modem_changes;
    // Time-outs in runs: `count` of them from `first` to `last`, `every` cycles apart.
    j["watchdog"] = json::array();
    for (const auto& r : rec.watchdog.runs) {
        // A single time-out has no spacing, and the 0 stored for it becomes null. Time-outs at
        // cycles 100, 200 and 300 give a count of 3 and an "every" of 100.
        j["watchdog"].push_back(
            {{"action", r.kind == model::WatchdogAction::Reset ? "reset" : "interrupt"},
             {"count", r.count},
             {"first", r.first},
             {"last", r.last},
             {"every", r.count > 1 ? json(r.every) : json(nullptr)}});
    }
    // Includes the time-outs that came after the last run kept, so it can exceed the sum of the
    // counts above.
    j["watchdog_total"] = rec.watchdog.count;
    j["exceptions_taken"] = json::array();
    for (const auto& [slot, count] : core.exceptions_taken()) {
        json e = exception_json(run, slot);
        e["count"] = count;
        j["exceptions_taken"].push_back(e);
    }
    j["core_events"] = json::array();
    for (const CoreEvent& e : core.events().listed()) {
        // Whatever is neither a fault nor a watchdog reset is called a lockup, so a further kind
        // has to be added here to get its own word.
        const char* kind = e.kind == CoreEvent::Kind::Fault           ? "fault"
                           : e.kind == CoreEvent::Kind::WatchdogReset ? "watchdog_reset"
                                                                      : "lockup";
        j["core_events"].push_back({{"kind", kind},
                                    {"at", e.at},
                                    {"pc", e.pc},
                                    {"where", readable_text(run.image().symbol_at(e.pc))},
                                    {"what", readable_text(e.what)}});
    }
    // May be larger than the array, which has only the events that were listed.
    j["core_events_total"] = core.events().count();
    j["core_state"] = core_state_json(run);
    j["exit_status"] = verdict.exit_status;
    j["verdict"] = readable_text(verdict.text);
    return j;
}

void print_json_opening(std::FILE* out, bool trace) {
    // Leaves the object and its array open. The trace writer's JSON form puts a comma before each
    // element but the first, and print_json_report closes the array. Without a trace nothing is
    // written, as the document then brings its own brace.
    std::fputs(trace ? "{\n  \"trace\": [" : "", out);
}

void print_json_report(std::FILE* out, const BenchRun& run, bool trace,
                       const nlohmann::json& extra) {
    nlohmann::json document = report_json(run);
    // Anything but an object, null included, is passed over, since update would throw on it. On a
    // shared key the caller's value replaces the report's. With a trace, extra must not hold a
    // "trace" key, or the document would have two.
    if (extra.is_object()) {
        document.update(extra);
    }
    // Every text is readable_text already; replacing stays the rule for anything else.
    const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // With a trace the document's opening and its trace array are out already.
    const std::string rest = trace ? "\n  ]," + text.substr(1) : text;
    // With a trace, the text has lost its own "{", which the opening wrote already, and goes on
    // after "]," with the newline and first key. An empty trace still gives a valid empty array.
    // dump escapes control characters, so no zero byte can cut the text short here.
    std::fputs(rest.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

std::string core_line(const TimingOptions& timing) {
    // Wait states play no part in instruction timing, so they are not mentioned even if they are
    // set.
    if (timing.timing == Timing::instructions) {
        return "Cortex-M3 at 16 MHz, one cycle per instruction";
    }
    const std::uint32_t waits = timing.cycles.flash_wait_states;
    return fmt::format(
        "Cortex-M3 at 16 MHz, board timing (cycles of the M3's instruction "
        "timings{})",
        waits == 0 ? "" : fmt::format(", {} flash wait state{}", waits, waits == 1 ? "" : "s"));
}

std::string timing_label(const TimingOptions& timing) {
    if (timing.timing == Timing::instructions) {
        return "instruction timing";
    }
    const std::uint32_t waits = timing.cycles.flash_wait_states;
    // No wait states means plain "board timing"; 2 give "board timing with 2 flash wait states".
    return waits == 0 ? "board timing"
                      : fmt::format("board timing with {} flash wait state{}", waits,
                                    waits == 1 ? "" : "s");
}

// The options that select this timing again. The wait states are spelled out even when 0, so the
// result does not lean on a default.
std::string timing_arguments(const TimingOptions& timing) {
    return timing.timing == Timing::instructions
               ? "--timing instructions"
               : fmt::format("--timing board --flash-wait-states {}",
                             timing.cycles.flash_wait_states);
}

void print_report_opening(std::ostream& out, const std::string& image_path,
                          const TimingOptions& timing, bool trace) {
    out << fmt::format("Mirvex bench: {}\n", readable_text(shown_path(image_path)));
    out << fmt::format("Core: {}\n\n", core_line(timing));
    if (trace) {
        out << "Register accesses, in order\n";
    }
    // The trace goes out through a C FILE and this text through a stream, each with its own
    // buffer. Without the flush, the trace could land before its heading when both lead to one
    // output.
    out.flush();
}

void print_report(std::ostream& out, const BenchRun& run, const TraceWriter* trace) {
    const Emulator& core = run.emulator();
    const Recorder& rec = run.recorder();
    const auto registers = run.board().snapshot();
    const Verdict verdict = run.verdict();

    // The count is of the accesses written, so a trace limited to some blocks reports fewer than
    // the recorder counted. A null trace leaves the line out.
    if (trace != nullptr) {
        out << fmt::format("({} register access{})\n\n", trace->count(),
                           trace->count() == 1 ? "" : "es");
    }
    // Serves any Listed, as only the counts are used: 300 frames with 256 kept read "(300; the
    // first 256 listed)".
    auto title = [](const char* what, const auto& listed) {
        return listed.all_listed() ? fmt::format("{} ({})", what, listed.count)
                                   : fmt::format("{} ({}; the first {} listed)", what, listed.count,
                                                 listed.items.size());
    };

    out << "Peripheral registers at the end of the run";
    out << (rec.bring_up_end
                ? fmt::format(" (bring-up ended at {})\n", format_time(*rec.bring_up_end))
                : std::string(" (bring-up never enabled an interrupt)\n"));
    for (const model::RegisterValue& r : registers) {
        // Two hex digits for each byte of the register's width: a 16-bit register shows 4, a
        // 32-bit one 8.
        out << fmt::format("  {:<7} {:<10} 0x{:08X}  0x{:0{}X}\n", r.block, r.name, r.address,
                           r.value, r.width / 4);
    }

    out << '\n' << title("SPI frames on port 0", rec.frames) << '\n';
    // Numbered from 1, and only as far as the recorder kept frames; the title has the full count.
    for (std::size_t i = 0; i < rec.frames.items.size(); ++i) {
        const model::SpiFrame& f = rec.frames.items[i];
        out << fmt::format("  #{:<2} {:>16} .. {:>16}  MOSI {}  MISO {}\n", i + 1,
                           format_time(f.start), format_time(f.end), hex_bytes(f.mosi),
                           hex_bytes(f.miso));
    }
    // Without a gap, min and max are still their initial 0 and would read as a measured time.
    if (rec.frame_gaps.count != 0) {
        out << fmt::format("  chip select high between the words of a load: min {}, max {}\n",
                           spacing_text(rec.frame_gaps.min), spacing_text(rec.frame_gaps.max));
    }

    out << '\n' << title("Words latched by the synthesizer", rec.latches) << '\n';
    for (const model::ChipLatch& l : rec.latches.items) {
        if (l.latched) {
            const std::string head =
                fmt::format("  {:>16}  R{} = 0x{:08X}  ", format_time(l.at), l.reg, l.word);
            // The head is built separately because its length is the column where wrapped fields
            // line up. It is plain ASCII, so its bytes and columns agree.
            out << head << fields_text(l.reg, l.word, head.size()) << '\n';
        } else {
            out << fmt::format("  {:>16}  frame of {} bits: not latched\n", format_time(l.at),
                               l.bits);
        }
    }

    out << "\nSynthesizer state\n";
    const auto chip = run.board().chip_registers();
    for (unsigned r = 0; r < chip.size(); ++r) {
        if (chip[r]) {
            const std::string head = fmt::format("  R{}  0x{:08X}  ", r, *chip[r]);
            out << head << fields_text(r, *chip[r], head.size()) << '\n';
        } else {
            out << fmt::format("  R{}  never written\n", r);
        }
    }

    // Received bytes are only counted in this report; report_json lists them.
    out << fmt::format("\nUART: {} byte{} sent{}, {} received\n", rec.uart_tx.count,
                       rec.uart_tx.count == 1 ? "" : "s",
                       rec.uart_tx.all_listed()
                           ? ""
                           : fmt::format(" (the first {} kept)", rec.uart_tx.items.size()),
                       rec.uart_rx.count);
    print_uart_lines(out, rec.uart_tx);
    // Adds nothing, not even an empty line, when the line had no events.
    out << line_events_text(rec);

    out << fmt::format("Watchdog events: {}\n",
                       rec.watchdog.count == 0 ? "none" : std::to_string(rec.watchdog.count));
    for (const auto& r : rec.watchdog.runs) {
        // A run of one has no spacing to give, so it is printed with its time alone.
        if (r.count == 1) {
            out << fmt::format("  {:>16}  time-out, {}\n", format_time(r.first),
                               action_text(r.kind));
        } else {
            out << fmt::format("  {:>16} .. {:>16}  time-out, {} \u00D7{}, every {}\n",
                               format_time(r.first), format_time(r.last), action_text(r.kind),
                               r.count, spacing_text(r.every));
        }
    }
    // These came once the recorder's runs were full, so neither their times nor their actions are
    // known here.
    if (rec.watchdog.unlisted != 0) {
        out << fmt::format("  and {} more time-outs\n", rec.watchdog.unlisted);
    }
    std::string taken;
    for (const auto& [slot, count] : core.exceptions_taken()) {
        // Handlers are looked up in the vector table as it reads now, at the end of the run, not
        // as it was when the exception was taken.
        taken += fmt::format("{}{} in {} \u00D7{}", taken.empty() ? "" : ", ",
                             exception_label(slot), handler_of(run, slot), count);
    }
    out << fmt::format("Exceptions taken: {}\n", taken.empty() ? "none" : taken);
    const CoreEvents& events = core.events();
    out << fmt::format("Faults and resets: {}\n", events.empty() ? "none" : "");
    for (const CoreEvent& e : events.listed()) {
        const std::string where = readable_text(run.image().symbol_at(e.pc));
        out << fmt::format("  {:>16}  {} (pc 0x{:08X}{}{})\n", format_time(e.at),
                           readable_text(e.what), e.pc, where.empty() ? "" : ", in ", where);
    }
    if (events.unlisted() != 0) {
        // The counts by kind cover all events, those listed above included, and not just the
        // remainder.
        out << fmt::format("  and {} more ({} in all: {} faults, {} watchdog resets, {} lockups)\n",
                           events.unlisted(), events.count(), events.count(CoreEvent::Kind::Fault),
                           events.count(CoreEvent::Kind::WatchdogReset),
                           events.count(CoreEvent::Kind::Lockup));
    }

    print_core_state(out, run);

    out << fmt::format("\nStopped: {} in {}\n", to_string(run.result().reason),
                       readable_text(run.where()));
    // The total includes the instructions stepped over, and the figure in brackets is that part of
    // it, as in the JSON's "time".
    out << fmt::format("Emulated time {} ({:.6f} s), {} instructions ({} of them stepped over in "
                       "branch-to-self and receive-wait loops), {} cycles asleep in wfi\n",
                       format_time(core.now()), to_seconds(core.now()),
                       core.instructions_emulated() + core.instructions_skipped(),
                       core.instructions_skipped(), core.cycles_asleep());
    // The verdict was fetched once at the top, so text and exit status belong together.
    out << fmt::format("Result: {} (exit status {})\n", readable_text(verdict.text),
                       verdict.exit_status);
}

} // namespace mvx::bench
