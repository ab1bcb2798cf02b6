// zorvan: sets the Zorvan synthesizer from a settings file over the board's serial console.
#include "CommandLineRefusal.h"
#include "Dialogue.h"
#include "Duration.h"
#include "Interrupt.h"
#include "ReadableText.h"
#include "Script.h"
#include "Serve.h"
#include "SettingsFile.h"
#include "Verdict.h"
#include "Words.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <charconv>
#include <csignal>
#include <iostream>
#include <unistd.h>

namespace {

using namespace zorvan;
using mvx::text::readable_text;
using std::chrono::milliseconds;

// Repeats the exit constants of Verdict.h in words, so a change to one needs the other. 130 and
// 143 are 128 plus the signal's number.
constexpr const char* kExitCodes = "Exit status: 0 the board's words agree with the prediction "
                                   "(or the command did what was asked), 1 the board's words or "
                                   "its read-back differ, 2 bad usage or settings, 3 line "
                                   "errors (no board, a time-out, unexpected text), 130 "
                                   "interrupted by Ctrl-C (143 by SIGTERM).";

// An empty result means the problems are already on standard error, so callers need only return
// kExitUsage.
std::optional<SettingsFile> load_or_report(const std::string& path) {
    LoadedSettings loaded = load_settings(path);
    for (const std::string& p : loaded.problems) {
        std::cerr << p << '\n';
    }
    // A member of a local is not moved on return by itself, hence the explicit move.
    return std::move(loaded.file);
}

// For program and script: the values the console takes, and nothing else.
std::optional<SettingsFile> load_for_console(const std::string& path) {
    auto file = load_or_report(path);
    if (!file) {
        return std::nullopt;
    }
    // Runs only on a file that loaded without problems. The words command skips this step, so it
    // can still show values the console would refuse.
    const auto refused = console_problems(*file);
    for (const std::string& p : refused) {
        std::cerr << p << '\n';
    }
    if (!refused.empty()) {
        return std::nullopt;
    }
    return file;
}

// std::from_chars takes no 0x prefix in base 16, so the prefix is removed first.
std::optional<std::uint32_t> parse_word(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
    }
    std::uint32_t word = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), word, 16);
    // The whole text must be used up. "2124z" stops at the z, nine digits such as 123456789
    // overflow 32 bits, and a bare "0x" leaves nothing to read; each gives no word.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return word;
}

// Handles every word even after a bad one. The status only moves from kExitAgree to kExitUsage, so
// a later good word does not hide an earlier failure.
int run_decode(const std::vector<std::string>& words) {
    int status = kExitAgree;
    for (const std::string& text : words) {
        const auto word = parse_word(text);
        if (!word) {
            std::cerr << fmt::format("zorvan decode: {}: expected a 32-bit word in hexadecimal, "
                                     "such as 0x21248000 or 21248000\n",
                                     readable_text(text));
            status = kExitUsage;
            continue;
        }
        const DecodedWord decoded = decode_word(*word);
        std::cout << decoded_text(decoded);
        // A word whose control bits name no register is still printed on standard output, but the
        // command reports it as bad usage.
        if (!decoded.reg) {
            status = kExitUsage;
        }
    }
    return status;
}

// One status line on standard error, redrawn in place. Leaving the scope wipes whatever still
// stands there, unless end() has finished the line first. When not shown, every method does
// nothing.
class ProgressLine {
  public:
    explicit ProgressLine(bool shown) : shown_(shown) {}
    ~ProgressLine() { clear(); }
    void say(const std::string& text) {
        if (shown_) {
            // The carriage return goes back to the first column and the escape sequence erases to
            // the end of the line, so a shorter text leaves no remains of a longer one.
            std::cerr << "\r\x1b[K" << text << std::flush;
            dirty_ = true;
        }
    }
    void clear() {
        if (shown_ && dirty_) {
            std::cerr << "\r\x1b[K" << std::flush;
            dirty_ = false;
        }
    }
    // Leaves the line as it stands, ended, for a run that stops where it shows.
    void end() {
        // Resetting dirty_ here keeps the destructor from erasing the line below the one just
        // ended.
        if (shown_ && dirty_) {
            std::cerr << '\n' << std::flush;
            dirty_ = false;
        }
    }

  private:
    bool shown_;
    // True while text stands on the line without a line end.
    bool dirty_ = false;
};

