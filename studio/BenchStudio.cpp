/*
 * Runs a board and serves it to web pages, with one thread, the one inside serve(), driving the
 * session. Each turn of its loop takes the queued commands, runs a slice of board time unless
 * paused, and publishes what changed. Route handlers and a Program's worker run on other threads,
 * so they reach the session by posting closures; call() waits for the answer, while a Program's
 * bytes are posted without waiting. UART output goes back to the Program through an inbox that
 * shares one mutex with the command queue. A reset or a loaded state zeroes the published
 * positions.
 */
#include "BenchStudio.h"

#include "OperatorDesk.h"
#include "ReadableText.h"
#include "Words.h"
#include "bench/record/TimeText.h"
#include "bench/record/Vcd.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <unistd.h>

namespace mvx::studio {

namespace {

using bench::BenchSession;
using bench::Cycles;
using Clock = std::chrono::steady_clock;

constexpr Cycles kMs = model::kCoreHz / 1000;
// Real time: 1 ms of the board at a time, each slice's end waited for on the wall clock.
constexpr Cycles kRealTimeSlice = kMs;
// As fast as it goes: slices long enough that looking in between costs little.
constexpr Cycles kFastSlice = 50 * kMs;
// call() spells this limit out as 5 s in its refusal, so the two change together.
constexpr auto kAnswerTimeout = std::chrono::seconds(5);
constexpr auto kPublishEvery = std::chrono::milliseconds(30);
// What a page gets of the past when it opens.
constexpr std::size_t kSnapshotOutput = 256 * 1024;
constexpr std::size_t kSnapshotFrames = 10000;
// The body limit of /api/send is worked out from this: four characters a byte, as in "255,", plus
// 64 for the JSON around them, which makes 16448.
constexpr std::size_t kMaxSendBytes = 4096;
constexpr std::size_t kMaxLineInbox = 64 * 1024;
// What the page may put on the line while the bench stands still.
constexpr std::size_t kMaxUnsent = 64 * 1024;

enum class Mode { Paused, RealTime, Fast };

// These are the words the status carries; /api/run takes "pause" where this gives "paused", so the
// two sets are not interchangeable.
const char* mode_name(Mode m) {
    return m == Mode::RealTime ? "real-time" : m == Mode::Fast ? "fast" : "paused";
}

// TMPDIR counts only when set and not empty. Without it, process 4711 gets
// /tmp/mirvex-studio-4711-waveform.vcd: the process number keeps two benches apart, and `what` has
// to differ between files in use at once.
std::string temp_path(std::string_view what) {
    const char* dir = std::getenv("TMPDIR");
    return fmt::format("{}/mirvex-studio-{}-{}", dir != nullptr && *dir != '\0' ? dir : "/tmp",
                       ::getpid(), what);
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The console's bytes as the terminal shows them: line ends kept as they are, every other
// byte that is not printable escaped as the report escapes it.
std::string terminal_text(std::string_view bytes) {
    std::string out;
    std::size_t from = 0;
    // Goes one step past the last byte so that the piece after the final line end is written too;
    // the size test comes first because there is no byte to look at there. "ok\r\nx" gives the
    // pieces "ok", an empty one and "x".
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes[i] == '\r' || bytes[i] == '\n') {
            out += text::readable_text(bytes.substr(from, i - from));
            if (i < bytes.size()) {
                out += bytes[i];
            }
            from = i + 1;
        }
    }
    return out;
}

nlohmann::json frame_json(std::uint64_t index, const model::SpiFrame& f) {
    return {{"t", "frame"}, {"i", index},     {"s", f.start},
            {"e", f.end},   {"mosi", f.mosi}, {"miso", f.miso}};
}

nlohmann::json latch_json(std::uint64_t index, const model::ChipLatch& l) {
    nlohmann::json fields = nlohmann::json::array();
    if (l.latched) {
        for (const zorvan::FieldReading& r : zorvan::decode_word(l.word).fields) {
            fields.push_back({{"name", r.field->name}, {"shown", r.shown}});
        }
    }
    return {{"t", "latch"},         {"i", index},   {"at", l.at},     {"bits", l.bits},
            {"latched", l.latched}, {"reg", l.reg}, {"word", l.word}, {"fields", fields}};
}

class BenchStudio;

// zorvan's line for a Program on the bench: what the firmware sends, as the run hands it
// over, and each byte put on the UART at the run's next slice.
class SessionLine final : public zorvan::Line {
  public:
    explicit SessionLine(BenchStudio& studio);
    ~SessionLine() override;
    std::size_t read_some(std::span<std::uint8_t> into, std::chrono::milliseconds timeout) override;
    void write_byte(std::uint8_t byte, std::chrono::milliseconds timeout) override;

