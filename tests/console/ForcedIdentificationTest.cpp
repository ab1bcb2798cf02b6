// The board's forced UART identification, which the console tests use to reach the
// handler's modem-status and line-status paths: one COMIIR read only, and no side effect on
// the UART's own identification.
#include "Board.h"

#include <gtest/gtest.h>

namespace mvx::model {
namespace {

constexpr std::uint32_t kComIir = 0x40005008;

TEST(ForcedIdentification, AnswersOneReadThenTheUartsOwn) {
    Board board;
    ASSERT_EQ(board.read(kComIir, 8), 0x01u) << "reset: no interrupt pending";
    board.uart_force_identification(0x06);
    EXPECT_EQ(board.read(kComIir, 8), 0x06u);
    EXPECT_EQ(board.read(kComIir, 8), 0x01u);
    board.uart_force_identification(0x00);
    EXPECT_EQ(board.read(kComIir, 8), 0x00u);
    EXPECT_EQ(board.read(kComIir, 8), 0x01u);
}

} // namespace
} // namespace mvx::model
