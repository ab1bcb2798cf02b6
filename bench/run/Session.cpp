/*
 * Drives a board run in stretches for a caller, who can queue input, inspect memory and save or
 * load states between them. The run methods set a bound and go through advance(), which adds the
 * session's own settings and installs host_turn() as the callback for slice boundaries. There the
 * queued input goes on the line, the host end takes its turn, due states are written and the stop
 * conditions are asked. Meanwhile a listener on the recorder fills the session's buffers with what
 * the board sends. finish() closes the outputs, and advance() throws from then on.
 */
#include "bench/run/Session.h"

#include "ReadableText.h"
#include "bench/core/CoreRegisters.h"
#include "bench/record/SignalLevels.h"
#include "bench/record/TimeText.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace mvx::bench {

namespace {
constexpr std::uint32_t kMostRead = 16u << 20; // more than the board's flash and RAM
} // namespace

class BenchSession::Kept final : public model::BoardObserver {
  public:
    explicit Kept(BenchSession& session) : s_(session) {}
    bool hears_each_access() const override { return false; }

    // Keeps the newest text: at the limit the older half goes and is counted, so output_[i] is
    // character output_dropped_ + i since the buffers were last cleared.
    void on_uart_tx(Cycles, std::uint8_t b) override {
        if (s_.output_.size() == kKeptOutput) {
            s_.output_.erase(0, kKeptOutput / 2); // a half at a time: the cost stays linear
            s_.output_dropped_ += kKeptOutput / 2;
        }
        s_.output_.push_back(static_cast<char>(b));
    }
    // Unlike the text, frames keep the oldest: storing ends at kKeptEvents but counting goes on,
    // so a frame_count_ above frames_.size() tells that later frames were not kept. Latches work
    // the same way.
    void on_spi_frame(const model::SpiFrame& f) override {
        if (s_.frames_.size() < kKeptEvents) {
            s_.frames_.push_back(f);
        }
        ++s_.frame_count_;
    }
    void on_chip_latch(const model::ChipLatch& l) override {
        if (s_.latches_.size() < kKeptEvents) {
            s_.latches_.push_back(l);
        }
        ++s_.latch_count_;
    }

  private:
    BenchSession& s_;
};

BenchSession::BenchSession(const std::string& image_path, SessionOptions options)
    : options_(std::move(options)), run_(image_path), kept_(std::make_unique<Kept>(*this)) {
    run_.emulator().set_timing(options_.timing);
    // Naming a coverage file is enough to turn coverage on.
    if (options_.coverage || !options_.coverage_file.empty()) {
        run_.emulator().enable_coverage();
    }
    run_.recorder().add_listener(*kept_);
}

void BenchSession::record_waveform(const std::string& path) {
    // A second emplace would destroy the waveform that the recorder still has as a listener, hence
    // one per session.
    if (vcd_) {
        throw SessionError("the waveform is recorded already");
    }
    vcd_.emplace(path);
    vcd_path_ = path;
    run_.recorder().add_listener(*vcd_);
}

model::BoardObserver& BenchSession::kept_listener() {
    return *kept_;
}

// The recorder refers to listeners that are the session's own members, so they come off it here,
// while they still exist.
BenchSession::~BenchSession() {
    run_.set_host_state(nullptr);
    if (vcd_) {
        run_.recorder().remove_listener(*vcd_);
    }
    run_.recorder().remove_listener(*kept_);
}

