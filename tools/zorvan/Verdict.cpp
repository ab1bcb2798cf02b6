/*
 * Turns the outcome of a programming run into text and an exit status. A finished run goes to
 * judge, which sets the predicted words beside those the board wrote and read back. A run cut
 * short goes to stopped_verdict, where the number of answered fields decides what can be said
 * about the chip; interrupted_verdict only words the signal and passes on.
 */
#include "Verdict.h"

#include "Words.h"

#include <fmt/format.h>

#include <csignal>

namespace zorvan {

Verdict judge(const std::array<std::uint32_t, kRegisterCount>& predicted, const BoardWords& board) {
    std::string table = fmt::format("{:<4} {:<10}  {:<10}  {:<10}  {:<6}  {}\n", "reg", "predicted",
                                    "written", "read back", "check", "fields as written");
    bool took_prediction = true;
    bool read_back_same = true;
    for (unsigned reg : kLoadOrder) {
        const bool took = board.written[reg] == predicted[reg];
        // The read-back is held against the written word, not the predicted one, so each fault is
        // reported apart. If A is predicted but B is written and read back, took is false and same
        // is true: the row says DIFFER and the result blames the prediction alone.
        const bool same = board.read_back[reg] == board.written[reg];
        took_prediction = took_prediction && took;
        read_back_same = read_back_same && same;
        table +=
            fmt::format("R{:<3} 0x{:08X}  0x{:08X}  0x{:08X}  {:<6}  {}\n", reg, predicted[reg],
                        board.written[reg], board.read_back[reg], took && same ? "agree" : "DIFFER",
                        fields_summary(decode_word(board.written[reg])));
        if (!took) {
            table += fmt::format("{:<42}  predicted: {}\n", "",
                                 fields_summary(decode_word(predicted[reg])));
        }
        if (!same) {
            table += fmt::format("{:<42}  read back: {}\n", "",
                                 fields_summary(decode_word(board.read_back[reg])));
        }
    }
    // The board's own claim must match what its dumps show. If the dumps are equal but the board
    // reports a difference, the run still ends with kExitDiffer.
    if (board.board_says_match != read_back_same) {
        read_back_same = false;
        table += fmt::format("The board says its read-back {}, yet the dumps say otherwise.\n",
                             board.board_says_match ? "matches" : "differs");
    }
    if (took_prediction && read_back_same) {
        table += "Result: the board took the predicted words and read them back unchanged "
                 "(exit status 0)\n";
        return {kExitAgree, table};
    }
    table += fmt::format("Result: {}{}{} (exit status 1)\n",
                         took_prediction ? "" : "the board's words differ from the prediction",
                         !took_prediction && !read_back_same ? "; " : "",
                         read_back_same ? "" : "the read-back differs from the words written");
    return {kExitDiffer, table};
}

// The status follows the shell's rule: SIGINT (2) gives 130, SIGTERM (15) gives 143.
std::string interrupted_verdict(bool started, std::size_t answered, int signal, Caller caller) {
    const std::string how =
        signal == SIGINT ? "interrupted (Ctrl-C)" : fmt::format("stopped by signal {}", signal);
    return stopped_verdict(how, started, answered, caller, kExitSignalBase + signal);
}

std::string stopped_verdict(std::string_view how, bool started, std::size_t answered, Caller caller,
                            int status) {
    if (!started) {
        return fmt::format(
            "{} while waiting for the board's banner: no setting was sent, the board "
            "and the chip are as they were (exit status {})",
            how, status);
    }
    // This case must come before the lookup below: with every field answered, kFields[answered]
    // would lie past the end.
    if (answered == kFields.size()) {
        return fmt::format(
            "{} after the last reply: the board loads R4 to R0 on its own, so the chip "
            "may hold a mix of old and new words until it has; zorvan checked none of them. "
            "{} (exit status {})",
            how,
            caller == Caller::MakeProgram ? "The bench's report below shows the words it latched"
                                          : "Run zorvan program again to check them",
            status);
    }
    // The count of answered fields is also the index of the pending one. With answered at 3, the
    // text says field 4, after the replies to fields 1 to 3.
    const Field& f = kFields[answered];
    return fmt::format(
        "{} at field {} of {} (R{} {}), {}: the board waits for the rest and loads the "
        "chip only after the last, so the chip still holds its earlier words. {} (exit status "
        "{})",
        how, answered + 1, kFields.size(), f.reg, f.name,
        answered == 0 ? "before the first reply"
                      : fmt::format("after the replies to field{} 1{}", answered == 1 ? "" : "s",
                                    answered == 1 ? "" : fmt::format(" to {}", answered)),
        caller == Caller::MakeProgram ? "The next make program starts a fresh bench"
                                      : start_over(caller) + " before the next run",
        status);
}

} // namespace zorvan
