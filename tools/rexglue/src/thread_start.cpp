#include "rex/thread_start.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace rex::threading {
namespace {

// The mapping EnsureAltSignalStack made for this thread (guard page included), released at the
// thread's end; a stack someone else installed is never unmapped here.
thread_local void* t_own_stack = nullptr;
thread_local std::size_t t_own_stack_bytes = 0;

#if defined(CVN_TEST_SEAMS)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int OverflowTheStack(int depth) {
  volatile char frame[512];
  frame[0] = char(depth);
  return OverflowTheStack(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

// Crash tests of a real program: the thread named by CVN_TEST_OVERFLOW_THREAD overflows its
// stack as soon as it starts.
void OverflowWhenAsked(const char* name) {
  const char* wanted = std::getenv("CVN_TEST_OVERFLOW_THREAD");
  if (wanted != nullptr && name != nullptr && std::strcmp(wanted, name) == 0) OverflowTheStack(0);
}
#endif

}  // namespace

bool EnsureAltSignalStack(std::size_t size) {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 && current.ss_size >= size) {
    return true;
  }
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  void* memory = ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  ::mprotect(memory, page, PROT_NONE);  // a handler that overruns faults instead of writing over memory
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(memory) + page;
  stack.ss_size = size;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(memory, size + page);
    return false;
  }
  if (t_own_stack != nullptr) ::munmap(t_own_stack, t_own_stack_bytes);  // the smaller one it replaced
  t_own_stack = memory;
  t_own_stack_bytes = size + page;
  return true;
}

void ReleaseAltSignalStack() {
  if (t_own_stack == nullptr) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  if (::sigaltstack(&off, nullptr) != 0) return;  // still in use by a running handler: keep it
  ::munmap(t_own_stack, t_own_stack_bytes);
  t_own_stack = nullptr;
  t_own_stack_bytes = 0;
}

void BeginStartedThread(const char* name) {
  EnsureAltSignalStack();
  if (name != nullptr && name[0] != '\0') {
    char shown[16];
    std::strncpy(shown, name, sizeof shown - 1);
    shown[sizeof shown - 1] = '\0';
    ::pthread_setname_np(::pthread_self(), shown);
  }
#if defined(CVN_TEST_SEAMS)
  OverflowWhenAsked(name);
#endif
}

void EndStartedThread() { ReleaseAltSignalStack(); }

}  // namespace rex::threading
