// The shared families bound with this game's values: present callback, world update, memory
// and swap rows of the edition.
#include <gtest/gtest.h>

#include "cvn1_test_support.h"
#include "edition.h"
#include "hooks/cvn1/cvn1_build.h"
#include "hooks/frame_pacing.h"
#include "core/recompiled_image.h"
#include "rex/function_table.h"
#include "rex/kernel_exports.h"
#include "settings/settings.h"

namespace {

using cvn::testing::Entry;
using cvn::testing::kGold;
namespace g = cvn::generated;

TEST(Cvn1SharedFamilies, PresentCallbackArgumentPerRateAndBuild) {
  EXPECT_EQ(cvn::hooks::OwnGamePacing().native_frame_rate, 30u);
  EXPECT_EQ(cvn::hooks::OwnGamePacing().host_frame_limiter, 0u);
  cvn::testing::GuestMemoryPair memory;
  const struct {
    int32_t rate;
    // False only at 30, the game's native rate, where the argument must pass through untouched.
    bool changed;
  } cases[] = {{0, true}, {30, false}, {60, true}, {144, true}, {45, true}};  // 45 counts as 60
  for (const auto& c : cases) {
    // The flag is shared by the whole process, so the test sets it to 60 again when it is done.
    cvn::flags::cvn_frame_rate = c.rate;
    rex::PPCContext ctx = Entry(0x12345F77);
    g::kPresentCallback.host(ctx, memory.hook_base());
    // The gold build clears only bits 8 to 11, so 0x12345F77 becomes 0x12345077; the base build
    // replaces the whole argument with 100.
    const uint64_t expected = !c.changed ? 0x12345F77u : (kGold ? 0x12345077u : 100u);
    EXPECT_EQ(g::g_last_present_argument.load(), expected) << c.rate;
  }
  cvn::flags::cvn_frame_rate = 60;
}

TEST(Cvn1SharedFamilies, WorldUpdateReadsTheDeltaAtThisGamesOffset) {
  cvn::testing::GuestMemoryPair memory;
  rex::PPCContext ctx = Entry(0x400A0000);
  g::kWorldUpdate.host(ctx, memory.hook_base());
  // The frame step must be at 0x400A03E8, the object plus this game's offset. Another offset would
  // leave this float unset.
  EXPECT_EQ(rex::LoadBEFloat(memory.hook_base(), 0x400A0000 + 0x3E8), g::kStandInFrameStep);
  EXPECT_EQ(cvn::cvn1::kBuild.frame_pacing.world_delta_offset, 0x3E8u);
}

TEST(Cvn1SharedFamilies, MemoryRowsMatchTheirGeneratedBodies) {
  for (const auto& function : {g::kMemcpy, g::kMemmove, g::kMemset}) {
    // At length 100 the target, 0x10 to 0x73, overlaps the source, which starts at 0x40. The
    // target is lower, so a copy that runs upwards reads each byte before overwriting it.
    for (uint32_t length : {0u, 1u, 100u}) {
      auto setup = [](uint8_t* base) {
        // 7 is odd, so the 256 bytes all differ and a copy shifted by any distance shows.
        for (uint32_t i = 0; i < 256; ++i) rex::StoreBE8(base, 0x400B0000 + i, uint8_t(i * 7));
      };
      cvn::testing::ExpectSameEffect(function, setup, Entry(0x400B0010, 0x400B0040, length),
                                     {{0x400B0000, 256}, {cvn::testing::kStackTop - 16, 16}},
                                     fmt::format("{:08X} length {}", function.address, length));
    }
  }
}

TEST(Cvn1SharedFamilies, VdSwapThunkIsTheHostsAndSwapsAreForwarded) {
  // The lookup goes by guest address, so it proves which host function the thunk's address leads
  // to.
  const rex::FunctionTable functions(cvn::GetRecompiledImage().image.func_mappings);
  EXPECT_EQ(functions.FindByGuest(cvn::testing::kExpect.vd_swap_thunk), __imp__VdSwap);
  // The swap function's body calls the thunk: the host import forwards it to the kernel.
  const uint64_t before = rex::kernel::xboxkrnl::SwapCount();
  cvn::testing::GuestMemoryPair memory;
  rex::PPCContext ctx = Entry(0);
  g::kSwap.host(ctx, memory.hook_base());
  EXPECT_EQ(rex::kernel::xboxkrnl::SwapCount(), before + 1);
  EXPECT_EQ(cvn::cvn1::kBuild.swap.uncounted_caller_link, kGold ? 0x8249EFE0u : 0x82484914u);
}

}  // namespace
