// The second game's GPU fence waits, with real threads writing the polled word through another
// view of the same guest memory object: the hook blocks on the physical view while the guest and
// its writers use the aliased ranges.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
// The write-back block in the upper alias, where the 4 KiB shift applies.
constexpr uint32_t kRing = 0xE0100000;

pid_t CurrentThreadId() { return pid_t(syscall(SYS_gettid)); }

// Waits (at most 50 ms) until thread `tid` sleeps: the polling thread sleeps only in its block on
// the word, so a writer that acts then lands inside the block whatever the machine's load.
bool WaitUntilSleeping(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + 50ms;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat(path);
    std::string line;
    std::getline(stat, line);
    const size_t name_end = line.rfind(')');  // the state follows the command name in parentheses
    if (name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S') return true;
  }
  return false;
}

class Cvn2FenceWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cvn::hooks::testing::ResetGpuWaits();
    memory_ = rex::memory::Memory::Create();
    ASSERT_NE(memory_, nullptr);
    kernel_ = std::make_unique<rex::system::KernelState>(memory_.get(), std::filesystem::path());
    rex::system::SetKernelState(kernel_.get());
    rex::StoreBE32(base(), kPollObject, kDevice);
    rex::StoreBE32(base(), kPollObject + 8, 1);  // the GPU has not got there yet
    rex::StoreBE32(base(), kPollObject + 20, 0x77);
    SetRingBase(kRing);
  }
  void TearDown() override {
    rex::kernel::testing::FailNextWaits(0);
    rex::kernel::testing::StretchWaits(0);
    rex::system::SetKernelState(nullptr);
  }

  uint8_t* base() const { return memory_->virtual_membase(); }
  void SetRingBase(uint32_t ring) { rex::StoreBE32(base(), kDevice + 0x2A90, ring); }
  // The word the runtime's GPU side writes: the physical view of an aliased guest address.
  uint32_t* Physical(uint32_t guest) const {
    return reinterpret_cast<uint32_t*>(memory_->TranslatePhysical(rex::memory::GuestToPhysical(guest)));
  }
  // The same physical word through the 0xA0000000 alias.
  uint32_t* LowerAlias(uint32_t guest) const {
    return reinterpret_cast<uint32_t*>(
        memory_->TranslateVirtual(rex::memory::kPhysicalAliasStart + rex::memory::GuestToPhysical(guest)));
  }
  static size_t CountLines(rex::testing::ScopedCapture& capture, const std::string& text) {
    size_t lines = 0;
    for (const auto& record : capture.records()) lines += record.text == text ? 1 : 0;
    return lines;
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

TEST_F(Cvn2FenceWaitTest, AWriterThatWakesThroughAnotherAliasEndsTheBlockEarly) {
  // The hook blocks on the physical view; the writer uses the 0xA0000000 alias of the word the
  // guest reads at 0xE0100000. The block is stretched to 500 ms so that a woken one ends far
  // inside it however busy the machine; a few rounds are still allowed.
  rex::kernel::testing::StretchWaits(500);
  bool woken_early = false;
  for (uint32_t round = 1; round <= 20 && !woken_early; ++round) {
    Begin();
    Poll(kFenceLink);
    uint32_t* word = LowerAlias(kRing);
    ASSERT_NE(word, Physical(kRing));
    std::thread writer([word, round, poller = CurrentThreadId()] {
      WaitUntilSleeping(poller);
      rex::kernel::WriteAndWake(word, __builtin_bswap32(round));
    });
    const int64_t before = BlockedNs();
    Poll(kFenceLink);
    writer.join();
    woken_early = BlockedNs() - before < 250'000'000;
    EXPECT_EQ(rex::LoadBE32(base(), kRing), round) << "the guest view sees the alias's write";
  }
  EXPECT_TRUE(woken_early);
  EXPECT_TRUE(cvn::hooks::GpuWaitBlockingEnabled(0));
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
  uint32_t* word = Physical(kRing);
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

TEST_F(Cvn2FenceWaitTest, AWakeThatSeesTheWordChangedStartsTheChangedTimeOutCountAfresh) {
  // The blocks are stretched to 200 ms, so the writers land inside them however busy the machine;
  // the whole story still gets a few tries, each from a fresh start. Without the reset no try can
  // end at 0.
  rex::kernel::testing::StretchWaits(200);
  bool reset_seen = false;
  for (int attempt = 0; attempt < 8 && !reset_seen; ++attempt) {
    cvn::hooks::testing::ResetGpuWaits();
    Begin();
    Poll(kFenceLink);
    uint32_t* word = Physical(kRing);
    uint32_t value = 100 * uint32_t(attempt);
    // Time-outs in which the word moved without a wake: a silent writer within the block.
    for (int i = 0; i < 20 && cvn::hooks::testing::GpuWaitChangedCount(0) < 2; ++i) {
      std::thread writer([word, moved = ++value, poller = CurrentThreadId()] {
        WaitUntilSleeping(poller);
        __atomic_store_n(word, moved, __ATOMIC_RELEASE);
      });
      Poll(kFenceLink);
      writer.join();
    }
    const uint32_t changed = cvn::hooks::testing::GpuWaitChangedCount(0);
    if (changed == 0 || changed > 4) continue;
    // Then a writer that wakes the blocked poll with a new value.
    std::thread writer([word, moved = ++value, poller = CurrentThreadId()] {
      WaitUntilSleeping(poller);
      rex::kernel::WriteAndWake(word, moved);
    });
    Poll(kFenceLink);
    writer.join();
    reset_seen = cvn::hooks::testing::GpuWaitChangedCount(0) == 0;
    EXPECT_TRUE(cvn::hooks::GpuWaitBlockingEnabled(0));
  }
  EXPECT_TRUE(reset_seen) << "a woken block that saw the word move keeps the changed time-outs";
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
  SetRingBase(0xC0200000);
  Poll(kRingProgressLink);  // the ring moved: the record is emptied
  EXPECT_EQ(BlockedNs(), before);
  SetRingBase(0xC0200002);  // not a multiple of 4: no wait at all
  Poll(kRingProgressLink);
  Poll(kRingProgressLink);
  EXPECT_EQ(BlockedNs(), before);
}

TEST_F(Cvn2FenceWaitTest, AFailedWaitDisablesOnlyItsKindWithOneWarningWhateverTheThreads) {
  rex::testing::ScopedCapture capture("core");
  // Four guest threads in the same kind of wait, each with its own record; every wait fails.
  constexpr int kThreads = 4;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      Begin();
      Poll(kRingProgressLink);  // sets the wait up
      ++ready;
      while (!go.load()) std::this_thread::yield();
      for (int poll = 0; poll < 5; ++poll) Poll(kRingProgressLink);
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  rex::kernel::testing::FailNextWaits(1000);
  go = true;
  for (auto& thread : threads) thread.join();
  rex::kernel::testing::FailNextWaits(0);

  EXPECT_FALSE(cvn::hooks::GpuWaitBlockingEnabled(2));
  EXPECT_EQ(CountLines(capture, "GPU wait ring_progress: blocking disabled (wait failed), the guest polls again"), 1u);
  EXPECT_EQ(cvn::hooks::testing::GpuWaitChangedCount(2), 0u) << "a failure is not a changed time-out";
  EXPECT_TRUE(cvn::hooks::GpuWaitBlockingEnabled(0));
  EXPECT_TRUE(cvn::hooks::GpuWaitBlockingEnabled(1));

  // Disabled for good: a word that never moves is polled without a block or a line.
  const int64_t disabled = BlockedNs();
  Begin();
  for (int poll = 0; poll < 10; ++poll) Poll(kRingProgressLink);
  EXPECT_EQ(BlockedNs(), disabled);
  EXPECT_EQ(capture.records().size(), 1u);

  // Another kind fails on its own, with its own single warning.
  Begin();
  Poll(kFenceLink);
  rex::kernel::testing::FailNextWaits(1);
  Poll(kFenceLink);
  Poll(kFenceLink);
  EXPECT_FALSE(cvn::hooks::GpuWaitBlockingEnabled(0));
  EXPECT_EQ(CountLines(capture, "GPU wait fence: blocking disabled (wait failed), the guest polls again"), 1u);
  EXPECT_TRUE(cvn::hooks::GpuWaitBlockingEnabled(1));
}

}  // namespace
