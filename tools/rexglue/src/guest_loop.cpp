/*
 * Runs a guest main thread that either calls a frame function back to back or presents frames at a
 * fixed rate, until a stop request or a frame limit ends it. The controlling side uses Start,
 * RequestStop and Join; stop_ is set under the mutex and wake_ cuts short the thread's waits. A
 * running frame function is not interrupted. The thread uses this object, so the destructor stops
 * and joins it.
 */
#include "rex/guest_loop.h"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "rex/audio_history.h"
#include "rex/logging.h"
#include "rex/memory.h"
#include "rex/thread_start.h"
#include "rex/thread_state.h"

namespace rex {
namespace {

constexpr uint32_t kGuestStackSize = 64 * 1024;

#if defined(CVN_TEST_SEAMS)
std::optional<uint64_t> ReadEnvNumber(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // strtoull accepts a minus sign and wraps the number, so "-1" would pass as a huge value.
  if (errno != 0 || *end != '\0' || text[0] == '-') return std::nullopt;
  return uint64_t(value);
}
#endif

}  // namespace

void ApplyGuestLoopTestEnvironment([[maybe_unused]] GuestLoopConfig& config) {
#if defined(CVN_TEST_SEAMS)
  if (auto stall = ReadEnvNumber("REX_STANDIN_GUEST_STALL_MS")) {
    // Clamped, since a plain cast would turn 4294967296 into 0.
    config.stall_ms = uint32_t(std::min<uint64_t>(*stall, UINT32_MAX));
  }
  if (auto after = ReadEnvNumber("REX_STANDIN_GUEST_STALL_AFTER_FRAMES")) {
    config.stall_after_frames = *after;
  }
  if (auto hang = ReadEnvNumber("REX_STANDIN_GUEST_HANG_AFTER_FRAMES")) {
    config.hang_after_frames = *hang;
  }
#endif
}

std::chrono::nanoseconds FramePeriod(double frame_rate_hz) {
  // Zero, negative and NaN rates fall back to 60 Hz; with the rounding below that gives 16666667
  // ns.
  const double rate = frame_rate_hz > 0.0 ? frame_rate_hz : 60.0;
  return std::chrono::nanoseconds(int64_t(1e9 / rate + 0.5));
}

GuestLoop::~GuestLoop() {
  RequestStop();
  Join();
}

bool GuestLoop::Start(GuestLoopConfig config, memory::Memory* memory) {
  if (running_.load()) return false;
  if (thread_.joinable()) thread_.join();  // an earlier loop that ended by itself
  // Reset before the thread exists, so a stop request made after Start returns is not wiped out.
  stop_ = false;
  hanging_ = false;
  frames_ = 0;
  // Set here and not in the thread, so a second Start right after this one is refused.
  running_ = true;
  thread_ = threading::StartThread(
      "GuestMain", [this, config = std::move(config), memory]() mutable { Run(std::move(config), memory); });
  return true;
}

void GuestLoop::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    // Under the mutex, a waiter cannot miss the notification between its check of stop_ and going
    // to sleep.
    stop_ = true;
  }
  wake_.notify_all();
}

void GuestLoop::Join() {
  // A call from the loop's own thread, such as from on_exit, returns at once, because a thread
  // cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool GuestLoop::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // True means stop; false means the deadline passed, which for a past deadline is immediate.
  return wake_.wait_until(lock, deadline, [this] { return stop_.load(); });
}

// Presents nothing any more; only a stop request (window closed, runtime destroyed) ends it.
__attribute__((noinline)) void GuestLoop::Hang() {
  hanging_ = true;
  audio::history::Record(fmt::format("guest main thread hangs after {} frames", frames_.load()));
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return stop_.load(); });
}

// The test stall: a named frame, so the watchdog's stack of the stalled thread shows it.
__attribute__((noinline)) bool GuestLoop::Stall(uint32_t ms) {
  audio::history::Record(fmt::format("guest main thread stalls for {} ms", ms));
  const bool stopping = WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
  asm volatile("" ::: "memory");  // keeps the wait a call from here, not a tail jump
  return stopping;
}

void GuestLoop::Run(GuestLoopConfig config, memory::Memory* memory) {
  pthread_setname_np(pthread_self(), "GuestMain");
  PPCContext context;
  if (memory) {
    const uint32_t stack = memory->SystemHeapAlloc(kGuestStackSize, 0x1000);
    // The stack grows down, so r1 starts 0x80 bytes below its end: a block at 0x10000 gives
    // 0x1FF80. If the allocation fails, r1 is left alone.
    if (stack) context.r1 = stack + kGuestStackSize - 0x80;
  }
  runtime::ThreadState state(kMainThreadId, &context, memory ? memory->virtual_membase() : nullptr,
                             memory ? memory->physical_membase() : nullptr);
  // Bound before the first frame, and unbound below before the local state goes away.
  runtime::ThreadState::Bind(&state);

  const auto period = FramePeriod(config.frame_rate_hz);
  audio::history::Record(fmt::format("guest main thread started at {:.3f} Hz",
                                     config.frame_rate_hz > 0 ? config.frame_rate_hz : 60.0));
  bool stalled = false;
  auto next = std::chrono::steady_clock::now();
  while (!stop_.load()) {
    const uint64_t frame = frames_.load();
    if (config.hang_after_frames && frame >= *config.hang_after_frames) {
      Hang();
      break;
    }
    if (config.stall_ms && !stalled && frame >= config.stall_after_frames) {
      stalled = true;
      if (Stall(*config.stall_ms)) break;
      // The schedule restarts here, so the stall does not count as missed frames.
      next = std::chrono::steady_clock::now();
    }
    if (config.frame_function) {
      // This path has no pacing; any waiting is up to the frame function, and a stop is noticed
      // between calls.
      config.frame_function(context, memory ? memory->virtual_membase() : nullptr);
      frames_.store(frame + 1);
      // Checked after the frame, so a limit of 0 still runs one.
      if (config.max_frames && frame + 1 >= config.max_frames) break;
      continue;
    }
    // The first deadline has already passed, so frame 0 is presented without delay.
    if (WaitUntil(next)) break;
    if (config.present) config.present(frame);
    frames_.store(frame + 1);
    if (config.max_frames && frame + 1 >= config.max_frames) break;
    next += period;
    // Missed frames are dropped rather than presented in a burst.
    const auto now = std::chrono::steady_clock::now();
    // With a 10 ms period and a next frame due at 110, the schedule is kept at 118 but restarts
    // from now at 125.
    if (now > next + period) next = now;
  }
  audio::history::Record(fmt::format("guest main thread ended after {} frames", frames_.load()));
  runtime::ThreadState::Bind(nullptr);
  // running_ is still true here, so a Start from inside on_exit is refused.
  if (config.on_exit) config.on_exit();
  running_ = false;
}

}  // namespace rex
