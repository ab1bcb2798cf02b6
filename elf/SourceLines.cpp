#include "SourceLines.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <span>
#include <string_view>

namespace mvx::bench {

namespace {

// `path` relative to `base` when it lies under it, else nothing.
std::optional<std::filesystem::path> under(const std::filesystem::path& path,
                                           const std::filesystem::path& base) {
    if (base.empty() || base == base.root_path()) {
        return std::nullopt; // everything lies under /: no shorter for it
    }
    const std::filesystem::path relative = path.lexically_relative(base.lexically_normal());
    if (relative.empty() || *relative.begin() == "..") {
        return std::nullopt;
    }
    return relative;
}

} // namespace

std::string shown_path(const std::string& path, const std::filesystem::path& current,
                       const std::filesystem::path& root) {
    const std::filesystem::path p = std::filesystem::path(path).lexically_normal();
    if (!p.is_absolute()) {
        return path;
    }
    for (const auto& base : {current, root}) {
        if (const auto relative = under(p, base)) {
            return relative->string();
        }
    }
    return path;
}

std::string shown_path(const std::string& path) {
    std::error_code error;
    return shown_path(path, std::filesystem::current_path(error), MIRVEX_PROJECT_ROOT);
}

struct SourceLines::Handles {
    Elf* elf = nullptr;
    Dwarf* dwarf = nullptr;
    ~Handles() {
        if (dwarf != nullptr) {
            dwarf_end(dwarf);
        }
        if (elf != nullptr) {
            elf_end(elf);
        }
    }
};

SourceLines::SourceLines(std::span<const char> elf_bytes)
    : bytes_(elf_bytes.begin(), elf_bytes.end()), handles_(std::make_unique<Handles>()) {
    std::error_code error;
    current_ = std::filesystem::current_path(error); // none if it is gone: paths stay whole
    if (bytes_.empty() || elf_version(EV_CURRENT) == EV_NONE) {
        return;
    }
    handles_->elf = elf_memory(bytes_.data(), bytes_.size());
    if (handles_->elf == nullptr) {
        return;
    }
    handles_->dwarf = dwarf_begin_elf(handles_->elf, DWARF_C_READ, nullptr);
}

SourceLines::~SourceLines() = default;

bool SourceLines::available() const {
    return handles_->dwarf != nullptr;
}

// From the image's own sequences, not libdw's address-sorted table: a function the linker
// discarded keeps its rows at their unrelocated addresses (a sequence starting at 0, where the
// vector table lies), which would give an address of the vector table or of a kept function
// the dropped function's line.
std::optional<SourceLine> SourceLines::at(std::uint32_t address) const {
    if (!index_) {
        index_.emplace();
        for (std::vector<LineRow>& rows : line_tables()) {
            std::size_t begin = 0;
            for (std::size_t end = 0; end < rows.size(); ++end) {
                if (!rows[end].ends_sequence) {
                    continue;
                }
                const std::uint32_t first = rows[begin].address;
                if (first != 0 && rows[end].address > first) {
                    Sequence& s = index_->emplace_back(Sequence{first, rows[end].address, {}});
                    for (std::size_t i = begin; i < end; ++i) {
                        if (rows[i].line > 0) {
                            s.rows.push_back(std::move(rows[i]));
                        }
                    }
                }
                begin = end + 1;
            }
        }
    }
    for (const Sequence& s : *index_) {
        if (address < s.first || address >= s.end) {
            continue;
        }
        // Of several rows at one address the last is the one in force.
        const auto after =
            std::upper_bound(s.rows.begin(), s.rows.end(), address,
                             [](std::uint32_t a, const LineRow& r) { return a < r.address; });
        if (after != s.rows.begin()) {
            const LineRow& row = *std::prev(after);
            return SourceLine{shown_path(row.path, current_, MIRVEX_PROJECT_ROOT), row.path,
                              row.line};
        }
    }
    return std::nullopt;
}

namespace {

// Reads a unit's line program from .debug_line, one vector of rows per sequence in the
// program's own order (libdw's tables sort the rows of all sequences by address, which
// mixes those of discarded functions, left at address 0 and up, into real code).
class LineProgram {
  public:
    LineProgram(std::span<const std::uint8_t> section, std::uint64_t offset)
        : bytes_(section), at_(offset) {}

