#include "hooks/engine_hooks.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "rex/memory.h"

namespace {

using cvn::hooks::EngineHookBuild;

std::vector<uint64_t> g_destroyed;
// Spoils both registers on purpose: 0xD0D0 shows that the routine's r3 is passed on, and 0xBAD
// would land in the slot if the assign hook read r4 only after this call.
PPC_FUNC(RecordDestroy) {
  g_destroyed.push_back(ctx.r3);
  ctx.r3 = 0xD0D0;
  ctx.r4 = 0xBAD;
}
PPC_FUNC(ThrowingStep) {
  ctx.r1 = 0x1234;
  ctx.lr = 0x5678;
  throw std::runtime_error("guest exception");
}
PPC_FUNC(UnusedGenerated) { FAIL() << "the switch is on"; }

constexpr cvn::hooks::HookSwitchSpec kOn{"cvn_test_engine_switch", "test", true};

class EngineHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = rex::memory::Memory::Create();
    ASSERT_NE(memory_, nullptr);
    g_destroyed.clear();
  }
  uint8_t* base() const { return memory_->virtual_membase(); }

  std::unique_ptr<rex::memory::Memory> memory_;
  cvn::hooks::HookSwitch on_{kOn};
};

// The first game keeps a 22-bit count, has no last-reference step and returns the old object.
TEST_F(EngineHooksTest, AnotherBuildsMaskDecidesWhenToDestroy) {
  const EngineHookBuild build{&on_, &on_, 4, 0x3FFFFF, RecordDestroy, std::nullopt,
                              cvn::hooks::AssignResult::kOldObject, 0};
  // Only the low 22 bits decide: 0x40000001 masks to 1 and is destroyed although bit 30 stays set,
  // while 0x00400002 masks to 2 and lives on with 1.
  const struct {
    uint32_t word, after;
    bool destroyed;
  } cases[] = {{0x40000001, 0x40000000, true}, {0x00400002, 0x00400001, false}, {0x00000001, 0, true}};
  for (const auto& c : cases) {
    g_destroyed.clear();
    rex::StoreBE32(base(), 0x40000004, c.word);
    rex::PPCContext ctx;
    ctx.r3 = 0x40000000;
    cvn::hooks::ReleaseHook(ctx, base(), build, UnusedGenerated);
    EXPECT_EQ(rex::LoadBE32(base(), 0x40000004), c.after);
    EXPECT_EQ(g_destroyed.size(), c.destroyed ? 1u : 0u) << std::hex << c.word;
  }
  // Assign with the old object's last reference: r3 is what the destroy routine left.
  rex::StoreBE32(base(), 0x40000004, 1);
  rex::StoreBE32(base(), 0x40000104, 7);
  rex::StoreBE32(base(), 0x50000000, 0x40000000);
  rex::PPCContext ctx;
  ctx.r3 = 0x50000000;
  ctx.r4 = 0x40000100;
  cvn::hooks::AssignRefHook(ctx, base(), build, UnusedGenerated);
  EXPECT_EQ(ctx.r3, 0xD0D0u);
  EXPECT_EQ(rex::LoadBE32(base(), 0x50000000), 0x40000100u) << "the entry r4, not the destroy routine's";
  EXPECT_EQ(rex::LoadBE32(base(), 0x40000104), 8u);
}

TEST_F(EngineHooksTest, TheLastReferenceFrameIsUndoneWhenAGuestCallThrows) {
  // The word stored below, 0x00200002, has the step's bit set and a count of 2 under 0x7FFFF, so
  // the release leaves one reference and enters the step, whose guest call throws.
  const EngineHookBuild build{&on_, &on_, 4, 0x7FFFF, RecordDestroy,
                              cvn::hooks::LastReferenceStep{0x00200000, 0x50000000, 112, ThrowingStep, 0x11,
                                                            ThrowingStep, 0x22, 80},
                              cvn::hooks::AssignResult::kSlot, 0};
  rex::StoreBE32(base(), 0x50000000, 1);
  rex::StoreBE32(base(), 0x40000004, 0x00200002);
  rex::PPCContext ctx;
  ctx.r1 = 0x70000000;
  ctx.lr = 0x82000000;
  EXPECT_THROW(cvn::hooks::ReleaseRef(ctx, base(), 0x40000000, build), std::runtime_error);
  EXPECT_EQ(ctx.r1, 0x70000000u);
  EXPECT_EQ(ctx.lr, 0x82000000u);
  EXPECT_EQ(rex::LoadBE32(base(), 0x70000000 - 112), 0x70000000u) << "back chain";
}

TEST_F(EngineHooksTest, ScalarFloatModeClearsFlushAndDenormalBitsOnlyWhenSet) {
  const uint32_t saved = _mm_getcsr();
  rex::PPCContext ctx;
  ctx.fpscr = 0x9FC0;  // flush-to-zero, denormals-are-zero, all masked
  cvn::hooks::EnterScalarFloatMode(ctx);
  EXPECT_EQ(ctx.fpscr, 0x1F80u);
  EXPECT_EQ(_mm_getcsr() & 0xFFC0u, 0x1F80u);
  // Sets the host bits behind the context's back: an unconditional write of the register would
  // clear them.
  _mm_setcsr(saved | 0x8040);
  ctx.fpscr = 0x1F80;
  cvn::hooks::EnterScalarFloatMode(ctx);
  EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u) << "nothing to clear: the host register is left alone";
  _mm_setcsr(saved);
}

}  // namespace
