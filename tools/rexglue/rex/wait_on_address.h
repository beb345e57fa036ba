#pragma once

// Blocking on a 32-bit guest word until another thread writes it and wakes the waiters, as the
// runtime's GPU emulation does for its write-back words. Linux futexes on the shared guest
// memory object: a wait through one view is woken by a wake through another.

#include <cstdint>

namespace rex::kernel {

enum class WaitOutcome { kWoken, kTimedOut, kFailed };

// Returns at once (woken) when the word no longer holds `compare`; otherwise sleeps until a wake
// on the word, the time-out, or a failure. `word` must be 4-byte aligned.
WaitOutcome WaitOnAddress(const uint32_t* word, uint32_t compare, uint32_t timeout_ms);
// Stores `value` (already in guest byte order) and wakes every waiter on the word.
void WriteAndWake(uint32_t* word, uint32_t value);
// Wakes every waiter without writing.
void WakeByAddressAll(uint32_t* word);

#ifdef CVN_TEST_SEAMS
namespace testing {
// The next `count` waits fail at once, as a futex the kernel refuses would.
void FailNextWaits(uint32_t count);
// Every wait's time-out becomes `timeout_ms` (0: the one the caller asks for), so that a test's
// writer lands inside a block however long the machine keeps it from running.
void StretchWaits(uint32_t timeout_ms);
}  // namespace testing
#endif

}  // namespace rex::kernel
