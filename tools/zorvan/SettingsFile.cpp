/*
 * Reads a TOML settings file into ZorvanSettings and writes such a file back, both driven by the
 * kFields table. load_settings guards the reading and hands the text to parse_settings, where a
 * Checker collects the problems with their line numbers instead of stopping at the first. Parsing
 * only asks that a value fits its bits; console_problems is a separate, stricter step that applies
 * the ranges of the console's prompts. Settings can therefore load and still be unfit to send, as
 * the power-on ones are.
 */
#include "SettingsFile.h"

#include "ReadableText.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace zorvan {

namespace {

using mvx::text::readable_text;

std::string register_name(unsigned reg) {
    return fmt::format("R{}", reg);
}

// Joins the names with commas and a final "or": the clock divider mode gives "off", "fast-lock",
// "resync-timer" or "reserved", each in quotes.
std::string choice_list(const Field& field) {
    std::string s;
    for (std::size_t i = 0; i < field.choices.size(); ++i) {
        const char* sep = i == 0 ? "" : i + 1 == field.choices.size() ? " or " : ", ";
        s += fmt::format("{}\"{}\"", sep, field.choices[i].name);
    }
    return s;
}

std::string field_list(unsigned reg) {
    std::string s;
    for (const Field& f : kFields) {
        if (f.reg == reg) {
            s += fmt::format("{}{}", s.empty() ? "" : ", ", f.name);
        }
    }
    return s;
}

unsigned line_of(const toml::node& node) {
    return node.source().begin.line;
}

// The value as the file wrote it, for a message, escaped: a string value may hold any byte.
std::string shown(const toml::node& node) {
    if (const auto* s = node.as_string()) {
        return fmt::format("\"{}\"", readable_text(s->get()));
    }
    // Integers are shown in decimal whatever their notation in the file, so 0x1F appears as 31.
    if (const auto* i = node.as_integer()) {
        return std::to_string(i->get());
    }
    std::ostringstream out;
    node.visit([&](const auto& n) { out << n; });
    return readable_text(out.str());
}

// Checks tables and fields against kFields, filling the settings as it goes. It holds references
// to the caller's file and problem list, so both must outlive it, and the file may be half filled
// once a problem is noted.
class Checker {
  public:
    Checker(const std::string& path, SettingsFile& file, std::vector<std::string>& problems)
        : path_(readable_text(path)), file_(file), problems_(problems) {}

    void problem(unsigned line, const std::string& what) {
        problems_.push_back(fmt::format("{}:{}: {}", path_, line, what));
    }

    // Stores one field's value, or notes one problem and leaves the setting as it was. The index
    // is the field's place in kFields, which lines shares.
    void check_field(const Field& field, std::size_t index, const toml::node& node) {
        const std::string where =
            fmt::format("{}.{} = {}", register_name(field.reg), field.name, shown(node));
        const unsigned line = line_of(node);
        // Recorded before the value is checked, so that console_problems can later name the line
        // of a value that passed here.
        file_.lines[index] = line;
        if (field.is_raw()) {
            const auto* number = node.as_integer();
            if (number == nullptr) {
                problem(line, fmt::format("{}: expected a number, decimal or 0x hexadecimal; the "
                                          "console takes {}",
                                          where, range_text(field)));
                return;
            }
            const std::int64_t value = number->get();
            // Tests the field's width, not the console's range: a 12-bit field accepts 0 to 4095,
            // so mod = 0 or int = 5 passes here and is left to console_problems. The comparison is
            // made in 64 bits, before the cast could cut a large number down to one that fits.
            if (value < 0 || value > static_cast<std::int64_t>(field.raw_max())) {
                problem(line, fmt::format("{}: out of range; the console takes {} ({} to {})",
                                          where, range_text(field), field.low, field.high));
                return;
            }
            file_.settings.*(field.setting) = static_cast<std::uint32_t>(value);
            return;
        }
        const auto* name = node.as_string();
        const Choice* choice = name != nullptr ? choice_named(field, name->get()) : nullptr;
        if (choice == nullptr) {
            problem(line,
                    fmt::format("{}: not one of the choices; write {}", where, choice_list(field)));
            return;
        }
        // A choice is stored as bits already in place in the word, while a raw field above is
        // stored unshifted: "low-spur" becomes 0x60000000, but a muxout of 3 stays 3.
        file_.settings.*(field.setting) = choice->positioned;
    }

