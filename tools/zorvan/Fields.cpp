/*
 * Ties the field table kFields to the texts the firmware sends and turns settings into reply bytes
 * and register words. At compile time, small readers take the ranges and choices out of each
 * prompt, and static_asserts stop the build when the table says otherwise or a field lacks its
 * firmware name. At run time the lookups work on the table thus checked. A choice field's setting
 * holds bits already in register position, a raw field's setting the plain number, and reply_of()
 * depends on that difference.
 */
#include "Fields.h"

#include <fmt/format.h>

namespace zorvan {

namespace {

// Where `what` first starts in `text` from `from`, by index. Not string_view::find: it tests a
// pointer into the text for null, which GCC cannot evaluate at compile time when UBSan checks
// for null and the text is a program-wide (inline) object, as the console's texts are.
constexpr std::size_t find_from(std::string_view text, std::string_view what,
                                std::size_t from = 0) {
    // Written as a sum, since text.size() - what.size() would wrap round for a text shorter than
    // `what`.
    for (std::size_t at = from; at + what.size() <= text.size(); ++at) {
        if (text.substr(at, what.size()) == what) {
            return at;
        }
    }
    return std::string_view::npos;
}

// What a prompt's text states, read at compile time, so that the table above cannot drift
// from the texts the firmware sends: "\r\n 0xLLL to 0xHHH\r\n" for a range,
// "\r\n 0xNN for LABEL\r\n" for each choice.
constexpr std::optional<std::uint32_t> hex_at(std::string_view text, std::size_t& at) {
    if (text.substr(at, 2) != "0x") {
        return std::nullopt;
    }
    at += 2;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; at < text.size(); ++at, ++digits) {
        const int d = hex_digit(text[at]);
        if (d < 0) {
            break;
        }
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    // "0x" with no digit after it gives none. On success `at` stands just past the last digit,
    // where the callers check what follows.
    return digits > 0 ? std::optional(value) : std::nullopt;
}

// The digit count is kept beside the values because the way the high end is written, not its size,
// decides between one and two reply bytes.
struct StatedRange {
    std::uint32_t low, high;
    std::size_t digits; // of the high end
};

constexpr std::optional<StatedRange> stated_range(std::string_view text) {
    std::size_t at = find_from(text, "\r\n 0x");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    // Skips CR, LF and the space but not "0x", which hex_at() reads itself.
    at += 3;
    const auto low = hex_at(text, at);
    if (!low || text.substr(at, 4) != " to ") {
        return std::nullopt;
    }
    at += 4;
    const std::size_t start = at;
    const auto high = hex_at(text, at);
    if (!high || text.substr(at, 2) != "\r\n") {
        return std::nullopt;
    }
    // Less the two characters of "0x": "0xFFF" spans five and gives 3.
    return StatedRange{*low, *high, at - start - 2};
}

// The table must list the choices in the prompt's order, with the same reply values and labels,
// and none may be missing on either side.
constexpr bool choices_stated(std::string_view text, std::span<const Choice> choices) {
    std::size_t at = 0;
    for (const Choice& choice : choices) {
        at = find_from(text, "\r\n 0x", at);
        if (at == std::string_view::npos) {
            return false;
        }
        at += 3;
        const auto reply = hex_at(text, at);
        if (!reply || *reply != choice.reply || text.substr(at, 5) != " for ") {
            return false;
        }
        at += 5;
        const std::size_t end = find_from(text, "\r\n", at);
        if (text.substr(at, end - at) != choice.label) {
            return false;
        }
        // Stays on the line end without consuming it, as the same CR LF opens the next choice's
        // "\r\n 0x".
        at = end;
    }
    return find_from(text, "\r\n 0x", at) == std::string_view::npos; // no choice left unlisted
}

constexpr bool agrees_with_prompt(const Field& f) {
    if (f.is_raw()) {
        const auto range = stated_range(f.text);
        // Two bytes for a three-digit value such as 0xFFF, one for 0x0F.
        return range && range->low == f.low && range->high == f.high &&
               f.reply_bytes == (range->digits > 2 ? 2u : 1u) && f.high <= f.raw_max();
    }
    if (f.reply_bytes != 1 || !choices_stated(f.text, f.choices)) {
        return false;
    }
    for (const Choice& c : f.choices) {
        // A bit outside the mask would belong to another part of the register.
        if ((c.positioned & ~f.mask()) != 0) {
            return false;
        }
    }
    return true;
}

constexpr bool table_agrees_with_prompts() {
    unsigned reg = 0;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const Field& f = kFields[i];
        const bool first_of_register = i == 0 || kFields[i - 1].reg != f.reg;
        // Registers may not go backwards, and a header must be present on the first field of each
        // register and absent on the others; the == catches both ways of breaking that.
        if (f.reg < reg || f.header.empty() == first_of_register || !agrees_with_prompt(f)) {
            return false;
        }
        reg = f.reg;
    }
    return true;
}
static_assert(table_agrees_with_prompts(),
              "a field's range, choices or reply bytes differ from its prompt's text");

// The pointer to member is the key that links a name to its field, so the two tables need not be
// in the same order.
struct FirmwareName {
    std::uint32_t ZorvanSettings::*setting;
    std::string_view name;
};
constexpr FirmwareName kFirmwareNames[] = {
    {&S::MuxOut, "MuxOut"},
    {&S::INT_Value, "INT_Value"},
    {&S::FRAC_Value, "FRAC_Value"},
    {&S::PHASE_Value, "PHASE_Value"},
    {&S::NoiseMode, "NoiseMode"},
    {&S::Csr, "Csr"},
    {&S::CurrSett, "CurrSett"},
    {&S::Prescalar, "Prescalar"},
    {&S::RDiv, "RDiv"},
    {&S::RDoub, "RDoub"},
    {&S::RCount, "RCount"},
    {&S::MOD_Value, "MOD_Value"},
    {&S::SigDelRst, "SigDelRst"},
    {&S::Ldp, "Ldp"},
    {&S::PdPol, "PdPol"},
    {&S::PowDwn, "PowDwn"},
    {&S::CpState, "CpState"},
    {&S::CountRst, "CountRst"},
    {&S::ClkDiv, "ClkDiv"},
    {&S::ClkDivVal, "ClkDivVal"},
};

constexpr bool every_field_has_a_firmware_name() {
    for (const Field& f : kFields) {
        std::size_t found = 0;
        for (const FirmwareName& n : kFirmwareNames) {
            found += n.setting == f.setting ? 1 : 0;
        }
        if (found != 1) {
            return false;
        }
    }
    // The loop finds a missing or doubled name; comparing the sizes finds one left over that no
    // field uses.
    return std::size(kFirmwareNames) == kFields.size();
}
static_assert(every_field_has_a_firmware_name(), "a field without its firmware name, or two");

} // namespace

