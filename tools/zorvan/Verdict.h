// The end of `zorvan program`: the board's words beside the prediction, field by field.
#pragma once

#include "Dialogue.h"

#include <string>
#include <string_view>

namespace zorvan {

constexpr int kExitAgree = 0;
constexpr int kExitDiffer = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLine = 3;
// A signal ended the run: 128 + its number, as a shell reports it (130 for Ctrl-C).
constexpr int kExitSignalBase = 128;

struct Verdict {
    int exit_status;   // kExitAgree or kExitDiffer
    std::string table; // one row per register, then the result line
};

Verdict judge(const std::array<std::uint32_t, kRegisterCount>& predicted, const BoardWords& board);

// The verdict of a run that a signal ended: how far it got (whether the dialogue had
// started, how many fields had all their reply bytes sent), what the board and the chip hold
// now, and how to start over. One line, without its end.
std::string interrupted_verdict(bool started, std::size_t answered, int signal, Caller caller);
// The same for a run that `how` ended ("interrupted (Ctrl-C)", "the line failed").
std::string stopped_verdict(std::string_view how, bool started, std::size_t answered, Caller caller,
                            int status);

} // namespace zorvan
