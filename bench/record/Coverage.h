// Coverage of a firmware image's object code as an lcov tracefile (the format geninfo writes):
// per source file that has code in the image, its functions (mangled names, as the symbol
// table has them: genhtml --demangle-cpp shows them demangled), every line with code and how
// often it ran, and both ways of every conditional branch instruction (B<cond>, CBZ, CBNZ).
// Counts come from a CoverageTally: each block run is expanded into its instructions, and an
// instruction counts for the line its address belongs to in the image's own line table.
#pragma once

#include "bench/core/CoverageTally.h"
#include "bench/core/Image.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace mvx::bench {

// "<file>: <reason>" on one line, the file's name and any text of the tracefile escaped
// (text::readable_text): a tracefile that cannot be read, merged or written.
class CoverageError : public std::runtime_error {
    using runtime_error::runtime_error;
};

// A tracefile of one image holds a few records per source file of its code: anything far
// larger is no tracefile of the bench, and is refused before it is read.
constexpr std::uint64_t kMaxTracefileBytes = 16u << 20;

// The tracefile's test name for the image: its file's stem and a hash of its bytes as loaded
// ("mirvex_ZorvanTest_1f2e..."), so that a file of another image (or another build of it)
// is told apart.
std::string coverage_test_name(const Image& image);

// Throws CoverageError when `path` exists and is not empty but is not a regular file, is
// larger than kMaxTracefileBytes, or is no well-formed tracefile of this image (a test name of
// another, a count that is no number from 0 to 2^64-1, a line number past 2^31-1): what a
// merge at the run's end would refuse, found before the run.
void check_coverage_file(const Image& image, const std::string& path);

enum class CoverageWrite : std::uint8_t {
    merge,    // add the counts of an existing tracefile of the same image
    overwrite // write the tally alone
};

// Writes the tally's tracefile to `path` (through a temporary file and a rename, so that an
// existing file is never left half written). A merged count that would pass 2^64-1 stays
// there. Throws CoverageError, also when `path` exists and is not a regular file.
void write_coverage(const Image& image, const CoverageTally& tally, const std::string& path,
                    CoverageWrite mode);

// The tracefile's text.
std::string coverage_tracefile(const Image& image, const CoverageTally& tally);

} // namespace mvx::bench