  private:
    BenchStudio& studio_;
};

class BenchStudio {
  public:
    // The power-on state is taken before anything runs, as /api/reset loads it back; it needs
    // session_ built first, which the order of the members gives. Routes are registered here,
    // while the server starts only in serve().
    BenchStudio(const std::string& image, bench::SessionOptions options, ServerOptions server,
                const std::atomic<bool>& stop)
        : session_(image, options), server_(std::move(server)), stop_(stop),
          power_on_(session_.save_state()), vcd_path_(temp_path("waveform.vcd")) {
        start_waveform();
        routes();
        zorvan::DialogueOptions dialogue;
        desk_.emplace(
            server_, [this] { return std::make_unique<SessionLine>(*this); }, dialogue);
    }
    // The order matters. closing_ comes first, so that line_read(), once its wait is over, and
    // line_write() throw; without that the desk's join would last until the Program finished by
    // itself. The server outlasts the desk because the desk's worker publishes through it, and the
    // waveform writer goes before its file is removed.
    ~BenchStudio() {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        desk_.reset(); // a Program under way ends at its line's next wait
        server_.stop();
        vcd_.reset();
        std::error_code ignored;
        std::filesystem::remove(vcd_path_, ignored);
    }

    int serve() {
        server_.start();
        std::cerr << fmt::format("mirvex-bench: the bench's page is at {}\n"
                                 "mirvex-bench: Ctrl-C stops the run and the server\n",
                                 server_.address());
        while (!stop_.load()) {
            take_commands();
            if (mode_ == Mode::Paused) {
                publish_news(false);
                std::unique_lock lock(mutex_);
                // Nothing here signals wake_ when stop_ is set, so the 50 ms limit is what ends
                // the wait then; a posted command ends it at once.
                wake_.wait_for(lock, std::chrono::milliseconds(50),
                               [&] { return !commands_.empty() || stop_.load(); });
                continue;
            }
            run_slice(mode_ == Mode::RealTime ? kRealTimeSlice : kFastSlice);
            // Asked again after the slice, because run_slice() pauses the run when the firmware
            // has ended.
            if (mode_ == Mode::RealTime) {
                keep_to_wall_clock();
            }
            publish_news(false);
        }
        // A reset or a loaded state clears both flags, so only a fault that still stands at the
        // stop gives 1.
        return ended_ && ended_fault_ ? 1 : 0;
    }