// The caller's options say when to stop; the session's settings and hooks are written over the
// rest at each call. What changes between two runs, such as another host end or an added
// interrupt, is therefore picked up by the next call.
RunResult BenchSession::advance(BenchOptions o) {
    if (finished_) {
        throw SessionError("the run is over: nothing runs after finish()");
    }
    ran_ = true;
    o.timing = options_.timing;
    o.raises = options_.raises;
    o.stop = options_.stop;
    o.coverage_file = options_.coverage_file;
    o.host = [this](Emulator& core) {
        // The turn needs its own statement before the actions are read: host_turn() fills
        // line_taken_, which last_host_actions() then joins with the host end's actions.
        const Emulator::SliceDecision d = host_turn(core);
        return HostTurn{d, last_host_actions()};
    };
    if (host_ != nullptr) {
        if (host_->progress()) {
            o.progress = [host = host_] { return host->progress().value_or(""); };
        }
        o.never_ran = [host = host_] { return host->never_ran(); };
        // Reads host_ when it is called instead of capturing it, so a host end detached by then
        // reports no failure.
        o.failed = [this] { // the report says it too, but standard error is watched
            std::string line = host_ != nullptr ? host_->failure(now()) : "";
            if (!line.empty() && options_.say) {
                options_.say(line);
            }
            return line;
        };
    }
    o.debugger = debugger_.at_boundary;
    o.debugger_stop = debugger_.after_stop;
    o.debugger_end = debugger_.end_reason;
    o.history = debugger_.history;
    if (o.history > 0) {
        // Everything that writes the run out hears nothing twice.
        o.still_while_replaying = listeners_;
        o.still_while_replaying.push_back(kept_.get());
        if (vcd_) {
            o.still_while_replaying.push_back(&*vcd_);
        }
        if (host_ != nullptr && host_->listener() != nullptr) {
            o.still_while_replaying.push_back(host_->listener());
        }
    }
    return run_.advance(o);
}

RunResult BenchSession::run_for(Cycles span) {
    return run_until(now() + span);
}

RunResult BenchSession::run_until(Cycles at) {
    BenchOptions o;
    o.until = Until::Time;
    o.until_time = at;
    return advance(std::move(o));
}

RunResult BenchSession::run_to_idle(Cycles limit) {
    BenchOptions o;
    o.until = Until::Idle;
    o.idle_limit = limit;
    return advance(std::move(o));
}

RunResult BenchSession::run_to_address(std::uint32_t pc, Cycles limit) {
    BenchOptions o;
    o.until = Until::Time;
    o.until_time = now() + limit;
    // Bit 0 of an ARM function address marks Thumb code and is not part of the instruction's
    // place: 0x101 becomes 0x100.
    o.breakpoint = pc & ~1u;
    return advance(std::move(o));
}

RunResult BenchSession::run_to_symbol(std::string_view function, Cycles limit) {
    return run_to_address(address_of(function), limit);
}

// The condition is asked at slice boundaries, after the host end's turn, so the run may go a
// little past the moment it first held. done_ points at the caller's function, which may be gone
// after this call; it is therefore reset on a throw too.
RunResult BenchSession::run_until_condition(const std::function<bool(const BenchSession&)>& done,
                                            Cycles limit) {
    done_ = &done;
    try {
        const RunResult r = run_until(now() + limit);
        done_ = nullptr;
        return r;
    } catch (...) {
        done_ = nullptr;
        throw;
    }
}

RunResult BenchSession::run_to_end() {
    BenchOptions o;
    o.until = options_.until;
    o.until_time = options_.until_time;
    o.idle_limit = options_.idle_limit;
    return advance(std::move(o));
}

// Returns a line for each output that could not be written. Only the first call does the work;
// later ones return nothing.
std::vector<std::string> BenchSession::finish() {
    std::vector<std::string> lines;
    if (std::exchange(finished_, true)) {
        return lines;
    }
    run_.finish();
    if (vcd_ && !vcd_->finish(now())) {
        lines.push_back(
            fmt::format("{}: cannot write the waveform", text::readable_text(vcd_path_)));
        run_.add_lost_output("the waveform was not written");
    }
    // Saves before next_save_ have had their turn, written or failed; those from it on were never
    // reached.
    for (; next_save_ < saves_.size(); ++next_save_) {
        lines.push_back(fmt::format("{}: the run ended at {}, before that time; no state written",
                                    saves_[next_save_].label, format_time(now())));
        run_.add_lost_output(fmt::format("no state written for {}", saves_[next_save_].label));
    }
    if (!run_.coverage_error().empty()) {
        lines.push_back("--coverage " + run_.coverage_error());
    }
    return lines;
}

