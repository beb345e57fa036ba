// The first game's 96 table-driven state setters, in the edition the binary is linked with:
// every row through its hook and through its generated setter on random device states and
// values, the row table against the hook table, and the listed vectors.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <bit>
#include <random>
#include <tuple>
#include <vector>

#include "../state_setter_fixture.h"
#include "core/recompiled_image.h"
#include "edition.h"
#include "generated_functions.h"
#include "hooks/cvn1/d3d_state_hooks.h"
#include "hooks/guest_hook_report.h"
#include "rex/cvar.h"

namespace {

using cvn::cvn1::kDeviceLayout;
using cvn::testing::kGold;

constexpr uint32_t kDevice = cvn::testing::kSetterDevice;
constexpr uint32_t kHighDevice = cvn::testing::kSetterHighDevice;
constexpr uint32_t kDeviceSize = cvn::testing::kSetterDeviceSize;
constexpr uint32_t kStack = cvn::testing::kSetterStack;
const uint32_t kScaleConstant = kGold ? 0x8200A700 : 0x8200A770;
// The sampler mask word: mask 2 in the gold build, mask 1 in the base build.
const uint32_t kSamplerMask = kGold ? 24 : 16;

struct SetterCase {
  size_t k;
  rex::PPCFunc* hook;
  rex::PPCFunc* generated;
  bool sampler() const { return k >= 76; }
};

#define CVN1_SETTER_CASE(k, name) SetterCase{k, name, __imp__##name},
const SetterCase kSetterCases[] = {CVN1_D3D_SETTER_FUNCTIONS(CVN1_SETTER_CASE)};
#undef CVN1_SETTER_CASE

const SetterCase& Setter(size_t k) { return kSetterCases[k]; }

class Cvn1StateSettersTest : public cvn::testing::StateSetterFixture {
 protected:
  Cvn1StateSettersTest() : StateSetterFixture(27) {}

  void ZeroMasks() {
    for (uint32_t m : {16u, 24u, 32u}) Store64(kDevice + m, 0);
  }
  void Run(size_t k, uint64_t r4, uint64_t r5 = 0) {
    rex::PPCContext ctx = Context(kDevice, r4, r5);
    Setter(k).hook(ctx, hook());
    last_ = ctx;
  }

