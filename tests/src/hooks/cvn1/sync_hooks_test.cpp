// The audio barrier under real threads and the event reset.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "cvn1_test_support.h"
#include "hooks/cvn1/sync_hooks.h"
#include "rex/kernel.h"
#include "rex/kernel_exports.h"
#include "rex/memory.h"

namespace {

using cvn::testing::Entry;
namespace g = cvn::generated;

// The word at +0x130 switches the barrier on, and six words from +0x134 say which hardware threads
// take part.
constexpr uint32_t kOwner = 0x40020000;
constexpr uint32_t kThreadBlocks = 0x40021000;  // r13 of hardware thread n at + 0x200 n

// The barrier slots live outside the guest memory and outlast a test, so they are reset before and
// after each one; otherwise an old key would keep its slot.
class BarrierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cvn::cvn1::ResetBarrierSlotsForTest();
    memory_ = rex::memory::Memory::Create();
    ASSERT_NE(memory_, nullptr);
    base_ = memory_->virtual_membase();
    rex::StoreBE32(base_, kOwner + 0x130, 1);
    // The hook learns the hardware thread from the byte at r13 + 0x10C. Eight blocks are filled,
    // two more than can take part.
    for (uint32_t n = 0; n < 8; ++n) rex::StoreBE8(base_, kThreadBlocks + 0x200 * n + 0x10C, uint8_t(n));
  }
  void TearDown() override { cvn::cvn1::ResetBarrierSlotsForTest(); }

  // Bit n sets the word of thread n: 0x3F makes all six take part, 0x3 only threads 0 and 1.
  void SetParticipants(uint32_t mask) {
    for (uint32_t n = 0; n < 6; ++n) rex::StoreBE32(base_, kOwner + 0x134 + 4 * n, (mask >> n) & 1);
  }
  // Runs the hook as the given hardware thread and returns only when the barrier lets it go. The
  // hook must leave all compared registers as they came in.
  void Arrive(uint32_t thread, uint32_t key) {
    rex::PPCContext ctx = Entry(kOwner, key);
    ctx.r13 = kThreadBlocks + 0x200 * thread;
    const rex::PPCContext before = ctx;
    g::kAudioBarrier.host(ctx, base_);
    EXPECT_EQ(cvn::testing::CompareContexts(ctx, before), "");
  }
  // The generated body logs itself when it runs, so its entries count how often the hook gave up
  // its own slots. The log must be cleared before counting.
  size_t FallbackCalls() {
    size_t n = 0;
    for (const auto& call : g::GuestCallLog()) n += call.function == g::kAudioBarrierBody;
    return n;
  }

  std::unique_ptr<rex::memory::Memory> memory_;
  uint8_t* base_ = nullptr;
};

