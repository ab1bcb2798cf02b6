/*
 * Lists the register words that settings encode to, and takes single words apart again. Both
 * directions go through read_field, so a listing shows what the encoded word really holds and not
 * just what the settings asked for. decode_word picks the register from the control bits, reads
 * that register's fields and keeps the leftover set bits as stray. The text and JSON functions
 * format these readings and add the console's limits where a settings file is at hand.
 */
#include "Words.h"

#include "ReadableText.h"

#include <fmt/format.h>

#include <bit>

namespace zorvan {

namespace {

// Goes from the highest bit down: 0x80000008 gives "31, 3".
std::string bit_list(std::uint32_t bits) {
    std::string s;
    for (int b = 31; b >= 0; --b) {
        if ((bits >> b) & 1u) {
            s += fmt::format("{}{}", s.empty() ? "" : ", ", b);
        }
    }
    return s;
}

std::string stray_text(std::uint32_t stray) {
    return fmt::format("0x{:08X} (bit{} {})", stray, std::popcount(stray) == 1 ? "" : "s",
                       bit_list(stray));
}

// A raw field is shifted down to its number: at bits 14:3, the bits 0x12C0 read as 600. A choice
// field keeps its bits in place, as choice_with_bits is given them that way. Bits that match no
// choice are shown in binary, padded to the field's width, so 1 in a two-bit field shows as 01.
FieldReading read_field(const Field& f, std::uint32_t word) {
    FieldReading r{&f, word & f.mask(), 0, nullptr, {}};
    if (f.is_raw()) {
        r.value = r.bits >> f.low_bit;
        r.shown = fmt::format("{} (0x{:X})", r.value, r.value);
    } else {
        r.value = r.bits;
        r.choice = choice_with_bits(f, r.bits);
        r.shown = r.choice != nullptr ? std::string(r.choice->name)
                                      : fmt::format("{:0{}b} (not one of the choices)",
                                                    r.bits >> f.low_bit, f.width());
    }
    return r;
}

} // namespace

std::string bits_text(const Field& field) {
    return field.width() == 1 ? fmt::format("bit {}", field.low_bit)
                              : fmt::format("bits {}:{}", field.high_bit, field.low_bit);
}

DecodedWord decode_word(std::uint32_t word) {
    DecodedWord d{word, std::nullopt, {}, 0};
    const std::uint32_t control = word & kControlMask;
    // Starts with the control bits and gains the mask of each field read, so that what stays
    // uncovered is stray.
    std::uint32_t covered = kControlMask;
    // Control values 5 to 7 name no register: reg stays empty and no field is read.
    if (control < kRegisterCount) {
        d.reg = control;
        for (const Field& f : kFields) {
            if (f.reg == control) {
                d.fields.push_back(read_field(f, word));
                covered |= f.mask();
            }
        }
    }
    // Without a register there is no field map to judge by, so no bit is called stray.
    d.stray_bits = d.reg ? word & ~covered : 0;
    return d;
}

// A choice field whose bits match no choice appears as binary with a prefix, such as 0b01. A word
// without a register gives an empty string.
std::string fields_summary(const DecodedWord& d) {
    std::string s;
    for (const FieldReading& r : d.fields) {
        s +=
            fmt::format("{}{}={}", s.empty() ? "" : " ", r.field->name,
                        r.field->is_raw()     ? std::to_string(r.value)
                        : r.choice != nullptr ? std::string(r.choice->name)
                                              : fmt::format("0b{:0{}b}", r.bits >> r.field->low_bit,
                                                            r.field->width()));
    }
    if (d.stray_bits != 0) {
        s += fmt::format("{}outside every field: {}", s.empty() ? "" : " ",
                         stray_text(d.stray_bits));
    }
    return s;
}

std::string words_text(const SettingsFile& file) {
    const auto words = encode(file.settings);
    std::string out = "Words in load order (R4 first)\n";
    for (unsigned reg : kLoadOrder) {
        out += fmt::format("  R{}  0x{:08X}\n", reg, words[reg]);
    }
    out += fmt::format("\n  {:<4} {:<24} {:<12} {:<14} {:<11} {}\n", "reg", "field", "firmware",
                       "value", "bits", "in the word");
    const auto refused = console_problems(file);
    for (const Field& f : kFields) {
        const FieldReading r = read_field(f, words[f.reg]);
        const std::uint32_t value = setting_of(file.settings, f);
        // The range test uses the setting itself and applies to raw fields only. A value may fit
        // its bits, and so encode, yet lie outside what the prompt accepts; it is listed and
        // marked, not dropped.
        const bool outside = f.is_raw() && (value < f.low || value > f.high);
        out += fmt::format("  R{:<3} {:<24} {:<12} {:<14} {:<11} 0x{:08X}{}\n", f.reg, f.name,
                           firmware_name(f), r.shown, bits_text(f), r.bits,
                           outside ? fmt::format("  outside the console's {}", range_text(f)) : "");
    }
    if (!refused.empty()) {
        out += "\nzorvan program refuses these settings: the console takes only values inside "
               "the ranges its prompts state.\n";
    }
    return out;
}

nlohmann::json words_json(const SettingsFile& file) {
    using nlohmann::json;
    const auto words = encode(file.settings);
    json j;
    j["settings"] = mvx::text::readable_text(file.path); // a path is bytes; JSON holds UTF-8
    j["load_order"] = json::array();
    for (unsigned reg : kLoadOrder) {
        // JSON has no hexadecimal numbers, so the word is given both as a number and as hex text.
        j["load_order"].push_back({{"register", fmt::format("R{}", reg)},
                                   {"word", words[reg]},
                                   {"hex", fmt::format("0x{:08X}", words[reg])}});
    }
    j["fields"] = json::array();
    for (const Field& f : kFields) {
        const FieldReading r = read_field(f, words[f.reg]);
        const std::uint32_t value = setting_of(file.settings, f);
        json e{{"register", fmt::format("R{}", f.reg)},
               {"field", f.name},
               {"firmware", firmware_name(f)},
               {"high_bit", f.high_bit},
               {"low_bit", f.low_bit},
               {"bits", r.bits}};
        if (f.is_raw()) {
            e["value"] = value;
            e["console_accepts"] = value >= f.low && value <= f.high;
        } else {
            // A choice is given by name; bits that match none become null, and console_accepts is
            // then false.
            e["value"] = r.choice != nullptr ? json(r.choice->name) : json(nullptr);
            e["console_accepts"] = r.choice != nullptr;
        }
        j["fields"].push_back(e);
    }
    // The answer for the whole file comes from console_problems, while the flags above are worked
    // out field by field here. A change to the console's rules must keep both in step.
    j["console_accepts"] = console_problems(file).empty();
    return j;
}

std::string decoded_text(const DecodedWord& d) {
    if (!d.reg) {
        // For example, 0x00000007 has control bits 111, so this line is all that is printed for
        // it.
        return fmt::format("0x{:08X}: control bits {:03b} name no register (R0 to R4 are 000 to "
                           "100)\n",
                           d.word, d.word & kControlMask);
    }
    std::string out = fmt::format("0x{:08X}: R{} (control bits {:03b})\n", d.word, *d.reg, *d.reg);
    for (const FieldReading& r : d.fields) {
        out += fmt::format("  {:<24} {:<11} {}\n", r.field->name, bits_text(*r.field), r.shown);
    }
    if (d.stray_bits != 0) {
        out += fmt::format("  {:<24} {:<11} {}\n", "outside every field", "",
                           stray_text(d.stray_bits));
    }
    return out;
}

} // namespace zorvan