    // The rows, with file numbers in LineRow::line's place left to the caller: (address,
    // file, line, is_statement, ends_sequence). Empty for a program it cannot read.
    struct Row {
        std::uint32_t address;
        std::uint64_t file;
        int line;
        bool is_statement;
        bool ends_sequence;
    };
    std::vector<Row> rows();

  private:
    bool has(std::uint64_t n) const { return at_ <= bytes_.size() && n <= bytes_.size() - at_; }
    std::uint64_t fixed(unsigned n) {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < n && has(1); ++i) {
            v |= std::uint64_t{bytes_[at_++]} << (8 * i);
        }
        return v;
    }
    std::uint64_t uleb() {
        std::uint64_t v = 0;
        for (unsigned shift = 0; has(1); shift += 7) {
            const std::uint8_t b = bytes_[at_++];
            if (shift < 64) {
                v |= std::uint64_t{b & 0x7Fu} << shift;
            }
            if ((b & 0x80) == 0) {
                break;
            }
        }
        return v;
    }
    std::int64_t sleb() {
        std::int64_t v = 0;
        unsigned shift = 0;
        std::uint8_t b = 0;
        do {
            if (!has(1)) {
                return v;
            }
            b = bytes_[at_++];
            if (shift < 64) {
                v |= static_cast<std::int64_t>(b & 0x7F) << shift;
            }
            shift += 7;
        } while ((b & 0x80) != 0);
        if (shift < 64 && (b & 0x40) != 0) {
            v |= -(std::int64_t{1} << shift);
        }
        return v;
    }

    std::span<const std::uint8_t> bytes_;
    std::uint64_t at_;
};

std::vector<LineProgram::Row> LineProgram::rows() {
    std::vector<Row> rows;
    std::uint64_t length = fixed(4);
    unsigned offset_size = 4;
    if (length == 0xFFFFFFFFu) {
        length = fixed(8);
        offset_size = 8;
    }
    if (!has(length)) {
        return rows;
    }
    const std::uint64_t end = at_ + length;
    const auto version = static_cast<unsigned>(fixed(2));
    if (version < 2 || version > 5) {
        return rows;
    }
    if (version >= 5) {
        fixed(2); // address and segment selector sizes
    }
    const std::uint64_t header_length = fixed(offset_size);
    const std::uint64_t program = at_ + header_length;
    const auto min_length = static_cast<unsigned>(fixed(1));
    if (version >= 4) {
        fixed(1); // maximum operations per instruction: 1 on this core
    }
    const bool default_is_stmt = fixed(1) != 0;
    const auto line_base = static_cast<std::int8_t>(fixed(1));
    const auto line_range = static_cast<unsigned>(fixed(1));
    const auto opcode_base = static_cast<unsigned>(fixed(1));
    std::vector<unsigned> operands(opcode_base, 0);
    for (unsigned i = 1; i < opcode_base; ++i) {
        operands[i] = static_cast<unsigned>(fixed(1));
    }
    if (line_range == 0 || program > end) {
        return rows;
    }
    at_ = program;
    Row state{0, 1, 1, default_is_stmt, false};
    const Row initial = state;
    while (at_ < end && has(1)) {
        const unsigned op = bytes_[at_++];
        if (op >= opcode_base) { // special opcode: advance address and line, add a row
            const unsigned adjusted = op - opcode_base;
            state.address += (adjusted / line_range) * min_length;
            state.line += line_base + static_cast<int>(adjusted % line_range);
            rows.push_back(state);
            continue;
        }
        switch (op) {
        case 0: { // extended opcode
            const std::uint64_t size = uleb();
            const std::uint64_t next = at_ + size;
            const unsigned sub = size != 0 && has(1) ? bytes_[at_++] : 0;
            if (sub == 1) { // end_sequence
                state.ends_sequence = true;
                rows.push_back(state);
                state = initial;
            } else if (sub == 2) { // set_address
                state.address = static_cast<std::uint32_t>(fixed(static_cast<unsigned>(size - 1)));
            }
            at_ = next;
            break;
        }
        case 1: // copy
            rows.push_back(state);
            break;
        case 2: // advance_pc
            state.address += static_cast<std::uint32_t>(uleb() * min_length);
            break;
        case 3: // advance_line
            state.line += static_cast<int>(sleb());
            break;
        case 4: // set_file
            state.file = uleb();
            break;
        case 6: // negate_stmt
            state.is_statement = !state.is_statement;
            break;
        case 8: // const_add_pc
            state.address += ((255 - opcode_base) / line_range) * min_length;
            break;
        case 9: // fixed_advance_pc
            state.address += static_cast<std::uint32_t>(fixed(2));
            break;
        default: // column, basic block, prologue and epilogue marks, isa: operands skipped
            for (unsigned i = 0; i < operands[op]; ++i) {
                uleb();
            }
        }
    }
    return rows;
}

// The raw bytes of the image's .debug_line (none when it is missing or compressed).
std::span<const std::uint8_t> debug_line_section(Elf* elf) {
    std::size_t names = 0;
    if (elf == nullptr || elf_getshdrstrndx(elf, &names) != 0) {
        return {};
    }
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr header;
        const char* name = gelf_getshdr(scn, &header) != nullptr
                               ? elf_strptr(elf, names, header.sh_name)
                               : nullptr;
        if (name == nullptr || std::string_view(name) != ".debug_line" ||
            (header.sh_flags & SHF_COMPRESSED) != 0) {
            continue;
        }
        Elf_Data* data = elf_rawdata(scn, nullptr);
        return data == nullptr
                   ? std::span<const std::uint8_t>{}
                   : std::span(static_cast<const std::uint8_t*>(data->d_buf), data->d_size);
    }
    return {};
}

} // namespace