TEST_F(BarrierTest, SixThreadsNeverLeaveBeforeAllArrived) {
  SetParticipants(0x3F);
  constexpr int kGenerations = 400;
  std::array<std::atomic<int>, 6> arrived{};
  std::atomic<int> violations{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int generation = 1; generation <= kGenerations; ++generation) {
        // The number is stored before arriving, so once the barrier opens, each thread must show
        // at least this generation. A faster thread may already show the next one, hence the test
        // for less than.
        arrived[t].store(generation);
        Arrive(t, 0x40030000);
        for (const auto& other : arrived) {
          if (other.load() < generation) violations.fetch_add(1);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(cvn::cvn1::BarrierSlotKey(0), 0x40030000u);
  // The state keeps the generation above an 8-bit arrival mask: 400 generations give 400 << 8,
  // with the mask back at 0.
  EXPECT_EQ(cvn::cvn1::BarrierSlotState(0), uint64_t(kGenerations) << 8) << "the last arrival empties the mask";
}

TEST_F(BarrierTest, DisabledBarrierAndNinthKeyAndThreadAboveSeven) {
  // With nobody to wait for, each arrival completes at once and one thread can drive the whole
  // test.
  SetParticipants(0);
  g::ClearGuestCallLog();
  rex::StoreBE32(base_, kOwner + 0x130, 0);
  Arrive(0, 1);
  EXPECT_EQ(cvn::cvn1::BarrierSlotKey(0), 0u) << "returns before claiming";
  rex::StoreBE32(base_, kOwner + 0x130, 1);
  // Eight keys take all eight slots; the ninth below finds none and goes to the generated body.
  for (uint32_t key = 1; key <= 8; ++key) Arrive(0, key);
  EXPECT_EQ(FallbackCalls(), 0u);
  Arrive(0, 9);
  EXPECT_EQ(FallbackCalls(), 1u) << "no free slot";
  Arrive(0, 5);
  EXPECT_EQ(FallbackCalls(), 1u) << "a known key keeps its slot";
  // The arrival mask has bits for threads 0 to 7 only, so number 8 must go to the body even though
  // key 1 has a slot.
  rex::StoreBE8(base_, kThreadBlocks + 0x10C, 8);
  Arrive(0, 1);
  EXPECT_EQ(FallbackCalls(), 2u) << "hardware thread 8";
}

// Each key's arrivals all go to its own slot: with no participants every arrival moves its slot's
// generation on, so a claim that two keys both won would show in the generations.
TEST_F(BarrierTest, TwoKeysClaimingAtOnceTakeTwoSlots) {
  SetParticipants(0);
  // A collision while claiming depends on timing, so it is tried 500 times, each with empty slots.
  for (int round = 0; round < 500; ++round) {
    cvn::cvn1::ResetBarrierSlotsForTest();
    std::atomic<bool> go{false};
    auto claim = [&](uint32_t thread, uint32_t key) {
      // Both threads spin here until the flag is set, so that their first arrivals fall close
      // together.
      while (!go.load()) {
      }
      for (int i = 0; i < 20; ++i) Arrive(thread, key);
    };
    std::thread a(claim, 0, 0x111), b(claim, 1, 0x222);
    go = true;
    a.join();
    b.join();
    // Either key may win slot 0, so they are compared as a set.
    const std::set<uint32_t> keys{cvn::cvn1::BarrierSlotKey(0), cvn::cvn1::BarrierSlotKey(1)};
    ASSERT_EQ(keys, (std::set<uint32_t>{0x111, 0x222})) << "round " << round;
    EXPECT_EQ(cvn::cvn1::BarrierSlotKey(2), 0u);
    // Each thread arrives 20 times and each arrival finishes a generation. Had both keys shared a
    // slot, one state would be too high.
    ASSERT_EQ(cvn::cvn1::BarrierSlotState(0), uint64_t{20} << 8) << "round " << round;
    ASSERT_EQ(cvn::cvn1::BarrierSlotState(1), uint64_t{20} << 8) << "round " << round;
  }
}

TEST_F(BarrierTest, AWaiterEndsWhenTheKitStops) {
  // Threads 0 and 1 take part but only 0 arrives, so nothing except the stop request can end the
  // wait.
  SetParticipants(0x3);
  rex::system::KernelState state(memory_.get(), ::testing::TempDir());
  rex::system::SetKernelState(&state);
  auto waiter = std::async(std::launch::async, [&] { Arrive(0, 0x333); });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  state.set_stop_requested(true);
  EXPECT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The state is a local object, so the global pointer to it is cleared before it goes out of
  // scope.
  rex::system::SetKernelState(nullptr);
}

TEST(Cvn1ResetEvent, ClearsTheSignalAndResetsOnlyEventsTheRuntimeBacks) {
  const struct {
    // Whether the kernel's reset must be called: only for type 0 or 1 with exactly the tag
    // 0x52455800. One bit off in the tag is enough to prevent it, while the signal word is cleared
    // in all cases.
    uint8_t type;
    uint32_t tag;
    bool runtime;
  } cases[] = {{0, 0x52455800, true}, {1, 0x52455800, true}, {2, 0x52455800, false}, {0, 0x52455801, false},
               {1, 0, false}};
  for (const auto& c : cases) {
    auto setup = [&](uint8_t* base) {
      rex::StoreBE8(base, 0x40040000, c.type);
      rex::StoreBE32(base, 0x40040004, 1);
      rex::StoreBE32(base, 0x40040008, c.tag);
    };
    cvn::testing::ExpectSameEffect(g::kResetEvent, setup, Entry(0x40040000, 7), {{0x40040000, 16}},
                                   fmt::format("type {} tag {:08X}", c.type, c.tag));
    cvn::testing::GuestMemoryPair memory;
    setup(memory.hook_base());
    const uint64_t before = rex::kernel::ResetEventCalls();
    rex::PPCContext ctx = Entry(0x40040000);
    // A nonzero start shows that the 0 expected in r11 was written by the hook.
    ctx.r11 = 5;
    g::kResetEvent.host(ctx, memory.hook_base());
    EXPECT_EQ(rex::LoadBE32(memory.hook_base(), 0x40040004), 0u);
    EXPECT_EQ(ctx.r3, 0x40040000u);
    EXPECT_EQ(ctx.r11, 0u);
    EXPECT_EQ(rex::kernel::ResetEventCalls() - before, c.runtime ? 1u : 0u);
  }
}

}  // namespace
