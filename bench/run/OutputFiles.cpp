/*
 * Guards a run's output paths: output_clash() compares the path with the image, then with the
 * other outputs, and does each comparison through same_file(), which asks the file system when it
 * can and falls back on resolved paths.
 */
#include "bench/run/OutputFiles.h"

#include "ReadableText.h"

#include <filesystem>
#include <system_error>

namespace mvx::bench {

namespace fs = std::filesystem;

bool same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error)) {
        return fs::equivalent(a, b, error);
    }
    // An output may not exist yet, so names are compared: "/tmp/a/../run.vcd" and "/tmp/run.vcd"
    // both resolve to the second. A path that cannot be resolved counts as a different file.
    const fs::path first = fs::weakly_canonical(a, error);
    if (error) {
        return false;
    }
    const fs::path second = fs::weakly_canonical(b, error);
    return !error && first == second;
}

std::string output_clash(const OutputFile& file, const std::string& image,
                         std::span<const OutputFile> others) {
    const std::string shown = text::readable_text(file.path);
    if (same_file(file.path, image)) {
        return shown + " is the image; " + file.what + " would overwrite it";
    }
    // A sink such as /dev/null takes any number of writers; only a file can be overwritten.
    std::error_code error;
    if (fs::exists(file.path, error) && !fs::is_regular_file(file.path, error)) {
        return "";
    }
    for (const OutputFile& other : others) {
        if (same_file(file.path, other.path)) {
            return shown + " is also the file of " + text::readable_text(other.option);
        }
    }
    return "";
}

} // namespace mvx::bench
