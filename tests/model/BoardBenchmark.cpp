// Host cost of the board model on the paths the emulator takes most: moving time on when
// nothing is due, one register access, a UART character and a whole load sequence.
#include "Board.h"
#include "Bus.h"

#include "Mirvex.h"
#include "MirvexDriver.h"
#include "UrtLib.h"
#include "Zorvan.h"

#include <benchmark/benchmark.h>

namespace {

using mvx::model::Board;
using mvx::model::ClockedBus;

void AdvanceWithNothingDue(benchmark::State& state) {
    Board board;
    for (auto _ : state) {
        board.advance_to(board.now() + 1);
    }
    benchmark::DoNotOptimize(board.now());
}
BENCHMARK(AdvanceWithNothingDue);

void RegisterRead(benchmark::State& state) {
    Board board;
    const std::uint32_t lsr = MVX_UART_BASE + offsetof(MVX_UART_TypeDef, COMLSR);
    for (auto _ : state) {
        benchmark::DoNotOptimize(board.read(lsr, 8));
    }
}
BENCHMARK(RegisterRead);

// PutChar's pattern: one write, then COMLSR polled every 8 cycles until TEMT.
void UartCharacterPolled(benchmark::State& state) {
    Board board;
    ClockedBus bus(board, 8);
    mvx::seam::BusAttachment attachment(bus);
    MirvexInitialise();
    for (auto _ : state) {
        UrtTx(pMVX_UART, 'U');
        while ((UrtLinSta(pMVX_UART) & COMLSR_TEMT) == 0) {
        }
    }
}
BENCHMARK(UartCharacterPolled);

void LoadSequenceWriteMode(benchmark::State& state) {
    Board board;
    ClockedBus bus(board, 4);
    mvx::seam::BusAttachment attachment(bus);
    MirvexInitialise();
    std::uint32_t r[5][4] = {};
    for (unsigned i = 0; i < 5; ++i) {
        r[i][3] = i;
    }
    for (auto _ : state) {
        DataTransferZorvan(0, r[0], r[1], r[2], r[3], r[4], nullptr, nullptr, nullptr, nullptr,
                           nullptr);
    }
}
BENCHMARK(LoadSequenceWriteMode);

} // namespace

BENCHMARK_MAIN();
