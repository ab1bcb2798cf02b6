// Coverage of a firmware image's object code as an lcov tracefile (the format geninfo writes):
// per source file that has code in the image, its functions (mangled names, as the symbol
// table has them: genhtml --demangle-cpp shows them demangled), every line with code and how
// often it ran, and both ways of every conditional branch instruction (B<cond>, CBZ, CBNZ).
// Counts come from a BlockTally: each block run is expanded into its instructions, and an
// instruction counts for the line its address belongs to in the image's own line table.
#pragma once

#include "BlockTally.h"

#include <stdexcept>
#include <string>

namespace mvx::bench {

// "<file>: <reason>": a tracefile that cannot be read, merged or written.
class CoverageError : public std::runtime_error {
    using runtime_error::runtime_error;
};

// The tracefile's test name for the image: its file's stem and a hash of its bytes
// ("mirvex_ZorvanTest_1f2e..."), so that a file of another image (or another build of it)
// is told apart. Throws CoverageError when the image cannot be read.
std::string coverage_test_name(const std::string& image_path);

// Throws CoverageError when `path` exists and is not empty but is no tracefile of this image.
void check_coverage_file(const std::string& image_path, const std::string& path);

enum class CoverageWrite : std::uint8_t {
    merge,    // add the counts of an existing tracefile of the same image
    overwrite // write the tally alone
};

// Writes the tally's tracefile to `path` (through a temporary file and a rename, so that an
// existing file is never left half written). Throws CoverageError.
void write_coverage(const std::string& image_path, const BlockTally& tally, const std::string& path,
                    CoverageWrite mode);

// The tracefile's text.
std::string coverage_tracefile(const std::string& image_path, const BlockTally& tally);

} // namespace mvx::bench
