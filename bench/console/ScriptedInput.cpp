/*
 * Turns a script's text into steps, plays them onto the UART line and checks the firmware's output
 * against them. parse_script() cuts the text into pieces and parses each one by its verb, throwing
 * with the line number at the first mistake. From then on next_ is the step in hand: poll_line()
 * fires the steps that are due, firmware_sent() feeds output bytes to the searches and moves past
 * an expect that is met, and both go on through begin_step(). The first failure is kept in failed_
 * and stops all further progress; failure() words it. state() and restore() carry the position
 * between runs of the same steps.
 */
#include "bench/console/ScriptedInput.h"

#include "ReadableText.h"
#include "bench/record/Fnv1a.h"
#include "bench/record/TimeText.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <stdexcept>

namespace mvx::console {

using text::readable_text;

namespace {

// How often a script looks at the receive flag while it has a step waiting for a wait:
// one millisecond of emulated time, small against the Delay1(0x6000) before every receive.
constexpr Cycles kWaitPollCycles = model::kCoreHz / 1000;

// Messages show the script's words escaped (text::readable_text): no raw control byte
// reaches the user's terminal.
[[noreturn]] void fail(unsigned line, const std::string& why) {
    throw std::invalid_argument(fmt::format("script line {}: {}", line, why));
}

// Decimal, or hexadecimal after 0x; `base` 16 reads bare hexadecimal digits.
std::uint64_t parse_number(std::string_view word, unsigned line, std::string_view what,
                           int base = 10) {
    // Kept whole for the messages, since `word` loses its 0x below.
    const std::string_view given = word;
    // Bare hexadecimal (base 16) takes no prefix, so the escape \x0x is refused below: the
    // conversion stops at the x.
    if (base == 10 && (word.starts_with("0x") || word.starts_with("0X"))) {
        word.remove_prefix(2);
        base = 16;
        if (word.empty()) {
            fail(line, fmt::format("'{}' is not a {}: 0x needs hexadecimal digits after it",
                                   readable_text(given), what));
        }
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    // from_chars stops at the first character that does not fit, so "12a" leaves `end` short of
    // the word's end. A minus sign is no digit to it and a value past 64 bits gives an error, so
    // both are refused too.
    if (word.empty() || error != std::errc{} || end != word.data() + word.size()) {
        fail(line, fmt::format("'{}' is not a {}", readable_text(given), what));
    }
    return value;
}

Cycles parse_time(std::string_view word, unsigned line) {
    const auto cycles = bench::parse_time(word);
    if (!cycles) {
        fail(line, fmt::format("'{}' is {}", readable_text(word), bench::time_problem(word)));
    }
    return *cycles;
}

std::uint8_t parse_byte(std::string_view word, unsigned line) {
    const std::uint64_t value = parse_number(word, line, "byte");
    // Checked before the narrowing: 256 would otherwise go out as 0.
    if (value > 0xFF) {
        fail(line, fmt::format("byte {} is out of the range 0 to 255", readable_text(word)));
    }
    return static_cast<std::uint8_t>(value);
}

// A quoted text starting at text[pos] == '"'; returns the position after the closing quote.
std::size_t parse_quoted(std::string_view text, std::size_t pos, unsigned line,
                         std::vector<std::uint8_t>& out) {
    // The opening quote is skipped unread, so the caller must have seen it at `pos`.
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"') {
            return pos + 1;
        }
        if (c != '\\') {
            out.push_back(static_cast<std::uint8_t>(c));
            continue;
        }
        // A backslash as the last character leaves nothing to escape: it ends in the message about
        // the closing quote.
        if (++pos == text.size()) {
            break;
        }
        switch (text[pos]) {
        case 'r':
            out.push_back('\r');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case '\\':
        case '"':
            out.push_back(static_cast<std::uint8_t>(text[pos]));
            break;
        case 'x':
            // `pos` is on the x and both digits must lie inside the text. With one digit before
            // the closing quote, as in "\x4", the quote is taken as the second digit and
            // parse_number() refuses it.
            if (pos + 2 >= text.size()) {
                fail(line, "\\x needs two hexadecimal digits");
            }
            out.push_back(static_cast<std::uint8_t>(
                parse_number(text.substr(pos + 1, 2), line, "\\x byte", 16)));
            // Leaves `pos` on the second digit; the loop's own step moves past it.
            pos += 2;
            break;
        default:
            fail(line, fmt::format("unknown escape \\{}", readable_text(text.substr(pos, 1))));
        }
    }
    fail(line, "text without its closing quote");
}

// Numbers and quoted texts may be mixed: 0x41 "BC" 13 gives 41 42 43 0D in hexadecimal. A number
// may follow a closing quote directly, but a quote straight after a number belongs to that word
// and makes it invalid.
std::vector<std::uint8_t> parse_bytes(std::string_view rest, unsigned line) {
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
    while (pos < rest.size()) {
        if (rest[pos] == ' ' || rest[pos] == '\t') {
            ++pos;
        } else if (rest[pos] == '"') {
            pos = parse_quoted(rest, pos, line, bytes);
        } else {
            const std::size_t end = rest.find_first_of(" \t", pos);
            bytes.push_back(parse_byte(rest.substr(pos, end - pos), line));
            // At the last word `end` is npos; substr() above cuts the length to what is left, and
            // the position goes to the end so that the loop stops.
            pos = end == std::string_view::npos ? rest.size() : end;
        }
    }
    // A lone "" gets here too, as it adds no byte.
    if (bytes.empty()) {
        fail(line, "a step needs at least one byte");
    }
    return bytes;
}

// The carriage return counts as blank, so lines ending in CR LF parse like the others. The result
// is a view into `s` and lives no longer than its text.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Splits at ';' and line ends outside quotes and drops comments; keeps line numbers.
template <typename Step> void for_each_step(std::string_view text, Step step) {
    unsigned line = 1;
    std::size_t start = 0;
    std::size_t comment = std::string_view::npos; // where a comment began on this line
    bool quoted = false;
    // Runs one place past the text, where a line end is assumed, so that a last line without one
    // still gives its step.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\n';
        if (quoted) {
            if (c == '\\') {
                // The escaped character is passed over unseen, so \" does not close the text here;
                // parse_quoted() judges the escape later.
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else if (c == '\n') {
                fail(line, "text without its closing quote");
            }
            continue;
        }
        // Inside a comment only the line end counts: a ';' or a quote there neither splits nor
        // opens a text.
        if (comment != std::string_view::npos && c != '\n') {
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '#') {
            comment = i;
        } else if (c == ';' || c == '\n') {
            // Without a comment `comment` is npos and the piece ends at `i`. For example, wait
            // "a;b"; at 2s 13 # x gives two pieces, wait "a;b" and at 2s 13. Empty pieces are
            // passed on as well; parse_script() ignores them.
            const std::size_t end = std::min(i, comment);
            step(trim(text.substr(start, end - start)), line);
            start = i + 1;
            // Counted after the piece is handed on, so that it carries the number of its own line.
            if (c == '\n') {
                ++line;
                comment = std::string_view::npos;
            }
        }
    }
    // Reached when a backslash inside quotes is the text's very last character: skipping the
    // escaped character jumps over the assumed line end, which would have reported it.
    if (quoted) {
        fail(line, "text without its closing quote");
    }
}

// The part of a step that does not depend on its trigger. `bytes` is empty for a break and holds
// exactly one byte for framing, parity and modem, which poll_line() relies on when it takes the
// front.
struct What {
    ScriptStep::Kind kind;
    std::vector<std::uint8_t> bytes;
};

constexpr std::uint8_t kModemInputs = 0xF0; // CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80

// What a step puts on the line, after its trigger: bytes, "break", "framing B", "parity B" or
// "modem B". `verb` names the step in messages.
What parse_what(std::string_view args, unsigned line, std::string_view verb) {
    args = trim(args);
    const auto word = args.substr(0, args.find_first_of(" \t"));
    const auto rest = args.substr(word.size());
    using Kind = ScriptStep::Kind;
    struct Named {
        std::string_view word;
        Kind kind;
    };
    constexpr Named kNamed[] = {{"break", Kind::Break},
                                {"framing", Kind::Framing},
                                {"parity", Kind::Parity},
                                {"modem", Kind::Modem}};
    const auto named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                    [&](const Named& n) { return n.word == word; });
    // No keyword: the whole of `args` is bytes, its first word included. Empty `args` come here
    // too and parse_bytes() reports them.
    if (named == std::end(kNamed)) {
        return {Kind::Bytes, parse_bytes(args, line)};
    }
    if (named->kind == Kind::Break) {
        if (!trim(rest).empty()) {
            fail(line, fmt::format("'{} break' takes no byte: a break lands as 0x00", verb));
        }
        return {Kind::Break, {}};
    }
    if (trim(rest).empty()) {
        fail(line, fmt::format("'{}' needs one byte", word));
    }
    std::vector<std::uint8_t> bytes = parse_bytes(rest, line);
    // A quoted text may stand for the byte, so framing "A" is accepted and framing "AB" is refused
    // here.
    if (bytes.size() != 1) {
        fail(line, fmt::format("'{}' takes one byte, not {}", word, bytes.size()));
    }
    // 0x30 passes; 0x31 leaves bit 0x01 after the mask and is refused.
    if (named->kind == Kind::Modem && (bytes[0] & ~kModemInputs) != 0) {
        fail(line, fmt::format("modem inputs 0x{:02X} have bits outside CTS 0x10, DSR 0x20, "
                               "RI 0x40 and DCD 0x80",
                               bytes[0]));
    }
    return {named->kind, std::move(bytes)};
}

