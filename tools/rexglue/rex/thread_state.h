#pragma once

// Per-thread state of guest threads, and the lock generated code holds while the guest has
// interrupts disabled.

#include <cstdint>
#include <mutex>

#include "rex/ppc.h"

namespace rex::runtime {

class ThreadState {
 public:
  ThreadState(uint32_t thread_id, PPCContext* context, uint8_t* virtual_membase,
              uint8_t* physical_membase);
  ~ThreadState();  // unbinds itself when still bound
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  // The calling thread's guest thread state, or null on host threads. Async-signal-safe.
  static ThreadState* Get();
  // Makes `state` (or null) the calling thread's state.
  static void Bind(ThreadState* state);

  uint32_t thread_id() const { return thread_id_; }
  PPCContext* context() const { return context_; }
  uint8_t* virtual_membase() const { return virtual_membase_; }
  uint8_t* physical_membase() const { return physical_membase_; }

 private:
  uint32_t thread_id_;
  PPCContext* context_;
  uint8_t* virtual_membase_;
  uint8_t* physical_membase_;
};

}  // namespace rex::runtime

namespace rex::thread {

// Held by generated code while the guest has interrupts disabled. Hooks never take it.
class global_critical_region {
 public:
  static std::recursive_mutex& mutex();
};

}  // namespace rex::thread
