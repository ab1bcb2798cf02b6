#include "ElfFile.h"

#include "InputFile.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace mvx::elf {
namespace {

// Lets the handle be released on every way out of open, including the throws from fail.
struct ElfCloser {
    void operator()(Elf* elf) const { elf_end(elf); }
};
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
    throw ElfError(path + ": " + reason);
}

std::string libelf_reason() {
    // elf_errno also clears the stored error, so it is called once and its number handed on to
    // elf_errmsg.
    const int error = elf_errno(); // 0 when libelf itself saw nothing wrong
    const char* message = error != 0 ? elf_errmsg(error) : nullptr;
    return message != nullptr ? message : "unreadable ELF structure";
}

std::string string_at(Elf* elf, std::size_t table, std::size_t offset) {
    // elf_strptr gives null for a bad table or offset; such a name becomes empty instead of
    // failing the whole load.
    const char* text = elf_strptr(elf, table, offset);
    return text != nullptr ? text : "";
}

} // namespace

ElfFile ElfFile::open(const std::string& path, std::uint64_t max_bytes) {
    std::vector<char> image;
    try {
        image = read_input_file(path, max_bytes, "ELF image");
    } catch (const InputFileError& e) {
        throw ElfError(e.what());
    }
    return parse(path, std::move(image));
}

ElfFile ElfFile::parse(const std::string& path, std::vector<char> image) {
    if (elf_version(EV_CURRENT) == EV_NONE) {
        fail(path, "libelf is out of date");
    }
    if (image.size() < EI_NIDENT) {
        fail(path, "not an ELF file (too short)");
    }
    ElfHandle elf(elf_memory(image.data(), image.size()));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) {
        fail(path, "not an ELF file");
    }
    const char* ident = elf_getident(elf.get(), nullptr);
    if (ident == nullptr || ident[EI_CLASS] != ELFCLASS32) {
        fail(path, "not a 32-bit ELF file");
    }
    if (ident[EI_DATA] != ELFDATA2LSB) {
        fail(path, "not a little-endian ELF file");
    }
    // The gelf_* calls copy each header into an aligned value; the tables of a junk file
    // need not be aligned in memory.
    GElf_Ehdr header_storage;
    const GElf_Ehdr* header = gelf_getehdr(elf.get(), &header_storage);
    if (header == nullptr) {
        fail(path, "bad ELF header: " + libelf_reason());
    }

    // libelf trusts the header's table positions when it reads from memory; check them here
    // so that a truncated file is an error, not a read past its end.
    const std::uint64_t file_size = image.size();
    if (header->e_phnum > 0 &&
        (header->e_phentsize != sizeof(Elf32_Phdr) ||
         std::uint64_t{header->e_phoff} + std::uint64_t{header->e_phnum} * sizeof(Elf32_Phdr) >
             file_size)) {
        fail(path, "program header table lies outside the file");
    }
    if (header->e_shoff != 0 &&
        (header->e_shentsize != sizeof(Elf32_Shdr) ||
         std::uint64_t{header->e_shoff} + std::uint64_t{header->e_shnum} * sizeof(Elf32_Shdr) >
             file_size)) {
        fail(path, "section header table lies outside the file");
    }

    ElfFile file;
    file.machine_ = header->e_machine;
    file.entry_ = header->e_entry;

    std::size_t program_headers = 0;
    if (elf_getphdrnum(elf.get(), &program_headers) != 0) {
        fail(path, "bad program header count: " + libelf_reason());
    }
    for (std::size_t i = 0; i < program_headers; ++i) {
        GElf_Phdr ph;
        if (gelf_getphdr(elf.get(), static_cast<int>(i), &ph) == nullptr) {
            fail(path, "bad program header: " + libelf_reason());
        }
        if (ph.p_type != PT_LOAD) {
            continue;
        }
        if (std::uint64_t{ph.p_offset} + ph.p_filesz > image.size()) {
            fail(path, "load segment " + std::to_string(i) + " lies outside the file");
        }
        Segment segment{static_cast<std::uint32_t>(ph.p_vaddr),
                        static_cast<std::uint32_t>(ph.p_paddr),
                        static_cast<std::uint32_t>(ph.p_filesz),
                        static_cast<std::uint32_t>(ph.p_memsz),
                        ph.p_flags,
                        {}};
        const auto* first = reinterpret_cast<const std::uint8_t*>(image.data()) + ph.p_offset;
        segment.data.assign(first, first + ph.p_filesz);
        file.segments_.push_back(std::move(segment));
    }

    std::size_t names_index = 0;
    if (elf_getshdrstrndx(elf.get(), &names_index) != 0) {
        fail(path, "bad section name table: " + libelf_reason());
    }
    for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn != nullptr;
         scn = elf_nextscn(elf.get(), scn)) {
        GElf_Shdr sh_storage;
        const GElf_Shdr* sh = gelf_getshdr(scn, &sh_storage);
        if (sh == nullptr) {
            fail(path, "bad section header: " + libelf_reason());
        }
        file.sections_.push_back(Section{string_at(elf.get(), names_index, sh->sh_name),
                                         static_cast<std::uint32_t>(sh->sh_addr),
                                         static_cast<std::uint32_t>(sh->sh_size), sh->sh_type,
                                         static_cast<std::uint32_t>(sh->sh_flags)});
        if (sh->sh_type != SHT_SYMTAB) {
            continue;
        }
        if (sh->sh_offset + sh->sh_size > file_size) {
            fail(path, "symbol table lies outside the file");
        }
        if (sh->sh_size == 0) {
            continue; // an empty table (a stripped image may keep one): no symbols
        }
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (data == nullptr || data->d_buf == nullptr) {
            fail(path, "bad symbol table: " + libelf_reason());
        }
        const std::size_t count = data->d_size / sizeof(Elf32_Sym);
        for (std::size_t i = 1; i < count; ++i) { // entry 0 is the null symbol
            GElf_Sym s;
            if (gelf_getsym(data, static_cast<int>(i), &s) == nullptr) {
                fail(path, "bad symbol: " + libelf_reason());
            }
            file.symbols_.push_back(Symbol{
                string_at(elf.get(), sh->sh_link, s.st_name),
                static_cast<std::uint32_t>(s.st_value), static_cast<std::uint32_t>(s.st_size),
                GELF_ST_BIND(s.st_info), GELF_ST_TYPE(s.st_info), s.st_shndx});
        }
    }
    return file;
}