    // Goes over the table twice: first by the file's keys, to find names that kFields lacks, then
    // by kFields, to find fields the file lacks. A misspelt key is thus reported twice, once as
    // unknown and once as missing.
    void check_register(unsigned reg, const toml::table& table) {
        for (const auto& [key, node] : table) {
            if (find_field(reg, key.str()) == nullptr) {
                problem(line_of(node), fmt::format("{}.{}: no such field; the fields of [{}] are "
                                                   "{}",
                                                   register_name(reg), readable_text(key.str()),
                                                   register_name(reg), field_list(reg)));
            }
        }
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            const Field& f = kFields[i];
            if (f.reg != reg) {
                continue;
            }
            if (const toml::node* node = table.get(f.name)) {
                check_field(f, i, *node);
            } else {
                // A missing field has no line of its own, so the message points at its table.
                problem(line_of(table),
                        fmt::format("[{}]: field {} is missing ({}: {})", register_name(reg),
                                    f.name, f.title, f.is_raw() ? range_text(f) : choice_list(f)));
            }
        }
    }

  private:
    std::string path_;
    SettingsFile& file_;
    std::vector<std::string>& problems_;
};

// Accepts exactly "R0" to "R4"; "r0", "R5" and "R00" give no number.
std::optional<unsigned> register_number(std::string_view key) {
    if (key.size() == 2 && key[0] == 'R' && key[1] >= '0' &&
        key[1] < static_cast<char>('0' + kRegisterCount)) {
        return static_cast<unsigned>(key[1] - '0');
    }
    return std::nullopt;
}

} // namespace

// A syntax error ends the work with a single problem, since there is no tree to check. Otherwise
// all tables are checked, and file is set only if no problem was found.
LoadedSettings parse_settings(std::string_view text, const std::string& path) {
    LoadedSettings result;
    toml::table root;
    try {
        root = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        result.problems.push_back(fmt::format(
            "{}:{}:{}: not a valid settings file: {}", readable_text(path), e.source().begin.line,
            e.source().begin.column, readable_text(e.description())));
        return result;
    }

    SettingsFile file;
    file.path = path;
    Checker checker(path, file, result.problems);
    for (const auto& [key, node] : root) {
        if (!register_number(key.str())) {
            checker.problem(line_of(node), fmt::format("{}: not a register; the tables are [R0] "
                                                       "to [R4]",
                                                       readable_text(key.str())));
        } else if (!node.is_table()) {
            checker.problem(line_of(node), fmt::format("{} = {}: expected a table [{}] of fields",
                                                       readable_text(key.str()), shown(node),
                                                       readable_text(key.str())));
        }
    }
    for (unsigned reg = 0; reg < kRegisterCount; ++reg) {
        const toml::table* table = root.get_as<toml::table>(register_name(reg));
        if (table == nullptr) {
            if (root.get(register_name(reg)) == nullptr) {
                checker.problem(1, fmt::format("[{}] is missing; its fields are {}",
                                               register_name(reg), field_list(reg)));
            }
            continue;
        }
        checker.check_register(reg, *table);
    }
    if (result.problems.empty()) {
        result.file = std::move(file);
    }
    return result;
}

// Checks kind and size before opening the file, so that a pipe cannot block the open and an
// oversized file is not read.
LoadedSettings load_settings(const std::string& path) {
    LoadedSettings result;
    const std::string name = readable_text(path);
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0) {
        result.problems.push_back(fmt::format("{}: cannot read: {}", name, std::strerror(errno)));
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.problems.push_back(fmt::format("{}: not a regular file", name));
        return result;
    }
    if (static_cast<std::uint64_t>(info.st_size) > kMaxSettingsFileBytes) {
        result.problems.push_back(fmt::format("{}: {} bytes; a settings file holds at most {}",
                                              name, info.st_size, kMaxSettingsFileBytes));
        return result;
    }
    std::ifstream in(path, std::ios::binary);
    // One byte more than the limit: a file of exactly the limit leaves that byte unused, while a
    // longer one fills it and is caught below.
    std::string text(kMaxSettingsFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        result.problems.push_back(fmt::format("{}: cannot read: {}", name, std::strerror(errno)));
        return result;
    }
    // Cuts off the zero bytes that the file did not fill, which would otherwise reach the parser
    // as text.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxSettingsFileBytes) { // grew since stat
        result.problems.push_back(fmt::format("{}: more than {} bytes; not a settings file", name,
                                              kMaxSettingsFileBytes));
        return result;
    }
    return parse_settings(text, path);
}