Emulator::SliceDecision BenchSession::host_turn(Emulator& core) {
    line_taken_.clear();
    for (const model::HostAction& a : line_) {
        core.board().put_on_line(a);
    }
    // The swap leaves line_ empty for the next send() and keeps what went out just now for
    // last_host_actions().
    line_taken_.swap(line_);
    Emulator::SliceDecision d = host_ != nullptr ? host_->turn(core) : Emulator::SliceDecision{};
    take_saves(d, core);
    // Asked after the saves, so a state due at this boundary is written even when the run stops
    // here. Both conditions can only add a stop; one the host end asked for stands.
    if (done_ != nullptr && (*done_)(*this)) {
        d.stop = true;
    }
    if (watch_ && watch_(*this)) {
        d.stop = true;
    }
    return d;
}

// States are taken after the host end's turn at a boundary: the run loaded from one gives that
// turn's reply at its first boundary rather than taking the turn again.
void BenchSession::take_saves(Emulator::SliceDecision& d, Emulator& core) {
    // One boundary may serve several saves: with times 100, 200 and 300 and the core at 250, the
    // first two are written now and the third bounds the next slice.
    for (; next_save_ < saves_.size() && saves_[next_save_].at <= core.now(); ++next_save_) {
        const Save& save = saves_[next_save_];
        if (host_ != nullptr) {
            // The host end holds the reply only while this state is captured; it is taken back
            // below, after a failed write as well.
            host_->keep_reply(d);
        }
        try {
            write_state_file(save.path, run_.image(), capture_state(run_));
            if (options_.say) {
                options_.say(fmt::format("state at {} ({} instructions) saved to {}",
                                         format_time(core.now()), core.position(),
                                         text::readable_text(save.path)));
            }
        } catch (const std::exception& e) {
            // A failed write does not end the run: it is reported, counted as lost output and not
            // tried again.
            if (options_.say) {
                options_.say(fmt::format("{}: {}", save.label, e.what()));
            }
            run_.add_lost_output(fmt::format("the state of {} was not written", save.label));
        }
        if (host_ != nullptr) {
            host_->keep_reply(std::nullopt);
        }
    }
    if ((host_ == nullptr || !host_->owns_boundaries()) && next_save_ < saves_.size()) {
        // Without a host end of its own boundaries an extra one changes nothing: the state is
        // taken at the first instruction boundary at or after its time.
        d.run_until = std::min(d.run_until, saves_[next_save_].at);
    }
}

std::span<const model::HostAction> BenchSession::last_host_actions() {
    const auto host =
        host_ != nullptr ? host_->last_actions() : std::span<const model::HostAction>{};
    if (line_taken_.empty()) {
        return host;
    }
    // The session's input comes first because it went on the line before the host end's turn. The
    // joined list is a member so that the returned span outlives the call; a later boundary may
    // overwrite it.
    actions_ = line_taken_;
    actions_.insert(actions_.end(), host.begin(), host.end());
    return actions_;
}

void BenchSession::listen(model::BoardObserver& listener) {
    run_.recorder().add_listener(listener);
    // Remembered here as well, so that advance() can name it among those kept still while a
    // history replays.
    listeners_.push_back(&listener);
}

void BenchSession::stop_listening(model::BoardObserver& listener) {
    run_.recorder().remove_listener(listener);
    std::erase(listeners_, &listener);
}

// Nothing reaches the board yet: bytes, faults and modem changes share one queue, in call order,
// and go on the line together at the next slice boundary.
void BenchSession::send(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        line_.push_back({model::HostAction::Kind::Character, b});
    }
}

void BenchSession::send(std::string_view text) {
    for (const char c : text) {
        line_.push_back({model::HostAction::Kind::Character, static_cast<std::uint8_t>(c)});
    }
}

void BenchSession::send_with_fault(std::uint8_t byte, model::LineFault fault) {
    line_.push_back({model::HostAction::Kind::Character, byte, fault});
}

void BenchSession::set_modem_inputs(std::uint8_t cts_dsr_ri_dcd) {
    line_.push_back({model::HostAction::Kind::ModemInputs, cts_dsr_ri_dcd});
}

