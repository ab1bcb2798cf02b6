// The end of `zorvan program`: the board's words beside the prediction, field by field.
#pragma once

#include "Dialogue.h"

#include <string>

namespace zorvan {

constexpr int kExitAgree = 0;
constexpr int kExitDiffer = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLine = 3;

struct Verdict {
    int exit_status;   // kExitAgree or kExitDiffer
    std::string table; // one row per register, then the result line
};

Verdict judge(const std::array<std::uint32_t, kRegisterCount>& predicted, const BoardWords& board);

} // namespace zorvan
