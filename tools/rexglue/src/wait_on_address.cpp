/*
 * Lets a thread sleep until a 32-bit word in shared memory changes, using Linux futexes. The
 * kernel compares the word with the expected value as it puts the thread to sleep, so a write just
 * before the wait is not missed. A writer stores first and wakes afterwards.
 */
#include "rex/wait_on_address.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

namespace rex::kernel {
namespace {

// Shared (not FUTEX_PRIVATE_FLAG): the word lives in a memory object mapped more than once.
long Futex(const uint32_t* word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

#ifdef CVN_TEST_SEAMS
std::atomic<uint32_t> g_failing_waits{0};
std::atomic<uint32_t> g_stretched_timeout_ms{0};

bool TakeFailingWait() {
  uint32_t left = g_failing_waits.load();
  // A failed exchange reloads left, so concurrent callers never take the count below zero.
  while (left != 0 && !g_failing_waits.compare_exchange_weak(left, left - 1)) {
  }
  return left != 0;
}

uint32_t TimeoutFor(uint32_t asked_ms) {
  const uint32_t stretched = g_stretched_timeout_ms.load();
  return stretched != 0 ? stretched : asked_ms;
}
#else
constexpr bool TakeFailingWait() { return false; }
constexpr uint32_t TimeoutFor(uint32_t asked_ms) { return asked_ms; }
#endif

}  // namespace

#ifdef CVN_TEST_SEAMS
void testing::FailNextWaits(uint32_t count) { g_failing_waits.store(count); }
void testing::StretchWaits(uint32_t timeout_ms) { g_stretched_timeout_ms.store(timeout_ms); }
#endif

WaitOutcome WaitOnAddress(const uint32_t* word, uint32_t compare, uint32_t asked_timeout_ms) {
  // The kernel accepts only words aligned to 4 bytes.
  if ((reinterpret_cast<uintptr_t>(word) & 3) != 0 || TakeFailingWait()) return WaitOutcome::kFailed;
  const uint32_t timeout_ms = TimeoutFor(asked_timeout_ms);
  // A relative timeout: 2500 ms become 2 s and 500000000 ns.
  const timespec timeout{time_t(timeout_ms / 1000), long(timeout_ms % 1000) * 1000000};
  // kWoken doesn't prove a change, since a signal also ends the wait; callers must read the word
  // again.
  if (Futex(word, FUTEX_WAIT, compare, &timeout) == 0) return WaitOutcome::kWoken;
  switch (errno) {
    case EAGAIN:  // the word had already changed
    case EINTR:
      return WaitOutcome::kWoken;
    case ETIMEDOUT:
      return WaitOutcome::kTimedOut;
    default:
      return WaitOutcome::kFailed;
  }
}

void WriteAndWake(uint32_t* word, uint32_t value) {
  // The store must precede the wake, or a woken thread could see the old value and sleep again.
  __atomic_store_n(word, value, __ATOMIC_RELEASE);
  WakeByAddressAll(word);
}

void WakeByAddressAll(uint32_t* word) { Futex(word, FUTEX_WAKE, INT_MAX, nullptr); }

}  // namespace rex::kernel