// An expect or fail step's words after its verb: one quoted text, then for an expect
// "within TIME" or nothing.
ScriptStep parse_check(std::string_view verb, std::string_view rest, unsigned line) {
    const bool expect = verb == "expect";
    const auto args = trim(rest);
    const char* usage =
        expect ? "(expect \"Type\" or expect \"Type\" within 2s)" : "(fail \"Error\")";
    // parse_quoted() does not look at the first character, so the quote has to be checked here.
    if (!args.starts_with('"')) {
        fail(line, fmt::format("'{}' needs a quoted text {}", verb, usage));
    }
    std::vector<std::uint8_t> text;
    const std::size_t end = parse_quoted(args, 0, line, text);
    if (text.empty()) {
        fail(line,
             fmt::format("'{}' needs a text of one byte at least: \"\" is found anywhere", verb));
    }
    const auto after = trim(args.substr(end));
    Cycles bound = kDefaultExpectWait;
    if (!after.empty()) {
        const auto word = after.substr(0, after.find_first_of(" \t"));
        const auto time = trim(after.substr(word.size()));
        // Nothing may follow a fail's text, and an expect takes one word after "within": both
        // "within" alone and "within 2s more" are refused.
        if (!expect || word != "within" || time.empty() ||
            time.find_first_of(" \t") != std::string_view::npos) {
            fail(line,
                 fmt::format("'{}' after the text of '{}' {}", readable_text(after), verb, usage));
        }
        bound = parse_time(time, line);
        if (bound == 0) {
            fail(line, "'within' needs a time above zero");
        }
    }
    // For an expect, the step's time is the longest it may wait, counted from the step before it,
    // and not a delay before it acts. A fail has no time of its own.
    return {ScriptStep::Trigger::AfterPrevious, expect ? bound : 0, std::move(text), line,
            expect ? ScriptStep::Kind::Expect : ScriptStep::Kind::Fail};
}

} // namespace