  rex::PPCContext last_;
};

TEST_F(Cvn1StateSettersTest, EveryRowMatchesItsGeneratedSetterAndDropsOnlyMarksOfUnchangedState) {
  for (const SetterCase& setter : kSetterCases) {
    for (int i = 0; i < 80; ++i) {
      const uint32_t device = i % 5 == 4 ? kHighDevice : kDevice;
      const bool on = i % 6 != 5;
      rex::cvar::SetFlagByName(setter.sampler() ? "cvn_skip_redundant_texture_state" : "cvn_skip_redundant_render_state",
                               on ? "true" : "false");
      FreshState(device, kScaleConstant, i);
      // Conditional rows: their condition words are 0 in some cases.
      if (i % 3 == 0) {
        for (uint32_t o = 12160; o < 12330; o += 4) memory_.Store32(device + o, 0);
      }
      const uint64_t garbage = uint64_t(random_()) << 32;
      const uint32_t f = random_() % 4 == 0 ? 26 + random_() % 30 : random_() % 26;
      rex::PPCContext ctx = setter.sampler() ? Context(device, garbage | f, garbage | RandomValue())
                                             : Context(device, garbage | RandomValue());
      ctx.fpscr = random_() % 2 ? 0x9FC0 : 0x1F80;
      // Half the cases repeat a set that is already in place.
      if (i % 2 == 0) PutInPlace(setter.generated, ctx, device);
      const bool filtered = on && (!setter.sampler() || f < 26);
      ExpectSameOrMarksDropped(setter.hook, setter.generated, device, ctx, filtered, "setter", setter.k, i, f);
    }
  }
}

TEST_F(Cvn1StateSettersTest, TheRowTableFollowsTheHookTable) {
  const auto rows = kDeviceLayout.rows;
  const auto table = cvn::ProgramGuestHookTable();
  ASSERT_EQ(rows.size(), 96u);
  ASSERT_EQ(kDeviceLayout.first_setter_row, kGold ? 43u : 42u);
  for (size_t k = 0; k < rows.size(); ++k) {
    const cvn::GuestHookEntry& entry = table[kDeviceLayout.first_setter_row + k];
    EXPECT_EQ(rows[k].symbol, entry.symbol) << k;
    EXPECT_EQ(entry.label, "CVN_TABLE_D3D_SETTER") << k;
    EXPECT_NE(entry.host, nullptr) << k;
    EXPECT_EQ(rows[k].state == cvn::hooks::SetterState::kTexture, k >= 76) << k;
  }
  EXPECT_EQ(rows[17].form, kGold ? cvn::hooks::SetterForm::kNative : cvn::hooks::SetterForm::kWrapper);
}

TEST_F(Cvn1StateSettersTest, ARepeatedSetLeavesTheMasksAndWithTheSwitchOffMarks) {
  memory_.Fill(random_, kDevice, kDeviceSize);
  memory_.Store32(kDevice + 10440, (HookWord(10440) & ~7u) | 5);
  const uint32_t word = HookWord(10440);
  Store64(kDevice + 16, 0x1000);
  Store64(kDevice + 24, 0x2000);
  Store64(kDevice + 32, 0x3000);
  Run(0, 5);
  EXPECT_EQ(HookWord(10440), word);
  EXPECT_EQ(HookMask(16), 0x1000u);
  EXPECT_EQ(HookMask(24), 0x2000u);
  EXPECT_EQ(HookMask(32), 0x3000u);
  EXPECT_EQ(last_.r11, 0x1040u) << "r11 holds the mask as the update computed it";

  rex::cvar::SetFlagByName("cvn_skip_redundant_render_state", "false");
  Run(0, 5);
  EXPECT_EQ(HookWord(10440), word);
  EXPECT_EQ(HookMask(16), 0x1040u) << "off, the set marks bit 6 of mask 1";
}

TEST_F(Cvn1StateSettersTest, ListedRenderVectors) {
  memory_.Fill(random_, kDevice, kDeviceSize);
  ZeroMasks();
  // k 43, v = 0x1F, not masked: bits 4-7 become 0xF and bit 8 becomes 1 whatever it was.
  memory_.Store32(kDevice + 10412, 0);
  Run(43, 0x1F);
  EXPECT_EQ(HookWord(10412), 0x1F0u);
  EXPECT_EQ(HookMask(16), kGold ? 1ull << 13 : 1ull << 45);

  // k 33 with v = 0 and v = 7.
  ZeroMasks();
  memory_.Store32(kDevice + 10436, 0xFFFFFFFF);
  Run(33, 0);
  EXPECT_EQ(HookWord(10292), 0u);
  EXPECT_EQ(HookWord(10436), 0xFFFFFFC0u);
  Run(33, 7);
  EXPECT_EQ(HookWord(10292), 0x1000u);
  EXPECT_EQ(HookWord(10436), 0xFFFFFFC7u);
  if (kGold) {
    EXPECT_EQ(HookMask(16), (1ull << 7) | (1ull << 44));
  } else {
    EXPECT_EQ(HookMask(16), 1ull << 7);
    EXPECT_EQ(HookMask(24), 1ull << 25) << "the base build marks a second mask";
    EXPECT_EQ(last_.r11, 1ull << 25) << "r11 ends with the mask marked last";
  }

  // k 58 with v = 0 and v = 5.
  for (const auto& [v, word, bit16] : {std::tuple{0u, 0x400u, 1u}, std::tuple{5u, 0x43Fu, 0u}}) {
    Run(58, v);
    EXPECT_EQ(HookWord(10444), word) << v;
    EXPECT_EQ((HookWord(10436) >> 16) & 1, bit16) << v;
  }

  // k 38 to 41 take v whole and, with their condition word 0, clear their four bits.
  const uint32_t store = kGold ? 11724 : 11588, condition = kGold ? 12304 : 12168;
  memory_.Store32(kDevice + 10332, 0xFFFF);
  memory_.Store32(kDevice + condition + 4, 0);
  memory_.Store32(kDevice + condition + 8, 1);
  Run(39, 0xABCDEF05);
  Run(40, 0xABCDEF05);
  EXPECT_EQ(HookWord(store + 4), 0xABCDEF05u);
  EXPECT_EQ(HookWord(10332), 0xF50Fu);

  // k 37 keeps the low 16 bits.
  Run(37, 0x12345678);
  EXPECT_EQ(HookWord(10624), 0x5678u);
  EXPECT_EQ(HookMask(32) & (1ull << 19), 1ull << 19);

  // k 11: v as an unsigned 64-bit value at r1 - 16, times K.
  memory_.StoreFloat(kScaleConstant, 2.0f);
  Run(11, 3);
  EXPECT_EQ(HookWord(10372), 0x40C00000u);
  EXPECT_EQ(rex::LoadBE64(hook(), kStack - 16), 3u);
  EXPECT_EQ(last_.f13, 3.0);
  EXPECT_EQ(last_.f0, 6.0);
  Run(11, 0xFFFFFFFF);
  EXPECT_EQ(HookWord(10372), std::bit_cast<uint32_t>(4294967296.0f * 2.0f)) << "unsigned, not -1";

  // Pass-through rows: v via r1 + 28 into f0 and the device word.
  Run(59, std::bit_cast<uint32_t>(1.5f));
  EXPECT_EQ(HookWord(10496), std::bit_cast<uint32_t>(1.5f));
  EXPECT_EQ(rex::LoadBE32(hook(), kStack + 28), std::bit_cast<uint32_t>(1.5f));
  EXPECT_EQ(last_.f0, 1.5);
}

TEST_F(Cvn1StateSettersTest, GoldSetterSeventeenFollowsItsConditionWord) {
  if (!kGold) GTEST_SKIP() << "a wrapper row in the base build";
  memory_.Fill(random_, kDevice, kDeviceSize);
  memory_.Store32(kDevice + 12320, 0);
  memory_.Store32(kDevice + 10420, 0xFFFFFFFF);
  Run(17, 0x33);
  EXPECT_EQ(HookWord(11744), 0x33u);
  EXPECT_EQ(HookWord(10420), 0xFFFFFFFEu) << "bit 0 cleared although v is odd";
  memory_.Store32(kDevice + 12320, 9);
  Run(17, 0x33);
  EXPECT_EQ(HookWord(10420), 0xFFFFFFFFu);
}

TEST_F(Cvn1StateSettersTest, SamplerRowsFilterBelowTwentySixAndMarkTheBuildsBit) {
  memory_.Fill(random_, kDevice, kDeviceSize);
  // k 88 writes dword 0 [10..12]; a repeat for sampler 25 is filtered, for sampler 26 not.
  for (uint32_t i : {25u, 26u}) {
    memory_.Store32(kDevice + 1024 + 24 * i, 0x1C00);
    Store64(kDevice + kSamplerMask, 0);
    Run(88, i, 7);
    EXPECT_EQ(HookWord(1024 + 24 * i), 0x1C00u);
    const uint64_t bit = uint64_t{1} << ((kGold ? 31 : 43) - i);
    EXPECT_EQ(HookMask(kSamplerMask), i == 25 ? 0 : bit) << i;
  }
  // Sampler 0 marks bit 31 of mask 2 (gold) or bit 43 of mask 1 (base).
  memory_.Store32(kDevice + 1024, 0);
  Store64(kDevice + kSamplerMask, 0);
  Run(88, 0, 7);
  EXPECT_EQ(HookMask(kSamplerMask), kGold ? 1ull << 31 : 1ull << 43);
  // Past the build's top bit there is no bit at all.
  const uint32_t none = kGold ? 32 : 44;
  Store64(kDevice + kSamplerMask, 0);
  Run(88, none, 3);
  EXPECT_EQ(HookMask(kSamplerMask), 0u);
  // k 95 sets bit 11 of dword 1 when v is 0.
  memory_.Store32(kDevice + 1024 + 24 * 5 + 4, 0);
  Run(95, 5, 0);
  EXPECT_EQ(HookWord(1024 + 24 * 5 + 4), 0x800u);
  Run(95, 5, 1);
  EXPECT_EQ(HookWord(1024 + 24 * 5 + 4), 0u);
}

TEST_F(Cvn1StateSettersTest, AWrapperWhoseSetterChangesNothingTakesItsMarksBack) {
  memory_.Fill(random_, kDevice, kDeviceSize);
  ZeroMasks();
  // k 34's stand-in writes v into one of its compared words and marks masks 1 and 3.
  Run(34, 0xCAFE0001);
  EXPECT_NE(HookMask(16), 0u);
  EXPECT_NE(HookMask(32), 0u);
  ZeroMasks();
  Run(34, 0xCAFE0001);
  EXPECT_EQ(HookMask(16), 0u);
  EXPECT_EQ(HookMask(32), 0u);
}

}  // namespace
