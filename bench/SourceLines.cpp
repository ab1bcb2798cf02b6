/*
 * Answers which source file and line an address comes from, and lists the line rows of the units,
 * by reading DWARF through elfutils. The constructor loads the image into bytes_, opens libelf on
 * that memory and then libdw on top; a failure on the way leaves the Dwarf handle null, which the
 * queries answer with no line or no tables. at() shortens the path it shows by way of
 * shown_path(), while line_tables() gives normalised paths joined to the compilation directory.
 */
#include "SourceLines.h"

#include "ElfFile.h"
#include "InputFile.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <libelf.h>

namespace mvx::bench {

namespace {

// `path` relative to `base` when it lies under it, else nothing.
std::optional<std::filesystem::path> under(const std::filesystem::path& path,
                                           const std::filesystem::path& base) {
    if (base.empty() || base == base.root_path()) {
        return std::nullopt; // everything lies under /: no shorter for it
    }
    // Purely textual, so symbolic links are not followed, and `path` must already be normalised.
    // With base /w/proj, /w/proj/src/a.c gives src/a.c; with base /w/proj/bench it gives
    // ../src/a.c, which the check below rejects.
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
    // The order matters when one directory holds the other: the current directory is tried first.
    // A path under neither comes back as it was given, not in its normalised form.
    for (const auto& base : {current, root}) {
        if (const auto relative = under(p, base)) {
            return relative->string();
        }
    }
    return path;
}

std::string shown_path(const std::string& path) {
    // On failure the directory is empty rather than an exception, and under() passes over an empty
    // base, so the project root still applies.
    std::error_code error;
    return shown_path(path, std::filesystem::current_path(error), MIRVEX_PROJECT_ROOT);
}

struct SourceLines::Handles {
    Elf* elf = nullptr;
    Dwarf* dwarf = nullptr;
    // libdw was opened on the Elf handle and does not own it, so it must be closed first, and the
    // Elf handle still needs its own end.
    ~Handles() {
        if (dwarf != nullptr) {
            dwarf_end(dwarf);
        }
        if (elf != nullptr) {
            elf_end(elf);
        }
    }
};

SourceLines::SourceLines(const std::string& elf_path) : handles_(std::make_unique<Handles>()) {
    std::error_code error;
    current_ = std::filesystem::current_path(error); // none if it is gone: paths stay whole
    try {
        bytes_ = elf::read_input_file(elf_path, elf::ElfFile::kMaxFileBytes, "ELF image");
    } catch (const std::exception&) {
        return;
    }
    // libelf requires this version handshake before any other call.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        return;
    }
    // libelf works on this buffer in place, so bytes_ must neither move nor change while the
    // handles are open.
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

std::optional<SourceLine> SourceLines::at(std::uint32_t address) const {
    Dwarf* dwarf = handles_->dwarf;
    if (dwarf == nullptr) {
        return std::nullopt;
    }
    Dwarf_Die cu;
    bool found = dwarf_addrdie(dwarf, address, &cu) != nullptr;
    // Hand-written assembly may come without an address table: look through the units.
    for (Dwarf_Off offset = 0, next = 0; !found;) {
        std::size_t header = 0;
        // Non-zero means the end of the units or an error; either way the search stops with
        // nothing found.
        if (dwarf_nextcu(dwarf, offset, &next, &header, nullptr, nullptr, nullptr) != 0) {
            break;
        }
        // The unit's own DIE follows its header, hence offset + header. dwarf_haspc gives -1 on
        // error, so only a positive result counts as a match.
        found =
            dwarf_offdie(dwarf, offset + header, &cu) != nullptr && dwarf_haspc(&cu, address) > 0;
        offset = next;
    }
    if (!found) {
        return std::nullopt;
    }
    Dwarf_Line* line = dwarf_getsrc_die(&cu, address);
    int number = 0;
    const char* file = line != nullptr ? dwarf_linesrc(line, nullptr, nullptr) : nullptr;
    if (file == nullptr || dwarf_lineno(line, &number) != 0 || number <= 0) {
        return std::nullopt;
    }
    return SourceLine{shown_path(file, current_, MIRVEX_PROJECT_ROOT), file, number};
}

std::vector<std::vector<LineRow>> SourceLines::line_tables() const {
    std::vector<std::vector<LineRow>> tables;
    Dwarf* dwarf = handles_->dwarf;
    for (Dwarf_Off offset = 0, next = 0; dwarf != nullptr; offset = next) {
        std::size_t header = 0;
        if (dwarf_nextcu(dwarf, offset, &next, &header, nullptr, nullptr, nullptr) != 0) {
            break;
        }
        Dwarf_Die cu;
        Dwarf_Lines* lines = nullptr;
        std::size_t count = 0;
        // A unit without a readable line table adds no entry, so indexes in the result are not
        // unit numbers. The loop header still moves on to the next unit.
        if (dwarf_offdie(dwarf, offset + header, &cu) == nullptr ||
            dwarf_getsrclines(&cu, &lines, &count) != 0) {
            continue;
        }
        Dwarf_Attribute attribute;
        const char* dir = dwarf_formstring(dwarf_attr(&cu, DW_AT_comp_dir, &attribute));
        std::vector<LineRow>& rows = tables.emplace_back();
        for (std::size_t i = 0; i < count; ++i) {
            Dwarf_Line* l = dwarf_onesrcline(lines, i);
            Dwarf_Addr address = 0;
            int number = 0;
            bool statement = false;
            bool end = false;
            const char* file = dwarf_linesrc(l, nullptr, nullptr);
            if (l == nullptr || dwarf_lineaddr(l, &address) != 0 || dwarf_lineno(l, &number) != 0 ||
                dwarf_linebeginstatement(l, &statement) != 0 ||
                dwarf_lineendsequence(l, &end) != 0 || file == nullptr) {
                continue;
            }
            std::filesystem::path path = file;
            // Without a compilation directory a relative name stays relative.
            if (path.is_relative() && dir != nullptr) {
                path = std::filesystem::path(dir) / path;
            }
            rows.push_back({static_cast<std::uint32_t>(address), path.lexically_normal().string(),
                            number, statement, end});
        }
    }
    return tables;
}

} // namespace mvx::bench
