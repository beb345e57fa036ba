// The second game's 96 table-driven state setters: every row, through its hook and through its
// generated setter, on random device states and values; and the listed vectors.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <bit>
#include <random>
#include <vector>

#include "../state_setter_fixture.h"
#include "core/recompiled_image.h"
#include "generated/cvn2/generated_functions.h"
#include "hooks/cvn2/d3d_state_hooks.h"
#include "hooks/guest_hook_report.h"
#include "rex/cvar.h"

namespace {

constexpr uint32_t kDevice = cvn::testing::kSetterDevice;
constexpr uint32_t kHighDevice = cvn::testing::kSetterHighDevice;
constexpr uint32_t kDeviceSize = cvn::testing::kSetterDeviceSize;
constexpr uint32_t kStack = cvn::testing::kSetterStack;
constexpr uint32_t kScaleConstant = 0x820B5C78;

struct SetterCase {
  size_t row;
  rex::PPCFunc* hook;
  rex::PPCFunc* generated;
  bool texture() const { return row >= 108; }
};

#define CVN2_SETTER_CASE(row, name) SetterCase{row, name, __imp__##name},
const SetterCase kSetterCases[] = {CVN2_D3D_SETTER_FUNCTIONS(CVN2_SETTER_CASE)};
#undef CVN2_SETTER_CASE

const SetterCase& Row(size_t row) { return kSetterCases[row - 32]; }

class Cvn2StateSettersTest : public cvn::testing::StateSetterFixture {
 protected:
  Cvn2StateSettersTest() : StateSetterFixture(22) {}
};

TEST_F(Cvn2StateSettersTest, EveryRowMatchesItsGeneratedSetterAndDropsOnlyMarksOfUnchangedState) {
  for (const SetterCase& setter : kSetterCases) {
    for (int i = 0; i < 80; ++i) {
      const uint32_t device = i % 5 == 4 ? kHighDevice : kDevice;
      const bool on = i % 6 != 5;
      rex::cvar::SetFlagByName(setter.texture() ? "cvn_skip_redundant_texture_state" : "cvn_skip_redundant_render_state",
                               on ? "true" : "false");
      FreshState(device, kScaleConstant, i);
      // Upper halves of the argument registers are not the setter's business.
      const uint64_t garbage = uint64_t(random_()) << 32;
      const uint32_t f = random_() % 4 == 0 ? 26 + random_() % 90 : random_() % 26;
      rex::PPCContext ctx = setter.texture() ? Context(device, garbage | f, garbage | RandomValue())
                                             : Context(device, garbage | RandomValue());
      ctx.fpscr = random_() % 2 ? 0x9FC0 : 0x1F80;
      // Half the cases repeat a set that is already in place: the common redundant write.
      if (i % 2 == 0) PutInPlace(setter.generated, ctx, device);
      const bool filtered = on && (!setter.texture() || f < 26);
      ExpectSameOrMarksDropped(setter.hook, setter.generated, device, ctx, filtered, "row", setter.row, i, f);
    }
  }
}

// Fetch constant 3 of this device runs from 8 bytes below 0xE0000000 to 16 bytes above it: the
// texture rows watch its words where the generated setters write them.
TEST_F(Cvn2StateSettersTest, TextureRowsOnAFetchConstantAcrossTheUpperRegion) {
  const uint32_t device = 0xE0000000u - 1152 - 80;
  for (const SetterCase& setter : kSetterCases) {
    if (!setter.texture()) continue;
    for (int i = 0; i < 8; ++i) {
      FreshState(device, kScaleConstant, i);
      rex::PPCContext ctx = Context(device, 3, RandomValue());
      if (i % 2 == 0) PutInPlace(setter.generated, ctx, device);
      ExpectSameOrMarksDropped(setter.hook, setter.generated, device, ctx, true, "row", setter.row, i, 3);
    }
  }
}

TEST_F(Cvn2StateSettersTest, TheRowTableFollowsTheHookTable) {
  const auto rows = cvn::cvn2::StateSetterRows();
  const auto table = cvn::ProgramGuestHookTable();
  ASSERT_EQ(rows.size(), 96u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].symbol, table[32 + i].symbol) << 32 + i;
    EXPECT_EQ(rows[i].state == cvn::hooks::SetterState::kTexture, 32 + i >= 108) << 32 + i;
  }
}