// Checks the settings, opens the port, lets the dialogue answer the prompts and judges the words
// that come back. Bad settings return before the port is opened, so they cannot disturb the board.
int run_program(const std::string& port, const std::string& path, const DialogueOptions& options) {
    const auto file = load_for_console(path);
    if (!file) {
        return kExitUsage;
    }
    const auto predicted = encode(file->settings);
    const std::string shown_port = readable_text(port);
    // Only a terminal gets the progress line, which keeps escape sequences out of a redirected
    // log.
    ProgressLine progress(::isatty(STDERR_FILENO) == 1);
    // Declared before the line, which is given a pointer to it: locals are destroyed in reverse
    // order, so the watch outlives the line.
    const InterruptWatch interrupt;
    // The line and the dialogue live outside the try block because the handlers below still ask
    // the dialogue how far it got and what it received.
    std::unique_ptr<Line> line;
    std::optional<Dialogue> dialogue; // after the line: it refers to it
    try {
        line = open_line(port, &interrupt);
        progress.say(options.caller == Caller::MakeProgram
                         ? fmt::format("{}: waiting for the bench's banner", shown_port)
                         : fmt::format("{}: waiting for the board's banner (reset the board if "
                                       "it does not come within {} s)",
                                       shown_port, options.banner_timeout.count() / 1000));
        // The callback holds references to locals of this function, such as progress, which was
        // declared earlier and so outlives the dialogue.
        dialogue.emplace(*line, options, [&](const Progress& p) {
            // For a choice field the setting is the choice's bits, so its name is looked up; a raw
            // field, or bits without a name, shows as a number.
            const Choice* c = p.field->is_raw() ? nullptr : choice_with_bits(*p.field, p.setting);
            // The time left is rounded up to whole seconds: 1001 ms shows as 2 s, and 0 s appears
            // only when nothing is left.
            progress.say(fmt::format("field {:>2} of {}: R{} {} = {}   about {} s left",
                                     p.field_index + 1, kFields.size(), p.field->reg, p.field->name,
                                     c != nullptr ? fmt::format("\"{}\"", c->name)
                                                  : std::to_string(p.setting),
                                     (p.left.count() + 999) / 1000));
        });
        const BoardWords board = dialogue->run(file->settings);
        // The progress line goes before the table is printed, or both would mix on a terminal.
        progress.clear();
        const Verdict verdict = judge(predicted, board);
        std::cout << verdict.table;
        return verdict.exit_status;
    } catch (const Interrupted& e) {
        // The last progress text is kept, as it shows the field where the run stopped.
        progress.end();
        // A signal during open_line arrives before there is a dialogue. That counts as not started
        // with no answers, which makes the verdict say that no setting was sent.
        const bool started = dialogue && dialogue->started();
        const std::size_t answered = dialogue ? dialogue->fields_answered() : 0;
        std::cerr << fmt::format(
            "zorvan program: {}: {}\n", shown_port,
            interrupted_verdict(started, answered, e.signal(), options.caller));
        return kExitSignalBase + e.signal();
    } catch (const std::runtime_error& e) { // LineError, DialogueError
        progress.clear();
        // A line's own errors name its port already; the dialogue's do not.
        const bool names_port = dynamic_cast<const LineError*>(&e) != nullptr;
        std::cerr << fmt::format("zorvan program: {}{}{}\n", names_port ? "" : shown_port,
                                 names_port ? "" : ": ", e.what());
        // Without a dialogue the port failed to open, and there are no received bytes to show.
        if (dialogue) {
            const Received& got = dialogue->received();
            std::cerr << fmt::format(
                "received so far ({} byte{}{}): \"{}\"\n", got.total(), got.total() == 1 ? "" : "s",
                got.total() > Received::kKeep ? fmt::format(", the last {} shown", Received::kKeep)
                                              : "",
                got.escaped());
        }
        return kExitLine;
    }
}

} // namespace

