#include "hooks/frame_pacing.h"

#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "core/game_table.h"
#include "core/recompiled_image.h"
#include "rex/logging.h"
#include "rex/runtime.h"
#include "settings/settings.h"

namespace cvn::hooks {
namespace {

// The timer's lateness estimate starts here and learns from every wake; one wake counts at most
// kLatenessSampleCapNs, so that a single preemption does not teach it to spin for milliseconds.
constexpr int64_t kFirstLatenessNs = 100000;
constexpr int64_t kLatenessSampleCapNs = 2000000;
// The spin after the timer is kept short: a thread that spins when the scheduler's tick comes may
// lose the core to a waiting thread for a whole slice, which a thread asleep until its deadline
// never does; on a loaded machine longer spins made the slowest frames slower than a plain sleep's.
constexpr int64_t kMinWakeEarlyNs = 5000;
constexpr int64_t kMaxWakeEarlyNs = 50000;
// ... and at most this share of the wait (1 / 400 = 0.25 %).
constexpr int64_t kSpinShareDivisor = 400;
constexpr double kWindowSeconds = 10.0;
constexpr uint32_t kLimiterWaitCounter = 19;
constexpr uint32_t kWorldUpdateNsCounter = 17;
constexpr uint32_t kWorldUpdatesCounter = 18;

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

// The limiter's rate: 0 (inactive) at the native rate or without a host limiter.
int32_t LimiterRate(int32_t selected, const PacingValues& pacing) {
  if ((pacing.host_frame_limiter & 0xFF) == 0 || selected == int32_t(pacing.native_frame_rate)) return 0;
  return selected;
}

std::atomic<uint32_t> g_slow_updates{0};

void NoteWorldUpdateTime(int64_t elapsed_ns) {
  rex::perf::IncrementCounter(kWorldUpdateNsCounter, elapsed_ns);
  rex::perf::IncrementCounter(kWorldUpdatesCounter, 1);
  const double ms = double(elapsed_ns) / 1e6;
  if (ms >= 50.0 && g_slow_updates.fetch_add(1) < 40) {
    REXLOG_IN("core", spdlog::level::warn, "(anonymous namespace)::NoteWorldUpdateTime", "Slow world update: {:.1f} ms",
              ms);
  }
}

}  // namespace

PacingValues OwnGamePacing() {
  const auto own_game = GetRecompiledImage().own_game;
  if (!own_game) return {};
  const GameDefinition& game = FindGameDefinition(*own_game);
  return {game.native_frame_rate, game.native_interval_rate, game.host_frame_limiter};
}

int32_t SelectedFrameRate() { return EffectiveFrameRate(flags::cvn_frame_rate); }

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t NextLatenessEstimate(int64_t estimate_ns, int64_t lateness_ns) {
  const int64_t sample = std::clamp<int64_t>(lateness_ns, 0, kLatenessSampleCapNs);
  return estimate_ns + (sample - estimate_ns) / 8;
}

int64_t WakeEarlyMargin(int64_t lateness_estimate_ns, int64_t wait_ns) {
  const int64_t wanted = lateness_estimate_ns + lateness_estimate_ns / 2;
  const int64_t spin_budget = std::max<int64_t>(wait_ns / kSpinShareDivisor, kMinWakeEarlyNs);
  return std::clamp<int64_t>(std::min(wanted, spin_budget), kMinWakeEarlyNs, kMaxWakeEarlyNs);
}

namespace {

// The thread's wait timer: its slack cut to the least at the first wait (the default 50 us would
// let every wake come that late on purpose), and how late its wakes have come.
struct WaitTimer {
  bool ready = false;
  int64_t lateness_estimate_ns = kFirstLatenessNs;
};
thread_local WaitTimer t_wait_timer;

WaitTimer& ThisThreadsTimer() {
  WaitTimer& timer = t_wait_timer;
  if (!timer.ready) {
    timer.ready = true;
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);  // a failure keeps the default slack
  }
  return timer;
}

// steady_clock is CLOCK_MONOTONIC here: an absolute sleep needs no re-arming after a signal.
bool SleepUntil(int64_t wake_ns) {
  const timespec wake{time_t(wake_ns / 1000000000), long(wake_ns % 1000000000)};
  int result;
  do {
    result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
  } while (result == EINTR);
  return result == 0;
}

// Keeps the core: a yield here hands it to whichever thread waits for one, and on a loaded
// machine the thread comes back late.
void SpinUntil(int64_t deadline_ns) {
  while (SteadyNowNs() < deadline_ns) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace

void PreciseWaitUntil(int64_t deadline_ns) {
  WaitTimer& timer = ThisThreadsTimer();
  const int64_t now = SteadyNowNs();
  const int64_t wait_ns = deadline_ns - now;
  if (wait_ns <= 0) return;
  const int64_t wake_ns = deadline_ns - WakeEarlyMargin(timer.lateness_estimate_ns, wait_ns);
  if (wake_ns > now) {
    if (SleepUntil(wake_ns)) {
      timer.lateness_estimate_ns = NextLatenessEstimate(timer.lateness_estimate_ns, SteadyNowNs() - wake_ns);
    } else {
      const int64_t remaining = wake_ns - SteadyNowNs();
      if (remaining > 0) usleep(useconds_t((remaining + 999999) / 1000000 * 1000));
    }
  }
  // Whole milliseconds of plain sleep can end well before the margin: sleep again rather than
  // spin through them.
  const int64_t left = deadline_ns - SteadyNowNs();
  if (left > kMaxWakeEarlyNs) SleepUntil(deadline_ns - kMaxWakeEarlyNs);
  SpinUntil(deadline_ns);
}

int64_t FrameLimiter::Limit(int32_t selected_rate, const PacingValues& pacing) {
  std::unique_lock lock(mutex_);
  const int64_t now = clock_();
  const int32_t rate = LimiterRate(selected_rate, pacing);
  const int64_t period = rate > 0 ? int64_t(1.0 / double(rate) * 1e9) : 0;
  if (rate <= 0 || period == 0) {
    active_ = false;
    return 0;
  }
  if (!active_ || rate != active_rate_) {
    active_ = true;
    active_rate_ = rate;
    deadline_ns_ = now + period;
    return 0;
  }
  const int64_t due = deadline_ns_;
  // Late by more than one period: the schedule restarts from now.
  deadline_ns_ = now - due > period ? period + now : period + due;
  if (now >= due) return 0;
  lock.unlock();
  const int64_t before = clock_();
  waiter_(due);
  return clock_() - before;
}

void LimitFrameRate() {
  static FrameLimiter limiter(SteadyNowNs, PreciseWaitUntil);
  const int64_t waited = limiter.Limit(SelectedFrameRate(), OwnGamePacing());
  if (waited > 0) rex::perf::IncrementCounter(kLimiterWaitCounter, waited);
}

std::optional<std::string> PresentStatistics::Count(double now, double& thread_last_present) {
  std::lock_guard lock(mutex_);
  if (reports_ >= 12) return std::nullopt;
  if (thread_last_present > 0) fastest_ = std::min(fastest_, now - thread_last_present);
  thread_last_present = now;
  if (!window_start_) window_start_ = now;
  ++presents_;
  const double elapsed = now - *window_start_;
  if (elapsed < kWindowSeconds) return std::nullopt;
  ++reports_;
  std::string line = fmt::format("Presents: presents/s={:.1f} | fastest present interval={:.1f} ms",
                                 double(presents_) / elapsed, 1000.0 * fastest_);
  window_start_ = now;
  presents_ = 0;
  fastest_ = 1e9;
  return line;
}

std::optional<std::string> WorldTiming::Note(double now, float delta) {
  std::lock_guard lock(mutex_);
  if (!window_start_) window_start_ = now;
  ++updates_;
  sum_ += delta;
  largest_ = std::max(largest_, double(delta));
  if (delta >= 0.1f) ++clamped_;
  const double elapsed = now - *window_start_;
  if (elapsed < kWindowSeconds) return std::nullopt;
  char text[160];
  std::snprintf(text, sizeof(text),
                "world updates/s=%.1f | game seconds per real second=%.3f | delta avg=%.2f ms max=%.2f ms | "
                "clamped=%u",
                double(updates_) / elapsed, sum_ / elapsed, 1000.0 * sum_ / updates_, 1000.0 * largest_, clamped_);
  window_start_ = now;
  updates_ = 0;
  sum_ = 0;
  largest_ = 0;
  clamped_ = 0;
  return std::string(text);
}

void PresentCallbackHook(rex::PPCContext& ctx, uint8_t* base, const FramePacingBuild& build, rex::PPCFunc* generated) {
  const int32_t selected = SelectedFrameRate();
  if (selected == 0 || selected > int32_t(OwnGamePacing().native_frame_rate)) {
    if (build.present_argument == FramePacingBuild::PresentArgument::kClearBits0xF00) {
      ctx.r3 &= ~uint64_t{0xF00};
    } else {
      ctx.r3 = 100;
    }
  }
  generated(ctx, base);
}

void WorldUpdateHook(rex::PPCContext& ctx, uint8_t* base, const FramePacingBuild& build, rex::PPCFunc* generated) {
  static WorldTiming timing;
  const uint32_t world = Low32(ctx.r3);
  const int64_t start = SteadyNowNs();
  generated(ctx, base);
  const int64_t end = SteadyNowNs();
  NoteWorldUpdateTime(end - start);
  const float delta = rex::LoadBEFloat(base, world + build.world_delta_offset);
  if (auto text = timing.Note(double(end) / 1e9, delta)) {
    const PacingValues pacing = OwnGamePacing();
    REXLOG_IN("core", spdlog::level::info, build.world_update_symbol, "Game timing: frame rate={} | {}",
              FrameRateLabel(SelectedFrameRate(), pacing.native_frame_rate), *text);
  }
}

void OptionsInitHook(rex::PPCContext& ctx, uint8_t* base, const FramePacingBuild& build, rex::PPCFunc* generated) {
  const uint32_t options = Low32(ctx.r3);
  generated(ctx, base);
  const PacingValues pacing = OwnGamePacing();
  const int32_t selected = SelectedFrameRate();
  const std::string label = FrameRateLabel(selected, pacing.native_frame_rate);
  if ((pacing.host_frame_limiter & 0xFF) != 0) {
    REXLOG_IN("core", spdlog::level::info, build.options_init_symbol,
              "Game max_fps: launcher={} game interval={:.6f} s (host limiter at {})", label,
              rex::LoadBEFloat(base, options + 24), LimiterRate(selected, pacing));
    return;
  }
  const int64_t rate = selected == int32_t(pacing.native_frame_rate) ? int64_t(pacing.native_interval_rate) : selected;
  const float interval = rate >= 1 ? 1.0f / float(rate) : 0.0f;
  rex::StoreBEFloat(base, options + 24, interval);
  REXLOG_IN("core", spdlog::level::info, build.options_init_symbol,
            "Game max_fps: launcher={} native={} effective={} interval={:.6f} s", label, pacing.native_interval_rate,
            rate < 1 ? std::string("Unlimited") : std::to_string(rate), interval);
}

}  // namespace cvn::hooks

namespace cvn {

void CountPresentForDiagnostics() {
  static hooks::PresentStatistics statistics;
  thread_local double last_present = 0;
  if (auto line = statistics.Count(double(hooks::SteadyNowNs()) / 1e9, last_present)) {
    REXLOG_IN("core", spdlog::level::info, "cvn::CountPresentForDiagnostics", "{}", *line);
  }
}

}  // namespace cvn