TEST_F(Cvn2StateSettersTest, RepeatedFieldWithTheFilterOnLeavesTheMasksButNotR11) {
  memory_.Fill(random_, kDevice, kDeviceSize);
  memory_.Store32(kDevice + 10568, (HookWord(10568) & ~7u) | 5);
  Store64(kDevice + 16, 0x1000);
  rex::PPCContext ctx = Context(kDevice, 5);
  Row(32).hook(ctx, hook());
  EXPECT_EQ(HookMask(16), 0x1000u);
  EXPECT_EQ(ctx.r11, 0x1040u) << "r11 holds the marked value";
  EXPECT_EQ(uint32_t(ctx.r4), HookWord(10568)) << "the merged word";

  rex::cvar::SetFlagByName("cvn_skip_redundant_render_state", "false");
  ctx = Context(kDevice, 5);
  Row(32).hook(ctx, hook());
  EXPECT_EQ(HookMask(16), 0x1040u) << "off, the native row still marks";
}

TEST_F(Cvn2StateSettersTest, ListedRenderVectors) {
  memory_.Fill(random_, kDevice, kDeviceSize);
  // Row 75, v not masked: bits 4-7 become 2 and bit 8 is set as well.
  memory_.Store32(kDevice + 10540, 0);
  rex::PPCContext ctx = Context(kDevice, 0x12);
  Row(75).hook(ctx, hook());
  EXPECT_EQ(HookWord(10540), 0x120u);

  // Row 46 while +12464 is 0: +11884 takes v, bit 1 of +10548 is 0 whatever v is.
  memory_.Store32(kDevice + 12464, 0);
  memory_.Store32(kDevice + 10548, 0xFFFFFFFF);
  ctx = Context(kDevice, 0xFFFFFFFF);
  Row(46).hook(ctx, hook());
  EXPECT_EQ(HookWord(11884), 0xFFFFFFFFu);
  EXPECT_EQ(HookWord(10548), 0xFFFFFFFDu);

  // Row 90 with v = 0 and 7.
  for (const auto& [v, word, bit16] : {std::tuple{0u, 0x400u, 1u}, std::tuple{7u, 0x43Fu, 0u}}) {
    ctx = Context(kDevice, v);
    Row(90).hook(ctx, hook());
    EXPECT_EQ(HookWord(10572), word) << v;
    EXPECT_EQ((HookWord(10564) >> 16) & 1, bit16) << v;
  }

  // Row 43: v = 3 with a constant of 2.0 gives 6.0; 0xFFFFFFFF gives 4294967296 times it.
  memory_.StoreFloat(kScaleConstant, 2.0f);
  ctx = Context(kDevice, 3);
  Row(43).hook(ctx, hook());
  EXPECT_EQ(HookWord(10500), 0x40C00000u);
  EXPECT_EQ(rex::LoadBE64(hook(), kStack - 16), 3u) << "v as a 64-bit value at r1 - 16";
  EXPECT_EQ(ctx.f13, 3.0);
  EXPECT_EQ(ctx.f0, 6.0);
  ctx = Context(kDevice, 0xFFFFFFFF);
  Row(43).hook(ctx, hook());
  EXPECT_EQ(HookWord(10500), std::bit_cast<uint32_t>(4294967296.0f * 2.0f));

  // Rows 91, 92, 99-102: the value passes through r1 + 28 into f0 and the shadow word.
  ctx = Context(kDevice, std::bit_cast<uint32_t>(1.5f));
  Row(91).hook(ctx, hook());
  EXPECT_EQ(HookWord(10624), std::bit_cast<uint32_t>(1.5f));
  EXPECT_EQ(rex::LoadBE32(hook(), kStack + 28), std::bit_cast<uint32_t>(1.5f));
  EXPECT_EQ(ctx.f0, 1.5);
}