// Steps come out in the order of the text, each with its line for later messages. An empty text or
// one of comments alone gives no steps.
std::vector<ScriptStep> parse_script(std::string_view text) {
    std::vector<ScriptStep> steps;
    for_each_step(text, [&](std::string_view piece, unsigned line) {
        if (piece.empty()) {
            return;
        }
        const auto space = piece.find_first_of(" \t");
        const auto verb = piece.substr(0, space);
        const auto rest =
            space == std::string_view::npos ? std::string_view{} : piece.substr(space);
        const auto add = [&](ScriptStep::Trigger trigger, Cycles at, What what) {
            steps.push_back({trigger, at, std::move(what.bytes), line, what.kind});
        };
        if (verb == "wait") {
            // An optional delay first: a word with a time unit is never a byte.
            auto args = trim(rest);
            const auto first = args.substr(0, args.find_first_of(" \t"));
            Cycles delay = 0;
            // A word in 0x or in quotes is left to parse_what() without being tried as a time. In
            // wait 2s 13 the 2s becomes the delay and 13 stays as the byte.
            if (!first.starts_with("0x") && !first.starts_with('"')) {
                if (const auto time = bench::parse_time(first)) {
                    delay = *time;
                    args.remove_prefix(first.size());
                }
            }
            add(ScriptStep::Trigger::OnWait, delay, parse_what(args, line, verb));
        } else if (verb == "at" || verb == "after") {
            const auto args = trim(rest);
            const auto gap = args.find_first_of(" \t");
            // `args` is trimmed, so a blank in it means that something follows the time.
            if (args.empty() || gap == std::string_view::npos) {
                fail(line, fmt::format("'{}' needs a time and at least one byte", verb));
            }
            const Cycles at = parse_time(args.substr(0, gap), line);
            add(verb == "at" ? ScriptStep::Trigger::AtTime : ScriptStep::Trigger::AfterPrevious, at,
                parse_what(args.substr(gap), line, verb));
        } else if (verb == "modem") {
            // The whole piece goes in, verb included, so that parse_what() meets the word modem
            // itself and applies the same byte check as after a trigger. With no delay the step
            // fires as soon as it is reached.
            add(ScriptStep::Trigger::AfterPrevious, 0, parse_what(piece, line, verb));
        } else if (verb == "expect" || verb == "fail") {
            steps.push_back(parse_check(verb, rest, line));
        } else {
            fail(line, fmt::format("unknown step '{}' (expected wait, at, after, modem, expect or "
                                   "fail)",
                                   readable_text(verb)));
        }
    });
    return steps;
}

