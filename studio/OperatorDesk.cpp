/*
 * Backs the operator's form: checks its values, turns them into register words and settings files,
 * and runs a Program over the firmware's line. The form is first written out as settings text and
 * put through the parser that reads files, so both meet the same rules, and problems are traced
 * back to fields by line number. Nothing of the form is kept between calls. A Program runs on a
 * worker thread, one at a time, and reports progress and verdict as published events, not in the
 * call's answer.
 */
#include "OperatorDesk.h"

#include "ReadableText.h"
#include "Verdict.h"
#include "Words.h"

#include <fmt/format.h>

#include <charconv>

namespace mvx::studio {

using zorvan::Field;
using zorvan::kFields;

namespace {

constexpr std::size_t kMaxFormBytes = 16 * 1024;

nlohmann::json fields_json() {
    nlohmann::json all = nlohmann::json::array();
    for (const Field& f : kFields) {
        nlohmann::json choices = nlohmann::json::array();
        for (const zorvan::Choice& c : f.choices) {
            choices.push_back({{"name", c.name}, {"label", c.label}, {"reply", c.reply}});
        }
        const std::uint32_t value = zorvan::setting_of(::kPowerOnSettings, f);
        // Bits that match no named choice are shown as their number, the same as a raw field.
        const zorvan::Choice* c = f.is_raw() ? nullptr : zorvan::choice_with_bits(f, value);
        all.push_back({{"name", f.name},
                       {"title", f.title},
                       {"firmware", zorvan::firmware_name(f)},
                       {"reg", f.reg},
                       {"high_bit", f.high_bit},
                       {"low_bit", f.low_bit},
                       {"low", f.low},
                       {"high", f.high},
                       {"range", f.is_raw() ? zorvan::range_text(f) : ""},
                       {"choices", choices},
                       {"power_on", c != nullptr ? std::string(c->name) : std::to_string(value)}});
    }
    return all;
}

// What the form shows for a file's settings: the numbers in decimal, the choices by name.
nlohmann::json values_of(const ::ZorvanSettings& settings) {
    nlohmann::json values = nlohmann::json::object();
    for (const Field& f : kFields) {
        const std::uint32_t v = zorvan::setting_of(settings, f);
        const zorvan::Choice* c = f.is_raw() ? nullptr : zorvan::choice_with_bits(f, v);
        values[std::string(f.name)] = c != nullptr ? std::string(c->name) : std::to_string(v);
    }
    return values;
}

nlohmann::json words_of(const std::array<std::uint32_t, zorvan::kRegisterCount>& words) {
    nlohmann::json out = nlohmann::json::array();
    for (const std::uint32_t w : words) {
        out.push_back(w);
    }
    return out;
}

// A value goes into the settings text as the parser's own token: a number's digits, or a
// choice's name in quotes; anything that could end the line or the quotes is refused here.
bool plain_value(std::string_view v) {
    // The cast matters: std::isalnum is undefined for a negative char, which a byte above 127 can
    // be. "3/4-x" passes, "1.5" does not.
    return !v.empty() && v.size() <= 32 && std::all_of(v.begin(), v.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '/' || c == '-' || c == '_';
    });
}

// "form:12: R0.int = ..." -> 12 and the text after the line number.
std::optional<std::pair<unsigned, std::string>> line_of(const std::string& problem,
                                                        std::string_view path) {
    if (problem.rfind(std::string(path) + ":", 0) != 0) {
        return std::nullopt;
    }
    const char* begin = problem.data() + path.size() + 1;
    const char* end = problem.data() + problem.size();
    unsigned line = 0;
    const auto [p, ec] = std::from_chars(begin, end, line);
    // A problem with the path but no line number, such as "form: empty", ends here and stays a
    // general one.
    if (ec != std::errc() || p == end || *p != ':') {
        return std::nullopt;
    }
    std::string rest(p + 1, end);
    if (!rest.empty() && rest.front() == ' ') {
        rest.erase(0, 1);
    }
    return std::pair{line, rest};
}

} // namespace