TEST_F(Cvn2StateSettersTest, FloatRowsLeaveScalarModeAsTheGeneratedFunctionsDo) {
  memory_.Fill(random_, kDevice, kDeviceSize);
  rex::PPCContext ctx = Context(kDevice, 0x3F800000);
  ctx.fpscr = 0x9FC0;
  Row(99).hook(ctx, hook());
  EXPECT_EQ(ctx.fpscr, 0x1F80u);
  EXPECT_EQ(_mm_getcsr() & 0x8040, 0u);
  ctx = Context(kDevice, 0x3F800000);
  ctx.fpscr = 0x1F80;
  Row(33).hook(ctx, hook());  // not a float row
  EXPECT_EQ(ctx.fpscr, 0x1F80u);
}

TEST_F(Cvn2StateSettersTest, ListedTextureVectors) {
  memory_.Fill(random_, kDevice, kDeviceSize);
  const uint32_t word_1 = 1152 + 24 * 5 + 4;
  // Row 127 on fetch constant 5: v = 0 sets bit 11 of word 1 and bit 0x4000000 of +24.
  memory_.Store32(kDevice + word_1, 0);
  Store64(kDevice + 24, 0);
  rex::PPCContext ctx = Context(kDevice, 5, 0);
  Row(127).hook(ctx, hook());
  EXPECT_EQ(HookWord(word_1), 0x800u);
  EXPECT_EQ(HookMask(24), 0x4000000u);
  ctx = Context(kDevice, 5, 1);
  Row(127).hook(ctx, hook());
  EXPECT_EQ(HookWord(word_1), 0u);

  // A native row with f = 26 writes fetch constant 26 and raises bit 5 without filtering.
  const uint32_t word_0 = 1152 + 24 * 26;
  memory_.Store32(kDevice + word_0, 0x1C00);  // bits 10-12 already 7
  Store64(kDevice + 24, 0);
  ctx = Context(kDevice, 26, 7);
  Row(120).hook(ctx, hook());
  EXPECT_EQ(HookWord(word_0), 0x1C00u);
  EXPECT_EQ(HookMask(24), 0x20u) << "a repeat above fetch constant 25 stays marked";
  EXPECT_EQ(cvn::hooks::FetchConstantDirtyBit(31), 1u);
  EXPECT_EQ(cvn::hooks::FetchConstantDirtyBit(32), 0u);
  EXPECT_EQ(cvn::hooks::FetchConstantDirtyBit(96), 0x8000000000000000ull) << "the shift wraps at 128";
}

TEST_F(Cvn2StateSettersTest, AWrapperWhoseSetterChangesAComparedWordKeepsItsMarks) {
  memory_.Fill(random_, kDevice, kDeviceSize);
  Store64(kDevice + 16, 0);
  Store64(kDevice + 32, 0);
  // Row 66's stand-in writes v into one of +10568, +10832, +10840 and marks +16 and +32.
  rex::PPCContext ctx = Context(kDevice, 0xCAFE0001);
  Row(66).hook(ctx, hook());
  const uint64_t kept_16 = HookMask(16), kept_32 = HookMask(32);
  EXPECT_NE(kept_16, 0u);
  EXPECT_NE(kept_32, 0u);
  // The same set again changes nothing: the marks it adds are taken back.
  Store64(kDevice + 16, 0);
  Store64(kDevice + 32, 0);
  ctx = Context(kDevice, 0xCAFE0001);
  Row(66).hook(ctx, hook());
  EXPECT_EQ(HookMask(16), 0u);
  EXPECT_EQ(HookMask(32), 0u);
}

}  // namespace
