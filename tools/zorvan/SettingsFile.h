// A settings file: one TOML table per register, [R0] to [R4], every field by its name,
// numbers in decimal or 0x hexadecimal, choices by name, every field required.
#pragma once

#include "Fields.h"

#include <string>
#include <vector>

namespace zorvan {

constexpr std::size_t kMaxSettingsFileBytes = 64 * 1024;

struct SettingsFile {
    std::string path;
    ZorvanSettings settings = {};
    std::array<unsigned, kFields.size()> lines = {}; // where each field was given, by kFields
};

struct LoadedSettings {
    std::optional<SettingsFile> file;  // set when there is no problem
    std::vector<std::string> problems; // one line each: "FILE:LINE: what, and what is allowed"
};

// Reads and checks a settings file. A raw value must fit its field's bits (so the encoders
// place it without touching a neighbour); a choice must be one of its field's names.
LoadedSettings load_settings(const std::string& path);
LoadedSettings parse_settings(std::string_view text, const std::string& path);

// The values the console refuses: raw values outside the range its prompt states (the
// power-on MOD value 0, for one). One line per problem, as above.
std::vector<std::string> console_problems(const SettingsFile& file);

// A complete settings file holding the power-on settings, each field commented with its range
// or choices as the console states them.
std::string settings_template();
// The same for any settings, `note` (lines ending in '\n') said in the opening comment.
std::string settings_text(const ZorvanSettings& settings, std::string_view note);

} // namespace zorvan