FormSettings check_form(const nlohmann::json& values) {
    constexpr std::string_view kPath = "form";
    FormSettings result;
    if (!values.is_object()) {
        result.general.emplace_back("the form's values are not an object");
        return result;
    }
    std::string text;
    std::array<unsigned, kFields.size()> field_line = {};
    unsigned line = 0;
    unsigned reg = zorvan::kRegisterCount;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const Field& f = kFields[i];
        if (f.reg != reg) {
            reg = f.reg;
            text += fmt::format("[R{}]\n", reg);
            ++line;
        }
        // Values have to come as strings, numbers too: a JSON 12 counts as no value given, just
        // like a missing field.
        const auto it = values.find(std::string(f.name));
        const std::string v = it != values.end() && it->is_string() ? it->get<std::string>() : "";
        if (!plain_value(v)) {
            result.problems[std::string(f.name)] =
                v.empty() ? fmt::format("{}: no value given", f.name)
                          : fmt::format("{} = {}: {}", f.name, text::readable_text(v),
                                        f.is_raw() ? "not a number" : "not one of the choices");
        }
        // A refused value still gets its line, with 0 or an empty name, so that the fields after
        // it keep their line numbers and are checked in the same pass.
        const std::string shown = plain_value(v) ? v : (f.is_raw() ? "0" : "");
        text += f.is_raw() ? fmt::format("{} = {}\n", f.name, shown)
                           : fmt::format("{} = \"{}\"\n", f.name, shown);
        field_line[i] = ++line;
    }
    // Taken before the parser's problems join the map. Text in which a refused value was written
    // as 0 may well parse, and this keeps such a file from being handed out.
    const bool refused_before = !result.problems.empty();
    zorvan::LoadedSettings loaded = zorvan::parse_settings(text, std::string(kPath));
    std::vector<std::string> problems = loaded.problems;
    if (loaded.file) {
        problems = zorvan::console_problems(*loaded.file);
    }
    for (const std::string& p : problems) {
        const auto at = line_of(p, kPath);
        const auto field =
            at ? std::find(field_line.begin(), field_line.end(), at->first) : field_line.end();
        if (field == field_line.end()) {
            result.general.push_back(p);
            continue;
        }
        const std::string name(kFields[static_cast<std::size_t>(field - field_line.begin())].name);
        // The first problem of a field stays, so what the parser says about the 0 or empty name
        // does not replace the message about what was typed.
        if (!result.problems.contains(name)) {
            result.problems[name] = at->second;
        }
    }
    if (loaded.file && loaded.problems.empty() && !refused_before) {
        result.file = std::move(loaded.file); // the console may refuse it still: problems say
    }
    return result;
}

OperatorDesk::OperatorDesk(StudioServer& server, OpenLine open, zorvan::DialogueOptions options)
    : server_(server), open_(std::move(open)), options_(options) {
    server_.get("/api/fields", [](const Call&) { return Reply::json(fields_json()); });
    server_.get("/api/decode", [](const Call& call) {
        const std::string w = call.param("word");
        std::uint32_t word = 0;
        if (w.empty() ||
            std::from_chars(w.data(), w.data() + w.size(), word).ptr != w.data() + w.size()) {
            return Reply::refusal("decode: expected word=N, a 32-bit word in decimal");
        }
        return Reply::json({{"text", zorvan::decoded_text(zorvan::decode_word(word))}});
    });
    server_.get("/api/template", [](const Call&) {
        return Reply{200, zorvan::settings_template(), "application/toml", "zorvan.toml"};
    });
    // A body that is not JSON comes out as a discarded value, not an exception, and check_form()
    // turns it into a general problem. The handlers capture this by copy because they outlive the
    // constructor.
    const auto form_of = [](const Call& call) {
        return nlohmann::json::parse(call.body(), nullptr, false);
    };
    server_.post("/api/words", kMaxFormBytes, [form_of](const Call& call) {
        const FormSettings form = check_form(form_of(call));
        nlohmann::json out = {{"problems", form.problems}, {"general", form.general}};
        // Values that parse give words even when the console would refuse them, so one answer can
        // hold both words and problems.
        if (form.file) {
            const auto words = zorvan::encode(form.file->settings);
            out["words"] = words_of(words);
        }
        return Reply::json(out);
    });
    server_.post("/api/settings/save", kMaxFormBytes, [form_of](const Call& call) {
        const FormSettings form = check_form(form_of(call));
        // Asks for a file and not for accepted(), as program() does, so values that parse can be
        // saved while the console's problems still stand.
        if (!form.file) {
            return Reply::json({{"problems", form.problems}, {"general", form.general}}, 400);
        }
        return Reply{200,
                     zorvan::settings_text(form.file->settings,
                                           "Saved from the form of the bench's page.\n"),
                     "application/toml", "zorvan.toml"};
    });
    server_.post("/api/settings/load", zorvan::kMaxSettingsFileBytes, [](const Call& call) {
        const std::string name = call.param("name").empty() ? "upload" : call.param("name");
        const zorvan::LoadedSettings loaded = zorvan::parse_settings(call.body(), name);
        if (!loaded.file) {
            return Reply::json({{"problems", loaded.problems}}, 400);
        }
        return Reply::json({{"values", values_of(loaded.file->settings)}});
    });
    server_.post("/api/program", kMaxFormBytes,
                 [this, form_of](const Call& call) { return program(form_of(call)); });
}

