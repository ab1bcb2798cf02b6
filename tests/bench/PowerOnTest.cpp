// The real power-on image (ZorvanTest.elf from the firmware build) on the bench: what goes
// out on SPI port 0, what the chip latches, how bring-up leaves the registers, start-up.
#include "EventLog.h"
#include "bench/run/BenchRun.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace mvx::bench {
namespace {

// The build passes the image's path in as a macro. Each test outside the PowerOn fixture builds
// its own BenchRun from it, because those tests change the run or look at it before idle.
const std::string kImage = MIRVEX_FIRMWARE_IMAGE;

// These are addresses on the firmware's side of the bus, compared with the address of each logged
// access. kUartIrq is the interrupt number, so its enable bit is 1 << 17 = 0x20000 and its
// exception number is 16 + 17 = 33.
constexpr std::uint32_t kSpiCon = 0x40004010;
constexpr std::uint32_t kSpiTx = 0x40004008;
constexpr std::uint32_t kGp1Con = 0x40006030;
constexpr std::uint32_t kComMcr = 0x40005010;
constexpr std::uint32_t kSetEnable0 = 0xE000E100;
constexpr int kUartIrq = 17;

// The load sequence R4, R3, R2, R1, R0, each most significant byte first.
const std::vector<std::uint8_t> kLoadBytes{0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                                           0xC3, 0x03, 0x00, 0x80, 0x02, 0x00, 0x00,
                                           0x00, 0x09, 0x21, 0x24, 0x80, 0x00};

// One run to idle shared by the tests that only look at what it recorded.
class PowerOn : public ::testing::Test {
  protected:
    // GoogleTest calls this once, before the suite's first test. The log has to be attached before
    // run(), or the accesses and frames of bring-up would be missing from it. The tests that
    // follow only read, so their order does not matter.
    static void SetUpTestSuite() {
        run_ = new BenchRun(kImage);
        log_ = new model::EventLog;
        run_->recorder().add_listener(*log_);
        result_ = run_->run({});
    }
    static void TearDownTestSuite() {
        // The run goes first, so that the log it was given as a listener outlives it.
        delete run_;
        delete log_;
    }

    // Copies the matching writes in the order they were logged. Reads of the same address are left
    // out, and an address never written gives an empty vector, which the COMMCR test relies on.
    static std::vector<model::Access> writes_to(std::uint32_t address) {
        std::vector<model::Access> w;
        for (const model::Access& a : log_->accesses) {
            if (a.dir == model::Dir::Write && a.address == address) {
                w.push_back(a);
            }
        }
        return w;
    }

