// The second game's frame pacing and swap hooks.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "generated/cvn2/generated_functions.h"
#include "diagnostics/hang_watchdog.h"
#include "rex/kernel_exports.h"
#include "rex/memory.h"
#include "rex/runtime.h"
#include "rex/testing/capture_sink.h"
#include "settings/settings.h"

namespace {

using rex::kernel::xboxkrnl::SwapCall;

// Calls the second game's generated functions on a fresh guest memory and checks what they leave
// behind: a changed argument, a log record, counters, and the swap calls that reach the kernel
// side. SetUp installs an observer that copies each swap into swaps_, under mutex_ because one
// test presents from several threads. The frame rate setting, the counters and the observer
// outlive a single test, so the fixture restores the rate and removes the observer, and the tests
// compare counters with values read beforehand.
class Cvn2FrameHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = rex::memory::Memory::Create();
    ASSERT_NE(memory_, nullptr);
    saved_rate_ = cvn::flags::cvn_frame_rate;
    cvn::flags::cvn_frame_rate = 30;  // native: the limiter does not wait
    rex::kernel::xboxkrnl::SetSwapObserver([this](const SwapCall& call) {
      std::lock_guard lock(mutex_);
      swaps_.push_back(call);
    });
  }
  void TearDown() override {
    // The observer captures this fixture, so it has to go before swaps_ and mutex_ are destroyed.
    rex::kernel::xboxkrnl::SetSwapObserver(nullptr);
    cvn::flags::cvn_frame_rate = saved_rate_;
  }
  uint8_t* base() const { return memory_->virtual_membase(); }

  std::unique_ptr<rex::memory::Memory> memory_;
  int32_t saved_rate_ = 0;
  std::mutex mutex_;
  std::vector<SwapCall> swaps_;
};

TEST_F(Cvn2FrameHooksTest, PresentCallbackStopsTheGamesOwnWaitAboveTheNativeRate) {
  // Only rate 30 passes r3 through whole. Each other rate here, 0 and 45 included, clears bits
  // 0xF00: 0xF55 becomes 0x055, while the upper 32 bits stay set.
  const struct {
    int32_t rate;
    uint64_t received;
  } cases[] = {{30, 0xFFFFFFFF00000F55}, {60, 0xFFFFFFFF00000055}, {0, 0xFFFFFFFF00000055},
               {45, 0xFFFFFFFF00000055}, {240, 0xFFFFFFFF00000055}};
  for (const auto& c : cases) {
    cvn::flags::cvn_frame_rate = c.rate;
    rex::PPCContext ctx;
    ctx.r3 = 0xFFFFFFFF00000F55;
    sub_829C6410(ctx, base());
    EXPECT_EQ(cvn::generated::g_last_present_argument.load(), c.received) << c.rate;
  }
}

TEST_F(Cvn2FrameHooksTest, OptionsWithTheHostLimiterAreOnlyReported) {
  cvn::flags::cvn_frame_rate = 60;
  rex::testing::ScopedCapture capture("core");
  rex::PPCContext ctx;
  ctx.r3 = 0x40000000;
  sub_82533548(ctx, base());
  // The interval is a big-endian float at r3 + 0x18. It stays at 1/30 although the launcher rate
  // is 60, and the log line prints that same value as 0.033333.
  EXPECT_FLOAT_EQ(rex::LoadBEFloat(base(), 0x40000018), 1.0f / 30.0f) << "the game's own interval stays";
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "Game max_fps: launcher=60 game interval=0.033333 s (host limiter at 60)");
  EXPECT_EQ(records[0].function, "sub_82533548");
  EXPECT_TRUE(records[0].ComesFrom("src/hooks/frame_pacing")) << records[0].file;
  EXPECT_GT(records[0].line, 1);
}