// Waits for a Program still under way, since destroying a joinable thread ends the process. For a
// quick end the owner has to make the line fail first.
OperatorDesk::~OperatorDesk() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

Reply OperatorDesk::program(const nlohmann::json& values) {
    FormSettings form = check_form(values);
    if (!form.accepted()) {
        return Reply::json({{"problems", form.problems}, {"general", form.general}}, 400);
    }
    bool idle = false;
    // Tested and set in one step, so of two calls at the same moment one starts and the other gets
    // 409. The form is checked before, so a refused one does not take the flag.
    if (!busy_.compare_exchange_strong(idle, true)) {
        return Reply::refusal("a Program runs already; wait for its verdict", 409);
    }
    // A finished thread stays joinable until joined, and assigning over a joinable one calls
    // std::terminate. busy_ was false, so the worker is at its end and the join is short.
    if (worker_.joinable()) {
        worker_.join(); // the last one, finished
    }
    worker_ = std::thread([this, file = std::move(*form.file)]() mutable {
        run_program(std::move(file));
        busy_.store(false);
    });
    // 202 says only that the Program has started; its outcome comes as the verdict event.
    return Reply::json({{"started", true}}, 202);
}

void OperatorDesk::run_program(zorvan::SettingsFile file) {
    const auto predicted = zorvan::encode(file.settings);
    server_.publish({{"t", "program"},
                     {"field", 0},
                     {"of", kFields.size()},
                     {"say", "waiting for the board's banner"}});
    // Both stand outside the try so that the handler can still ask the dialogue how far it came.
    // The line is declared first and so destroyed last, as the dialogue uses it.
    std::unique_ptr<zorvan::Line> line;
    std::optional<zorvan::Dialogue> dialogue;
    nlohmann::json verdict = {{"t", "verdict"}, {"predicted", words_of(predicted)}};
    try {
        line = open_();
        dialogue.emplace(*line, options_, [&](const zorvan::Progress& p) {
            const zorvan::Choice* c =
                p.field->is_raw() ? nullptr : zorvan::choice_with_bits(*p.field, p.setting);
            // The time left is rounded up to whole seconds: 1200 shows as 2 and 1000 as 1, so 0
            // appears only when nothing is left.
            server_.publish(
                {{"t", "program"},
                 {"field", p.field_index},
                 {"of", kFields.size()},
                 {"say", fmt::format("field {} of {}: R{} {} = {}   about {} s left",
                                     p.field_index + 1, kFields.size(), p.field->reg, p.field->name,
                                     c != nullptr ? fmt::format("\"{}\"", c->name)
                                                  : std::to_string(p.setting),
                                     (p.left.count() + 999) / 1000)}});
        });
        const zorvan::BoardWords board = dialogue->run(file.settings);
        server_.publish({{"t", "program"},
                         {"field", kFields.size()},
                         {"of", kFields.size()},
                         {"say", "all fields answered"}});
        const zorvan::Verdict v = zorvan::judge(predicted, board);
        verdict.update({{"exit_status", v.exit_status},
                        {"text", v.table},
                        {"written", words_of(board.written)},
                        {"read_back", words_of(board.read_back)}});
    } catch (const std::runtime_error& e) { // LineError, DialogueError, Interrupted
        std::string text = e.what();
        // Empty when opening the line already failed; the error's own text is then the whole
        // message.
        if (dialogue) {
            text += fmt::format("\n{}\nreceived so far ({} bytes): \"{}\"",
                                zorvan::stopped_verdict("stopped", dialogue->started(),
                                                        dialogue->fields_answered(),
                                                        options_.caller, zorvan::kExitLine),
                                dialogue->received().total(), dialogue->received().escaped());
        }
        verdict.update({{"exit_status", zorvan::kExitLine}, {"text", text}});
    }
    // Success and a caught error both end here with one verdict event; each carries exit_status,
    // text and the predicted words, but only a finished dialogue adds what was written and read
    // back.
    server_.publish(verdict);
}

} // namespace mvx::studio