    // The run thread's: for the line of a Program.
    void line_take(std::span<const char> bytes) {
        const std::lock_guard lock(mutex_);
        if (line_open_) {
            for (const char c : bytes) {
                if (line_inbox_.size() < kMaxLineInbox) {
                    line_inbox_.push_back(static_cast<std::uint8_t>(c));
                }
            }
            line_ready_.notify_all();
        }
    }
    // Clearing on opening and on closing gives each Program an empty inbox, with nothing left from
    // the one before.
    void line_opened(bool open) {
        const std::lock_guard lock(mutex_);
        line_open_ = open;
        line_inbox_.clear();
    }
    // Called on the Program's thread. Waiting bytes end the wait and up to into.size() of them are
    // handed over, the rest staying for the next read; a timeout gives 0. Once closing_ is set it
    // throws even when bytes are there, which is how a Program is ended at shutdown.
    std::size_t line_read(std::span<std::uint8_t> into, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        line_ready_.wait_for(lock, timeout, [&] { return !line_inbox_.empty() || closing_; });
        if (closing_) {
            throw zorvan::LineError("the bench: the run stopped");
        }
        std::size_t n = 0;
        while (n < into.size() && !line_inbox_.empty()) {
            into[n++] = line_inbox_.front();
            line_inbox_.pop_front();
        }
        return n;
    }
    void line_write(std::uint8_t byte) {
        {
            const std::lock_guard lock(mutex_);
            if (closing_) {
                throw zorvan::LineError("the bench: the run stopped");
            }
        }
        // The future is dropped: one from a packaged_task does not block when destroyed, and an
        // exception in the closure is not seen by the Program. Commands run in the order posted,
        // so the bytes keep theirs.
        post([this, byte] {
            session_.send(std::span<const std::uint8_t>(&byte, 1));
            if (mode_ == Mode::Paused && !ended_) {
                set_mode(Mode::RealTime); // the dialogue needs the firmware running
            }
            return Reply{};
        });
    }

  private:
    using Command = std::function<Reply()>;

    // Runs `command` on the run thread, at its next look (the calls' own thread waits).
    std::future<Reply> post(Command command) {
        // std::function needs a copyable target and a packaged_task can only be moved, hence the
        // shared_ptr. An exception thrown by the command lands in the future, not in the run
        // thread.
        auto task = std::make_shared<std::packaged_task<Reply()>>(std::move(command));
        auto result = task->get_future();
        {
            const std::lock_guard lock(mutex_);
            commands_.emplace_back([task] { (*task)(); });
        }
        wake_.notify_all();
        return result;
    }

    // The command's answer, or a refusal when it throws or the run thread does not get to it
    // in time (the command still runs then, on copies of what it needs).
    Reply call(Command command) {
        // Not for use on the run thread: it would wait, until the timeout, for a command that only
        // that thread can run.
        auto result = post(std::move(command));
        if (result.wait_for(kAnswerTimeout) != std::future_status::ready) {
            return Reply::refusal("the bench did not answer within 5 s", 503);
        }
        try {
            return result.get();
        } catch (const std::exception& e) {
            return Reply::refusal(text::readable_text(e.what()));
        }
    }
    Reply call_json(std::function<nlohmann::json()> command) {
        return call([command = std::move(command)] { return Reply::json(command()); });
    }

    // The queue is swapped out and run without the mutex, because commands may take it themselves:
    // a snapshot publishes news, which goes through line_take(). Commands posted meanwhile wait
    // for the next turn.
    void take_commands() {
        std::deque<std::function<void()>> now;
        {
            const std::lock_guard lock(mutex_);
            now.swap(commands_);
        }
        for (auto& c : now) {
            c();
        }
    }

    // Wall clock and board clock are anchored here as a pair, so that time spent paused or in fast
    // mode is not something real time then tries to make up for.
    void set_mode(Mode m) {
        mode_ = m;
        anchor_wall_ = Clock::now();
        anchor_cycles_ = session_.now();
        wake_.notify_all();
    }

    void run_slice(Cycles span) {
        const bench::RunResult r = session_.run_for(span);
        unsent_ = 0; // on the line now, one character time apart
        // Only these three reasons end the run; with any other the mode stays and the next slice
        // goes on from here. A breakpoint instruction ends it without counting as a fault, so
        // serve() returns 0 after one.
        switch (r.reason) {
        case bench::StopReason::Lockup:
        case bench::StopReason::HaltedInHandler:
        case bench::StopReason::BreakpointInstruction:
            ended_ = true;
            ended_fault_ = r.reason != bench::StopReason::BreakpointInstruction;
            ended_text_ = session_.run().verdict().text;
            mode_ = Mode::Paused;
            break;
        default:
            break;
        }
    }

