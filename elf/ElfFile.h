// Reader for the firmware's ELF images: load segments, sections and symbols of a 32-bit
// little-endian ELF file, read once into plain values (no file handle is kept open).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mvx::elf {

class ElfError : public std::runtime_error {
    using runtime_error::runtime_error;
};

struct Segment {
    std::uint32_t vaddr, paddr, filesz, memsz, flags;
    std::vector<std::uint8_t> data; // the filesz bytes stored in the file
};

struct Section {
    std::string name;
    std::uint32_t address, size, type, flags;
};

struct Symbol {
    std::string name;
    std::uint32_t value, size;
    unsigned bind, type; // STB_* and STT_*
    unsigned shndx;      // section index, or SHN_UNDEF / SHN_ABS / ...
};

class ElfFile {
  public:
    static constexpr std::uint64_t kMaxFileBytes = 16u << 20;

    // Throws ElfError "<path>: <reason>" for a missing file, anything but a regular file, a
    // file larger than `max_bytes`, a file that is not ELF, not 32-bit little-endian, or whose
    // headers point outside the file.
    static ElfFile open(const std::string& path, std::uint64_t max_bytes = kMaxFileBytes);
    // The same from the file's bytes, read already (`path` names it in the messages).
    static ElfFile parse(const std::string& path, std::vector<char> image);

    std::uint16_t machine() const { return machine_; } // EM_ARM = 40
    std::uint32_t entry() const { return entry_; }
    const std::vector<Segment>& load_segments() const { return segments_; } // PT_LOAD, file order
    const std::vector<Section>& sections() const { return sections_; }
    const std::vector<Symbol>& symbols() const { return symbols_; }
    std::optional<Symbol> symbol(std::string_view name) const;

    // `size` bytes at load (physical) address `address`, taken from the load segments' file
    // data; empty when any byte of the range is not stored in a load segment.
    std::optional<std::vector<std::uint8_t>> bytes_at(std::uint32_t address,
                                                      std::uint32_t size) const;

  private:
    ElfFile() = default;

    std::uint16_t machine_ = 0;
    std::uint32_t entry_ = 0;
    std::vector<Segment> segments_;
    std::vector<Section> sections_;
    std::vector<Symbol> symbols_;
};

} // namespace mvx::elf
