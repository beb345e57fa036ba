// GPU fence waits: the game waits for the GPU by polling a guest word in a loop (a fence, the
// command ring's free space or its progress). The three loops are told apart by the return
// address of the poll; a poll that finds its word unchanged blocks the thread on that word for
// a millisecond or two instead of spinning. Whatever cannot be accounted for turns blocking off
// for that kind of wait, with a log line.
#pragma once

#include <array>
#include <cstdint>

#include "rex/ppc.h"

namespace cvn::hooks {

struct GpuWaitKind {
  const char* name;
  uint32_t return_address;  // of the poll call in the waiting loop
  uint32_t word_offset;     // of the polled word from the ring base
  uint32_t block_ms;
  uint32_t reserved;
};

// One build's values for the fence-wait hooks.
struct GpuFenceWaitBuild {
  std::array<GpuWaitKind, 3> kinds;
  uint32_t stop_byte_offset;  // device byte whose bit 0x02 stops blocking
  uint32_t ring_base_offset;  // device word holding the guest address of the write-back block
};

// The begin of a fence wait: the thread's tracking is emptied around the generated function.
void FenceBeginHook(rex::PPCContext& ctx, uint8_t* base, rex::PPCFunc* generated);
// The poll: the generated function, then perhaps one block on the polled word.
void FencePollHook(rex::PPCContext& ctx, uint8_t* base, const GpuFenceWaitBuild& build, rex::PPCFunc* generated);

// Whether blocking is still on for a kind (0 to 2); for tests and diagnostics.
bool GpuWaitBlockingEnabled(size_t kind);

#ifdef CVN_TEST_SEAMS
namespace testing {
// Turns blocking on again for every kind and forgets the counts and log lines so far: a kind
// stays disabled for the rest of the process, which would carry one test's outcome into the next.
void ResetGpuWaits();
// A kind's count of timed-out blocks in which the word had changed.
uint32_t GpuWaitChangedCount(size_t kind);
}  // namespace testing
#endif

}  // namespace cvn::hooks
