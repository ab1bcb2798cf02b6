// The files a run writes (states, the waveform, the tracefile, the console's logs): none of
// them may be the image the run reads, nor the file of another output of the same run, by
// any name (a link, another path to it), or one would overwrite the other.
#pragma once

#include <span>
#include <string>

namespace mvx::bench {

struct OutputFile {
    std::string option; // how the run was asked for it: "--vcd run.vcd", as given
    std::string path;
    std::string what; // "the waveform"
};

// True when `a` and `b` name one file: the same file when both exist, else the same path once
// links and "." and ".." are resolved.
bool same_file(const std::string& a, const std::string& b);

// "" when `file` is a file of its own; otherwise why not, in one line: "<path> is the image;
// <what> would overwrite it" or "<path> is also the file of <option>" (the first of `others`
// it shares its file with). An existing file that is not a regular one (/dev/null) clashes
// with the image only.
std::string output_clash(const OutputFile& file, const std::string& image,
                         std::span<const OutputFile> others);

} // namespace mvx::bench
