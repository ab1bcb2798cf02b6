/*
 * Answers debugger packets of the GDB remote serial protocol by turning them into calls on
 * target_. handle picks a helper by the packet's first letter; the helper parses the arguments,
 * calls the target and builds the reply text. The Response also carries an After value, which
 * tells the caller what follows, such as a detach or a running core. An empty reply means the
 * request is not supported, while E and a number means it failed. stop_reply keeps the latest stop
 * in last_, from which a later `?` is answered.
 */
#include "Dispatcher.h"

#include "Packet.h"
#include "TargetDescription.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace mvx::rsp {

namespace {

// Error replies: the number is for people reading a protocol log, the debugger only sees `E`.
constexpr std::string_view kErrorAnnex = "E00";
constexpr std::string_view kErrorSyntax = "E01";
constexpr std::string_view kErrorOffset = "E02";
constexpr std::string_view kErrorRegister = "E03";
constexpr std::string_view kErrorBreak = "E04";
constexpr std::string_view kErrorMemory = "E0e";
constexpr std::string_view kOk = "OK";

// The one thread of the core, as the debugger names it.
constexpr std::string_view kThreadId = "1";

// Largest memory read answered in one reply, two hex digits a byte.
constexpr std::uint32_t kMaxMemoryRead = kMaxPayload / 2;
// Largest piece of a document sent in one qXfer reply, leaving room for escapes.
constexpr std::uint32_t kMaxXferChunk = kMaxPayload / 2;

// The common case: one packet goes back and the session carries on unchanged.
Response reply(std::string_view payload) {
    return Response{{std::string(payload)}, After::Reply};
}

struct AddressLength {
    std::uint32_t address;
    std::uint32_t length;
};

// "ADDR,LENGTH" in hex.
std::optional<AddressLength> parse_address_length(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    const auto address = parse_hex32(text.substr(0, comma));
    const auto length = parse_hex32(text.substr(comma + 1));
    if (!address || !length) {
        return std::nullopt;
    }
    return AddressLength{*address, *length};
}

// A range that runs past the top of the 32-bit address space reaches nothing.
bool wraps_around(std::uint32_t address, std::size_t length) {
    // The sum is taken in 64 bits so it cannot wrap itself. 0xFFFFFFF0 with length 0x10 ends
    // exactly at the top and passes; length 0x11 does not.
    return std::uint64_t{address} + length > std::uint64_t{1} << 32;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr shortens to what is there, so a text shorter than the prefix simply compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// A reply of qXfer: the piece at offset, `l` when it is the last.
std::string xfer_piece(const std::string& document, std::string_view range) {
    const auto request = parse_address_length(range);
    if (!request) {
        return std::string(kErrorSyntax);
    }
    // An offset equal to the size is accepted and yields a bare `l`, the end of the document.
    if (request->address > document.size()) {
        return std::string(kErrorOffset);
    }
    const std::size_t length = std::min(request->length, kMaxXferChunk);
    const std::string piece = document.substr(request->address, length);
    // For a 10-byte document, offset 4 and length 6 reach the end and give `l`; length 5 gives
    // `m`, and the debugger asks again from offset 9.
    const bool last = request->address + piece.size() >= document.size();
    return (last ? "l" : "m") + piece;
}

// A thread id in H, T and vCont packets names our thread when it is absent, 0 (any) or -1 (all).
bool is_our_thread(std::string_view id) {
    return id.empty() || id == "0" || id == "-1" || id == kThreadId;
}

std::string_view stop_kind_text(StopKind kind) {
    switch (kind) {
    case StopKind::Signal:
        // An empty text makes stop_reply leave out the reason field, so the signal alone describes
        // the stop.
        return "";
    case StopKind::SoftwareBreak:
        return "swbreak";
    case StopKind::HardwareBreak:
        return "hwbreak";
    case StopKind::Watch:
        return "watch";
    case StopKind::ReadWatch:
        return "rwatch";
    case StopKind::AccessWatch:
        return "awatch";
    case StopKind::HistoryBegin:
        return "replaylog";
    }
    return "";
}

} // namespace

Response Dispatcher::handle(std::string_view packet) {
    // Must come first: substr(1) throws on an empty view, and packet[0] would have nothing to
    // read.
    if (packet.empty()) {
        return reply("");
    }
    const std::string_view args = packet.substr(1);
    switch (packet[0]) {
    case '?':
        // The stop is the remembered one, but the registers in the reply are read afresh.
        return reply(stop_reply(last_));
    case 'g':
        return reply(read_all_registers());
    case 'G':
        return reply(write_all_registers(args));
    case 'p':
        return reply(read_register(args));
    case 'P':
        return reply(write_register(args));
    case 'm':
        return reply(read_memory(args));
    case 'M':
        return reply(write_memory(args, false));
    case 'X':
        return reply(write_memory(args, true));
    case 'Z':
        return reply(breakpoint(args, true));
    case 'z':
        return reply(breakpoint(args, false));
    case 'c':
        return resume(ResumeMode::Continue, args);
    case 's':
        return resume(ResumeMode::Step, args);
    case 'b':
        // bs and bc: reverse execution, only when offered.
        if (target_.can_reverse() && (args == "s" || args == "c")) {
            return resume(args == "s" ? ResumeMode::ReverseStep : ResumeMode::ReverseContinue, "");
        }
        return reply("");
    // The first argument character is the operation and the rest the thread: "Hg0" leaves "0". The
    // size test keeps substr(1) from throwing when the operation is absent.
    case 'H':
        // Hg/Hc select the thread for later packets; there is only one.
        return reply(args.size() >= 1 && is_our_thread(args.substr(1)) ? kOk : kErrorSyntax);
    case 'T':
        return reply(is_our_thread(args) ? kOk : kErrorSyntax);
    case 'D':
        target_.detached();
        return Response{{std::string(kOk)}, After::Detach};
    case 'k':
        // The debugger closes the connection after `k` without waiting for a reply.
        target_.killed();
        return Response{{}, After::Kill};
    case 'q':
        return query(packet);
    case 'Q':
        if (packet == "QStartNoAckMode") {
            // Nothing is switched here; After::NoAck hands the change of acknowledgement mode to
            // the caller.
            return Response{{std::string(kOk)}, After::NoAck};
        }
        return reply("");
    case 'v':
        return v_packet(packet);
    default:
        return reply(""); // not supported: the debugger does without it
    }
}

Response Dispatcher::query(std::string_view packet) {
    // Compared as a prefix because the debugger appends its own feature list. PacketSize is in
    // hex, and the reverse features depend on the same can_reverse() that guards bs and bc in
    // handle.
    if (starts_with(packet, "qSupported")) {
        return reply(fmt::format("PacketSize={:x};qXfer:features:read+;qXfer:memory-map:read+;"
                                 "QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+{}",
                                 kMaxPayload,
                                 target_.can_reverse() ? ";ReverseStep+;ReverseContinue+" : ""));
    }
    constexpr std::string_view kFeatures = "qXfer:features:read:";
    if (starts_with(packet, kFeatures)) {
        // What remains is ANNEX:OFFSET,LENGTH, for instance "target.xml:0,400"; target.xml is the
        // one annex served.
        const std::string_view rest = packet.substr(kFeatures.size());
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos) {
            return reply(kErrorSyntax);
        }
        if (rest.substr(0, colon) != "target.xml") {
            return reply(kErrorAnnex);
        }
        return reply(xfer_piece(target_xml(), rest.substr(colon + 1)));
    }
    // The two colons enclose an empty annex, so the offset and length follow the prefix directly.
    constexpr std::string_view kMemoryMap = "qXfer:memory-map:read::";
    if (starts_with(packet, kMemoryMap)) {
        // The map is built anew for each piece, so the pieces join correctly only while it yields
        // the same text from one request to the next.
        return reply(
            xfer_piece(memory_map_xml(mirvex_memory_map()), packet.substr(kMemoryMap.size())));
    }
    if (starts_with(packet, "qRcmd,")) {
        // Six characters are "qRcmd,", leaving the command in hex.
        return monitor(packet.substr(6));
    }
    if (packet == "qAttached" || starts_with(packet, "qAttached:")) {
        // The core existed before the debugger came: quitting it detaches, the run goes on.
        return reply("1");
    }
    if (packet == "qC") {
        return reply(fmt::format("QC{}", kThreadId));
    }
    if (packet == "qfThreadInfo") {
        return reply(fmt::format("m{}", kThreadId));
    }
    // The first query already listed the single thread, so the continuation ends the list.
    if (packet == "qsThreadInfo") {
        return reply("l");
    }
    if (starts_with(packet, "qSymbol")) {
        return reply(kOk); // no symbols wanted
    }
    return reply(""); // qOffsets, qTStatus and the like: the image runs where it was linked
}

