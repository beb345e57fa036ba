// Futex waits on guest words with real threads: the waiter and the writer may use different
// aliases of the same physical word.
#include "rex/wait_on_address.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "rex/memory.h"

namespace {

using namespace std::chrono_literals;
using rex::kernel::WaitOutcome;

// The fixture hands out host pointers to guest words in one fresh Memory per test. Guest and
// Physical can return different pointers for the same physical word, which is what the alias tests
// rely on.
class WaitOnAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = rex::memory::Memory::Create();
    ASSERT_NE(memory_, nullptr);
  }
  uint32_t* Guest(uint32_t address) const {
    return reinterpret_cast<uint32_t*>(memory_->TranslateVirtual(address));
  }
  uint32_t* Physical(uint32_t address) const {
    return reinterpret_cast<uint32_t*>(memory_->TranslatePhysical(address));
  }
  std::unique_ptr<rex::memory::Memory> memory_;
};

// Blocks on `waiter` with a long time-out while another thread writes and wakes through `writer`.
void ExpectWokenAcrossViews(uint32_t* waiter, uint32_t* writer) {
  // Equal pointers would make the test pass without crossing views, so the helper gives up here,
  // before the thread exists.
  ASSERT_NE(waiter, writer);
  std::thread wake([writer] {
    // The delay lets the waiter block first. If the write wins the race anyway, the word no longer
    // equals 0 and the wait still reports kWoken.
    std::this_thread::sleep_for(20ms);
    rex::kernel::WriteAndWake(writer, 0x01000000);
  });
  const auto start = std::chrono::steady_clock::now();
  const WaitOutcome outcome = rex::kernel::WaitOnAddress(waiter, 0, 5000);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Joined before the outcome is checked, so the writer has finished with the memory whatever the
  // wait returned.
  wake.join();
  EXPECT_EQ(outcome, WaitOutcome::kWoken);
  EXPECT_LT(waited, 2s) << "woken by the other view's wake, not by the time-out";
  EXPECT_EQ(__atomic_load_n(waiter, __ATOMIC_ACQUIRE), 0x01000000u);
}

TEST_F(WaitOnAddressTest, AWaitOnOneViewIsWokenByAWriteAndWakeThroughAnother) {
  {
    SCOPED_TRACE("physical waiter, upper-region writer");
    // The views at 0xE0000000 lie one 4 KiB page off: 0xE0100000 - 0xE0000000 + 0x1000 =
    // 0x00101000. By the same sum 0xE02FF000 below meets 0xC0300000 at 0x00300000.
    ExpectWokenAcrossViews(Physical(0x00101000), Guest(0xE0100000));
  }
  {
    SCOPED_TRACE("guest waiter, physical writer");
    ExpectWokenAcrossViews(Guest(0xA0200000), Physical(0x00200000));
  }
  {
    SCOPED_TRACE("two guest aliases");
    ExpectWokenAcrossViews(Guest(0xC0300000), Guest(0xE02FF000));
  }
}

TEST_F(WaitOnAddressTest, TimesOutWithoutAWakeAndReturnsAtOnceWhenTheWordAlreadyMoved) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rex::kernel::WaitOnAddress(Physical(0x400000), 0, 5), WaitOutcome::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5ms);
  *Guest(0xA0400000) = 9;
  // The word holds a nonzero value while the caller expects 0, so the wait must not block. This
  // counts as kWoken although nobody called a wake.
  EXPECT_EQ(rex::kernel::WaitOnAddress(Physical(0x400000), 0, 5000), WaitOutcome::kWoken);
}

#ifdef CVN_TEST_SEAMS  // a refused wait is a test seam
TEST_F(WaitOnAddressTest, AMisalignedWordOrARefusedWaitFails) {
  auto* misaligned = reinterpret_cast<const uint32_t*>(memory_->TranslatePhysical(0x500002));
  EXPECT_EQ(rex::kernel::WaitOnAddress(misaligned, 0, 5), WaitOutcome::kFailed);
  rex::kernel::testing::FailNextWaits(2);
  EXPECT_EQ(rex::kernel::WaitOnAddress(Physical(0x500000), 0, 5), WaitOutcome::kFailed);
  EXPECT_EQ(rex::kernel::WaitOnAddress(Physical(0x500000), 0, 5), WaitOutcome::kFailed);
  EXPECT_EQ(rex::kernel::WaitOnAddress(Physical(0x500000), 0, 5), WaitOutcome::kTimedOut)
      << "only the chosen number of waits fail";
}
#endif

}  // namespace
