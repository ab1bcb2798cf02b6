#include "bench/fuzz/Campaign.h"

#include "bench/record/Fnv1a.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace mvx::fuzz {

std::string FindingsFolder::file_name(const Finding& finding) {
    const std::string_view s = finding.signature;
    const auto hash =
        bench::fnv1a(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    return fmt::format("{}-{:016x}.script", finding_name(finding.kind), hash);
}

bool FindingsFolder::write(const Finding& finding, std::string_view script) {
    const std::string name = file_name(finding);
    if (seen_.contains(name)) {
        return false;
    }
    std::filesystem::create_directories(folder_);
    const std::string path = folder_ + "/" + name;
    // O_EXCL: another process of the run may write the same finding at the same time.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 && errno != EEXIST) {
        throw std::runtime_error(fmt::format("{}: {}", path, std::strerror(errno)));
    }
    if (seen_.size() < kRemembered) {
        seen_.insert(name);
    }
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < script.size()) {
        const ssize_t n = ::write(fd, script.data() + done, script.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error(fmt::format("{}: {}", path, std::strerror(errno)));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        throw std::runtime_error(fmt::format("{}: {}", path, std::strerror(errno)));
    }
    ++written_;
    return true;
}

std::size_t Figures::blocks_reached() const {
    return static_cast<std::size_t>(std::count(reached.begin(), reached.end(), std::uint8_t{1}));
}

std::string summary_line(const Figures& f) {
    const double rate = f.seconds > 0 ? static_cast<double>(f.executions) / f.seconds : 0;
    return fmt::format("mirvex-fuzz: {} executions, {:.0f} a second ({} job{}), {} of {} image "
                       "blocks reached, {} finding{}",
                       f.executions, rate, f.jobs, f.jobs == 1 ? "" : "s", f.blocks_reached(),
                       f.reached.size(), f.findings, f.findings == 1 ? "" : "s");
}

void write_figures(const std::string& folder, const Figures& f) {
    const std::string path = fmt::format("{}/{}.figures", folder, ::getpid());
    std::ofstream out(path, std::ios::app);
    std::string map;
    for (const std::uint8_t r : f.reached) {
        map += r != 0 ? '1' : '0';
    }
    out << f.executions << ' ' << f.seconds << ' ' << f.findings << ' ' << (map.empty() ? "-" : map)
        << '\n';
    if (!out.flush()) {
        throw std::runtime_error(fmt::format("{}: cannot write the figures", path));
    }
}

Figures sum_figures(const std::string& folder) {
    Figures sum;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            Figures f;
            std::string map;
            if (!(words >> f.executions >> f.seconds >> f.findings >> map)) {
                throw std::runtime_error(
                    fmt::format("{}: not a line of figures", entry.path().string()));
            }
            sum.executions += f.executions;
            sum.findings += f.findings;
            if (map == "-") {
                map.clear();
            }
            sum.reached.resize(std::max(sum.reached.size(), map.size()));
            for (std::size_t i = 0; i < map.size(); ++i) {
                sum.reached[i] |= map[i] == '1' ? 1 : 0;
            }
        }
    }
    return sum;
}

} // namespace mvx::fuzz
