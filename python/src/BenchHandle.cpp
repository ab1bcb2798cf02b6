/*
 * Runs one bench session for Python and turns what ended a run into a return value or an
 * exception. run, run_until_flag and expect share one path: session() checks, guards mark the
 * bench busy, divert Ctrl-C and release the GIL, look() reads new output during the run, and
 * finish_run() raises what was noted meanwhile. The notes travel in pending_, fail_message_ and
 * stop_. finish_run() must come after the GIL is held again.
 */
#include "BenchHandle.h"

#include "Interrupt.h"

#include "ReadableText.h"
#include "bench/record/TimeText.h"

#include <fmt/format.h>

namespace mvx::python {

namespace {

bench::TimingOptions timing_of(const BenchConfig& c) {
    bench::TimingOptions t;
    if (c.timing == "board") {
        t.timing = bench::Timing::board;
    } else if (c.timing == "instructions") {
        t.timing = bench::Timing::instructions;
        if (c.flash_wait_states != 0) {
            throw py::value_error("flash_wait_states with timing=\"instructions\": one cycle per "
                                  "instruction has no wait states; use timing=\"board\"");
        }
    } else {
        throw py::value_error(fmt::format("timing={}: expected \"board\" or \"instructions\"",
                                          text::readable_text(c.timing)));
    }
    if (c.flash_wait_states > bench::kFlashWaitStatesMost) {
        throw py::value_error(fmt::format("flash_wait_states={}: expected 0 to {}",
                                          c.flash_wait_states, bench::kFlashWaitStatesMost));
    }
    t.cycles.flash_wait_states = c.flash_wait_states;
    t.delay_skip = c.delay_skip;
    return t;
}

// Needs the GIL, as the first call imports threading; the run calls ask before they release it.
// The main thread's identity is looked up once and kept.
bool on_main_thread() {
    static const auto main_ident =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    return PyThread_get_thread_ident() == main_ident;
}

// Marks the bench busy for one call, so that another thread's call is refused rather than
// racing the run.
class Busy {
  public:
    explicit Busy(bool& flag) : flag_(flag) { flag_ = true; }
    // In the run calls the locals end in reverse order: the GIL is taken back, SIGINT is restored,
    // then the flag clears, so this plain bool changes under the GIL.
    ~Busy() { flag_ = false; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

  private:
    bool& flag_;
};

} // namespace

BenchHandle::BenchHandle(const BenchConfig& config) {
    bench::SessionOptions o;
    o.timing = timing_of(config);
    o.stop = &stop_;
    // Naming a coverage file turns coverage on even when the flag is false.
    o.coverage = config.coverage || !config.coverage_file.empty();
    o.coverage_file = config.coverage_file;
    session_ = std::make_unique<bench::BenchSession>(config.image, std::move(o));
    session_->listen(watch_);
}

BenchHandle::~BenchHandle() {
    if (session_) {
        session_->stop_listening(watch_);
    }
}

bench::BenchSession& BenchHandle::session() {
    if (busy_) {
        throw BenchBusy("the bench is running in another thread: one call at a time");
    }
    if (!session_) {
        throw BenchBusy("the bench is closed");
    }
    return *session_;
}

// Positions start again from 0 with the cleared output. A pattern left at scanned 500 would take
// the first 500 new bytes for text it had already looked at.
void BenchHandle::loaded() {
    watch_.clear();
    for (Pattern& p : fails_) {
        p.floor = p.scanned = 0;
    }
}

std::vector<std::string> BenchHandle::close() {
    if (busy_) {
        throw BenchBusy("the bench is running in another thread: one call at a time");
    }
    std::vector<std::string> lines;
    if (session_) {
        lines = session_->finish();
        session_->stop_listening(watch_);
        session_.reset();
    }
    return lines;
}

void BenchHandle::add_fail(Pattern pattern) {
    session();
    pattern.floor = pattern.scanned = watch_.cursor(); // from the text not read yet on
    fails_.push_back(std::move(pattern));
}

void BenchHandle::clear_fails() {
    session();
    fails_.clear();
}

// Returns true when the run should end: a fail pattern, a match of target, or an exception. Only
// the match fills found, so true alone does not mean success; finish_run raises the other two.
// Fail patterns are scanned first and win over a target in the same output.
bool BenchHandle::look(Pattern* target, std::optional<Found>& found) {
    // Nothing new since every pattern last looked (the firmware silent): nothing to do, and no
    // GIL to take.
    const std::uint64_t end = watch_.end();
    bool fresh = target != nullptr && target->scanned < end;
    bool any_regex = target != nullptr && !target->regex.is_none();
    for (const Pattern& p : fails_) {
        fresh = fresh || p.scanned < end;
        any_regex = any_regex || !p.regex.is_none();
    }
    if (!fresh) {
        return false;
    }
    const auto scan_all = [&] {
        for (Pattern& p : fails_) {
            if (const auto f = watch_.scan(p)) {
                fail_message_ = fmt::format(
                    "fail pattern {} came at {} of emulated time; the output's last lines: {}",
                    p.shown, bench::format_time(watch_.time_of(f->end - 1)), watch_.tail(3));
                return true;
            }
        }
        if (target != nullptr) {
            found = watch_.scan(*target);
            return found.has_value();
        }
        return false;
    };
    try {
        if (!any_regex) {
            return scan_all();
        }
        // Matching a regular expression needs Python, and during a run the GIL is released. Exact
        // patterns alone go without it.
        py::gil_scoped_acquire gil;
        return scan_all();
    } catch (...) {
        // Kept rather than thrown through the session's run; finish_run rethrows it once the run
        // is over.
        pending_ = std::current_exception();
        return true;
    }
}

py::tuple BenchHandle::finish_run(const bench::RunResult& r) {
    if (pending_) {
        std::rethrow_exception(std::exchange(pending_, nullptr));
    }
    if (!fail_message_.empty()) {
        throw FailSeen(std::exchange(fail_message_, {}));
    }
    // The session holds a pointer to stop_, so the flag must go back to false or it would end the
    // next run too. If Python's handler raises nothing, the stop is returned like another.
    if (stop_.exchange(false)) {
        // Ctrl-C: whatever Python's handler raises (KeyboardInterrupt) goes up from here.
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
    }
    return py::make_tuple(bench::to_string(r.reason), r.at);
}

py::tuple BenchHandle::run(RunKind kind, model::Cycles cycles, const std::string& symbol) {
    bench::BenchSession& s = session();
    std::uint32_t address = 0;
    if (kind == RunKind::Symbol) {
        address = s.address_of(symbol);
    }
    fail_message_.clear();
    bench::RunResult r{};
    std::optional<Found> unused;
    {
        Busy busy(busy_);
        const InterruptScope interrupt(stop_, on_main_thread());
        if (!fails_.empty()) {
            // The callback refers to the local unused, so both ways out of the run clear the watch
            // before this call returns.
            s.watch([this, &unused](const bench::BenchSession&) { return look(nullptr, unused); });
        }
        py::gil_scoped_release release;
        try {
            switch (kind) {
            case RunKind::Until:
                // A time already past becomes now: with the core at 500, Until 300 asks for 500.
                r = s.run_until(std::max(cycles, s.now()));
                break;
            case RunKind::Idle:
                r = s.run_to_idle(cycles);
                break;
            case RunKind::Symbol:
                r = s.run_to_address(address, cycles);
                break;
            }
        } catch (...) {
            s.watch({});
            throw;
        }
        s.watch({});
    }
    return finish_run(r);
}

py::tuple BenchHandle::run_until_flag(std::uint32_t address, bool nonzero, model::Cycles limit) {
    bench::BenchSession& s = session();
    s.read(address, 1); // refused now if it is not memory of the board
    fail_message_.clear();
    std::optional<Found> unused;
    const auto done = [this, &s, &unused, address, nonzero](const bench::BenchSession&) {
        std::uint8_t byte = 0;
        const bool read = s.run().emulator().debug_read(address, {&byte, 1});
        // A failed read does not end the run. When waiting for zero, nonzero is false and a byte
        // of 0 gives false == false, which is true.
        return look(nullptr, unused) || (read && (byte != 0) == nonzero);
    };
    {
        Busy busy(busy_);
        const InterruptScope interrupt(stop_, on_main_thread());
        py::gil_scoped_release release;
        s.run_until_condition(done, limit);
    }
    return finish_run(s.last_stop());
}

BenchHandle::Expected BenchHandle::expect(Pattern pattern, model::Cycles limit) {
    bench::BenchSession& s = session();
    fail_message_.clear();
    const model::Cycles began = s.now();
    std::optional<Found> found;
    pattern.floor = watch_.cursor();
    pattern.scanned = pattern.floor;
    // What came already (after the last match) first: no run at all when it is there.
    if (!look(&pattern, found)) {
        Busy busy(busy_);
        const InterruptScope interrupt(stop_, on_main_thread());
        const auto done = [this, &pattern, &found](const bench::BenchSession&) {
            return look(&pattern, found);
        };
        py::gil_scoped_release release;
        s.run_until_condition(done, limit);
    }
    // Called for what it may throw. Its tuple is dropped: when look() found the text at once,
    // last_stop() belongs to an earlier run.
    finish_run(s.last_stop());
    if (!found) {
        return {false, py::none(), {}, {}, 0, s.now() - began};
    }
    const std::string_view from_cursor = watch_.since(watch_.cursor());
    // Turns a position in the whole output into an offset from the cursor. With the cursor at 100
    // and a match from 110 to 115, start is 10, text is the 5 bytes from there and before is the
    // first 10.
    const std::uint64_t start = std::max(found->start, watch_.cursor()) - watch_.cursor();
    Expected e{true,
               found->match ? found->match : py::none(),
               std::string(from_cursor.substr(start, found->end - found->start)),
               std::string(from_cursor.substr(0, start)),
               watch_.time_of(found->end - 1),
               s.now() - began};
    // Done last, as the text above was measured from the old cursor. The next expect starts after
    // this match.
    watch_.consume_to(found->end);
    return e;
}

} // namespace mvx::python
