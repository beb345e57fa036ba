// The thread sampler of the hang watchdog: a thread's stack is taken by a real-time signal to
// it, whose handler unwinds the thread into a preallocated slot (no allocation, no lock); the
// sampler signals a batch of threads together and collects their answers together.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvn::watchdog {

inline constexpr size_t kMaxStackFrames = 48;

struct ThreadStackSample {
  uint32_t thread_id = 0;
  std::string description;  // the thread's own name; empty when it has none
  uint64_t frame_count = 0;
  std::array<uint64_t, kMaxStackFrames> frames{};
};

// False only when the thread does not exist (any more). A thread that blocks the sampling
// signal (its mask is read first) is not signalled; it, and one that does not answer in time,
// gives a sample without frames.
bool CaptureThreadStack(uint32_t thread_id, ThreadStackSample& sample);
// The threads signalled together and their answers collected together, in the given order;
// threads that do not exist are left out.
std::vector<ThreadStackSample> CaptureThreadStacks(const std::vector<uint32_t>& thread_ids);
// Every other thread of the process by thread id; `first`, when it is one of them, is sampled
// on its own before the others and comes first.
std::vector<ThreadStackSample> SnapshotOtherThreads(uint32_t first = 0);
// The real-time signal a sampled thread answers.
int SampleSignal();
// Whether a "/proc/.../status" text shows `signal` in the thread's blocked mask ("SigBlk:").
bool StatusBlocksSignal(std::string_view status, int signal);

// The calling thread's id, cached: a system call per presented frame would cost more than the
// rest of the frame path.
uint32_t CurrentThreadId();

}  // namespace cvn::watchdog
