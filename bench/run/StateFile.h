// One board state in a file, so that a run can start where another one stood (--save-state,
// --load-state, the debugger's monitor save-state): a header with the image's hash, the
// state's time and position, the state's bytes and a checksum over all of it, so that a file
// with any one byte changed, or saved on another image, is refused. The layout is beside its
// writer in StateFile.cpp; docs/bench.md#saved-states.
#pragma once

#include "bench/core/Image.h"
#include "bench/record/Fnv1a.h"
#include "bench/run/BoardState.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace mvx::bench {

constexpr std::uint32_t kStateFileVersion = 3;
// A state is tens of KiB (RAM, the models, the host end's kept bytes); anything far larger is
// no state file of this bench, and is refused before it is read.
constexpr std::uint64_t kMaxStateFileBytes = 16u << 20;

enum class StateFileRefusal : std::uint8_t {
    Unreadable,    // missing, not a regular file, too large, an OS error
    NotAStateFile, // empty, or without the mark
    OtherVersion,  // written by a bench with another layout
    Truncated,     // shorter than its header or its payload says
    Corrupted,     // the checksum does not match, or bytes after it
    OtherImage,    // saved on an image with other loadable bytes
    CannotWrite,   // write_state_file: the OS refused
};

// "<path>: <reason>", the path escaped (text::readable_text), one line.
class StateFileError : public std::runtime_error {
  public:
    StateFileError(StateFileRefusal why, const std::string& text)
        : std::runtime_error(text), why_(why) {}
    StateFileRefusal why() const { return why_; }

  private:
    StateFileRefusal why_;
};

// FNV-1a 64 over the bytes the bench loads into flash and RAM at power-on: for each load
// chunk in the image's order, its load address and length (4 bytes each, little-endian),
// then its bytes. Symbols and debug sections do not count: a rebuild with other line
// tables but the same code reads the other's states.
std::uint64_t image_hash(const Image& image);

// Written to a temporary file beside `path`, then renamed over it, so that a crash leaves
// the old file or the new one, never half of one. Throws StateFileError (CannotWrite).
void write_state_file(const std::string& path, const Image& image, const BoardState& state);

// Throws StateFileError saying which refusal.
BoardState read_state_file(const std::string& path, const Image& image);

} // namespace mvx::bench