    static inline BenchRun* run_ = nullptr;
    static inline model::EventLog* log_ = nullptr; // the short run's every event
    // Starts with a reason other than Idle, so the settling test cannot pass on the initial value.
    static inline RunResult result_{StopReason::Requested, 0};
};

// Idle alone would not say where the core rests. The program counter must lie in main, and
// exception number 0 means thread mode, so no handler is still active.
TEST_F(PowerOn, SettlesInMainsIdleLoopAndExitsZero) {
    EXPECT_EQ(result_.reason, StopReason::Idle);
    EXPECT_EQ(run_->image().symbol_at(run_->emulator().pc()), "main");
    EXPECT_EQ(run_->emulator().active_exception(), 0);
    EXPECT_FALSE(run_->emulator().faulted());
    EXPECT_EQ(run_->verdict().exit_status, 0) << run_->verdict().text;
}

// The same bytes are checked at two points: as they left on MOSI, joined across frames, and as the
// firmware wrote them to the transmit register. Twenty bytes at four to a frame also fix the
// number of frames at five.
TEST_F(PowerOn, SendsExactlyTheTwentyBytesOfTheLoadSequenceInFiveFrames) {
    std::vector<std::uint8_t> mosi;
    for (const model::SpiFrame& f : log_->frames) {
        EXPECT_EQ(f.mosi.size(), 4u) << "one word per chip-select frame";
        mosi.insert(mosi.end(), f.mosi.begin(), f.mosi.end());
    }
    EXPECT_EQ(mosi, kLoadBytes);
    std::vector<std::uint8_t> written;
    for (const model::Access& a : writes_to(kSpiTx)) {
        written.push_back(static_cast<std::uint8_t>(a.value));
    }
    EXPECT_EQ(written, kLoadBytes);
}

TEST_F(PowerOn, TheChipLatchesR4ToR0WithTheWordsOfTheFixedSettings) {
    // The low three bits of each word equal its register number, for example 0xC3 & 7 = 3 and 0x09
    // & 7 = 1. The vector is ordered, so latching the right words in another sequence fails too.
    const std::vector<std::pair<unsigned, std::uint32_t>> expected{
        {4, 0x00000004}, {3, 0x000000C3}, {2, 0x03008002}, {1, 0x00000009}, {0, 0x21248000}};
    std::vector<std::pair<unsigned, std::uint32_t>> latched;
    for (const model::ChipLatch& l : log_->latches) {
        EXPECT_TRUE(l.latched) << "a frame of " << l.bits << " bits";
        EXPECT_EQ(l.bits, 32u);
        latched.emplace_back(l.reg, l.word);
    }
    EXPECT_EQ(latched, expected);
    // The latches above are events. This reads what the chip model still holds at the end, so a
    // later overwrite would show here.
    const auto chip = run_->board().chip_registers();
    for (const auto& [reg, word] : expected) {
        EXPECT_EQ(chip[reg], word) << "R" << reg;
    }
}

// Compares the final state and not the writes, so a register that bring-up writes more than once
// counts with its last value. A new row needs the address as the snapshot gives it.
TEST_F(PowerOn, RegistersEndWithTheValuesBringUpGivesThem) {
    const struct {
        std::uint32_t address;
        std::uint32_t value;
        const char* name;
    } expected[] = {
        {0x40002588, 0x0062, "T3CON"},     {0x4000202C, 0x00F4, "CLKDIS"},
        {0x40002000, 0x0000, "CLKCON0"},   {0x40002444, 0x0000, "CLKSYSDIV"},
        {0x40002004, 0x7000, "CLKCON1"},   {kGp1Con, 0xAA00, "GP1 GPCON"},
        {0x4000400C, 0x0086, "SPIDIV"},    {kSpiCon, 0x09C3, "SPICON"},
        {0x40006000, 0x003C, "GP0 GPCON"}, {0x40005028, 0x0008, "COMDIV"},
        {0x40005024, 0x88AE, "COMFBR"},    {0x4000500C, 0x03, "COMLCR"},
        {0x40005004, 0x3F, "COMIEN"},
    };
    const auto registers = run_->board().snapshot();
    for (const auto& e : expected) {
        const auto r =
            std::find_if(registers.begin(), registers.end(),
                         [&](const model::RegisterValue& v) { return v.address == e.address; });
        // Fatal, because the next line dereferences the iterator.
        ASSERT_NE(r, registers.end()) << e.name << " missing from the snapshot";
        EXPECT_EQ(r->value, e.value) << e.name;
    }
    EXPECT_EQ(run_->board().enabled_irqs(), 1u << kUartIrq);
}

TEST_F(PowerOn, SpiPinsAreAssignedBeforeTheFirstSpiconWrite) {
    const auto& accesses = log_->accesses;
    const auto first_spicon =
        std::find_if(accesses.begin(), accesses.end(), [](const model::Access& a) {
            return a.dir == model::Dir::Write && a.address == kSpiCon;
        });
    ASSERT_NE(first_spicon, accesses.end());
    // Keeps the last value written to GP1CON ahead of the first SPICON write. If there was no such
    // write it stays empty, and an empty optional compares unequal to 0xAA00, so the test fails as
    // it should.
    std::optional<std::uint32_t> gp1con;
    for (auto it = accesses.begin(); it != first_spicon; ++it) {
        if (it->dir == model::Dir::Write && it->address == kGp1Con) {
            gp1con = it->value;
        }
    }
    EXPECT_EQ(gp1con, 0xAA00u);
}

// Writing a set-enable register only sets bits. One write in all, with the single bit 17,
// therefore proves that no other interrupt in this register was enabled through it.
TEST_F(PowerOn, NeverWritesComMcrAndEnablesOnlyTheUartInterrupt) {
    EXPECT_TRUE(writes_to(kComMcr).empty());
    const auto enables = writes_to(kSetEnable0);
    ASSERT_EQ(enables.size(), 1u);
    EXPECT_EQ(enables[0].value, 1u << kUartIrq);
    EXPECT_EQ(enables[0].width, 32u);
    ASSERT_TRUE(run_->recorder().bring_up_end.has_value());
    // Bring-up must be over before the first chip-select frame begins. at(0) throws if no frame
    // was logged, which fails the test without reading past the vector.
    EXPECT_LT(*run_->recorder().bring_up_end, log_->frames.at(0).start);
}

TEST(PowerOnRun, NothingMoreOnSpiAfterIdleAndBytesFromTheHostChangeNothing) {
    BenchRun run(kImage);
    ASSERT_EQ(run.run({}).reason, StopReason::Idle);
    const std::uint64_t frames = run.recorder().frames.count;
    for (std::uint8_t b : {0x31, 0x0D, 0xFF}) {
        run.board().uart_send_from_host(b);
    }
    BenchOptions later;
    later.until = Until::Time;
    // The limit is an absolute time, hence the addition to now(): 50 ms at 16 MHz is 800,000
    // cycles beyond the point of idle.
    later.until_time = run.emulator().now() + 50 * model::kCoreHz / 1000; // 50 ms more
    EXPECT_EQ(run.run(later).reason, StopReason::TimeReached);
    EXPECT_EQ(run.recorder().frames.count, frames);
    EXPECT_EQ(run.recorder().uart_rx.count, 3u) << "the UART took the bytes";
    EXPECT_EQ(run.image().symbol_at(run.emulator().pc()), "main");
    EXPECT_EQ(run.emulator().active_exception(), 0);
    EXPECT_EQ(run.verdict().exit_status, 0) << run.verdict().text;
}

TEST(PowerOnRun, ConsoleVariablesReadZeroWhenMainStarts) {
    BenchRun run(kImage);
    const auto com_rx = run.image().symbol_address("ucComRx");
    const auto wait_rx = run.image().symbol_address("ucWaitForRX");
    const auto main_entry = run.image().symbol_address("main");
    // All three lookups are dereferenced below, so a symbol missing from the image has to end the
    // test here.
    ASSERT_TRUE(com_rx && wait_rx && main_entry);
    // Power-on RAM is not zero, so only the start-up run time can have cleared them.
    EXPECT_EQ(run.emulator().read_memory(*com_rx, 1), std::vector<std::uint8_t>{0xA5});
    RunOptions to_main;
    to_main.breakpoint = *main_entry;
    // One emulated second as an upper bound. If main is never reached, the run ends with a reason
    // other than Breakpoint and the assertion fails without hanging.
    to_main.until = model::kCoreHz;
    ASSERT_EQ(run.emulator().run(to_main).reason, StopReason::Breakpoint);
    EXPECT_EQ(run.emulator().read_memory(*com_rx, 1), std::vector<std::uint8_t>{0});
    EXPECT_EQ(run.emulator().read_memory(*wait_rx, 1), std::vector<std::uint8_t>{0});
}

class OtherInterrupt : public ::testing::TestWithParam<IrqRaise> {};

TEST_P(OtherInterrupt, PendingAndEnabledHaltsTheFirmwareInDefaultIntHandler) {
    BenchRun run(kImage);
    BenchOptions options;
    options.raises.push_back(GetParam());
    EXPECT_EQ(run.run(options).reason, StopReason::HaltedInHandler);
    // The handler spins on its first instruction, so the halted program counter equals the
    // symbol's address. An unresolved symbol is an empty optional and would not match.
    EXPECT_EQ(run.emulator().pc(), run.image().symbol_address("Default_Int_Handler"));
    EXPECT_EQ(run.emulator().active_exception(), kFirstInterrupt + GetParam().irq);
    EXPECT_EQ(run.verdict().exit_status, 1);
    EXPECT_NE(run.verdict().text.find("Default_Int_Handler"), std::string::npos)
        << run.verdict().text;
}

// The second member is the time of the request in cycles: 0, 16,000 (1 ms) and 160,000 (10 ms).
// The lambda builds the test name from the number, such as irq5, so two cases must not share an
// interrupt.
INSTANTIATE_TEST_SUITE_P(PowerOnRun, OtherInterrupt,
                         ::testing::Values(IrqRaise{5, 0},                      // before main
                                           IrqRaise{9, model::kCoreHz / 1000},  // watchdog's, 1 ms
                                           IrqRaise{18, model::kCoreHz / 100}), // SPI0's, at idle
                         [](const auto& info) { return "irq" + std::to_string(info.param.irq); });

TEST(PowerOnRun, TheUartInterruptIsServedAndReturns) {
    BenchRun run(kImage);
    ASSERT_EQ(run.run({}).reason, StopReason::Idle);
    const auto& taken = run.emulator().exceptions_taken();
    ASSERT_TRUE(taken.contains(kFirstInterrupt + kUartIrq)) << "transmit-empty at the enable";
    // Only exception 33 may appear. As the run also reached idle, the handler must have returned.
    EXPECT_EQ(taken.size(), 1u);
}

} // namespace
} // namespace mvx::bench