void BenchSession::raise_irq_at(int irq, Cycles at) {
    if (irq < 0 || irq > 31) {
        throw SessionError(fmt::format("interrupt {}: expected 0 to 31", irq));
    }
    // A time already past becomes the present: 100 asked for at 250 is raised at 250.
    options_.raises.push_back({irq, std::max(at, now())});
}

Levels BenchSession::pin_levels() const {
    return levels_of(run_.board());
}

std::uint32_t BenchSession::core_register(int number) const {
    if (number < 0 || number > 15) {
        throw SessionError(
            fmt::format("register {}: expected 0 to 15 (r0-r12, sp, lr, pc)", number));
    }
    return *run_.emulator().debug_register(engine_register(static_cast<unsigned>(number)));
}

std::uint32_t BenchSession::address_of(std::string_view symbol) const {
    const auto address = run_.image().symbol_address(symbol);
    if (!address) {
        throw SessionError(fmt::format("{}: no symbol of that name in {}",
                                       text::readable_text(symbol),
                                       text::readable_text(run_.image().path())));
    }
    return *address;
}

std::vector<std::uint8_t> BenchSession::read(std::uint32_t address, std::uint32_t size) {
    // Checked before the buffer is made, so a wild size gives an error instead of a huge
    // allocation.
    if (size > kMostRead) {
        throw SessionError(
            fmt::format("{} bytes at 0x{:08X}: more than the board's memory", size, address));
    }
    std::vector<std::uint8_t> bytes(size);
    if (!run_.emulator().debug_read(address, bytes)) {
        throw SessionError(fmt::format("{} bytes at 0x{:08X}: not all memory or registers of "
                                       "the board",
                                       size, address));
    }
    return bytes;
}

std::uint32_t BenchSession::read_u32(std::uint32_t address) {
    const std::vector<std::uint8_t> b = read(address, 4);
    // Little-endian: bytes 78 56 34 12 give 0x12345678. The top byte is widened to unsigned first,
    // as shifting it as an int could reach the sign bit.
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void BenchSession::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (!run_.emulator().debug_write(address, bytes)) {
        throw SessionError(fmt::format("{} bytes at 0x{:08X}: not all writable memory or "
                                       "registers of the board",
                                       bytes.size(), address));
    }
}

BoardState BenchSession::save_state() {
    return capture_state(run_);
}

void BenchSession::load_state(const BoardState& state) {
    restore_state(run_, state);
    // Only before the first run can the waveform begin at the loaded state's time. The kept output
    // is cleared in either case, since it belongs to the run left behind.
    if (vcd_ && !ran_) {
        vcd_->begin_at(state.at, levels_of(run_.board()));
    }
    clear_kept();
}

void BenchSession::save_state_file(const std::string& path) {
    write_state_file(path, run_.image(), capture_state(run_));
}

BoardState BenchSession::read_state_file(const std::string& path) const {
    return bench::read_state_file(path, run_.image());
}

void BenchSession::save_state_at(std::string path, Cycles at, std::string label) {
    const Save save{std::move(path), at, std::move(label)};
    // Keeps the pending saves sorted by time, equal times in call order. The search starts at
    // next_save_: an entry put before it would never be taken and would push a finished one back
    // into the pending part. With 100 done and 300 pending, a save at 50 goes between them and is
    // taken at the next boundary.
    const auto place =
        std::upper_bound(saves_.begin() + static_cast<std::ptrdiff_t>(next_save_), saves_.end(), at,
                         [](Cycles t, const Save& s) { return t < s.at; });
    saves_.insert(place, save);
}

// The host end is not owned and must stay alive until it is detached or the session ends. Its
// state part goes to the run, so that board states include it.
void BenchSession::attach_host_end(HostEnd& host) {
    host_ = &host;
    run_.set_host_state(host.state());
}

void BenchSession::detach_host_end() {
    host_ = nullptr;
    run_.set_host_state(nullptr);
}

void BenchSession::attach_debugger(DebuggerTurns turns) {
    debugger_ = std::move(turns);
}

void BenchSession::clear_kept() {
    output_.clear();
    output_dropped_ = 0;
    frames_.clear();
    latches_.clear();
    frame_count_ = latch_count_ = 0;
}

} // namespace mvx::bench
