// Drives the console image's dialogue over a line: waits for the banner, checks each of the
// twenty prompts byte for byte, sends each reply byte on its own once the board waits for it,
// and reads the dumps of the words written and read back.
#pragma once

#include "Advice.h"
#include "Fields.h"
#include "SerialLine.h"

#include <chrono>
#include <deque>
#include <functional>
#include <string>

namespace zorvan {

// The firmware waits Delay1(0x6000) before each byte it takes: 24576 units of 32 rounds of
// an eight-instruction loop, 14 Cortex-M3 cycles a round. The bench, counting the core's
// cycles, takes 0.707 s at 16 MHz from the prompt's last byte to the wait (the board's
// UART interrupts in it). The default pace is that pause with half as much again for margin
// (a slow internal oscillator, a busy host running the bench), rounded up: 1.1 s.
constexpr std::chrono::milliseconds kDefaultPace{1100};
constexpr std::chrono::milliseconds kDefaultBannerTimeout{15000};
constexpr std::chrono::milliseconds kDefaultAnswerTimeout{3000};

struct DialogueOptions {
    std::chrono::milliseconds pace = kDefaultPace;
    std::chrono::milliseconds banner_timeout = kDefaultBannerTimeout;
    std::chrono::milliseconds answer_timeout = kDefaultAnswerTimeout;
    Caller caller = Caller::Operator;    // for the advice in messages
    std::string_view settings_file = {}; // as given, for make program's advice; outlives the run
};

// The byte zorvan sends to a silent board to have it repeat the prompt it waits at: every
// prompt refuses it, a two-byte prompt once it has two of them.
constexpr std::uint8_t kRepeatPrompt = 0xFF;

struct BoardWords {
    std::array<std::uint32_t, kRegisterCount> written = {};
    std::array<std::uint32_t, kRegisterCount> read_back = {};
    bool board_says_match = false;
};

// Where the dialogue is, for a progress line.
struct Progress {
    std::size_t field_index; // 0 to 19
    const Field* field;
    std::uint32_t setting;
    std::chrono::milliseconds left; // estimated
};

// What went wrong on the line: no board, a time-out, an unexpected text.
class DialogueError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The bytes received, for the message of a line error; keeps the last kKeep of them.
class Received {
  public:
    static constexpr std::size_t kKeep = 64 * 1024;
    void add(std::uint8_t byte);
    std::size_t total() const { return total_; }
    std::string escaped() const; // "\r\n Zorvan console..." with \xNN for the rest

  private:
    std::deque<std::uint8_t> bytes_;
    std::size_t total_ = 0;
};

class Dialogue {
  public:
    using ProgressSink = std::function<void(const Progress&)>;
    Dialogue(Line& line, DialogueOptions options, ProgressSink progress = {});

    // Throws DialogueError (and LineError from the line) on a line error.
    BoardWords run(const ZorvanSettings& settings);
    const Received& received() const { return received_; }
    // How far run() got: whether it found the dialogue's start, and how many fields it has
    // sent every reply byte of (kFields.size() once the board loads the words).
    bool started() const { return started_; }
    std::size_t fields_answered() const { return fields_answered_; }

  private:
    using Clock = std::chrono::steady_clock;
    std::optional<std::uint8_t> next_byte(Clock::time_point deadline);
    // Finds the dialogue's start however much of the banner was lost, asking a silent board
    // to repeat its prompt; returns whether the first field's prompt came with it.
    bool wait_for_start();
    [[noreturn]] void no_banner(unsigned asked);
    [[noreturn]] void waits_elsewhere(std::size_t field_index);
    // Reads `text` exactly; `what` names it for a message, `after` says what came before.
    void expect(std::string_view text, const std::string& what, const std::string& after);
    // Reads one of `texts` and returns its index.
    std::size_t expect_one_of(std::span<const std::string_view> texts, const std::string& what);
    std::uint32_t read_dump(unsigned reg, const std::string& what);
    void send_paced(std::uint8_t byte, const std::string& what);
    [[noreturn]] void mismatch(std::string_view expected, std::string got, const std::string& what,
                               const std::string& after);
    std::chrono::milliseconds time_left(std::size_t field_index) const;

    Line& line_;
    DialogueOptions options_;
    ProgressSink progress_;
    Received received_;
    std::array<std::uint8_t, 256> buffer_ = {};
    std::size_t buffered_ = 0, taken_ = 0;
    Clock::time_point last_event_; // the last byte received or sent
    bool started_ = false;
    std::size_t fields_answered_ = 0;
};

} // namespace zorvan
