// The words a set of settings gives, and what a word holds: `zorvan words` and `zorvan decode`.
#pragma once

#include "SettingsFile.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace zorvan {

// Load order: the chip takes R4 first.
constexpr std::array<unsigned, kRegisterCount> kLoadOrder = {4, 3, 2, 1, 0};

struct FieldReading {
    const Field* field;
    std::uint32_t bits;   // the field's bits, where they sit in the word
    std::uint32_t value;  // raw fields: the value; choice fields: the bits again
    const Choice* choice; // choice fields: the choice the bits select, if any
    std::string shown;    // "600 (0x258)", "low-spur", "01 (not one of the choices)"
};

struct DecodedWord {
    std::uint32_t word;
    std::optional<unsigned> reg; // from the control bits; none for 5 to 7
    std::vector<FieldReading> fields;
    std::uint32_t stray_bits; // set bits outside every field and the control bits
};

DecodedWord decode_word(std::uint32_t word);

// "muxout=4 int=600 frac=100", and any stray bits.
std::string fields_summary(const DecodedWord& decoded);

// `zorvan words`: the five words in load order, then every field with its value and bits.
std::string words_text(const SettingsFile& file);
nlohmann::json words_json(const SettingsFile& file);

// `zorvan decode`: the register and each field of one word.
std::string decoded_text(const DecodedWord& decoded);

// "0x258", "bits 14:3"
std::string bits_text(const Field& field);

} // namespace zorvan
