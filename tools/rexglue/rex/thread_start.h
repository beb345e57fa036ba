// Every thread the programs, the toolkit and the kit start goes through StartThread: the new
// thread gets an alternate signal stack of its own before its body runs, so a stack overflow on
// any of our threads still reaches a crash handler (a handler cannot run on the stack that
// overflowed). Threads that libraries start themselves (Mesa, SDL, libcurl) have none.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

namespace rex::threading {

inline constexpr std::size_t kAltSignalStackSize = 128 * 1024;

// Makes sure the calling thread has an alternate signal stack of at least `size` bytes, with a
// guard page below it; an existing, large enough one is kept. False when none could be set up.
// Async-signal-safe.
bool EnsureAltSignalStack(std::size_t size = kAltSignalStackSize);

// Takes away the stack EnsureAltSignalStack mapped for the calling thread (none: nothing).
void ReleaseAltSignalStack();

// What every started thread does first and last; `name` (at most 15 bytes are kept) names the
// thread for the system, so a debugger, a crash report's reader and `top -H` can tell them apart.
void BeginStartedThread(const char* name);
void EndStartedThread();

// std::thread(body, args...), with the thread's alternate stack and name set up first.
template <typename Body, typename... Args>
std::thread StartThread(const char* name, Body&& body, Args&&... args) {
  return std::thread([name, body = std::forward<Body>(body), ... args = std::forward<Args>(args)]() mutable {
    struct End {
      ~End() { EndStartedThread(); }
    } end;
    BeginStartedThread(name);
    std::invoke(body, std::move(args)...);
  });
}

// The same wrapping for a thread type of the caller's choice (std::jthread and the like).
template <typename Thread, typename Body>
Thread StartThreadAs(const char* name, Body&& body) {
  return Thread([name, body = std::forward<Body>(body)]() mutable {
    struct End {
      ~End() { EndStartedThread(); }
    } end;
    BeginStartedThread(name);
    body();
  });
}

}  // namespace rex::threading
