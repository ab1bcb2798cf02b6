/*
 * Turns the JSON file named by MIRVEX_PROMPT_TABLE into the list of prompt entries the tests
 * compare against. The first request parses the file and converts its rows in order, and later
 * requests get the same list. Each row has its types checked before its values are read, and its
 * results and reply bytes go through one hexadecimal parser. A failed check ends in a single
 * function that throws and does not return, so the code after a check can rely on it.
 */
#include "PromptTable.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace mvx::test {
namespace {

using nlohmann::json;

[[noreturn]] void malformed(const std::string& where, const std::string& what) {
    throw std::runtime_error(std::string(MIRVEX_PROMPT_TABLE) + ": " + where + ": " + what);
}

// A "0x.." string of at most `max`.
std::uint32_t hex_value(const json& value, std::uint32_t max, const std::string& where) {
    if (!value.is_string()) {
        malformed(where, "not a hexadecimal string: " + value.dump());
    }
    const std::string text = value.get<std::string>();
    std::size_t used = 0;
    unsigned long number = 0;
    try {
        number = std::stoul(text, &used, 16);
    } catch (const std::exception&) {
        // Zero cannot equal the length of a text that starts with "0x", so a failed conversion is
        // refused by the check below.
        used = 0;
    }
    // std::stoul alone would take leading spaces, a sign or digits without "0x", and would stop
    // quietly at a bad character: "0x12g" uses 4 of its 5 characters.
    if (text.rfind("0x", 0) != 0 || used != text.size() || number > max) {
        malformed(where, "not a hexadecimal value up to " + std::to_string(max) + ": " + text);
    }
    return static_cast<std::uint32_t>(number);
}

PromptEntry entry_of(const json& row, std::size_t index) {
    std::string where = "entry " + std::to_string(index);
    // The order matters: reading a missing key of a const json object is undefined, so `contains`
    // comes before each lookup.
    if (!row.is_object() || !row.contains("prompt") || !row["prompt"].is_string() ||
        !row.contains("text") || !row["text"].is_string() || !row.contains("cases") ||
        !row["cases"].is_array() || !row.contains("register") ||
        !row["register"].is_number_unsigned() || !row.contains("bytes") ||
        !row["bytes"].is_number_unsigned()) {
        malformed(where, "needs prompt, text, register, bytes and cases");
    }
    PromptEntry entry{row["prompt"], {}, row["register"], row["bytes"], 0, {}};
    where += " (" + entry.name + ")";
    if (entry.reg > 4 || entry.bytes < 1 || entry.bytes > 2) {
        malformed(where, "register 0 to 4 and 1 or 2 reply bytes");
    }
    if (row.contains("shift")) {
        if (!row["shift"].is_number_unsigned() || row["shift"].get<unsigned>() > 31) {
            malformed(where, "shift must be 0 to 31");
        }
        entry.shift = row["shift"];
    }
    if (row.contains("header") && !row["header"].is_null()) {
        if (!row["header"].is_string()) {
            malformed(where, "header must be a string or null");
        }
        entry.shown = row["header"];
    }
    // Appended after the header, if there is one; a missing header and a null one both leave the
    // text alone.
    entry.shown += row["text"].get<std::string>();
    for (const json& c : row["cases"]) {
        if (!c.is_object() || !c.contains("reply") || !c["reply"].is_array() ||
            !c.contains("result")) {
            malformed(where, "a case needs reply and result");
        }
        PromptReply reply{{}, hex_value(c["result"], 0xFFFFFFFF, where)};
        for (const json& byte : c["reply"]) {
            reply.reply.push_back(static_cast<std::uint8_t>(hex_value(byte, 0xFF, where)));
        }
        if (reply.reply.size() != entry.bytes) {
            malformed(where, "a reply of " + std::to_string(reply.reply.size()) + " bytes");
        }
        entry.cases.push_back(reply);
    }
    if (entry.cases.empty()) {
        malformed(where, "no cases");
    }
    return entry;
}

std::vector<PromptEntry> load() {
    std::ifstream in(MIRVEX_PROMPT_TABLE);
    if (!in) {
        malformed("open", "cannot read the file");
    }
    // With exceptions off, a syntax error gives a discarded value, which is not an array and so
    // fails the next check.
    const json table = json::parse(in, nullptr, false);
    if (!table.is_array() || table.empty()) {
        malformed("top level", "not a JSON array of prompts");
    }
    std::vector<PromptEntry> entries;
    for (std::size_t i = 0; i < table.size(); ++i) {
        entries.push_back(entry_of(table[i], i));
    }
    return entries;
}

} // namespace

const std::vector<PromptEntry>& prompt_table() {
    // Loaded on the first call. If loading throws, the variable stays uninitialised and the next
    // call tries again.
    static const std::vector<PromptEntry> table = load();
    return table;
}

} // namespace mvx::test