    void keep_to_wall_clock() {
        // Due time is worked out from the anchor, not from the last slice, so small errors in the
        // waits do not add up. A board 40 ms past its anchor is due 40 ms after anchor_wall_; if
        // the clock shows 55 ms it is 15 ms late, and the next slices run without a wait until it
        // has caught up.
        const auto due = anchor_wall_ + std::chrono::nanoseconds((session_.now() - anchor_cycles_) *
                                                                 1'000'000'000 / model::kCoreHz);
        const auto late = Clock::now() - due;
        if (late > std::chrono::milliseconds(100)) { // the host cannot keep up: start afresh
            anchor_wall_ = Clock::now();
            anchor_cycles_ = session_.now();
            return;
        }
        std::unique_lock lock(mutex_);
        // A command ends the wait early; the next slice then starts ahead of time and waits the
        // difference out at its own end.
        wake_.wait_until(lock, due, [&] { return !commands_.empty() || stop_.load(); });
    }

    // What came since the last look, for the pages: at most every kPublishEvery unless forced,
    // and only what changed.
    void publish_news(bool force) {
        const auto now = Clock::now();
        if (!force && now - last_publish_ < kPublishEvery) {
            return;
        }
        last_publish_ = now;
        const std::string_view out = session_.uart_output();
        // Positions count from the start of the stream, dropped bytes included. With 100 bytes
        // dropped, 50 held and 120 sent, the total is 150, the fresh part starts at offset 20 of
        // the held text, and 30 bytes go out. When more was dropped than sent, the held text goes
        // out from its beginning.
        const std::uint64_t total = session_.uart_output_dropped() + out.size();
        if (total > uart_sent_) {
            const std::uint64_t from = std::max(uart_sent_, session_.uart_output_dropped());
            const std::string_view fresh = out.substr(from - session_.uart_output_dropped());
            line_take(fresh);
            server_.publish({{"t", "uart"},
                             {"from", uart_sent_},
                             {"to", total},
                             {"text", terminal_text(fresh)}});
            uart_sent_ = total;
        }
        const auto& frames = session_.spi_frames();
        for (; frames_sent_ < frames.size(); ++frames_sent_) {
            server_.publish(frame_json(frames_sent_, frames[frames_sent_]));
        }
        const auto& latches = session_.chip_latches();
        for (; latches_sent_ < latches.size(); ++latches_sent_) {
            server_.publish(latch_json(latches_sent_, latches[latches_sent_]));
        }
        nlohmann::json status = status_json();
        // Board time is part of the status, so a running bench sends one at each look, a paused
        // one only after something changed.
        if (status != status_sent_) {
            server_.publish(status);
            status_sent_ = std::move(status);
        }
    }

    nlohmann::json status_json() const {
        nlohmann::json status = {{"t", "status"},
                                 {"now", session_.now()},
                                 {"time", bench::format_time(session_.now())},
                                 {"mode", mode_name(mode_)},
                                 {"ended", ended_ ? ended_text_ : ""},
                                 {"programming", desk_ && desk_->programming()},
                                 {"frames", session_.spi_frame_count()},
                                 {"generation", generation_}};
        if (mode_ == Mode::RealTime) {
            // When `now` was due on the wall clock, in ms since the epoch, so that the page
            // can tell how late the update reaches it.
            const auto due =
                anchor_wall_ + std::chrono::nanoseconds((session_.now() - anchor_cycles_) *
                                                        1'000'000'000 / model::kCoreHz);
            // The anchors are on the steady clock, which knows no date, so the distance from `due`
            // to now is carried over to the system clock: due 3 ms ago there means the system time
            // less 3 ms here.
            const auto since =
                std::chrono::system_clock::now() -
                std::chrono::duration_cast<std::chrono::system_clock::duration>(Clock::now() - due);
            status["due_ms"] =
                std::chrono::duration<double, std::milli>(since.time_since_epoch()).count();
        }
        return status;
    }

    nlohmann::json snapshot() {
        // Brings the published positions up to the present first, so that uart_sent_ is the end of
        // the text returned below and later events carry on from there.
        publish_news(true);
        const std::string_view out = session_.uart_output();
        const std::size_t keep = std::min(out.size(), kSnapshotOutput);
        nlohmann::json frames = nlohmann::json::array();
        const auto& f = session_.spi_frames();
        for (std::size_t i = f.size() > kSnapshotFrames ? f.size() - kSnapshotFrames : 0;
             i < f.size(); ++i) {
            frames.push_back(frame_json(i, f[i]));
        }
        nlohmann::json latches = nlohmann::json::array();
        const auto& l = session_.chip_latches();
        for (std::size_t i = 0; i < l.size(); ++i) {
            latches.push_back(latch_json(i, l[i]));
        }
        return {
            {"status", status_json()},
            {"uart", {{"to", uart_sent_}, {"text", terminal_text(out.substr(out.size() - keep))}}},
            {"frames", frames},
            {"latches", latches},
            {"image", text::readable_text(session_.image().path())}};
    }

    void start_waveform() {
        if (vcd_) {
            // The writer is taken off the session's listeners before it is destroyed, as the
            // session would otherwise go on reporting to it.
            session_.stop_listening(*vcd_);
            vcd_.reset();
        }
        vcd_.emplace(vcd_path_);
        vcd_->begin_at(session_.now(), session_.pin_levels());
        session_.listen(*vcd_);
    }

    // After a reset or a loaded state: the pages start again from what the board now holds.
    void restarted() {
        // With the positions at zero, the next publish_news() sends again the output, frames and
        // latches that the session now holds. The raised generation number, in the event and in
        // each status, tells what came before from what comes after.
        start_waveform();
        uart_sent_ = frames_sent_ = latches_sent_ = 0;
        ended_ = ended_fault_ = false;
        ended_text_.clear();
        ++generation_;
        server_.publish({{"t", "restart"}, {"generation", generation_}});
    }

    void routes() {
        server_.get("/api/snapshot",
                    [this](const Call&) { return call_json([this] { return snapshot(); }); });
        server_.post("/api/run", 256, [this](const Call& c) {
            const std::string mode = c.param("mode");
            return call_json([this, mode]() -> nlohmann::json {
                if (ended_ && mode != "pause") {
                    throw std::runtime_error("the run has ended (" + ended_text_ +
                                             "); reset the board or load a state");
                }
                set_mode(mode == "real-time" ? Mode::RealTime
                         : mode == "fast"    ? Mode::Fast
                         : mode == "pause"   ? Mode::Paused
                                             : throw std::runtime_error(
                                                   "run: expected mode real-time, fast or pause"));
                return status_json();
            });
        });
        server_.post("/api/step", 256, [this](const Call& c) {
            const std::string ms = c.param("ms");
            return call_json([this, ms]() -> nlohmann::json {
                // Only these two texts pass, so std::stoul below cannot throw.
                if (ms != "1" && ms != "100") {
                    throw std::runtime_error("step: expected ms=1 or ms=100");
                }
                if (ended_) {
                    throw std::runtime_error("the run has ended; reset the board or load a state");
                }
                mode_ = Mode::Paused;
                run_slice(std::stoul(ms) * kMs);
                return status_json();
            });
        });
        server_.post("/api/reset", 256, [this](const Call&) {
            return call_json([this] {
                session_.load_state(power_on_);
                restarted();
                return status_json();
            });
        });
        server_.post("/api/send", kMaxSendBytes * 4 + 64, [this](const Call& c) {
            const auto j = nlohmann::json::parse(c.body(), nullptr, false);
            if (!j.is_object() || !j.contains("bytes") || !j["bytes"].is_array() ||
                j["bytes"].size() > kMaxSendBytes) {
                return Reply::refusal(fmt::format("send: expected {{\"bytes\": [...]}}, at most "
                                                  "{} bytes",
                                                  kMaxSendBytes));
            }
            std::vector<std::uint8_t> bytes;
            for (const auto& b : j["bytes"]) {
                if (!b.is_number_unsigned() || b.get<unsigned>() > 255) {
                    return Reply::refusal("send: each byte must be 0 to 255");
                }
                bytes.push_back(static_cast<std::uint8_t>(b.get<unsigned>()));
            }
            return call_json([this, bytes]() -> nlohmann::json {
                // Checked on the run thread, where unsent_ lives. Sixteen full sends of 4096 bytes
                // fill the 65536; the next is refused until a slice has run and set the count back
                // to 0.
                if (unsent_ + bytes.size() > kMaxUnsent) {
                    throw std::runtime_error(fmt::format(
                        "send: {} bytes wait for the line already; run the bench to send them",
                        unsent_));
                }
                unsent_ += bytes.size();
                session_.send(bytes);
                return {{"sent", bytes.size()}};
            });
        });
        server_.post("/api/fault", 256, [this](const Call& c) {
            const std::string kind = c.param("kind");
            const model::LineFault fault = kind == "break"     ? model::LineFault::Break
                                           : kind == "framing" ? model::LineFault::Framing
                                           : kind == "parity"  ? model::LineFault::Parity
                                                               : model::LineFault::None;
            if (fault == model::LineFault::None) {
                return Reply::refusal("fault: expected kind=break, framing or parity");
            }
            return call_json([this, fault] {
                session_.send_with_fault(fault == model::LineFault::Break ? 0 : 0x55, fault);
                return nlohmann::json{{"sent", model::line_fault_name(fault)}};
            });
        });
        server_.post("/api/modem", 256, [this](const Call& c) {
            const std::string bits = c.param("bits");
            unsigned v = 0;
            // Three digits cannot overflow, and that matters: on overflow from_chars stops after
            // the digits and leaves v at 0, which would pass the other tests. "12x" fails because
            // parsing stops before the end, "16" because of the range.
            if (bits.empty() || bits.size() > 3 ||
                std::from_chars(bits.data(), bits.data() + bits.size(), v).ptr !=
                    bits.data() + bits.size() ||
                v > 15) {
                return Reply::refusal("modem: expected bits=0 to 15 (CTS, DSR, RI, DCD)");
            }
            return call_json([this, v] {
                session_.set_modem_inputs(static_cast<std::uint8_t>(v << 4));
                return nlohmann::json{{"modem", v}};
            });
        });
        server_.get("/api/state", [this](const Call&) {
            return call([this] {
                // The session saves to a file, so the state passes through a temporary one. A
                // fixed name is enough, since commands run one at a time on the run thread.
                const std::string path = temp_path("save.state");
                session_.save_state_file(path);
                std::string bytes = read_file(path);
                std::filesystem::remove(path);
                return Reply{200, std::move(bytes), "application/octet-stream",
                             fmt::format("bench-{}.state", session_.now())};
            });
        });
        server_.post("/api/state", bench::kMaxStateFileBytes, [this](const Call& c) {
            // Copied out of the call, because the closure can still run after call() has timed out
            // and the handler has returned.
            const std::string body(c.body());
            const std::string name =
                text::readable_text(c.param("name").empty() ? "upload" : c.param("name"));
            return call_json([this, body, name]() -> nlohmann::json {
                const std::string path = temp_path("load.state");
                {
                    std::ofstream out(path, std::ios::binary);
                    out.write(body.data(), static_cast<std::streamsize>(body.size()));
                }
                try {
                    // Read completely before it is loaded: a file refused here leaves the board
                    // and the pages as they were.
                    const bench::BoardState state = session_.read_state_file(path);
                    std::filesystem::remove(path);
                    session_.load_state(state);
                } catch (const bench::StateFileError& e) {
                    std::filesystem::remove(path);
                    std::string why = e.what();
                    // A message that begins with the temporary path gets the uploaded name there
                    // instead, so "/tmp/mirvex-studio-4711-load.state: ..." becomes "bench.state:
                    // ...". The path is compared in its escaped form, which is how the message is
                    // expected to show it.
                    const std::string shown = text::readable_text(path);
                    if (why.rfind(shown, 0) == 0) {
                        why = name + why.substr(shown.size());
                    }
                    throw std::runtime_error(why);
                } catch (...) {
                    std::filesystem::remove(path);
                    throw;
                }
                restarted();
                return status_json();
            });
        });
        server_.get("/api/waveform", [this](const Call&) {
            return call([this] {
                if (!vcd_->flush()) {
                    throw std::runtime_error("the waveform could not be written");
                }
                std::string text = read_file(vcd_path_);
                // The file ends at its last stamp; when board time has moved on, a closing stamp
                // is added to the reply so that the trace reaches the present. The file itself is
                // left alone, as the writer goes on with it.
                const std::uint64_t end = bench::VcdWriter::stamp_of(session_.now());
                if (end > vcd_->last_stamp()) {
                    text += fmt::format("#{}\n", end);
                }
                return Reply{200, std::move(text), "text/plain", "bench.vcd"};
            });
        });
    }

    BenchSession session_;
    StudioServer server_;
    const std::atomic<bool>& stop_;
    bench::BoardState power_on_;
    std::string vcd_path_;
    std::optional<bench::VcdWriter> vcd_;
    std::optional<OperatorDesk> desk_;

    // Guards the command queue, closing_, line_open_ and line_inbox_. The members after those
    // belong to the run thread and are used without it, so other threads have to go through
    // post().
    std::mutex mutex_;
    std::condition_variable wake_, line_ready_;
    std::deque<std::function<void()>> commands_;
    bool closing_ = false;
    bool line_open_ = false;
    std::deque<std::uint8_t> line_inbox_;

    // The run thread's own.
    std::atomic<Mode> mode_{Mode::Paused};
    Clock::time_point anchor_wall_ = Clock::now();
    Cycles anchor_cycles_ = 0;
    Clock::time_point last_publish_ = {};
    nlohmann::json status_sent_;
    std::uint64_t uart_sent_ = 0, frames_sent_ = 0, latches_sent_ = 0;
    std::uint64_t generation_ = 0;
    std::size_t unsent_ = 0; // bytes sent from the page since the last slice
    bool ended_ = false, ended_fault_ = false;
    std::string ended_text_;
};

// The studio collects output for a Program just as long as a SessionLine lives. There is one
// inbox, so two lines at a time would clear each other's bytes; the desk runs one Program at a
// time.
SessionLine::SessionLine(BenchStudio& studio) : studio_(studio) {
    studio_.line_opened(true);
}

SessionLine::~SessionLine() {
    studio_.line_opened(false);
}

std::size_t SessionLine::read_some(std::span<std::uint8_t> into,
                                   std::chrono::milliseconds timeout) {
    return studio_.line_read(into, timeout);
}

void SessionLine::write_byte(std::uint8_t byte, std::chrono::milliseconds) {
    studio_.line_write(byte);
}

} // namespace

// Construction and serving are tried apart, so that the message tells which failed: only the
// second carries the --web prefix. Both give 2.
int run_bench_studio(const std::string& image, bench::SessionOptions options, ServerOptions server,
                     const std::atomic<bool>& stop) {
    std::optional<BenchStudio> studio;
    try {
        studio.emplace(image, std::move(options), std::move(server), stop);
    } catch (const std::exception& e) {
        std::cerr << "mirvex-bench: " << text::readable_text(e.what()) << '\n';
        return 2;
    }
    try {
        return studio->serve();
    } catch (const std::exception& e) {
        std::cerr << "mirvex-bench: --web: " << text::readable_text(e.what()) << '\n';
        return 2;
    }
}

} // namespace mvx::studio