std::vector<std::vector<LineRow>> SourceLines::line_tables() const {
    std::vector<std::vector<LineRow>> tables;
    Dwarf* dwarf = handles_->dwarf;
    const std::span<const std::uint8_t> section = debug_line_section(handles_->elf);
    for (Dwarf_Off offset = 0, next = 0; dwarf != nullptr && !section.empty(); offset = next) {
        std::size_t header = 0;
        if (dwarf_nextcu(dwarf, offset, &next, &header, nullptr, nullptr, nullptr) != 0) {
            break;
        }
        Dwarf_Die cu;
        Dwarf_Files* files = nullptr;
        std::size_t file_count = 0;
        Dwarf_Attribute attribute;
        Dwarf_Word program = 0;
        if (dwarf_offdie(dwarf, offset + header, &cu) == nullptr ||
            dwarf_formudata(dwarf_attr(&cu, DW_AT_stmt_list, &attribute), &program) != 0 ||
            dwarf_getsrcfiles(&cu, &files, &file_count) != 0) {
            continue;
        }
        const char* dir = dwarf_formstring(dwarf_attr(&cu, DW_AT_comp_dir, &attribute));
        std::vector<std::string> paths(file_count);
        for (std::size_t i = 0; i < file_count; ++i) {
            const char* file = dwarf_filesrc(files, i, nullptr, nullptr);
            std::filesystem::path path = file != nullptr ? file : "";
            if (path.is_relative() && dir != nullptr) {
                path = std::filesystem::path(dir) / path;
            }
            paths[i] = file != nullptr ? path.lexically_normal().string() : "";
        }
        std::vector<LineRow>& rows = tables.emplace_back();
        for (const LineProgram::Row& r : LineProgram(section, program).rows()) {
            if (r.file < paths.size() && !paths[r.file].empty()) {
                rows.push_back({r.address, paths[r.file], r.line, r.is_statement, r.ends_sequence});
            }
        }
    }
    return tables;
}

} // namespace mvx::bench
