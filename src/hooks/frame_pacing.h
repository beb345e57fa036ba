// Frame pacing: the chosen frame rate (cvn_frame_rate) governs presentation. A host frame
// limiter paces the presents of a game whose table row asks for it, the present callback is told
// to stop waiting on its own for rates above the native one, the game's frame interval is set
// or reported once its options exist, and world-update and present timing is logged.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "rex/ppc.h"

namespace cvn::hooks {

// The pacing values of this build's own game (30, 31 and 0 without one).
struct PacingValues {
  uint32_t native_frame_rate = 30;
  uint32_t native_interval_rate = 31;
  uint32_t host_frame_limiter = 0;
};
PacingValues OwnGamePacing();
// cvn_frame_rate, 60 when it is not one of the rate choices; 0 means unlimited.
int32_t SelectedFrameRate();

// Nanoseconds of the steady clock.
int64_t SteadyNowNs();
// Sleeps until shortly before `deadline_ns` (an absolute CLOCK_MONOTONIC sleep with the thread's
// timer slack at its least; whole milliseconds of plain sleep if that fails), then spins on the
// clock without giving the core away until the deadline. How early it wakes follows how late
// this thread's timer has been waking, within a spin of 0.25 % of the wait and 50 us.
void PreciseWaitUntil(int64_t deadline_ns);
// The thread's estimate of its timer's lateness after one more wake that came `lateness_ns`
// late (a moving average; one wake counts at most 2 ms).
int64_t NextLatenessEstimate(int64_t estimate_ns, int64_t lateness_ns);
// How long before the deadline the timer is set: one and a half times the lateness estimate,
// at most a 400th of the wait, and within 5 to 50 us.
int64_t WakeEarlyMargin(int64_t lateness_estimate_ns, int64_t wait_ns);

// The limiter: each present waits for the deadline the previous one set.
class FrameLimiter {
 public:
  using Clock = std::function<int64_t()>;
  using Waiter = std::function<void(int64_t deadline_ns)>;
  FrameLimiter(Clock clock, Waiter waiter) : clock_(std::move(clock)), waiter_(std::move(waiter)) {}
  // The nanoseconds spent waiting.
  int64_t Limit(int32_t selected_rate, const PacingValues& pacing);

 private:
  Clock clock_;
  Waiter waiter_;
  std::mutex mutex_;
  bool active_ = false;
  int32_t active_rate_ = 0;
  int64_t deadline_ns_ = 0;
};
// The process's limiter over the steady clock and PreciseWaitUntil; its waits go to perf
// counter 19.
void LimitFrameRate();

// Present statistics: at most 12 reports, one per window of at least 10 s.
class PresentStatistics {
 public:
  // The report line when this present closes a window.
  std::optional<std::string> Count(double now_seconds, double& thread_last_present);

 private:
  std::mutex mutex_;
  int32_t reports_ = 0;
  std::optional<double> window_start_;
  uint32_t presents_ = 0;
  double fastest_ = 1e9;
};

// World-update timing: one line per window of at least 10 s.
class WorldTiming {
 public:
  std::optional<std::string> Note(double now_seconds, float delta_seconds);

 private:
  std::mutex mutex_;
  std::optional<double> window_start_;
  uint32_t updates_ = 0;
  double sum_ = 0;
  double largest_ = 0;
  uint32_t clamped_ = 0;
};

// One build's values for the frame-pacing hooks.
struct FramePacingBuild {
  enum class PresentArgument { kClearBits0xF00, kSet100 };
  PresentArgument present_argument;  // for a rate of 0 or above the native one
  uint32_t world_delta_offset;       // of the float frame step in the world object
  const char* world_update_symbol;
  const char* options_init_symbol;
};

void PresentCallbackHook(rex::PPCContext& ctx, uint8_t* base, const FramePacingBuild& build, rex::PPCFunc* generated);
void WorldUpdateHook(rex::PPCContext& ctx, uint8_t* base, const FramePacingBuild& build, rex::PPCFunc* generated);
void OptionsInitHook(rex::PPCContext& ctx, uint8_t* base, const FramePacingBuild& build, rex::PPCFunc* generated);

}  // namespace cvn::hooks

namespace cvn {
// Called by the swap hook after each counted present.
void CountPresentForDiagnostics();
}  // namespace cvn
