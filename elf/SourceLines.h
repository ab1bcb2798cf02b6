// Source lines of a firmware image from its DWARF line tables (every image is built with -g),
// read with elfutils' libdw. An image without them (or with tables libdw cannot read) gives
// no lines, and reports fall back to function and offset.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mvx::bench {

struct SourceLine {
    std::string file; // as a user finds it from here (see shown_path)
    std::string path; // as the line table names it: absolute for the firmware's sources
    int line;
};

// A path (a source, the image) as reports show it: under the current folder, relative to it;
// else under the project's root (the checkout the bench was built from), relative to that;
// else unchanged.
std::string shown_path(const std::string& path, const std::filesystem::path& current,
                       const std::filesystem::path& root);
// The same from the current folder and this checkout's root.
std::string shown_path(const std::string& path);

// A row of a line table: the address where `line` of `path` starts (or, for the row that
// ends a sequence, where the sequence ends).
struct LineRow {
    std::uint32_t address;
    std::string path; // absolute: a relative name is joined with its unit's build folder
    int line;
    bool is_statement;
    bool ends_sequence;
};

class SourceLines {
  public:
    // From the bytes of an ELF file as loaded (Image::file_bytes), never from its path: the
    // file may have been replaced since. Never throws: bytes without line tables (or that are
    // no ELF) give an empty reader.
    explicit SourceLines(std::span<const char> elf_bytes);
    ~SourceLines();
    SourceLines(const SourceLines&) = delete;
    SourceLines& operator=(const SourceLines&) = delete;

    bool available() const;
    std::optional<SourceLine> at(std::uint32_t address) const;
    // Every unit's line table, one vector per unit, its sequences in the program's order.
    std::vector<std::vector<LineRow>> line_tables() const;

  private:
    std::filesystem::path current_; // the current folder, when the reader was made
    std::vector<char> bytes_;       // libdw reads the image from memory
    struct Handles;                 // libelf's and libdw's, kept out of this header
    std::unique_ptr<Handles> handles_;
    struct Sequence { // rows of one sequence of the image's code, in address order
        std::uint32_t first;
        std::uint32_t end;
        std::vector<LineRow> rows;
    };
    mutable std::optional<std::vector<Sequence>> index_; // made at the first lookup
};

} // namespace mvx::bench
