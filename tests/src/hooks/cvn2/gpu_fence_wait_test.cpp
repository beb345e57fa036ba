// The second game's GPU fence waits, with real threads writing the polled word through the
// physical view of the same guest memory object.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "generated/cvn2/generated_functions.h"
#include "hooks/gpu_fence_wait.h"
#include "rex/kernel.h"
#include "rex/memory.h"
#include "rex/runtime.h"
#include "rex/testing/capture_sink.h"
#include "rex/wait_on_address.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kPollObject = 0x10000000;
constexpr uint32_t kDevice = 0x10001000;
constexpr uint32_t kFenceLink = 0x829C2CD8;
constexpr uint32_t kRingSpaceLink = 0x829C2604;
constexpr uint32_t kRingProgressLink = 0x829C2560;

class Cvn2FenceWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = rex::memory::Memory::Create();
    ASSERT_NE(memory_, nullptr);
    kernel_ = std::make_unique<rex::system::KernelState>(memory_.get(), std::filesystem::path());
    rex::system::SetKernelState(kernel_.get());
    rex::StoreBE32(base(), kPollObject, kDevice);
    rex::StoreBE32(base(), kPollObject + 8, 1);  // the GPU has not got there yet
    rex::StoreBE32(base(), kPollObject + 20, 0x77);
    SetRingBase(0x10100000);
  }
  void TearDown() override { rex::system::SetKernelState(nullptr); }

  uint8_t* base() const { return memory_->virtual_membase(); }
  void SetRingBase(uint32_t ring) { rex::StoreBE32(base(), kDevice + 0x2A90, ring); }
  // The word the runtime's GPU side writes: the physical view of a guest address below 512 MiB.
  uint32_t* Physical(uint32_t guest) const {
    return reinterpret_cast<uint32_t*>(memory_->physical_membase() + (guest & 0x1FFFFFFF));
  }
  void Poll(uint32_t link) {
    rex::PPCContext ctx;
    ctx.r3 = kPollObject;
    ctx.lr = link;
    sub_829BB918(ctx, base());
  }
  void Begin() {
    rex::PPCContext ctx;
    sub_829BB820(ctx, base());
  }
  static int64_t BlockedNs() { return rex::perf::GetCounter(20); }

  std::unique_ptr<rex::memory::Memory> memory_;
  std::unique_ptr<rex::system::KernelState> kernel_;
};

TEST_F(Cvn2FenceWaitTest, OnlyTheKnownLoopsBlockAndNotOnTheirFirstPoll) {
  Begin();
  const int64_t before = BlockedNs();
  for (int i = 0; i < 3; ++i) Poll(0x82000000);
  EXPECT_EQ(BlockedNs(), before) << "another return address: the generated poll only";
  Poll(kRingProgressLink);
  EXPECT_EQ(BlockedNs(), before) << "the first poll only sets the wait up";
  Poll(kRingProgressLink);
  EXPECT_GT(BlockedNs(), before) << "the word did not move: one block";
  rex::StoreBE32(base(), kPollObject + 8, 0);  // done: the generated poll returns 0
  const int64_t done = BlockedNs();
  Poll(kRingProgressLink);
  EXPECT_EQ(BlockedNs(), done);
}

TEST_F(Cvn2FenceWaitTest, AWriterThatWakesEndsTheBlockEarly) {
  Begin();
  Poll(kRingProgressLink);
  uint32_t* word = Physical(0x10100000 + 4);
  std::thread writer([word] {
    std::this_thread::sleep_for(300us);
    rex::kernel::WriteAndWake(word, 0x01000000);
  });
  const auto start = std::chrono::steady_clock::now();
  Poll(kRingProgressLink);  // blocks for at most 1 ms, woken sooner
  writer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(rex::LoadBE32(base(), 0x10100004), 1u) << "the guest view sees the physical write";
  EXPECT_TRUE(cvn::hooks::GpuWaitBlockingEnabled(2));
}