Response Dispatcher::v_packet(std::string_view packet) {
    if (packet == "vCont?") {
        return reply("vCont;c;C;s;S;t");
    }
    if (starts_with(packet, "vCont;")) {
        // The leftmost action that names our thread applies; C and S carry a signal that a
        // bare core has no use for.
        std::string_view actions = packet.substr(6);
        // "vCont;s:1;c" gives the action "s:1" first, which steps thread 1 and returns, so the
        // default "c" is not looked at.
        while (!actions.empty()) {
            const auto end = actions.find(';');
            const std::string_view action = actions.substr(0, end);
            // Cut before the action is examined, so that `continue` moves on; without another
            // semicolon it becomes empty and ends the loop.
            actions = end == std::string_view::npos ? "" : actions.substr(end + 1);
            const auto colon = action.find(':');
            const std::string_view thread =
                colon == std::string_view::npos ? "" : action.substr(colon + 1);
            const std::string_view verb = action.substr(0, colon);
            if (!is_our_thread(thread)) {
                continue;
            }
            // Three characters are the letter and two signal digits, as in "C05".
            if (verb == "c" || (verb.size() == 3 && verb[0] == 'C')) {
                return resume(ResumeMode::Continue, "");
            }
            if (verb == "s" || (verb.size() == 3 && verb[0] == 'S')) {
                return resume(ResumeMode::Step, "");
            }
            // stop_reply also remembers this event, so a following `?` reports no signal either.
            if (verb == "t") {
                // Halted already: the stop is reported at once, with no signal.
                return reply(stop_reply(StopEvent{Signal::None, StopKind::Signal, 0, {}}));
            }
            return reply(kErrorSyntax);
        }
        // Reached when no action names our thread, or when there are no actions.
        return reply(kErrorSyntax);
    }
    // Unlike `k`, this form is answered, so OK goes along with After::Kill.
    if (starts_with(packet, "vKill")) {
        target_.killed();
        return Response{{std::string(kOk)}, After::Kill};
    }
    return reply(""); // vMustReplyEmpty, vFile and the rest
}

