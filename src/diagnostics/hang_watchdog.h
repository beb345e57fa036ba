// Hang watchdog and frame statistics: every presented guest frame is counted and timed (hitches
// of 50 ms and more, a pacing summary every 10 s); a hang check asks once a second whether the
// game window still answers and frames still arrive; a hitch sampler takes the presenting
// thread's stack when it stalls, and every thread's stack when the stall goes on. The stacks
// come from the thread sampler (thread_sampler.h) and are named by the symbolizer
// (stack_symbolizer.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "diagnostics/stack_symbolizer.h"
#include "diagnostics/thread_sampler.h"

namespace rex::ui {
class Window;
class WindowedAppContext;
}  // namespace rex::ui

namespace cvn {

// The presenting thread, once per presented guest frame.
void NoteFramePresented();

// How the window's UI thread took a message of the hang check.
enum class WindowAnswer {
  kAnswered,  // handled within the time-out
  kNoAnswer,  // not handled in time, or an earlier message still waits (the window counts as hung)
  kRefused,   // not taken at all: the window was asked to quit and takes no more work
};

// The game window as the watchdog sees it.
class WatchedWindow {
 public:
  virtual ~WatchedWindow() = default;
  // The window still exists; when it is gone the watchdog threads end.
  virtual bool Exists() = 0;
  // Sends the window's UI thread a message and waits at most `timeout` for it to be handled.
  virtual WindowAnswer Answers(std::chrono::milliseconds timeout) = 0;
  // Not minimised and the window in front; stalls are only measured then.
  virtual bool InFront() = 0;
  // The window was asked to quit: from then on it neither answers nor presents, and the
  // watchdog threads end.
  virtual bool Quitting() = 0;
};

// Thresholds and periods; the defaults are the shipped ones, tests shorten them.
struct WatchdogTiming {
  std::chrono::milliseconds hang_check_period{1000};
  std::chrono::milliseconds answer_timeout{5000};
  int64_t stall_limit_ns = 10'000'000'000;
  int max_hang_reports = 3;
  int max_stall_reports = 3;
  std::chrono::milliseconds sampler_period{20};
  int64_t hitch_sample_ns = 150'000'000;
  int64_t hitch_dump_ns = 500'000'000;
  int max_samples = 40;
  int max_dumps = 10;
};

// The kit's game window: exists while the kit says it is alive, answers when work posted to the
// UI thread runs, in front while it has the input focus.
std::shared_ptr<WatchedWindow> WatchKitWindow(rex::ui::Window* window);

// Starts the hang check and the hitch sampler on detached threads. A null window starts
// nothing; a thread that cannot be created is a warning and the game goes on without it.
void StartHangWatchdog(rex::ui::Window* window);
void StartHangWatchdog(std::shared_ptr<WatchedWindow> window, const WatchdogTiming& timing = {});

namespace watchdog {

// ---- Shared frame state ---------------------------------------------------------------------

uint64_t PresentedFrames();
int64_t MonotonicNs();

// ---- Frame statistics -----------------------------------------------------------------------

struct FrameStatsSummary {
  double average_fps = 0.0;
  double low_fps = 0.0;  // 1% low
  double worst_ms = 0.0;
  size_t frames_over_50ms = 0;
  size_t frames_over_100ms = 0;
};
// Empty input gives an all-zero summary.
FrameStatsSummary SummarizeFrameTimes(std::vector<double> frame_times_ms);

class FrameStatsWindow {
 public:
  struct Outcome {
    std::optional<double> hitch_ms;             // a frame of 50 ms or more
    std::optional<FrameStatsSummary> summary;   // a 10 s window ended
  };
  static constexpr int64_t kWindowNs = 10'000'000'000;
  static constexpr double kHitchMs = 50.0;

  Outcome Record(int64_t now_ns);
  size_t pending_frames() const { return frame_times_ms_.size(); }

 private:
  std::vector<double> frame_times_ms_;
  int64_t last_frame_ns_ = 0;
  int64_t window_start_ns_ = 0;
  bool has_last_ = false;
};

// Hitch lines at most once a second: the first hitch is logged, the ones that follow within the
// second are counted and logged as one line when it is over, so a game that hitches on every
// frame writes a line a second, not sixty.
class HitchLimiter {
 public:
  static constexpr int64_t kIntervalNs = 1'000'000'000;
  struct Lines {
    std::optional<double> hitch_ms;  // log this hitch
    size_t counted = 0;              // log the hitches counted in the interval that ended
    double counted_worst_ms = 0.0;
  };
  // One presented frame at `now_ns`; `hitch_ms` when it was a hitch.
  Lines Frame(int64_t now_ns, std::optional<double> hitch_ms);

 private:
  bool open_ = false;  // an interval runs since interval_start_ns_
  int64_t interval_start_ns_ = 0;
  size_t counted_ = 0;
  double counted_worst_ms_ = 0.0;
};

// The frame-statistics step of one presented frame at `now_ns` (logs the hitch and summary).
void RecordFrameStats(int64_t now_ns);

// ---- Hang check -----------------------------------------------------------------------------

struct HangCheckState {
  uint64_t last_frames = 0;
  int64_t last_change_ns = 0;
  bool stall_reported = false;
  int hang_reports = 0;
  int stall_reports = 0;
  bool answered = true;
};
struct HangCheckStep {
  bool report_unanswered = false;
  bool report_stall = false;
  bool finished = false;
};
HangCheckStep StepHangCheck(HangCheckState& state, bool answered_now, uint64_t frames, int64_t now_ns, bool in_front,
                            const WatchdogTiming& timing);
// Whether the watch goes on after a probe: a window that refused it, or that began to quit
// while it waited, is ending, not hung.
bool WatchGoesOn(WindowAnswer answer, bool quitting);

// ---- Hitch sampler --------------------------------------------------------------------------

enum class HitchAction { kNone, kSample, kDump };
struct HitchSamplerState {
  int stage = 0;
  uint64_t last_frames = 0;
  int samples = 0;
  int dumps = 0;
};
HitchAction StepHitchSampler(HitchSamplerState& state, uint64_t frames, int64_t stall_ns, bool in_front,
                             const WatchdogTiming& timing);
bool HitchSamplerDone(const HitchSamplerState& state, const WatchdogTiming& timing);

// The two thread bodies, run by StartHangWatchdog; tests run them on threads they join.
void HangWatchdogLoop(std::shared_ptr<WatchedWindow> window, WatchdogTiming timing);
void HitchSamplerLoop(std::shared_ptr<WatchedWindow> window, WatchdogTiming timing);

// Answers for the kit window: work posted through `post` (false when it cannot be posted: the
// window refuses it).
class UiThreadProbe {
 public:
  using Post = std::function<bool(std::function<void()>)>;
  explicit UiThreadProbe(Post post) : post_(std::move(post)) {}
  WindowAnswer Answers(std::chrono::milliseconds timeout);

 private:
  struct Pending;
  Post post_;
  std::shared_ptr<Pending> pending_;
};

}  // namespace watchdog

#if defined(CVN_TEST_SEAMS)
namespace testing {
// Clears the shared frame state and the statistics window.
void ResetFrameState();
// Makes the next watchdog thread starts fail as if the system had no threads left.
void FailWatchdogThreadStarts(bool fail);
}  // namespace testing
#endif

}  // namespace cvn