ScriptedInput::ScriptedInput(std::vector<ScriptStep> steps, std::string source)
    : steps_(std::move(steps)), source_(std::move(source)) {
    // Done before any output arrives, so that fail steps at the script's start watch from the
    // first byte and a leading expect has its search ready.
    begin_step();
}

bool ScriptedInput::has_checks() const {
    return std::any_of(steps_.begin(), steps_.end(), [](const ScriptStep& s) {
        return s.kind == ScriptStep::Kind::Expect || s.kind == ScriptStep::Kind::Fail;
    });
}

// Must run after each advance of next_. Fail steps do not wait: each adds a watch that stays for
// the rest of the run, and is passed at once. From steps fail, fail, expect, next_ goes from 0 to
// 2 with two watches and the expect's search begun. Afterwards next_ stands at a step that waits,
// or past the end.
void ScriptedInput::begin_step() {
    for (; next_ < steps_.size() && steps_[next_].kind == ScriptStep::Kind::Fail; ++next_) {
        fails_.push_back({next_, TextSearch(steps_[next_].bytes)});
    }
    if (expecting()) {
        // A fresh search for each expect: output sent before the step was reached cannot help to
        // complete it.
        expect_.emplace(steps_[next_].bytes);
    } else {
        expect_.reset();
    }
}

void ScriptedInput::keep_tail(std::uint8_t byte) {
    if (tail_.size() == kTailBytes) {
        // Half goes at once, so that a byte costs no more than a copy now and then.
        tail_.erase(tail_.begin(), tail_.begin() + kTailBytes / 2);
        // Not cleared by later bytes: last_line() must know that a line reaching the tail's start
        // may have begun before it.
        tail_cut_ = true;
    }
    tail_.push_back(byte);
}