TEST_F(Cvn2FenceWaitTest, AWordThatNeverMovesIsGivenUpAfterEightBlocksAndLoggedAtMost20Times) {
  rex::testing::ScopedCapture capture("core");
  for (int wait = 0; wait < 22; ++wait) {
    Begin();  // a new wait each time: the record starts empty
    for (int poll = 0; poll < 10; ++poll) Poll(kRingProgressLink);
    const int64_t blocked = BlockedNs();
    Poll(kRingProgressLink);
    EXPECT_EQ(BlockedNs(), blocked) << "given up: the guest polls";
  }
  size_t lines = 0;
  for (const auto& record : capture.records()) {
    if (record.text == "GPU wait ring_progress: word 00000000 unchanged for 8 blocks, the guest polls this wait") {
      ++lines;
    }
  }
  EXPECT_EQ(lines, 20u);
  EXPECT_TRUE(cvn::hooks::GpuWaitBlockingEnabled(2)) << "giving up one wait leaves the kind on";
}

TEST_F(Cvn2FenceWaitTest, AWriterThatDoesNotWakeDisablesItsKindOnTheEighthChangedTimeout) {
  rex::testing::ScopedCapture capture("core");
  Begin();
  Poll(kFenceLink);
  uint32_t* word = Physical(0x10100000);
  // A writer that moves the word every 1.2 ms, within the 2 ms block, and never wakes anyone.
  std::atomic<bool> stop{false};
  std::thread writer([word, &stop] {
    for (uint32_t value = 1; !stop.load(); ++value) {
      std::this_thread::sleep_for(1200us);
      __atomic_store_n(word, value, __ATOMIC_RELEASE);
    }
  });
  for (int i = 0; i < 200 && cvn::hooks::GpuWaitBlockingEnabled(0); ++i) Poll(kFenceLink);
  stop = true;
  writer.join();
  EXPECT_FALSE(cvn::hooks::GpuWaitBlockingEnabled(0));
  size_t warnings = 0;
  for (const auto& record : capture.records()) {
    if (record.text == "GPU wait fence: blocking disabled (its writer does not wake it), the guest polls again") ++warnings;
  }
  EXPECT_EQ(warnings, 1u);
  const int64_t blocked = BlockedNs();
  Poll(kFenceLink);
  Poll(kFenceLink);
  EXPECT_EQ(BlockedNs(), blocked) << "disabled for the rest of the process";
}

TEST_F(Cvn2FenceWaitTest, AGuestReadingAnotherAddressThanThePhysicalWordDisablesTheKind) {
  // Guest 0x30200000 is not an alias of physical 0x10200000: the two views hold different bytes.
  SetRingBase(0x30200000 - 0x3C);
  rex::testing::ScopedCapture capture("core");
  Begin();
  Poll(kRingSpaceLink);  // both read 0 now: the wait is set up
  rex::StoreBE32(base(), 0x30200000, 9);  // the guest's word moves, the physical one does not
  Poll(kRingSpaceLink);
  EXPECT_FALSE(cvn::hooks::GpuWaitBlockingEnabled(1));
  ASSERT_FALSE(capture.records().empty());
  EXPECT_EQ(capture.records().back().text,
            "GPU wait ring_space: blocking disabled (the guest reads another address), the guest polls again");
}

TEST_F(Cvn2FenceWaitTest, TheDeviceStopBitOrAMovedRingEndsTheWait) {
  Begin();
  Poll(kRingProgressLink);
  rex::StoreBE8(base(), kDevice + 0x2ABD, 0x02);
  const int64_t before = BlockedNs();
  Poll(kRingProgressLink);
  Poll(kRingProgressLink);
  EXPECT_EQ(BlockedNs(), before);
  rex::StoreBE8(base(), kDevice + 0x2ABD, 0);
  Poll(kRingProgressLink);  // a new wait
  SetRingBase(0x10200000);
  Poll(kRingProgressLink);  // the ring moved: the record is emptied
  EXPECT_EQ(BlockedNs(), before);
  SetRingBase(0x10200002);  // not a multiple of 4: no wait at all
  Poll(kRingProgressLink);
  Poll(kRingProgressLink);
  EXPECT_EQ(BlockedNs(), before);
}

}  // namespace
