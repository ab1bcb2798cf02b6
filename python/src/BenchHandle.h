// The module's hold on one bench session: the session, its output as the patterns read it,
// the fail patterns, and the run calls, each made with the GIL released, Ctrl-C able to end it
// at the next slice boundary, and nothing else of the same bench called meanwhile.
#pragma once

#include "OutputWatch.h"

#include "bench/run/Session.h"

#include <pybind11/pybind11.h>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mvx::python {

// A call the bench cannot take now (it runs in another thread, it is closed).
struct BenchBusy : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A fail pattern came: its text, when, and the output's last lines.
struct FailSeen : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct BenchConfig {
    std::string image;
    std::string timing = "board";
    unsigned flash_wait_states = 0;
    bool coverage = false;
    std::string coverage_file;
    bool delay_skip = true;
};

enum class RunKind { Until, Idle, Symbol };

class BenchHandle {
  public:
    explicit BenchHandle(const BenchConfig& config);
    ~BenchHandle();

    // Runs from where the core stands: to `cycles` (an absolute time) for Until; for Idle
    // and Symbol `cycles` is the limit from now. Returns the stop reason's name and time.
    py::tuple run(RunKind kind, model::Cycles cycles, const std::string& symbol);
    // Runs at most `limit` cycles until the byte at `address` is nonzero (`nonzero`) or zero,
    // looked at at each slice boundary (a flag the firmware keeps, such as ucWaitForRX).
    py::tuple run_until_flag(std::uint32_t address, bool nonzero, model::Cycles limit);
    // Waits, in emulated time, at most `limit` cycles for `pattern` in the output after the
    // last match, and reads past the match.
    struct Expected {
        bool found;
        py::object match;   // re.Match for a regular expression, else None
        std::string text;   // what matched
        std::string before; // the output from the last match to this one
        model::Cycles at;   // when the match's last byte was sent
        model::Cycles waited;
    };
    Expected expect(Pattern pattern, model::Cycles limit);
    void add_fail(Pattern pattern);
    void clear_fails();

    bench::BenchSession& session(); // checked: not running, not closed
    const OutputWatch& watch() const { return watch_; }
    OutputWatch& watch() { return watch_; }
    void loaded(); // a state was loaded: the kept output starts afresh
    std::vector<std::string> close();
    bool closed() const { return session_ == nullptr; }

  private:
    // The watch the session asks at each boundary: the fail patterns, then `target`.
    bool look(Pattern* target, std::optional<Found>& found);
    py::tuple finish_run(const bench::RunResult& r);

    std::atomic<bool> stop_{false};
    std::unique_ptr<bench::BenchSession> session_;
    OutputWatch watch_;
    std::vector<Pattern> fails_;
    bool busy_ = false;
    std::exception_ptr pending_; // raised by a pattern while the run went on
    std::string fail_message_;
};

} // namespace mvx::python
