// What a fuzzing run keeps beside libFuzzer's corpus: its findings, each written once as a
// script under the findings folder, and its figures, summed over the processes of a run
// (libFuzzer's fork mode runs its jobs in processes of their own) into the one line a run
// ends with.
#pragma once

#include "bench/fuzz/ConsoleTarget.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mvx::fuzz {

// <folder>/<kind>-<16 hex digits of the signature's hash>.script. A finding whose file is
// there already (from this process, another of the run, or an earlier run) is not written
// again; the folder is made when missing.
class FindingsFolder {
  public:
    explicit FindingsFolder(std::string folder) : folder_(std::move(folder)) {}
    static std::string file_name(const Finding& finding);
    // True when the finding is new and its script was written; throws std::runtime_error
    // naming the file when it cannot be written.
    bool write(const Finding& finding, std::string_view script);
    std::uint64_t written() const { return written_; }
    const std::string& folder() const { return folder_; }

  private:
    static constexpr std::size_t kRemembered = 4096; // then the folder alone says what is there
    std::string folder_;
    std::set<std::string> seen_;
    std::uint64_t written_ = 0;
};

struct Figures {
    std::uint64_t executions = 0;
    double seconds = 0; // wall time
    std::uint64_t findings = 0;
    std::vector<std::uint8_t> reached; // per block of the image, 1 where reached
    unsigned jobs = 1;
    std::size_t blocks_reached() const;
};

// "mirvex-fuzz: 12000 executions, 205 a second (1 job), 389 of 512 image blocks reached,
// 0 findings"
std::string summary_line(const Figures& figures);

// A process's figures in a file of `folder` of its own, and those of every file there summed
// (the blocks reached by any), for the process that ran the jobs; throws std::runtime_error.
void write_figures(const std::string& folder, const Figures& figures);
Figures sum_figures(const std::string& folder);

} // namespace mvx::fuzz