// The result points into kFields, so the caller does not own it; null when the register has no
// field of that name.
const Field* find_field(unsigned reg, std::string_view name) {
    for (const Field& f : kFields) {
        if (f.reg == reg && f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

// Looks up by the bits as they stand in the register, not by the reply byte the prompt asks for.
const Choice* choice_with_bits(const Field& field, std::uint32_t positioned) {
    for (const Choice& c : field.choices) {
        if (c.positioned == positioned) {
            return &c;
        }
    }
    return nullptr;
}

const Choice* choice_named(const Field& field, std::string_view name) {
    for (const Choice& c : field.choices) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

std::uint32_t setting_of(const ZorvanSettings& settings, const Field& field) {
    return settings.*(field.setting);
}

// The high byte goes first: 0x123 becomes 0x01, 0x23. For a one-byte field the second element is
// filler, so callers must send only reply_bytes of them. Bits that match no choice yield 0, so the
// setting has to be a listed one beforehand.
std::array<std::uint8_t, 2> reply_of(const Field& field, std::uint32_t setting) {
    if (!field.is_raw()) {
        const Choice* c = choice_with_bits(field, setting);
        return {c != nullptr ? c->reply : std::uint8_t{0}, 0};
    }
    if (field.reply_bytes == 2) {
        return {static_cast<std::uint8_t>(setting >> 8), static_cast<std::uint8_t>(setting)};
    }
    return {static_cast<std::uint8_t>(setting), 0};
}

std::array<std::uint32_t, kRegisterCount> encode(const ZorvanSettings& settings) {
    ZorvanWords words = {};
    EncodeSettings(settings, words);
    return {ArrToByte(words.R0), ArrToByte(words.R1), ArrToByte(words.R2), ArrToByte(words.R3),
            ArrToByte(words.R4)};
}

// Pads as the prompts do: three digits for a two-byte field, as in 0x000 to 0xFFF, and two for a
// one-byte field, as in 0x00 to 0x0F.
std::string range_text(const Field& field) {
    const int digits = field.reply_bytes == 2 ? 3 : 2;
    return fmt::format("0x{:0{}X} to 0x{:0{}X}", field.low, digits, field.high, digits);
}

std::string_view firmware_name(const Field& field) {
    for (const FirmwareName& n : kFirmwareNames) {
        if (n.setting == field.setting) {
            return n.name;
        }
    }
    // Not reached for a field of kFields, each of which has one name by the static_assert above.
    return "?";
}

} // namespace zorvan