// Linear search in file order: when several symbols share a name, the first one is returned.
std::optional<Symbol> ElfFile::symbol(std::string_view name) const {
    auto found = std::find_if(symbols_.begin(), symbols_.end(),
                              [name](const Symbol& s) { return s.name == name; });
    if (found == symbols_.end()) {
        return std::nullopt;
    }
    return *found;
}

// Marks each byte found, so a range may span adjoining segments but not a gap. Memory beyond a
// segment's filesz counts as a gap, since data holds only stored bytes. Where segments overlap,
// the later one wins; a size of 0 gives an empty vector, not nullopt.
std::optional<std::vector<std::uint8_t>> ElfFile::bytes_at(std::uint32_t address,
                                                           std::uint32_t size) const {
    // 64-bit ends keep a range near the top of the address space from wrapping: 0xFFFFFFF0 plus
    // 0x20 is 0x100000010.
    const std::uint64_t begin = address;
    const std::uint64_t end = begin + size;
    std::vector<std::uint8_t> bytes(size);
    std::vector<bool> covered(size, false);
    for (const Segment& segment : segments_) {
        const std::uint64_t seg_begin = segment.paddr;
        const std::uint64_t seg_end = seg_begin + segment.data.size();
        const std::uint64_t from = std::max(begin, seg_begin);
        const std::uint64_t to = std::min(end, seg_end);
        // Without overlap, from is not below to and the loop does not run.
        for (std::uint64_t a = from; a < to; ++a) {
            bytes[a - begin] = segment.data[a - seg_begin];
            covered[a - begin] = true;
        }
    }
    if (std::find(covered.begin(), covered.end(), false) != covered.end()) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace mvx::elf