// Builds the T packet: signal 5 with a write watch at 0x20000010 starts "T05watch:20000010;", and
// the registers follow. For `?` the argument is last_ itself, so apart from the message, which the
// reply does not use, its fields must stay intact here.
std::string Dispatcher::stop_reply(const StopEvent& stop) {
    last_ = stop;
    last_.message.clear();
    std::string out = fmt::format("T{:02x}", static_cast<unsigned>(stop.signal));
    const std::string_view kind = stop_kind_text(stop.kind);
    if (!kind.empty()) {
        out += kind;
        out += ':';
        if (stop.kind == StopKind::Watch || stop.kind == StopKind::ReadWatch ||
            stop.kind == StopKind::AccessWatch) {
            // The address is a plain hex number, highest digit first, whereas the register values
            // below go out in little-endian byte order.
            out += fmt::format("{:x}", stop.address);
        } else if (stop.kind == StopKind::HistoryBegin) {
            out += "begin";
        }
        out += ';';
    }
    for (Reg reg : {Reg::Pc, Reg::Sp}) {
        // A register that cannot be read is left out, which is possible here because each value
        // carries its number.
        if (const auto value = target_.read_register(reg)) {
            out += fmt::format("{:02x}:{};", static_cast<unsigned>(reg),
                               to_hex32_little_endian(*value));
        }
    }
    return out;
}

std::string Dispatcher::read_all_registers() {
    std::string out;
    for (const RegisterInfo& reg : registers()) {
        const auto value = target_.read_register(reg.number);
        // The debugger finds registers by position in this reply, so an unreadable one still fills
        // its eight digits, with x marking it unavailable.
        out += value ? to_hex32_little_endian(*value) : "xxxxxxxx";
    }
    return out;
}

std::string Dispatcher::write_all_registers(std::string_view hex) {
    const auto all = registers();
    // Eight digits a register, without separators: two registers would need exactly 16. This also
    // keeps every substr below within the text.
    if (hex.size() != all.size() * 8) {
        return std::string(kErrorSyntax);
    }
    std::vector<std::uint32_t> values;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto value = parse_hex32_little_endian(hex.substr(i * 8, 8));
        if (!value) {
            return std::string(kErrorSyntax);
        }
        values.push_back(*value);
    }
    // Checked whole before anything is written: a bad packet changes no register.
    bool written = true;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The write stands before `&& written` so that one refused register does not stop the
        // later ones from being written; the reply still reports the failure.
        written = target_.write_register(all[i].number, values[i]) && written;
    }
    return std::string(written ? kOk : kErrorRegister);
}

std::string Dispatcher::read_register(std::string_view args) {
    const auto number = parse_hex32(args);
    if (!number) {
        return std::string(kErrorSyntax);
    }
    // The number is not checked against the register list here; an empty answer from the target
    // becomes the register error.
    const auto value = target_.read_register(Reg{*number});
    return value ? to_hex32_little_endian(*value) : std::string(kErrorRegister);
}