void ScriptedInput::firmware_sent(Cycles at, std::uint8_t byte) {
    if (failed_ != Failed::No) {
        return; // the run ends at this boundary
    }
    // Kept before the checks, so that the byte that fails the run is in the line the message
    // shows.
    keep_tail(byte);
    // A byte after an expect's deadline comes after the expect failed, whatever it completes.
    if (expecting() && at > expect_deadline()) {
        // A byte exactly at the deadline still counts, which is why this compares with > while
        // poll_line() uses >=.
        failed_ = Failed::ExpectLate;
        failed_step_ = next_;
        // The deadline and not the byte's time: failure() subtracts the step's time from it to
        // tell when the wait began.
        failed_at_ = expect_deadline();
        return;
    }
    // Fail texts go before the expect, so a byte that completes both fails the run.
    for (FailWatch& watch : fails_) {
        if (watch.search.feed(byte)) {
            failed_ = Failed::FailSeen;
            failed_step_ = watch.step;
            failed_at_ = at;
            return;
        }
    }
    if (expecting() && expect_->feed(byte)) {
        // The byte's own time, so that a following after or expect counts from the moment the text
        // was complete.
        last_fired_at_ = at;
        ++next_;
        // May add to fails_, which is why it comes after the loop over them. The searches it
        // begins do not see this byte; theirs start with the next one.
        begin_step();
    }
}

// Line numbers and the source name are left out, so a script whose comments or layout changed
// keeps its key. Each length goes in before its bytes, so that texts "A" and "BC" do not feed the
// hash the same way as "AB" and "C".
std::uint64_t ScriptedInput::steps_key() const {
    std::uint64_t hash = bench::fnv1a_number(steps_.size(), 8, bench::kFnvOffset);
    for (const ScriptStep& step : steps_) {
        hash = bench::fnv1a_number(static_cast<std::uint8_t>(step.trigger), 1, hash);
        hash = bench::fnv1a_number(static_cast<std::uint8_t>(step.kind), 1, hash);
        hash = bench::fnv1a_number(step.at, 8, hash);
        hash = bench::fnv1a_number(step.bytes.size(), 8, hash);
        hash = bench::fnv1a(step.bytes, hash);
    }
    return hash;
}

ScriptedInput::State ScriptedInput::state() const {
    State s;
    s.next = next_;
    s.last_fired_at = last_fired_at_;
    s.wait_seen_at = wait_seen_at_;
    s.last_wait_served = last_wait_served_;
    s.characters_sent = characters_sent_;
    s.expect_matched = expect_ ? expect_->matched() : 0;
    // In step order, as begin_step() added them; restore() pairs them with the fail steps by that
    // order. The texts themselves are not kept, since the steps have them.
    for (const FailWatch& watch : fails_) {
        s.fails_matched.push_back(watch.search.matched());
    }
    s.tail = tail_;
    s.tail_cut = tail_cut_;
    s.failed = static_cast<std::uint8_t>(failed_);
    s.failed_step = failed_step_;
    s.failed_at = failed_at_;
    return s;
}

