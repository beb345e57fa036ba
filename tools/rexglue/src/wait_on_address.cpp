#include "rex/wait_on_address.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace rex::kernel {
namespace {

// Shared (not FUTEX_PRIVATE_FLAG): the word lives in a memory object mapped more than once.
long Futex(const uint32_t* word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

}  // namespace

WaitOutcome WaitOnAddress(const uint32_t* word, uint32_t compare, uint32_t timeout_ms) {
  if ((reinterpret_cast<uintptr_t>(word) & 3) != 0) return WaitOutcome::kFailed;
  const timespec timeout{time_t(timeout_ms / 1000), long(timeout_ms % 1000) * 1000000};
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
  __atomic_store_n(word, value, __ATOMIC_RELEASE);
  WakeByAddressAll(word);
}

void WakeByAddressAll(uint32_t* word) { Futex(word, FUTEX_WAKE, INT_MAX, nullptr); }

}  // namespace rex::kernel
