// The engine's own surface: plain memory only in flash and RAM (an empty range always
// passes), hooks that come and go with their handles, batch register writes.
#include "bench/core/Engine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace mvx::bench {
namespace {

// movs r0, #1; adds r0, #1; str r0, [r1]; svc #0; b . (at kLoop)
constexpr std::array<std::uint8_t, 10> kProgram{0x01, 0x20, 0x01, 0x30, 0x08,
                                                0x60, 0x00, 0xDF, 0xFE, 0xE7};
// The program is written at address 0, so these byte offsets are also run addresses: five two-byte
// Thumb instructions put the str at 4, the svc at 6 and the branch to itself at 8.
constexpr std::uint32_t kStore = 4;
constexpr std::uint32_t kLoop = 8;
constexpr std::uint32_t kTarget = 0x20000010u;

struct Seen {
    Engine* engine;
    int blocks = 0;
    int at_store = 0;
    int interrupts = 0;
    std::vector<std::uint64_t> writes;
    std::vector<std::uint64_t> unmapped;
};

// Unicorn's hooks are plain C callbacks, so the state they change comes in through the user
// pointer given when the hook was added.
void count_block(uc_engine*, std::uint64_t, std::uint32_t, void* user) {
    ++static_cast<Seen*>(user)->blocks;
}
void count_store(uc_engine*, std::uint64_t, std::uint32_t, void* user) {
    ++static_cast<Seen*>(user)->at_store;
}
// The branch at kLoop jumps to itself for ever, so the run ends by this call from inside the hook.
void stop_at_loop(uc_engine*, std::uint64_t, std::uint32_t, void* user) {
    static_cast<Seen*>(user)->engine->stop();
}
void count_interrupt(uc_engine*, std::uint32_t, void* user) {
    ++static_cast<Seen*>(user)->interrupts;
}
// Unicorn ends a run with an exception error when no interrupt hook takes the svc; an empty hook
// is enough to let it go on.
void pass_interrupt(uc_engine*, std::uint32_t, void*) {} // the svc goes on to the loop
void note_write(uc_engine*, uc_mem_type, std::uint64_t address, int, std::int64_t, void* user) {
    static_cast<Seen*>(user)->writes.push_back(address);
}
bool refuse_unmapped(uc_engine*, uc_mem_type, std::uint64_t address, int, std::int64_t,
                     void* user) {
    // The address is recorded before false is returned; false tells Unicorn that nothing was
    // mapped, so the access fails and the run ends with an unmapped error.
    static_cast<Seen*>(user)->unmapped.push_back(address);
    return false;
}

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(engine_.write(0, kProgram));
        const std::array ids{int{UC_ARM_REG_R0}, int{UC_ARM_REG_R1}};
        engine_.set_regs(ids, std::array{0u, kTarget});
    }
    Engine engine_{nullptr};
    Seen seen_{&engine_, 0, 0, 0, {}, {}};
    // Members are built in this order and destroyed in reverse, so the hooks must stay below
    // engine_ and seen_: they need the engine to be added and point into seen_ while they live.
    Hook stop_ = engine_.on_code(&stop_at_loop, &seen_, {kLoop, kLoop}, "adding the stop");
    Hook svc_ = engine_.on_interrupt(&pass_interrupt, nullptr, "adding the svc hook");
};

TEST_F(EngineTest, HooksSeeTheRunWhileTheirHandlesLive) {
    Hook blocks = engine_.on_block(&count_block, &seen_, "adding the block hook");
    Hook store = engine_.on_code(&count_store, &seen_, {kStore, kStore}, "adding the store hook");
    Hook interrupts = engine_.on_interrupt(&count_interrupt, &seen_, "adding the interrupt hook");
    Hook writes = engine_.on_memory(UC_HOOK_MEM_WRITE, &note_write, &seen_, {kTarget, kTarget},
                                    "adding the write hook");
    EXPECT_EQ(engine_.start(0), UC_ERR_OK);
    EXPECT_EQ(engine_.reg(UC_ARM_REG_R0), 2u);
    EXPECT_EQ(engine_.read_word(kTarget), 2u);
    EXPECT_GE(seen_.blocks, 1);
    EXPECT_EQ(seen_.at_store, 1) << "the code hook covers its one address";
    EXPECT_EQ(seen_.interrupts, 1);
    EXPECT_EQ(seen_.writes, std::vector<std::uint64_t>{kTarget});

    // Handles gone (one by remove, the others by moving and going out of scope): the hooks
    // see nothing of a second run, though it runs the code translated with them.
    store.remove();
    EXPECT_FALSE(store);
    {
        Hook moved = std::move(blocks);
        EXPECT_TRUE(moved);
        EXPECT_FALSE(blocks);
        interrupts = Hook();
        writes = std::move(interrupts);
    }
    const Seen before = seen_;
    EXPECT_EQ(engine_.start(0), UC_ERR_OK) << "the fixture's hooks still stand";
    EXPECT_EQ(seen_.blocks, before.blocks);
    EXPECT_EQ(seen_.at_store, before.at_store);
    EXPECT_EQ(seen_.interrupts, before.interrupts);
    EXPECT_EQ(seen_.writes, before.writes);
}