void ScriptedInput::restore(const State& state) {
    // A position equal to the number of steps is valid: the script was done.
    if (state.next > steps_.size()) {
        throw std::invalid_argument(
            fmt::format("the script stood at step {} of its {}", state.next, steps_.size()));
    }
    if (state.wait_seen_at && state.next == steps_.size()) {
        throw std::invalid_argument("the script had seen a wait for a step past its last");
    }
    // begin_step() moves past fail steps, so no position it leaves can be on one.
    if (state.next < steps_.size() && steps_[state.next].kind == ScriptStep::Kind::Fail) {
        throw std::invalid_argument("the script stood at a fail step, which never waits");
    }
    // The searches as they stood: built and checked before anything of this script changes.
    std::vector<FailWatch> fails;
    // Exactly the fail steps before the position have watches. For steps fail, wait, fail, expect,
    // position 1 needs one saved value and position 3 needs two.
    for (std::size_t i = 0; i < state.next; ++i) {
        if (steps_[i].kind != ScriptStep::Kind::Fail) {
            continue;
        }
        // Tested before the value is read, which would otherwise lie past the end of
        // fails_matched.
        if (fails.size() == state.fails_matched.size()) {
            throw std::invalid_argument("the script's state has fewer fail texts than its steps");
        }
        fails.push_back({i, TextSearch(steps_[i].bytes)});
        fails.back().search.set_matched(state.fails_matched[fails.size() - 1]);
    }
    if (fails.size() != state.fails_matched.size()) {
        throw std::invalid_argument("the script's state has more fail texts than its steps");
    }
    std::optional<TextSearch> expect;
    if (state.next < steps_.size() && steps_[state.next].kind == ScriptStep::Kind::Expect) {
        expect.emplace(steps_[state.next].bytes);
        expect->set_matched(state.expect_matched);
    } else if (state.expect_matched != 0) {
        throw std::invalid_argument("the script's state has an expect's search at another step");
    }
    // The failure is checked as a number before it is cast to Failed below. Its step is checked
    // only when there is a failure, because failure() then uses it as an index.
    if (state.tail.size() > kTailBytes ||
        state.failed > static_cast<std::uint8_t>(Failed::FailSeen) ||
        (state.failed != 0 && state.failed_step >= steps_.size())) {
        throw std::invalid_argument("the script's state has a failure or an output's end it "
                                    "cannot have");
    }
    // Set directly and not through begin_step(), which would start the expect's search from
    // nothing.
    next_ = static_cast<std::size_t>(state.next);
    last_fired_at_ = state.last_fired_at;
    wait_seen_at_ = state.wait_seen_at;
    last_wait_served_ = state.last_wait_served;
    characters_sent_ = state.characters_sent;
    expect_ = std::move(expect);
    fails_ = std::move(fails);
    tail_ = state.tail;
    tail_cut_ = state.tail_cut;
    failed_ = static_cast<Failed>(state.failed);
    failed_step_ = static_cast<std::size_t>(state.failed_step);
    failed_at_ = state.failed_at;
}

// An "at" time is absolute; the rest count from the step before. With that one fired at 1000, a
// time of 500 is due at 1500.
Cycles ScriptedInput::due_at(const ScriptStep& step) const {
    return step.trigger == ScriptStep::Trigger::AtTime ? step.at : last_fired_at_ + step.at;
}

bool ScriptedInput::receive_unserved(const LineState& line, bool line_idle) const {
    if (!line.firmware_waiting) {
        return false;
    }
    // Two cases. A wait begun since the last characters went out is new and counts even while the
    // line is busy. The same wait counts again only when it is still open after the characters
    // have left the line, so it wants more. With wait 3 served, a count of 4 is enough by itself,
    // while 3 needs an idle line.
    return line.waits_begun > last_wait_served_ ||
           (line_idle && characters_sent_ && line.waits_begun == last_wait_served_);
}

