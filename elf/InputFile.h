// Files the bench is given (an image, a script): a regular file of at most a stated size,
// checked before a byte is read, so that a device, a FIFO or a directory is refused at once
// instead of being read for ever or blocking.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mvx::elf {

// "<path>: <reason>", the reason in plain words; reason() alone, for a caller that shows the
// path its own way.
class InputFileError : public std::runtime_error {
  public:
    InputFileError(const std::string& path, const std::string& reason)
        : std::runtime_error(path + ": " + reason), reason_(reason) {}
    const std::string& reason() const { return reason_; }

  private:
    std::string reason_;
};

// The whole file. `what` names what the file should hold ("ELF image", "script"), for the
// messages. Throws InputFileError for a missing or unreadable file, anything but a regular
// file, and a file larger than `max_bytes`.
std::vector<char> read_input_file(const std::string& path, std::uint64_t max_bytes,
                                  std::string_view what);

} // namespace mvx::elf
