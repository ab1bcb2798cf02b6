/*
 * Compares three versions of each register word: the one predicted from the settings, the one the
 * board says it wrote and the one it read back. The rows follow the load order, and two running
 * flags gather whether the prediction held and whether the read-back held. Those flags alone
 * choose the result line and the exit status.
 */
#include "Verdict.h"

#include "Words.h"

#include <fmt/format.h>

namespace zorvan {

Verdict judge(const std::array<std::uint32_t, kRegisterCount>& predicted, const BoardWords& board) {
    std::string table = fmt::format("{:<4} {:<10}  {:<10}  {:<10}  {:<6}  {}\n", "reg", "predicted",
                                    "written", "read back", "check", "fields as written");
    bool took_prediction = true;
    bool read_back_same = true;
    for (unsigned reg : kLoadOrder) {
        const bool took = board.written[reg] == predicted[reg];
        const bool same = board.read_back[reg] == board.written[reg];
        took_prediction = took_prediction && took;
        read_back_same = read_back_same && same;
        table +=
            fmt::format("R{:<3} 0x{:08X}  0x{:08X}  0x{:08X}  {:<6}  {}\n", reg, predicted[reg],
                        board.written[reg], board.read_back[reg], took && same ? "agree" : "DIFFER",
                        fields_summary(decode_word(board.written[reg])));
        // The row above decodes the written word, so another version is decoded only where it
        // differs from that. With 0x10 predicted and written but 0x11 read back, the row says
        // DIFFER and only a "read back" line follows.
        if (!took) {
            table += fmt::format("{:<42}  predicted: {}\n", "",
                                 fields_summary(decode_word(predicted[reg])));
        }
        if (!same) {
            table += fmt::format("{:<42}  read back: {}\n", "",
                                 fields_summary(decode_word(board.read_back[reg])));
        }
    }
    // The board's own statement is checked against its dumps. If it reports a difference while the
    // dumps are equal, the flag is forced to false, so a contradiction in either direction ends in
    // exit status 1.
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

} // namespace zorvan