// Each update counts once, and its own time counts: more than nothing, and no more than the
// time around the calls.
TEST_F(Cvn2FrameHooksTest, WorldUpdatesAreCountedWithTheTimeTheyTook) {
  // Counter 18 counts the updates and counter 17 adds up their nanoseconds, so only the
  // differences across the two calls are checked.
  const int64_t updates = rex::perf::GetCounter(18);
  const int64_t nanoseconds = rex::perf::GetCounter(17);
  rex::PPCContext ctx;
  ctx.r3 = 0x40000000;
  const auto start = std::chrono::steady_clock::now();
  sub_826011D8(ctx, base());
  sub_826011D8(ctx, base());
  const auto around = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(rex::perf::GetCounter(18), updates + 2);
  const int64_t counted = rex::perf::GetCounter(17) - nanoseconds;
  EXPECT_GT(counted, 0);
  EXPECT_LE(counted, std::chrono::duration_cast<std::chrono::nanoseconds>(around).count());
}

TEST_F(Cvn2FrameHooksTest, TheForwarderMapsGuestPointersAndKeepsZeroAsNull) {
  constexpr uint32_t kStack = 0x7F000000;
  // The swap takes further arguments from the guest stack: the word at r1 + 84 arrives as words[3]
  // and the one at r1 + 92 as words[4].
  rex::StoreBE32(base(), kStack + 84, 0xE0000010);
  rex::StoreBE32(base(), kStack + 92, 0);
  rex::PPCContext ctx;
  ctx.r1 = kStack;
  ctx.r3 = 0x40000000;
  ctx.r4 = 0;
  ctx.r5 = 0xE0000000;
  ctx.r8 = 0xFFFFFFFF40000100;  // the low 32 bits count
  ctx.lr = 0x829D81E0;          // the uncounted call site: forwarded only
  sub_829C6A98(ctx, base());
  std::lock_guard lock(mutex_);
  ASSERT_EQ(swaps_.size(), 1u);
  const SwapCall& call = swaps_[0];
  EXPECT_EQ(call.buffers[0].guest, 0x40000000u);
  EXPECT_EQ(call.buffers[0].host, base() + 0x40000000u);
  EXPECT_EQ(call.buffers[1].host, nullptr);
  EXPECT_EQ(call.buffers[1].guest, 0u);
  // Guest 0xE0000000 maps to base + 0xE0001000, whereas 0x40000000 above maps without a shift. The
  // guest field keeps the unshifted address.
  EXPECT_EQ(call.buffers[2].host, base() + 0xE0001000ull) << "the 4 KiB shift";
  EXPECT_EQ(call.words[0].guest, 0x40000100u);
  EXPECT_EQ(call.words[3].guest, 0xE0000010u);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(call.words[3].host), base() + 0xE0001010ull);
  EXPECT_EQ(call.words[4].host, nullptr);
}

TEST_F(Cvn2FrameHooksTest, CountedPresentsFeedTheFrameStatisticsAndTheFirstLogsOnce) {
  rex::testing::ScopedCapture capture("core");
  const uint64_t before = cvn::watchdog::PresentedFrames();
  std::vector<std::thread> threads;
  // Four threads with five presents each make 20. Every call has its own context, so a lost count
  // or a second log line could only come from state the threads share.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 5; ++i) {
        rex::PPCContext ctx;
        ctx.r1 = 0x7F000000;
        ctx.lr = 0x82000000;
        sub_829C6A98(ctx, base());  // the game's swap function, from an ordinary caller
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(cvn::watchdog::PresentedFrames(), before + 20);
  size_t first = 0;
  for (const auto& record : capture.records()) first += record.text == "First guest frame presented" ? 1 : 0;
  EXPECT_EQ(first, 1u);

  // From the uncounted call site the swap is only forwarded.
  rex::PPCContext ctx;
  ctx.r1 = 0x7F000000;
  ctx.lr = 0x829D81E0;
  sub_829C6A98(ctx, base());
  EXPECT_EQ(cvn::watchdog::PresentedFrames(), before + 20);
  std::lock_guard lock(mutex_);
  // The observer sees both kinds of call: 20 counted swaps and the one that was only forwarded.
  EXPECT_EQ(swaps_.size(), 21u);
}

}  // namespace
