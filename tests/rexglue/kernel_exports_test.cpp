/*
 * Calls the kernel's exported functions the way guest code does: arguments go into the registers
 * of a PPCContext, results come back in r3 and in big-endian guest memory. The fixture sets up a
 * runtime over a temporary game folder, and the tests that need guest memory or a launched title
 * work through it. The swap test stands apart and calls its entry directly with pointers to a
 * local word.
 */
#include "rex/kernel_exports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixtures/temp_dir.h"
#include "rex/kernel.h"
#include "rex/runtime.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void Placeholder(rex::PPCContext& ctx, uint8_t*) { ctx.r3 = 0; }
const rex::PPCFuncMapping kTable[] = {{0x82000000, Placeholder}, {0, nullptr}};

class KernelExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cvn::fixtures::WriteFile(temp_.path() / "game" / "default.xex", "any bytes");
    rex::RuntimeConfig config;
    config.image = rex::PPCImageInfo{0x82000000, 0x200, 0x82000000, 0x1000, kTable, 0, 0, 0};
    ASSERT_TRUE(rex::IsSuccess(runtime_.Setup(config)));
  }
  uint8_t* base() const { return runtime_.memory()->virtual_membase(); }

  // Declared before runtime_, whose initializer reads temp_.path(); destruction runs the other
  // way, so the runtime goes first.
  cvn::fixtures::TempDir temp_{"rex_exports"};
  rex::Runtime runtime_{temp_.path() / "game", temp_.path() / "user"};
};

TEST_F(KernelExportsTest, ContentEnumeratorIsAnObjectOfTypeOneWithItsItemCount) {
  rex::PPCContext ctx;
  ctx.r8 = 0x40000100;  // buffer size
  ctx.r9 = 0x40000104;  // handle
  // A value other than the expected 0, so that reading 0 afterwards proves the call wrote the
  // size.
  rex::StoreBE32(base(), 0x40000100, 0xFFFFFFFF);
  __imp__XamContentCreateEnumerator(ctx, base());
  ASSERT_EQ(ctx.r3, 0u);
  EXPECT_EQ(rex::LoadBE32(base(), 0x40000100), 0u);
  const uint32_t handle = rex::LoadBE32(base(), 0x40000104);
  rex::system::XObject* object = rex::system::kernel_state()->object_table()->LookupObject(handle, false);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->type(), rex::system::XObject::kTypeEnumerator);
  EXPECT_EQ(static_cast<rex::system::XEnumerator*>(object)->item_count(), 0u);
  // Gives back the reference taken by the lookup.
  object->Release();

  ctx.r9 = 0;
  __imp__XamContentCreateEnumerator(ctx, base());
  EXPECT_NE(ctx.r3, 0u) << "no handle address";
}

TEST_F(KernelExportsTest, DeviceSelectorAndContentCloseReportTheirStatus) {
  rex::PPCContext ctx;
  ctx.r7 = 0x40000200;
  __imp__XamShowDeviceSelectorUI(ctx, base());
  EXPECT_EQ(ctx.r3, 0u);
  EXPECT_EQ(rex::LoadBE32(base(), 0x40000200), 1u);
  ctx.r7 = 0x40000200;
  // With an address in r8 the same call answers pending instead of 0.
  ctx.r8 = 0x40000300;
  __imp__XamShowDeviceSelectorUI(ctx, base());
  EXPECT_EQ(ctx.r3, rex::kernel::kXStatusPending);

  ctx = {};
  __imp__XamContentClose(ctx, base());
  EXPECT_EQ(ctx.r3, 87u) << "no root";
  ctx.r3 = 0x40000400;
  __imp__XamContentClose(ctx, base());
  EXPECT_EQ(ctx.r3, 0u);
  // r3 carries both the first argument and the result, so the call above has overwritten the root
  // address with 0.
  ctx.r3 = 0x40000400;
  ctx.r4 = 0x40000300;
  __imp__XamContentClose(ctx, base());
  EXPECT_EQ(ctx.r3, rex::kernel::kXStatusPending);
}

TEST_F(KernelExportsTest, TitleExitEndsTheGuestLoop) {
  ASSERT_TRUE(rex::IsSuccess(runtime_.LoadXexImage("game:\\default.xex")));
  rex::GuestLoopConfig config;
  config.frame_rate_hz = 240;
  ASSERT_TRUE(runtime_.LaunchModule(config));
  // The count belongs to the process, not to this runtime, so the test compares against its value
  // beforehand.
  const uint64_t before = rex::kernel::TerminateTitleRequests();
  rex::PPCContext ctx;
  ctx.r3 = 77;
  __imp__XamLoaderTerminateTitle(ctx, base());
  EXPECT_EQ(ctx.r3, 0u);
  EXPECT_EQ(rex::kernel::TerminateTitleRequests(), before + 1);
  // Nothing else here stops the guest loop: the join returns because the exit request ended it.
  runtime_.JoinGuest();
  EXPECT_FALSE(runtime_.guest_running());
}

TEST(VdSwap, HandsEachSwapToTheObserver) {
  using rex::kernel::xboxkrnl::MappedPtr;
  uint32_t word = 0;
  // The word is read back through rex::be, so it must hold big-endian bytes: 1280 is 0x500, stored
  // as 00 00 05 00.
  rex::StoreBE32(reinterpret_cast<uint8_t*>(&word), 0, 1280);
  rex::kernel::xboxkrnl::SwapCall seen{};
  int calls = 0;
  rex::kernel::xboxkrnl::SetSwapObserver([&](const rex::kernel::xboxkrnl::SwapCall& call) {
    seen = call;
    ++calls;
  });
  const uint64_t before = rex::kernel::xboxkrnl::SwapCount();
  auto* width = reinterpret_cast<rex::be<uint32_t>*>(&word);
  rex::kernel::xboxkrnl::VdSwap_entry({&word, 0x40000000}, {}, {}, {}, {}, {}, {}, {}, {width, 0x40000010}, {});
  // The observer refers to the locals seen and calls, so it must be removed before they go out of
  // scope.
  rex::kernel::xboxkrnl::SetSwapObserver(nullptr);
  EXPECT_EQ(rex::kernel::xboxkrnl::SwapCount(), before + 1);
  ASSERT_EQ(calls, 1);
  // The first two arguments arrive as buffers[0] and buffers[1], the second one empty; the ninth,
  // the width, arrives as words[3].
  EXPECT_EQ(seen.buffers[0].guest, 0x40000000u);
  EXPECT_EQ(seen.buffers[1].host, nullptr);
  EXPECT_EQ(seen.words[3].guest, 0x40000010u);
  EXPECT_EQ(seen.words[3].host->get(), 1280u);
}

}  // namespace