TEST_F(EngineTest, AHookAddedToTranslatedCodeTakesEffectOnceItIsRetranslated) {
    EXPECT_EQ(engine_.start(0), UC_ERR_OK);
    Hook store = engine_.on_code(&count_store, &seen_, {kStore, kStore}, "adding the store hook");
    // The first run translated the str without a hook call. The range covers the two bytes of that
    // instruction, and the count of 1 comes from the second run alone.
    engine_.retranslate(kStore, kStore + 2, "retranslating the store");
    EXPECT_EQ(engine_.start(0), UC_ERR_OK);
    EXPECT_EQ(seen_.at_store, 1);
}

void note_read(uc_engine*, uc_mem_type, std::uint64_t address, int, std::int64_t, void* user) {
    static_cast<Seen*>(user)->writes.push_back(address); // reads, here
}

// What the debugger's watchpoints rely on: a store looks for write hooks in code translated
// before they came; a load only in code translated after a read hook came, which the
// retranslation of all code gives.
TEST_F(EngineTest, AWriteHookSeesTranslatedCodeAtOnceAReadHookOnceTheCodeIsRetranslated) {
    // ldr r2, [r1]; b . (at kLoop + 2, past the fixture's stop)
    constexpr std::uint32_t kLoad = kLoop + 2;
    ASSERT_TRUE(engine_.write(kLoad, std::array<std::uint8_t, 4>{0x0A, 0x68, 0xFE, 0xE7}));
    Hook stop = engine_.on_code(&stop_at_loop, &seen_, {kLoad + 2, kLoad + 2}, "adding the stop");
    EXPECT_EQ(engine_.start(0), UC_ERR_OK);
    EXPECT_EQ(engine_.start(kLoad), UC_ERR_OK);

    Hook writes = engine_.on_memory(UC_HOOK_MEM_WRITE, &note_write, &seen_, {kTarget, kTarget},
                                    "adding the write hook");
    Seen reads{&engine_, 0, 0, 0, {}, {}};
    Hook read_hook = engine_.on_memory(UC_HOOK_MEM_READ, &note_read, &reads, {kTarget, kTarget},
                                       "adding the read hook");
    EXPECT_EQ(engine_.start(0), UC_ERR_OK);
    EXPECT_EQ(engine_.start(kLoad), UC_ERR_OK);
    EXPECT_EQ(seen_.writes, std::vector<std::uint64_t>{kTarget});
    EXPECT_TRUE(reads.writes.empty()) << "the load was translated without the read hook";

    engine_.retranslate_code("retranslating all code");
    EXPECT_EQ(engine_.start(kLoad), UC_ERR_OK);
    EXPECT_EQ(reads.writes, std::vector<std::uint64_t>{kTarget});
}

TEST_F(EngineTest, AnAccessOutsideTheMapEndsTheRunThroughTheEventHook) {
    const std::uint32_t outside = 0x30000000u;
    engine_.set_reg(UC_ARM_REG_R1, outside);
    Hook unmapped = engine_.on_memory(UC_HOOK_MEM_UNMAPPED, &refuse_unmapped, &seen_, {},
                                      "adding the bad-access hook");
    EXPECT_EQ(engine_.start(0), UC_ERR_WRITE_UNMAPPED);
    EXPECT_EQ(seen_.unmapped, std::vector<std::uint64_t>{outside});
}

TEST_F(EngineTest, PlainMemoryIsFlashAndRamAndAnEmptyRangeAlwaysPasses) {
    std::array<std::uint8_t, 4> word{};
    std::array<std::uint8_t, 0> none{};
    const std::uint64_t ram_end = map::kRam.end();
    EXPECT_TRUE(engine_.read(map::kFlash.base, word));
    EXPECT_TRUE(engine_.read(static_cast<std::uint32_t>(ram_end - 4), word));
    // Two of the four bytes lie in RAM and two beyond it; a range that is partly outside is
    // refused whole.
    EXPECT_FALSE(engine_.read(static_cast<std::uint32_t>(ram_end - 2), word)) << "past RAM's end";
    EXPECT_FALSE(engine_.write(map::kPeripheral.base, word)) << "registers are no plain memory";
    // In 32 bits 0xFFFFFFFE + 4 is 2, which would look like an address in flash, so the range
    // check must not wrap.
    EXPECT_FALSE(engine_.read(0xFFFFFFFEu, word)) << "no wrap to address 0";
    for (const std::uint32_t a : {0u, map::kPeripheral.base, 0xFFFFFFFFu}) {
        EXPECT_TRUE(engine_.read(a, none)) << a;
        EXPECT_TRUE(engine_.write(a, none)) << a;
    }
    EXPECT_EQ(engine_.read_word(map::kPeripheral.base), 0u);
}

TEST_F(EngineTest, ABatchOfRegisterWritesNeedsAValueForEachRegister) {
    const std::array ids{int{UC_ARM_REG_R2}, int{UC_ARM_REG_R3}};
    engine_.set_regs(ids, std::array{7u, 9u});
    EXPECT_EQ(engine_.reg(UC_ARM_REG_R2), 7u);
    EXPECT_EQ(engine_.reg(UC_ARM_REG_R3), 9u);
    // The sizes have to be compared before the first write, or R2 would already hold 1 when the
    // exception is thrown.
    EXPECT_THROW(engine_.set_regs(ids, std::array{1u}), EngineError);
    EXPECT_EQ(engine_.reg(UC_ARM_REG_R2), 7u) << "nothing written of a refused batch";
}

} // namespace
} // namespace mvx::bench