// Applies the prompts' ranges to settings that parsed: an int of 30 is refused because its range
// starts at 0x01F, which is 31. Choice fields are skipped, as they have no range. It relies on
// file.lines being filled in the order of kFields.
std::vector<std::string> console_problems(const SettingsFile& file) {
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const Field& f = kFields[i];
        const std::uint32_t value = setting_of(file.settings, f);
        if (f.is_raw() && (value < f.low || value > f.high)) {
            problems.push_back(fmt::format(
                "{}:{}: R{}.{} = {}: outside the range the console takes, {} ({} to {}); the "
                "console refuses it{}",
                readable_text(file.path), file.lines[i], f.reg, f.name, value, range_text(f), f.low,
                f.high,
                f.setting == &ZorvanSettings::MOD_Value && value == kPowerOnSettings.MOD_Value
                    ? " (0 is the power-on value, which only the power-on path loads)"
                    : ""));
        }
    }
    return problems;
}

std::string settings_template() {
    return settings_text(
        kPowerOnSettings,
        "These are the power-on settings of the firmware. The comments give each field's\n"
        "range or choices as the console states them; zorvan program sends only values\n"
        "inside them (the power-on MOD value 0 lies below the console's range: change it\n"
        "before programming).\n");
}

// Writes text that parse_settings can read back: raw values in decimal, choices by name. The note
// may span several lines, and each becomes a comment line.
std::string settings_text(const ZorvanSettings& settings, std::string_view note) {
    std::string out =
        "# Zorvan synthesizer settings: one table per register, every field required.\n"
        "# Numbers in decimal or 0x hexadecimal, choices by name in quotes.\n";
    for (std::size_t from = 0; from < note.size();) {
        // The last line may lack a newline; find then returns npos, which min turns into the end
        // of the note. A newline at the very end adds no empty comment line.
        const std::size_t end = std::min(note.find('\n', from), note.size());
        out += fmt::format("# {}\n", note.substr(from, end - from));
        from = end + 1;
    }
    // No field has this register number, so the first field opens a table too. Fields of one
    // register must stay together in kFields, or a table heading would be written twice, which
    // TOML rejects.
    unsigned reg = kRegisterCount;
    for (const Field& f : kFields) {
        if (f.reg != reg) {
            reg = f.reg;
            out += fmt::format("\n[R{}]\n", reg);
        }
        const std::uint32_t value = setting_of(settings, f);
        std::string assignment;
        std::string comment;
        if (f.is_raw()) {
            assignment = fmt::format("{} = {}", f.name, value);
            comment = fmt::format("{}: {}", f.title, range_text(f));
            if (value < f.low) {
                comment += fmt::format(
                    "; the power-on value {} lies below it: zorvan program refuses it", value);
            }
        } else {
            const Choice* c = choice_with_bits(f, value);
            // Bits that match no choice, such as 0x20000000 for the noise mode, are written as
            // "?", which is not a name in the table.
            assignment = fmt::format("{} = \"{}\"", f.name, c != nullptr ? c->name : "?");
            comment = fmt::format("{}:", f.title);
            for (std::size_t i = 0; i < f.choices.size(); ++i) {
                comment += fmt::format("{} \"{}\" (0x{:02X} for {})", i == 0 ? "" : ",",
                                       f.choices[i].name, f.choices[i].reply, f.choices[i].label);
            }
        }
        // Pads to 37 columns so the comments line up; phase_detector_polarity = "negative" takes
        // 36 of them. A longer assignment would push its comment to the right, not be cut.
        out += fmt::format("{:<37} # {}\n", assignment, comment);
    }
    return out;
}

} // namespace zorvan