void ScriptedInput::poll_line(Cycles now, const LineState& line, std::vector<HostAction>& out) {
    // The session judged the line before this call: once characters go out here, the line is
    // no longer idle, whatever it says.
    bool line_idle = line.line_idle;
    // All steps that are due go out in one call, in order; the first that is not due holds back
    // those after it.
    while (next_ < steps_.size() && failed_ == Failed::No) {
        const ScriptStep& step = steps_[next_];
        if (step.kind == ScriptStep::Kind::Expect) {
            // The output up to now has been looked at (firmware_sent): a text still missing
            // at its deadline did not come in time.
            if (now >= expect_deadline()) {
                failed_ = Failed::ExpectLate;
                failed_step_ = next_;
                failed_at_ = expect_deadline();
            }
            return;
        }
        if (step.trigger == ScriptStep::Trigger::OnWait && !wait_seen_at_ &&
            receive_unserved(line, line_idle)) {
            // Set once per step, so the delay runs from the first poll that saw the wait and is
            // not restarted by later ones. Seen at 1000 with a delay of 500, the step fires at the
            // first poll from 1500 on; with no delay it fires in this same call.
            wait_seen_at_ = now;
        }
        const bool due = step.trigger == ScriptStep::Trigger::OnWait
                             ? wait_seen_at_ && now >= *wait_seen_at_ + step.at
                             : now >= due_at(step);
        if (!due) {
            return;
        }
        using Kind = ScriptStep::Kind;
        switch (step.kind) {
        case Kind::Modem:
            out.push_back({HostAction::Kind::ModemInputs, step.bytes.front()});
            break;
        case Kind::Bytes:
            // The whole text goes out together and serves a single receive wait.
            for (const std::uint8_t b : step.bytes) {
                out.push_back({HostAction::Kind::Character, b});
            }
            break;
        case Kind::Break:
            out.push_back({HostAction::Kind::Character, 0x00, model::LineFault::Break});
            break;
        case Kind::Framing:
        case Kind::Parity:
            out.push_back({HostAction::Kind::Character, step.bytes.front(),
                           step.kind == Kind::Framing ? model::LineFault::Framing
                                                      : model::LineFault::Parity});
            break;
        case Kind::Expect:
        case Kind::Fail:
            break; // never here: an expect returned above, and begin_step passes a fail
        }
        // Characters use up the current wait, and the cleared idle flag stops a following wait
        // step from firing on it in this call. Modem inputs use up none, so a wait step after them
        // can still take the same wait.
        if (step.kind != Kind::Modem) {
            last_wait_served_ = line.waits_begun;
            characters_sent_ = true;
            line_idle = false;
        }
        // The time of this poll and not the due time: a step due at 1500 but fired at 1600 puts a
        // following "after 500" at 2100.
        last_fired_at_ = now;
        wait_seen_at_.reset();
        ++next_;
        begin_step();
    }
}

Cycles ScriptedInput::next_deadline(Cycles now) const {
    if (failed_ != Failed::No) {
        // No time is left to run once a check has failed.
        return now;
    }
    if (expecting()) {
        // The bytes end slices of their own; the look every millisecond keeps the receive
        // waits seen as promptly as while a step waits for one (ConsoleSession::Pauses).
        return std::max(now, std::min(expect_deadline(), now + kWaitPollCycles));
    }
    if (next_ < steps_.size() && steps_[next_].trigger != ScriptStep::Trigger::OnWait) {
        // A time already gone by gives `now`, never a deadline in the past.
        return std::max(now, due_at(steps_[next_]));
    }
    if (wait_seen_at_) {
        // A wait is seen only for a step that exists: firing clears it and restore() refuses one
        // past the last step, so the index is in range.
        return std::max(now, *wait_seen_at_ + steps_[next_].at);
    }
    // Either a step still looks for its wait, or the script is done and finished() needs a look at
    // the receive flag.
    return now + kWaitPollCycles;
}

bool ScriptedInput::finished(const LineState& line) const {
    if (failed_ != Failed::No) {
        return true;
    }
    // An open expect keeps next_ below the end, so the run cannot finish before it is met or late.
    // Fail steps at the end were passed by begin_step() and do not hold it up.
    if (next_ != steps_.size() || !line.line_idle) {
        return false;
    }
    // Without a visible receive flag no wait can come: the last step sent is the end (an
    // empty script, a log only, then leaves the end to --until and --limit).
    if (!line.waits_visible) {
        return !steps_.empty();
    }
    // The run lasts until the firmware asks for more than it was given, so that its answer to the
    // last bytes is not cut off.
    return receive_unserved(line, line.line_idle);
}

bool ScriptedInput::needs_waits() const {
    return std::any_of(steps_.begin(), steps_.end(), [](const ScriptStep& s) {
        return s.trigger == ScriptStep::Trigger::OnWait;
    });
}

