/*
 * Keeps a text log of the console line, one event per row, in a file that stays open as long as
 * the object lives. Each event method formats only its own details and hands them to line(), which
 * puts the cycle, the time in seconds and the event name in front. The constructor throws if the
 * file cannot be opened, so the other methods use file_ without a check.
 */
#include "bench/console/ConsoleLog.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <stdexcept>

namespace mvx::console {

namespace {

// The quote and the backslash fail the first test because they need escaping inside the quotes.
// 0x41 gives 'A', 0x0D gives '\r', and a byte with no readable form, such as 0x00, gives an empty
// string, leaving just its hex digits in the log.
std::string printable(std::uint8_t byte) {
    if (byte >= 0x20 && byte < 0x7F && byte != '\'' && byte != '\\') {
        return fmt::format("'{}'", static_cast<char>(byte));
    }
    switch (byte) {
    case '\r':
        return "'\\r'";
    case '\n':
        return "'\\n'";
    case '\'':
        return "'\\''";
    case '\\':
        return "'\\\\'";
    default:
        return "";
    }
}

// " break", " framing", " parity", or nothing for a plain character.
std::string fault_text(model::LineFault fault) {
    const char* name = model::line_fault_name(fault);
    return name != nullptr ? std::string(" ") + name : std::string();
}

} // namespace

ConsoleLog::ConsoleLog(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
    if (file_ == nullptr) {
        throw std::runtime_error(
            fmt::format("{}: cannot write the console log: {}", path, std::strerror(errno)));
    }
    std::fputs("#        cycle       seconds  event  byte\n", file_);
    std::fflush(file_);
}

ConsoleLog::~ConsoleLog() {
    std::fclose(file_);
}

void ConsoleLog::firmware_sent(Cycles at, std::uint8_t byte) {
    line(at, "tx", fmt::format("{:02X} {}", byte, printable(byte)));
}

void ConsoleLog::host_queued(Cycles at, std::uint8_t byte, model::LineFault fault) {
    line(at, "host", fmt::format("{:02X}{}", byte, fault_text(fault)));
}

void ConsoleLog::landed(Cycles at, std::uint8_t byte, bool firmware_waiting, bool overrun,
                        model::LineFault fault) {
    line(at, "rx",
         fmt::format("{:02X} {}{}{}", byte, firmware_waiting ? "waiting" : "not-waiting",
                     overrun ? " overrun" : "", fault_text(fault)));
}

void ConsoleLog::modem_set(Cycles at, std::uint8_t inputs) {
    line(at, "modem", fmt::format("{:02X}", inputs));
}

void ConsoleLog::wait_began(Cycles at) {
    line(at, "wait", "");
}

void ConsoleLog::note(Cycles at, const std::string& text) {
    line(at, "note", text);
}

void ConsoleLog::line(Cycles at, const char* event, const std::string& rest) {
    const double seconds = static_cast<double>(at) / static_cast<double>(model::kCoreHz);
    std::string text = fmt::format("{:14} {:13.6f}  {:<6} {}", at, seconds, event, rest);
    // An empty `rest` leaves blanks at the end: "wait" is padded to six places and one more space
    // follows, so three are cut here.
    text.erase(text.find_last_not_of(' ') + 1);
    std::fprintf(file_, "%s\n", text.c_str());
    std::fflush(file_);
}

} // namespace mvx::console
