// A firmware image checked against the Mirvex memory map and ready to load: the bytes of its
// load segments at their load (physical) addresses, the vector table's first two words, and
// its symbols for reports and breakpoints, and its source lines. The file is read once, at
// load: coverage and reports take its bytes and lines from here, so that a file replaced
// during the run changes nothing.
#pragma once

#include "ElfFile.h"
#include "SourceLines.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mvx::bench {

// "<path>: <reason>", for every image that cannot run on the board.
class ImageError : public std::runtime_error {
    using runtime_error::runtime_error;
};

struct LoadChunk {
    std::uint32_t address; // load address: where the bytes lie at power-on
    std::vector<std::uint8_t> bytes;
};

class Image {
  public:
    // Throws ImageError for a missing or unreadable file, anything but a regular file of at
    // most 16 MiB (flash and RAM with room for the ELF's tables and debug sections), a file
    // that is not an ELF, an ELF for another machine, a segment outside flash and RAM, two
    // load segments that overlap (at their load or their run addresses), or no usable vector
    // table.
    static Image load(const std::string& path);

    const std::string& path() const { return path_; }
    // The ELF file as it was loaded, every byte (its line tables, its symbols).
    const std::vector<char>& file_bytes() const { return file_; }
    const elf::ElfFile& elf() const { return elf_; }
    // The DWARF line tables of the file as loaded (none when it has none), read the first time
    // a report or coverage asks for them.
    const SourceLines& source_lines() const;
    const std::vector<LoadChunk>& chunks() const { return chunks_; }
    std::uint32_t initial_sp() const { return initial_sp_; }
    std::uint32_t reset_vector() const { return reset_vector_; } // with the Thumb bit

    std::optional<std::uint32_t> symbol_address(std::string_view name) const; // Thumb bit clear
    // The function or object whose extent holds `address` ("" if none), for reports.
    std::string symbol_at(std::uint32_t address) const;
    // Where the core at `pc` is, as every report and message tells it: "main at 0x0000038E",
    // the address alone where no symbol holds it.
    std::string where(std::uint32_t pc) const;
    // The function whose extent holds `address`, named as symbol_at names it.
    struct Function {
        std::string name;
        std::uint32_t start; // Thumb bit clear
    };
    std::optional<Function> function_at(std::uint32_t address) const;

  private:
    Image(std::string path, std::vector<char> file, elf::ElfFile elf)
        : path_(std::move(path)), file_(std::move(file)), elf_(std::move(elf)) {}

    std::string path_;
    std::vector<char> file_;
    elf::ElfFile elf_;
    mutable std::shared_ptr<const SourceLines> lines_;
    std::vector<LoadChunk> chunks_;
    std::uint32_t initial_sp_ = 0;
    std::uint32_t reset_vector_ = 0;
};

// The end of what the image loads into flash: its code and constants end there (what counts
// the code it runs spans [flash origin, this)).
std::uint32_t flash_code_end(const Image& image);

} // namespace mvx::bench