std::string ScriptedInput::progress() const {
    // next_ counts the steps passed, so watched fail steps and expects already met are in the
    // number.
    const std::string sent = fmt::format("the script had sent {} of its {} step{}", next_,
                                         steps_.size(), steps_.size() == 1 ? "" : "s");
    if (next_ == steps_.size()) {
        return sent + " and waited for the firmware to wait again";
    }
    const ScriptStep& step = steps_[next_];
    // The kind is tested first, because an expect carries the trigger AfterPrevious and would
    // otherwise be said to wait for its time.
    const char* waiting_for = step.kind == ScriptStep::Kind::Expect ? "its text from the firmware"
                              : step.trigger == ScriptStep::Trigger::OnWait ? "a receive to wait"
                                                                            : "its time to come";
    return fmt::format("{}; the next, line {}, waited for {}", sent, step.line, waiting_for);
}

const char* ScriptedInput::finish_reason() const {
    if (failed_ != Failed::No) {
        return "a check of the script failed, and the run ended there";
    }
    return "the script is done and the firmware waits for another byte";
}

std::string ScriptedInput::where(std::size_t step) const {
    const std::string line = fmt::format("script line {}", steps_[step].line);
    return source_.empty() ? line : source_ + ": " + line;
}

std::string ScriptedInput::last_line() const {
    // The last line with something on it: a prompt waiting on its line, or the line the
    // output ended.
    std::size_t end = tail_.size();
    while (end > 0 && (tail_[end - 1] == '\r' || tail_[end - 1] == '\n')) {
        --end;
    }
    // Nothing but line ends, or no output at all; the two get different words.
    if (end == 0) {
        return tail_.empty() ? "the firmware sent nothing" : "the output's last line: \"\"";
    }
    std::size_t begin = end;
    while (begin > 0 && tail_[begin - 1] != '\r' && tail_[begin - 1] != '\n') {
        --begin;
    }
    // Never more than half the tail: the line's end, after "..." when it was longer.
    const bool cut = (begin == 0 && tail_cut_) || end - begin > kTailBytes / 2;
    // The inner min() keeps the subtraction from going below zero when the tail is shorter than
    // half its limit: with `end` at 5 the result is 0.
    begin = std::max(begin, end - std::min(end, kTailBytes / 2));
    const std::string_view bytes(reinterpret_cast<const char*>(tail_.data()) + begin, end - begin);
    return fmt::format("the output's last line: \"{}{}\"", cut ? "..." : "", readable_text(bytes));
}

// Words the recorded failure if there is one, else an expect still open when the run stopped at
// `end`, else gives "". Only the open expect uses `end`; a recorded failure has its own time.
std::string ScriptedInput::failure(Cycles end) const {
    const auto text = [&](std::size_t step) {
        const std::vector<std::uint8_t>& bytes = steps_[step].bytes;
        return readable_text(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    switch (failed_) {
    case Failed::FailSeen:
        return fmt::format("{}: fail text \"{}\" appeared at {} of emulated time; {}",
                           where(failed_step_), text(failed_step_), bench::format_time(failed_at_),
                           last_line());
    case Failed::ExpectLate:
        return fmt::format("{}: expect \"{}\" not met within {} of emulated time (waited from {} "
                           "to {}); {}",
                           where(failed_step_), text(failed_step_),
                           bench::spacing_text(steps_[failed_step_].at),
                           bench::format_time(failed_at_ - steps_[failed_step_].at),
                           bench::format_time(failed_at_), last_line());
    case Failed::No:
        break;
    }
    if (!expecting()) {
        return "";
    }
    // An end at or before the last step's time counts as no wait at all, so the difference cannot
    // wrap.
    const Cycles waited = end > last_fired_at_ ? end - last_fired_at_ : 0;
    return fmt::format("{}: expect \"{}\" not met: the run ended after {} of the {} it may wait "
                       "(waited from {} to {}); {}",
                       where(next_), text(next_), bench::spacing_text(waited),
                       bench::spacing_text(steps_[next_].at), bench::format_time(last_fired_at_),
                       bench::format_time(end), last_line());
}

} // namespace mvx::console
