#pragma once

// The stand-in of the game's main thread. Where the real kit runs the translated game, this
// thread presents frames at the game's native rate until it is asked to stop, so frame pacing,
// statistics, overlays and the watchdog have something real to watch.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "rex/ppc.h"

namespace rex::memory {
class Memory;
}

namespace rex {

struct GuestLoopConfig {
  // The game's native frame rate; at or below 0 the loop uses 60.
  double frame_rate_hz = 60.0;
  // Called on the guest thread once per frame with the frame's index (0 first). The UI side
  // turns it into drawing on the UI thread.
  std::function<void(uint64_t frame_index)> present;
  // The translated game's frame, where the runtime has one: called once per frame on the guest
  // thread with its register record; it presents through the guest's VdSwap import and paces
  // itself. Null: the loop paces at frame_rate_hz and calls `present`.
  PPCFunc* frame_function = nullptr;
  // Called on the guest thread when the loop ends, whatever the reason.
  std::function<void()> on_exit;
  // Ends the loop by itself after this many frames (0: run until stopped).
  uint64_t max_frames = 0;
  // Test behaviour; by default read from the environment where test seams are compiled in.
  std::optional<uint32_t> stall_ms;             // stall once for this long ...
  uint64_t stall_after_frames = 30;             // ... after this many frames
  std::optional<uint64_t> hang_after_frames;    // then present nothing, until stopped
};

// Fills the test behaviour from REX_STANDIN_GUEST_STALL_MS, REX_STANDIN_GUEST_STALL_AFTER_FRAMES
// and REX_STANDIN_GUEST_HANG_AFTER_FRAMES; does nothing without test seams.
void ApplyGuestLoopTestEnvironment(GuestLoopConfig& config);

// The frame period of a rate, 60 Hz for a rate at or below 0.
std::chrono::nanoseconds FramePeriod(double frame_rate_hz);

class GuestLoop {
 public:
  static constexpr uint32_t kMainThreadId = 1;

  GuestLoop() = default;
  ~GuestLoop();  // stops and joins

  // Starts the guest thread; false when one is already running.
  bool Start(GuestLoopConfig config, memory::Memory* memory);
  // Asks the thread to end (it wakes from a pacing wait, a stall or a hang) and returns.
  void RequestStop();
  // Waits for the thread to end.
  void Join();

  bool running() const { return running_.load(); }
  bool stop_requested() const { return stop_.load(); }
  uint64_t frames_presented() const { return frames_.load(); }
  // True once the loop stopped presenting for good (the hang test behaviour).
  bool hanging() const { return hanging_.load(); }

 private:
  void Run(GuestLoopConfig config, memory::Memory* memory);
  // Waits until `deadline` or a stop request; true when stopping.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  // Waits `ms` (true when stopping meanwhile).
  bool Stall(uint32_t ms);
  void Hang();

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> hanging_{false};
  std::atomic<uint64_t> frames_{0};
};

}  // namespace rex