std::string Dispatcher::write_register(std::string_view args) {
    const auto equals = args.find('=');
    if (equals == std::string_view::npos) {
        return std::string(kErrorSyntax);
    }
    const auto number = parse_hex32(args.substr(0, equals));
    // The number is plain hex but the value is in target byte order: "f=00010020" puts 0x20000100
    // into register 15.
    const auto value = parse_hex32_little_endian(args.substr(equals + 1));
    if (!number || !value) {
        return std::string(kErrorSyntax);
    }
    return std::string(target_.write_register(Reg{*number}, *value) ? kOk : kErrorRegister);
}

std::string Dispatcher::read_memory(std::string_view args) {
    const auto request = parse_address_length(args);
    if (!request || request->length == 0) {
        return std::string(kErrorSyntax);
    }
    // A shorter reply than asked for is allowed; the debugger asks again for the rest.
    std::vector<std::uint8_t> bytes(std::min(request->length, kMaxMemoryRead));
    // Checks the shortened length, so a large request is judged by the bytes this reply would
    // carry. The range test runs first and keeps a wrapping range from the target.
    if (wraps_around(request->address, bytes.size()) ||
        !target_.read_memory(request->address, bytes)) {
        return std::string(kErrorMemory);
    }
    return to_hex(bytes);
}

std::string Dispatcher::write_memory(std::string_view args, bool binary) {
    // The first colon ends the header; binary data may contain further colons, which stay part of
    // the data.
    const auto colon = args.find(':');
    if (colon == std::string_view::npos) {
        return std::string(kErrorSyntax);
    }
    const auto request = parse_address_length(args.substr(0, colon));
    const std::string_view data = args.substr(colon + 1);
    const auto bytes = binary ? unescape_binary(data) : from_hex(data);
    // LENGTH counts decoded bytes, so the comparison has to come after the escapes or hex pairs
    // are resolved.
    if (!request || !bytes || bytes->size() != request->length) {
        return std::string(kErrorSyntax);
    }
    // Answered before the range test and without a call to the target.
    if (bytes->empty()) {
        return std::string(kOk); // the debugger's probe for X support
    }
    if (wraps_around(request->address, bytes->size())) {
        return std::string(kErrorMemory);
    }
    return std::string(target_.write_memory(request->address, *bytes) ? kOk : kErrorMemory);
}

std::string Dispatcher::breakpoint(std::string_view args, bool insert) {
    // TYPE,ADDR,KIND with an optional ;condition list, which is not advertised and ignored.
    args = args.substr(0, args.find(';'));
    const auto comma = args.find(',');
    // A comma at index 1 means a one-character type and also ensures that args[0] exists. The
    // range '0' to '4' is what the cast to BreakKind below relies on.
    if (comma != 1 || args[0] < '0' || args[0] > '4') {
        return ""; // a kind this server does not know
    }
    // The rest has the shape ADDR,KIND, so the memory parser serves here too and its length field
    // holds KIND.
    const auto request = parse_address_length(args.substr(2));
    if (!request) {
        return std::string(kErrorSyntax);
    }
    const auto kind = static_cast<BreakKind>(args[0] - '0');
    const BreakResult result = insert
                                   ? target_.insert_break(kind, request->address, request->length)
                                   : target_.remove_break(kind, request->address, request->length);
    switch (result) {
    case BreakResult::Done:
        return std::string(kOk);
    case BreakResult::Failed:
        return std::string(kErrorBreak);
    // An empty reply tells the debugger that this type is not available, which differs from an E
    // reply for one that could not be set or removed.
    case BreakResult::Unsupported:
        return "";
    }
    return "";
}

// An address, if given, becomes the new PC before the core runs. If it does not parse or the write
// is refused, an error goes back and the core is not resumed.
Response Dispatcher::resume(ResumeMode mode, std::string_view address) {
    if (!address.empty()) {
        const auto pc = parse_hex32(address);
        if (!pc) {
            return reply(kErrorSyntax);
        }
        if (!target_.write_register(Reg::Pc, *pc)) {
            return reply(kErrorRegister);
        }
    }
    target_.resume(mode);
    // No packet yet: in this protocol the answer to a resume is the stop reply, due when the core
    // halts.
    return Response{{}, After::Resumed};
}

Response Dispatcher::monitor(std::string_view hexCommand) {
    const auto command = from_hex(hexCommand);
    if (!command) {
        return reply(kErrorSyntax);
    }
    // The view carries its own length because the decoded bytes have no terminator; command must
    // stay alive through the call.
    const MonitorReply answer = target_.monitor(
        std::string_view(reinterpret_cast<const char*>(command->data()), command->size()));
    Response response{console_packets(answer.output), After::Reply};
    // The final status has to follow the console output, since the debugger takes OK or an error
    // as the end of the command.
    response.replies.emplace_back(answer.ok ? kOk : kErrorSyntax);
    return response;
}

} // namespace mvx::rsp