// Declares the subcommands with the variables their options fill, parses once, then runs the
// chosen one. The variables must stay alive through the parse, because CLI11 writes into them by
// reference.
int main(int argc, char** argv) {
    CLI::App app{"Sets the Zorvan synthesizer from a settings file over the board's serial "
                 "console, or shows the words a settings file gives."};
    app.footer(kExitCodes);
    // Exactly one subcommand must be given, which lets the code after the parse test them one by
    // one.
    app.require_subcommand(1);

    auto* tmpl = app.add_subcommand("template", "print a complete settings file holding the "
                                                "power-on settings, commented");

    std::string words_file;
    bool words_json_out = false;
    auto* words = app.add_subcommand("words", "the five words a settings file gives, in load "
                                              "order, and every field's value and bits");
    words->add_option("FILE", words_file, "settings file (TOML)")->required();
    words->add_flag("--json", words_json_out, "one JSON document");

    std::vector<std::string> decode_words;
    auto* decode = app.add_subcommand("decode", "name each word's register and its fields");
    decode->add_option("WORD", decode_words, "32-bit word in hexadecimal (0x optional)")
        ->required();

    std::string port;
    std::string program_file;
    // Shared by program and serve. The default follows from the board's delay: 0.707 s times 1.5
    // is about 1.06 s, rounded up to 1.1 s. The times stay text until parse_duration reads them
    // after the parse.
    std::string pace = "1.1s";
    std::string banner_timeout = "15s";
    std::string answer_timeout = "3s";
    auto* program = app.add_subcommand(
        "program", "answer the console image's twenty prompts with the settings and check the "
                   "words the board loads and reads back");
    program->add_option("--port", port, "serial port: a USB-serial adapter or a pseudo-terminal")
        ->required();
    program->add_option("FILE", program_file, "settings file (TOML)")->required();
    program
        ->add_option("--pace", pace,
                     "time between the prompt's last byte, or the previous reply byte, and the "
                     "next reply byte; the board needs its Delay1(0x6000), 0.707 s of the "
                     "core's cycles at 16 MHz; the default is that and half again, rounded up")
        ->capture_default_str();
    program->add_option("--banner-timeout", banner_timeout, "how long to wait for the banner")
        ->capture_default_str();
    program
        ->add_option("--timeout", answer_timeout,
                     "how long the board may stay silent where it should send")
        ->capture_default_str();

    std::string serve_port;
    std::uint16_t web_port = 0;
    auto* serve = app.add_subcommand(
        "serve", "serve the operator's page on 127.0.0.1 (the address with its token goes to "
                 "standard error): the form of every field, the words as you type, Program "
                 "over the serial line; until Ctrl-C");
    serve
        ->add_option("--port", serve_port, "serial port: a USB-serial adapter or a pseudo-terminal")
        ->required();
    serve->add_option("--web", web_port, "the page's TCP port (0: any free port)")
        ->capture_default_str();
    serve->add_option("--pace", pace, "as for program")->capture_default_str();

    std::string script_file;
    auto* script = app.add_subcommand("script", "the replies for a settings file as a bench "
                                                "script (mirvex-bench --script)");
    script->add_option("FILE", script_file, "settings file (TOML)")->required();

    // A status here means the parse has settled the run, and it becomes the exit status unchanged.
    if (const auto status = mvx::text::parse_command_line(app, argc, argv, "zorvan")) {
        return *status;
    }

    if (tmpl->parsed()) {
        std::cout << settings_template();
        return kExitAgree;
    }
    if (words->parsed()) {
        const auto file = load_or_report(words_file);
        if (!file) {
            return kExitUsage;
        }
        // The replace handler puts the Unicode replacement character in place of invalid UTF-8,
        // where the default handler would throw.
        std::cout << (words_json_out
                          ? words_json(*file).dump(2, ' ', false,
                                                   nlohmann::json::error_handler_t::replace) +
                                "\n"
                          : words_text(*file));
        // Values the console refuses do not change this status; the output itself points them out.
        return kExitAgree;
    }
    if (decode->parsed()) {
        return run_decode(decode_words);
    }
    if (script->parsed()) {
        const auto file = load_for_console(script_file);
        if (!file) {
            return kExitUsage;
        }
        std::cout << bench_script(*file);
        return kExitAgree;
    }
    // Only program and serve get this far, and both use these options.
    DialogueOptions options;
    options.caller = caller_from_environment();
    options.settings_file = program_file;
    // Pairs each text with the option it fills, so one loop checks them all. Serve offers only
    // --pace, so for it the two time-outs keep their defaults.
    const std::pair<const std::string*, milliseconds*> durations[] = {
        {&pace, &options.pace},
        {&banner_timeout, &options.banner_timeout},
        {&answer_timeout, &options.answer_timeout}};
    for (const auto& [text, into] : durations) {
        const auto t = parse_duration(*text);
        // The first time that does not parse ends the run before any port is opened; the message
        // names the subcommand in use.
        if (!t) {
            std::cerr << fmt::format("zorvan {}: {}: expected a time such as 0.6s or "
                                     "600ms, from {} ms to an hour\n",
                                     serve->parsed() ? "serve" : "program", readable_text(*text),
                                     kShortestTime.count());
            return kExitUsage;
        }
        *into = *t;
    }
    if (serve->parsed()) {
        return run_serve(serve_port, web_port, options);
    }
    return run_program(port, program_file, options);
}
