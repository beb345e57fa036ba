#include "rex/thread_state.h"

namespace rex::runtime {
namespace {
// Plain thread_local pointer: readable from a signal handler on the thread.
thread_local ThreadState* t_state = nullptr;
}  // namespace

ThreadState::ThreadState(uint32_t thread_id, PPCContext* context, uint8_t* virtual_membase,
                         uint8_t* physical_membase)
    : thread_id_(thread_id),
      context_(context),
      virtual_membase_(virtual_membase),
      physical_membase_(physical_membase) {}

ThreadState::~ThreadState() {
  if (t_state == this) t_state = nullptr;
}

ThreadState* ThreadState::Get() { return t_state; }

void ThreadState::Bind(ThreadState* state) { t_state = state; }

}  // namespace rex::runtime

namespace rex::thread {

std::recursive_mutex& global_critical_region::mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace rex::thread
