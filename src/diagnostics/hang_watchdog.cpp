/*
 * Turns presented frames into pacing statistics and watches for stalls from two detached threads.
 * The presenting thread publishes a time, its thread id and a count through atomics, and updates
 * the statistics under a mutex. The hang check and the hitch sampler poll those atomics and a
 * shared WatchedWindow, and pass what they read to step functions that decide from their arguments
 * and a small state, with no clock or lock of their own. When a step asks for a report, the loop
 * calls a logging function, which first samples the threads and only then takes the symbol lock to
 * name the frames.
 */
#include "diagnostics/hang_watchdog.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

#include "rex/logging.h"
#include "rex/thread_start.h"
#include "rex/ui/window.h"
#include "rex/ui/windowed_app_context.h"

namespace cvn {
namespace watchdog {
namespace {

// Zero means that no frame has been presented yet; both watchers take that as start-up, not as a
// stall.
std::atomic<uint64_t> presented_frames{0};
std::atomic<int64_t> last_present_ns{0};
// Zero until the first frame is presented; the hitch sample is skipped while it is.
std::atomic<uint32_t> present_thread_id{0};

// Guards the two objects below together, because each frame passes the result of one to the other.
std::mutex frame_stats_mutex;
FrameStatsWindow frame_stats_window;  // guarded by frame_stats_mutex
HitchLimiter hitch_limiter;           // guarded by frame_stats_mutex

// Serialises symbol lookups and the logging of stacks; never held while a thread is sampled.
std::mutex symbol_mutex;

// Set through the test seam to send StartDetached down its failure path.
std::atomic<bool> fail_thread_starts{false};

// ---- Logging --------------------------------------------------------------------------------

void FlushFrameStatsWindow(const FrameStatsSummary& s) {
  REXLOG_INFO("core",
              "Frame pacing: {:.1f} fps average, {:.1f} fps 1% low, {:.1f} ms worst, {} frame(s) >= 50 ms, {} >= 100 ms",
              s.average_fps, s.low_fps, s.worst_ms, s.frames_over_50ms, s.frames_over_100ms);
}

// Walks from the top of the stack and stops at the first guest frame, so the result is the guest
// code nearest to where the thread stands. It symbolizes as it goes, so callers hold symbol_mutex.
std::optional<std::string> FirstGuestFrame(const ThreadStackSample& sample) {
  for (uint64_t i = 0; i < sample.frame_count; ++i) {
    std::string text = SymbolizeAddress(sample.frames[i]);
    if (IsGuestFrame(text)) return text;
  }
  return std::nullopt;
}

void LogHang(std::string_view message) {
  const std::vector<ThreadStackSample> snapshot = SnapshotOtherThreads(present_thread_id.load());
  std::lock_guard lock(symbol_mutex);
  InitSymbolHandler();
  REXLOG_ERROR("core", "[HANG] {} (guest frames so far: {})", message, presented_frames.load());
  const uint32_t presenter = present_thread_id.load();
  for (const ThreadStackSample& sample : snapshot) {
    // The presenting thread is logged whatever it runs; other threads appear only if guest code is
    // on their stack.
    if (sample.thread_id != presenter && !FirstGuestFrame(sample)) continue;
    REXLOG_ERROR("core", "[HANG]   thread {}: {}", FormatThreadLabel(sample), FormatStackText(sample));
  }
}

void LogHitchSample(int64_t stall_ms) {
  const uint32_t presenter = present_thread_id.load();
  ThreadStackSample sample;
  // The stack is captured before the lock is taken. With no presenter yet, or a failed capture,
  // nothing is logged.
  if (presenter == 0 || !CaptureThreadStack(presenter, sample)) return;
  std::lock_guard lock(symbol_mutex);
  InitSymbolHandler();
  const std::string guest = FirstGuestFrame(sample).value_or("none");
  const std::string top = sample.frame_count > 0 ? SymbolizeAddress(sample.frames[0]) : "unknown";
  REXLOG_WARN("core", "Hitch sample: {} ms open | top {} | guest {}", stall_ms, top, guest);
}

// Logs the presenter's full stack, but folds the other threads into one line that names only their
// guest frame.
void LogHitchStacks(int64_t stall_ms) {
  const std::vector<ThreadStackSample> snapshot = SnapshotOtherThreads(present_thread_id.load());
  std::lock_guard lock(symbol_mutex);
  InitSymbolHandler();
  const uint32_t presenter = present_thread_id.load();
  std::string others;
  for (const ThreadStackSample& sample : snapshot) {
    if (sample.thread_id == presenter) {
      REXLOG_WARN("core", "Hitch stack ({} ms): {}", stall_ms, FormatStackText(sample));
      continue;
    }
    // Threads parked in a system wait are left out, as they are not running. The count is tested
    // first because an empty sample has no frames[0].
    if (sample.frame_count == 0 || IsSystemWaitFrame(SymbolizeAddress(sample.frames[0]))) continue;
    const std::optional<std::string> guest = FirstGuestFrame(sample);
    if (!guest) continue;
    if (!others.empty()) others += "; ";
    others += FormatThreadLabel(sample) + " in " + *guest;
  }
  REXLOG_WARN("core", "Hitch: other guest threads running: {}", others.empty() ? "none" : others);
}

void SleepFor(std::chrono::milliseconds period) { std::this_thread::sleep_for(period); }

// A failure to create the thread surfaces as std::system_error and ends here as a warning. The
// body runs detached, so it must own everything it uses.
void StartDetached(const char* what, const char* name, std::function<void()> body) {
  try {
    if (fail_thread_starts.load()) {
      // Thrown inside the try block, so the test takes the same path as a real failure.
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    rex::threading::StartThread(name, std::move(body)).detach();
  } catch (const std::system_error& error) {
    REXLOG_WARN("core", "Hang watchdog: could not start the {} thread ({}); the game goes on without it", what,
                error.what());
  }
}

// ---- The kit window -------------------------------------------------------------------------

bool ForcedInFront() {
#if defined(CVN_TEST_SEAMS)
  // Test builds: the window counts as in front whatever the (window-manager-less) display says.
  static const bool forced = [] {
    // Read once, on the first call; the initialisation of a local static is thread-safe, which
    // matters as both watchdog threads ask.
    const char* value = std::getenv("CVN_TEST_WINDOW_IN_FRONT");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return forced;
#else
  return false;
#endif
}

class KitWindowWatch final : public WatchedWindow {
 public:
  // Needs a non-null window, since it reads the app context at once; WatchKitWindow checks that.
  // Afterwards window_ is only handed to static functions of Window.
  explicit KitWindowWatch(rex::ui::Window* window)
      : window_(window),
        context_(&window->app_context()),
        probe_([context = context_](std::function<void()> fn) { return context->CallInUIThread(std::move(fn)); }) {}

  bool Exists() override { return rex::ui::Window::IsAlive(window_); }
  WindowAnswer Answers(std::chrono::milliseconds timeout) override { return probe_.Answers(timeout); }
  bool Quitting() override { return context_->HasQuitFromUIThread(); }
  bool InFront() override {
    // Read under the lock the window's destruction takes: checking it is alive and then reading
    // it would race with its destruction on the UI thread.
    const std::optional<bool> focused = rex::ui::Window::FocusOfLiveWindow(window_);
    // The test override replaces the focus but not the existence: a window that is gone is never
    // in front.
    return focused.has_value() && (ForcedInFront() || *focused);
  }

 private:
  rex::ui::Window* window_;
  // Must stay declared before probe_, whose callback copies this pointer during construction;
  // members are initialised in declaration order.
  rex::ui::WindowedAppContext* context_;
  UiThreadProbe probe_;
};

}  // namespace

// ---- Shared frame state -----------------------------------------------------------------------

uint64_t PresentedFrames() { return presented_frames.load(); }

// Signed, so that a difference between two readings may be negative without wrapping. The
// monotonic clock ignores changes to the wall time.
int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// ---- Frame statistics -----------------------------------------------------------------------

FrameStatsSummary SummarizeFrameTimes(std::vector<double> times) {
  FrameStatsSummary s;
  if (times.empty()) return s;
  std::sort(times.begin(), times.end());
  const size_t n = times.size();
  // One hundredth of the frames, rounded down but at least one: 600 frames give 6, and 50 frames
  // give 1.
  const size_t k = std::max<size_t>(n / 100, 1);
  const double total = std::accumulate(times.begin(), times.end(), 0.0);
  const double slowest = std::accumulate(times.end() - ptrdiff_t(k), times.end(), 0.0);
  s.average_fps = total > 0.0 ? double(n) * 1000.0 / total : 0.0;
  s.low_fps = slowest > 0.0 ? double(k) * 1000.0 / slowest : 0.0;
  s.worst_ms = times.back();
  s.frames_over_50ms = size_t(std::count_if(times.begin(), times.end(), [](double t) { return t >= 50.0; }));
  s.frames_over_100ms = size_t(std::count_if(times.begin(), times.end(), [](double t) { return t >= 100.0; }));
  return s;
}

// The first frame has no predecessor, so it only starts the window. Each later frame adds its
// distance from the one before.
FrameStatsWindow::Outcome FrameStatsWindow::Record(int64_t now_ns) {
  Outcome outcome;
  if (has_last_) {
    const double frame_ms = double(now_ns - last_frame_ns_) / 1'000'000.0;
    if (frame_ms >= kHitchMs) outcome.hitch_ms = frame_ms;
    frame_times_ms_.push_back(frame_ms);
  } else {
    window_start_ns_ = now_ns;
    has_last_ = true;
  }
  last_frame_ns_ = now_ns;
  // Tested only when a frame arrives, and after its time is stored, so the frame that ends a
  // window belongs to it. After a gap of 25 s there is one summary and the next window starts now,
  // with no catching up.
  if (now_ns - window_start_ns_ >= kWindowNs) {
    if (!frame_times_ms_.empty()) {
      outcome.summary = SummarizeFrameTimes(frame_times_ms_);
      frame_times_ms_.clear();
    }
    window_start_ns_ = now_ns;
  }
  return outcome;
}

// With hitches of 60 ms at 0 s, 80 ms at 0.3 s and 70 ms at 0.6 s, the first is returned for
// logging at once, and the first frame at or after 1 s returns a count of 2 with a worst of 80 ms.
HitchLimiter::Lines HitchLimiter::Frame(int64_t now_ns, std::optional<double> hitch_ms) {
  Lines lines;
  // An interval that ended with nothing counted just closes, and a hitch in this same frame falls
  // through and is logged as a first one.
  if (open_ && now_ns - interval_start_ns_ >= kIntervalNs) {
    open_ = false;
    if (counted_ > 0) {
      lines.counted = counted_;
      lines.counted_worst_ms = counted_worst_ms_;
      counted_ = 0;
      counted_worst_ms_ = 0.0;
      // Hitches go on: this one opens the next interval and is counted in it.
      if (hitch_ms) {
        open_ = true;
        interval_start_ns_ = now_ns;
        counted_ = 1;
        counted_worst_ms_ = *hitch_ms;
      }
      return lines;
    }
  }
  if (!hitch_ms) return lines;
  if (!open_) {
    open_ = true;
    interval_start_ns_ = now_ns;
    lines.hitch_ms = hitch_ms;
    return lines;
  }
  ++counted_;
  counted_worst_ms_ = std::max(counted_worst_ms_, *hitch_ms);
  return lines;
}

void RecordFrameStats(int64_t now_ns) {
  // Held through the logging too, so the lines of one frame stay together and in order. The
  // counted line and the single hitch line never come from the same frame.
  std::lock_guard lock(frame_stats_mutex);
  const FrameStatsWindow::Outcome outcome = frame_stats_window.Record(now_ns);
  const HitchLimiter::Lines lines = hitch_limiter.Frame(now_ns, outcome.hitch_ms);
  if (lines.counted > 0) {
    REXLOG_WARN("core", "Hitch: {} more frame(s) of 50 ms or more within a second, worst {:.1f} ms", lines.counted,
                lines.counted_worst_ms);
  }
  if (lines.hitch_ms) REXLOG_WARN("core", "Hitch: {:.1f} ms frame", *lines.hitch_ms);
  if (outcome.summary) FlushFrameStatsWindow(*outcome.summary);
}

// ---- Hang check -----------------------------------------------------------------------------

HangCheckStep StepHangCheck(HangCheckState& state, bool answered_now, uint64_t frames, int64_t now_ns, bool in_front,
                            const WatchdogTiming& timing) {
  HangCheckStep step;
  // A window that keeps failing is reported once until it answers again.
  if (!answered_now && state.answered && state.hang_reports < timing.max_hang_reports) {
    step.report_unanswered = true;
    ++state.hang_reports;
  }
  // Time out of focus also restarts the clock, so a window that returns to the front has the full
  // stall limit again before it is reported.
  if (frames != state.last_frames || !in_front) {
    state.stall_reported = false;
    // With the default limit, frames last seen to change at 20 s and still unchanged at 30 s make
    // a stall; stall_reported then keeps the same stall from being reported again.
    state.last_change_ns = now_ns;
  } else if (!state.stall_reported && state.stall_reports < timing.max_stall_reports && frames > 0) {
    if (now_ns - state.last_change_ns >= timing.stall_limit_ns) {
      step.report_stall = true;
      ++state.stall_reports;
      state.stall_reported = true;
    } else {
      state.stall_reported = false;
    }
  }
  state.last_frames = frames;
  state.answered = answered_now;
  // Both limits must be used up: three hang reports alone do not end the watch for stalls.
  step.finished = state.hang_reports >= timing.max_hang_reports && state.stall_reports >= timing.max_stall_reports;
  return step;
}

bool WatchGoesOn(WindowAnswer answer, bool quitting) { return answer != WindowAnswer::kRefused && !quitting; }

// ---- Hitch sampler --------------------------------------------------------------------------

HitchAction StepHitchSampler(HitchSamplerState& state, uint64_t frames, int64_t stall_ns, bool in_front,
                             const WatchdogTiming& timing) {
  // A new frame ends the stall and makes the sampler ready for the next one. The report counters
  // stay, as they limit the whole run.
  if (frames != state.last_frames) {
    state.last_frames = frames;
    state.stage = 0;
    return HitchAction::kNone;
  }
  if (frames == 0 || !in_front) return HitchAction::kNone;
  // With the defaults, a 600 ms stall gives a sample at the first poll from 150 ms on and a dump
  // at the first from 500 ms on. A dump needs stage 1, so it always follows a sample of the same
  // stall.
  if (state.stage == 0 && state.samples < timing.max_samples && stall_ns >= timing.hitch_sample_ns) {
    ++state.samples;
    state.stage = 1;
    return HitchAction::kSample;
  }
  if (state.stage == 1 && state.dumps < timing.max_dumps && stall_ns >= timing.hitch_dump_ns) {
    ++state.dumps;
    state.stage = 2;
    return HitchAction::kDump;
  }
  return HitchAction::kNone;
}

bool HitchSamplerDone(const HitchSamplerState& state, const WatchdogTiming& timing) {
  return state.samples >= timing.max_samples && state.dumps >= timing.max_dumps;
}

// ---- Threads --------------------------------------------------------------------------------

void HangWatchdogLoop(std::shared_ptr<WatchedWindow> window, WatchdogTiming timing) {
  HangCheckState state;
  // Starts from the present count and time, so frames shown before the watch began do not look
  // like a change.
  state.last_frames = presented_frames.load();
  state.last_change_ns = MonotonicNs();
  for (;;) {
    SleepFor(timing.hang_check_period);
    if (!window->Exists() || window->Quitting()) return;
    // May block for the whole time-out, so the frame count and the time are read after it; read
    // earlier they could be seconds old.
    const WindowAnswer answer = window->Answers(timing.answer_timeout);
    if (!WatchGoesOn(answer, window->Quitting())) return;
    const bool answered = answer == WindowAnswer::kAnswered;
    const uint64_t frames = presented_frames.load();
    const HangCheckStep step = StepHangCheck(state, answered, frames, MonotonicNs(), window->InFront(), timing);
    if (step.report_unanswered) LogHang("the window stopped answering messages for 5 s");
    if (step.report_stall) LogHang("the title produced no frame for 10 s");
    if (step.finished) return;
  }
}

void HitchSamplerLoop(std::shared_ptr<WatchedWindow> window, WatchdogTiming timing) {
  {
    // Initialises the symbol handler and makes one lookup before any stall is watched. The block
    // releases the lock before the loop, whose logging functions take the same non-recursive
    // mutex.
    std::lock_guard lock(symbol_mutex);
    if (InitSymbolHandler()) SymbolizeAddress(reinterpret_cast<uint64_t>(&HitchSamplerLoop));
  }
  HitchSamplerState state;
  while (!HitchSamplerDone(state, timing)) {
    SleepFor(timing.sampler_period);
    // Frames stop once the quit begins: that is no stall.
    if (!window->Exists() || window->Quitting()) return;
    const uint64_t frames = presented_frames.load();
    const int64_t stall_ns = MonotonicNs() - last_present_ns.load();
    // The cheap tests come first, so the window's lock is not taken on every poll while frames
    // flow. The step returns before it uses in_front in those cases, so the result is the same.
    const bool in_front = frames == state.last_frames && frames != 0 && window->InFront();
    switch (StepHitchSampler(state, frames, stall_ns, in_front, timing)) {
      case HitchAction::kSample: LogHitchSample(stall_ns / 1'000'000); break;
      case HitchAction::kDump: LogHitchStacks(stall_ns / 1'000'000); break;
      case HitchAction::kNone: break;
    }
  }
}

struct UiThreadProbe::Pending {
  std::mutex mutex;
  std::condition_variable answered_cv;
  bool answered = false;
};

// At most one message is outstanding: while an earlier one waits, this returns at once and posts
// nothing, so a hung window does not pile up work. Only the hang check calls it, so pending_
// itself needs no lock.
WindowAnswer UiThreadProbe::Answers(std::chrono::milliseconds timeout) {
  if (pending_) {
    std::lock_guard lock(pending_->mutex);
    if (!pending_->answered) return WindowAnswer::kNoAnswer;  // the earlier message still waits: hung
  }
  // Shared with the posted function, which may run long after the time-out, or after the probe is
  // gone.
  auto pending = std::make_shared<Pending>();
  // Posted before the lock is taken; the function takes the same mutex and would block if it ran
  // at once on this thread.
  const bool posted = post_([pending] {
    std::lock_guard lock(pending->mutex);
    pending->answered = true;
    pending->answered_cv.notify_all();
  });
  if (!posted) return WindowAnswer::kRefused;
  pending_ = pending;
  std::unique_lock lock(pending->mutex);
  // The predicate handles an answer that arrived before the wait began, as well as spurious
  // wake-ups.
  const bool answered = pending->answered_cv.wait_for(lock, timeout, [&] { return pending->answered; });
  return answered ? WindowAnswer::kAnswered : WindowAnswer::kNoAnswer;
}

}  // namespace watchdog

void NoteFramePresented() {
  using namespace watchdog;
  // The time is stored before the count, and the sampler loads the count first. Whoever sees the
  // new count therefore also sees this frame's time, and does not measure a stall from the frame
  // before.
  last_present_ns.store(MonotonicNs());
  present_thread_id.store(CurrentThreadId());
  presented_frames.fetch_add(1);
  RecordFrameStats(MonotonicNs());
}

std::shared_ptr<WatchedWindow> WatchKitWindow(rex::ui::Window* window) {
  if (window == nullptr) return nullptr;
  return std::make_shared<watchdog::KitWindowWatch>(window);
}

void StartHangWatchdog(rex::ui::Window* window) {
  if (window == nullptr) return;
  StartHangWatchdog(WatchKitWindow(window));
}

// Both threads share one window object through the captured pointer, so its methods must bear
// calls from two threads. The timing is captured by value because the threads outlive this call.
void StartHangWatchdog(std::shared_ptr<WatchedWindow> window, const WatchdogTiming& timing) {
  if (!window) return;
  watchdog::StartDetached("hang check", "HangWatchdog",
                          [window, timing] { watchdog::HangWatchdogLoop(window, timing); });
  watchdog::StartDetached("hitch sampler", "HitchSampler",
                          [window, timing] { watchdog::HitchSamplerLoop(window, timing); });
}

#if defined(CVN_TEST_SEAMS)
namespace testing {

void ResetFrameState() {
  using namespace watchdog;
  presented_frames.store(0);
  last_present_ns.store(0);
  present_thread_id.store(0);
  // The lock covers only the two statistics objects; the values above are atomics. The next frame
  // then counts as a first one again.
  std::lock_guard lock(frame_stats_mutex);
  frame_stats_window = FrameStatsWindow();
  hitch_limiter = HitchLimiter();
}

void FailWatchdogThreadStarts(bool fail) { watchdog::fail_thread_starts.store(fail); }

}  // namespace testing
#endif

}  // namespace cvn
