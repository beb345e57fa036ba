#include "hooks/frame_pacing.h"

#include <sys/prctl.h>
#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "rex/memory.h"
#include "rex/runtime.h"
#include "rex/testing/capture_sink.h"
#include "settings/settings.h"

namespace {

using cvn::hooks::FrameLimiter;
using cvn::hooks::PacingValues;

constexpr PacingValues kSecondGame{30, 61, 1};
constexpr int64_t kPeriod60 = 16666666;

// A clock the test moves, and a waiter that records the deadline and jumps the clock to it.
struct FakeTime {
  int64_t now = 1000000000;
  std::vector<int64_t> waits;
  FrameLimiter limiter{[this] { return now; }, [this](int64_t deadline) {
                         waits.push_back(deadline);
                         now = deadline;
                       }};
};

TEST(FrameLimiter, EachPresentWaitsForTheDeadlineThePreviousOneSet) {
  FakeTime time;
  const int64_t start = time.now;
  EXPECT_EQ(time.limiter.Limit(60, kSecondGame), 0) << "the first present after a change does not wait";
  time.now += 5000000;
  EXPECT_EQ(time.limiter.Limit(60, kSecondGame), start + kPeriod60 - (start + 5000000));
  ASSERT_EQ(time.waits.size(), 1u);
  EXPECT_EQ(time.waits[0], start + kPeriod60) << "period 1e9 / 60, truncated";
  time.now += 1000000;
  time.limiter.Limit(60, kSecondGame);
  ASSERT_EQ(time.waits.size(), 2u);
  EXPECT_EQ(time.waits[1], start + 2 * kPeriod60);
}

TEST(FrameLimiter, ALatePresentRestartsTheScheduleAndARateChangeDoesNotWait) {
  FakeTime time;
  time.limiter.Limit(60, kSecondGame);
  const int64_t due = time.now + kPeriod60;
  time.now = due + kPeriod60 + 1;  // more than one period late
  EXPECT_EQ(time.limiter.Limit(60, kSecondGame), 0);
  time.now += 1000;
  time.limiter.Limit(60, kSecondGame);
  ASSERT_EQ(time.waits.size(), 1u);
  EXPECT_EQ(time.waits[0], due + kPeriod60 + 1 + kPeriod60) << "from the late present";
  time.now += 1000;
  EXPECT_EQ(time.limiter.Limit(120, kSecondGame), 0) << "a new rate starts a new schedule";
  time.now += 1000;
  time.limiter.Limit(120, kSecondGame);
  EXPECT_EQ(time.waits.back(), time.now);  // waited to the 120 Hz deadline
}

// Every rate the player can choose paces, each to its own period (1e9 / rate, truncated): a rate
// held in too small a type would leave the high ones unpaced.
TEST(FrameLimiter, EveryOfferedRateWaitsItsOwnPeriod) {
  const struct {
    int32_t rate;
    int64_t period_ns;
  } cases[] = {{60, 16666666}, {90, 11111111}, {120, 8333333}, {144, 6944444}, {165, 6060606}, {240, 4166666}};
  for (const auto& c : cases) {
    FakeTime time;
    const int64_t start = time.now;
    time.limiter.Limit(c.rate, kSecondGame);
    for (int i = 0; i < 3; ++i) {
      time.now += 1000;
      time.limiter.Limit(c.rate, kSecondGame);
    }
    ASSERT_EQ(time.waits.size(), 3u) << c.rate;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(time.waits[i], start + (i + 1) * c.period_ns) << c.rate << " wait " << i;
  }
}

TEST(FrameLimiter, InactiveAtTheNativeRateUnlimitedOrWithoutAHostLimiter) {
  const struct {
    int32_t rate;
    PacingValues pacing;
  } cases[] = {{30, kSecondGame}, {0, kSecondGame}, {60, PacingValues{30, 31, 0}}, {60, PacingValues{30, 31, 0x100}}};
  for (const auto& c : cases) {
    FakeTime time;
    for (int i = 0; i < 3; ++i) {
      time.now += 1000;
      time.limiter.Limit(c.rate, c.pacing);
    }
    EXPECT_TRUE(time.waits.empty()) << c.rate;
  }
}

// Never before the deadline, and no later than a plain sleep to the same deadline on the same
// thread: a busy machine makes both late alike, so each one's best round of several alternating
// ones is compared, and a wait that oversleeps (whole milliseconds of a coarser sleep, a wrong
// deadline) stands out against the plain one.
TEST(PreciseWaitUntil, WakesAtTheDeadlineNotBeforeIt) {
  constexpr int kRounds = 21;
  constexpr int64_t kOversleep = 500000;  // half of a millisecond-granularity sleep's rounding
  auto plain_sleep_until = [](int64_t deadline) {
    const timespec wake{time_t(deadline / 1000000000), long(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
  };
  cvn::hooks::PreciseWaitUntil(cvn::hooks::SteadyNowNs() + 100000);  // the thread's timer slack is cut now
  for (int64_t delay : {0ll, 200000ll, 3000000ll}) {
    SCOPED_TRACE(delay);
    int64_t wait_best = INT64_MAX, sleep_best = INT64_MAX;
    for (int round = 0; round < kRounds; ++round) {
      int64_t deadline = cvn::hooks::SteadyNowNs() + delay;
      cvn::hooks::PreciseWaitUntil(deadline);
      const int64_t late = cvn::hooks::SteadyNowNs() - deadline;
      EXPECT_GE(late, 0) << "woke before the deadline";
      wait_best = std::min(wait_best, late);
      deadline = cvn::hooks::SteadyNowNs() + delay;
      plain_sleep_until(deadline);
      sleep_best = std::min(sleep_best, cvn::hooks::SteadyNowNs() - deadline);
    }
    EXPECT_LT(wait_best, sleep_best + kOversleep) << "the best lateness of the wait against a plain sleep's, in ns";
  }
  cvn::hooks::PreciseWaitUntil(cvn::hooks::SteadyNowNs() - 1000000);  // past: returns at once
}

// The timer is set this far before the deadline and the rest is spun: about as late as the
// thread's wakes have come, but never a spin of more than a 400th of the wait (the limiter's CPU
// at 60 fps) or 50 us (a spin is exposed to the scheduler's tick), and at least 5 us.
TEST(PreciseWaitUntil, TheEarlyMarginFollowsTheTimersLatenessWithinItsBounds) {
  using cvn::hooks::WakeEarlyMargin;
  const struct {
    int64_t estimate_ns, wait_ns, margin_ns;
  } cases[] = {
      {20000, 16666666, 30000},       // one and a half times the estimate
      {40000, 6944444, 17361},        // a 400th of a 144 fps wait
      {100000, 16666666, 41666},      // and of a 60 fps one
      {0, 16666666, 5000},            // at least 5 us
      {2000000, 1000000000, 50000},   // at most 50 us
      {100000, 100000, 5000},         // a short wait: the floor
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WakeEarlyMargin(c.estimate_ns, c.wait_ns), c.margin_ns) << c.estimate_ns << " " << c.wait_ns;
  }
  using cvn::hooks::NextLatenessEstimate;
  EXPECT_EQ(NextLatenessEstimate(100000, 180000), 110000) << "an eighth of the way to the new wake";
  EXPECT_EQ(NextLatenessEstimate(100000, 20000), 90000);
  EXPECT_EQ(NextLatenessEstimate(100000, -50000), 87500) << "a wake before its time counts as on time";
  EXPECT_EQ(NextLatenessEstimate(100000, 15000000), 337500) << "one preemption counts as 2 ms at most";
}

// A wait sets its thread's timer slack to the least: the default 50 us would let every wake come
// that late on purpose.
TEST(PreciseWaitUntil, CutsItsThreadsTimerSlack) {
  unsigned long slack = 0;
  std::thread waiter([&] {
    prctl(PR_SET_TIMERSLACK, 50000UL, 0, 0, 0);  // whatever the thread that started it had
    cvn::hooks::PreciseWaitUntil(cvn::hooks::SteadyNowNs() + 1000000);
    slack = static_cast<unsigned long>(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0));
  });
  waiter.join();
  EXPECT_EQ(slack, 1u);
}

TEST(PresentStatistics, ReportsOncePerTenSecondWindowAtMostTwelveTimes) {
  cvn::hooks::PresentStatistics statistics;
  double last = 0;
  std::vector<std::string> lines;
  for (int frame = 0; frame <= 60 * 200; ++frame) {
    if (auto line = statistics.Count(100.0 + frame / 60.0, last)) lines.push_back(*line);
  }
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "Presents: presents/s=60.1 | fastest present interval=16.7 ms");
}

TEST(WorldTiming, SummarisesEachTenSecondWindow) {
  cvn::hooks::WorldTiming timing;
  std::optional<std::string> line;
  for (int update = 0; update <= 300 && !line; ++update) {
    line = timing.Note(50.0 + update / 30.0, update == 7 ? 0.25f : 1.0f / 30.0f);
  }
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "world updates/s=30.1 | game seconds per real second=1.025 | delta avg=34.05 ms max=250.00 ms | clamped=1");
}

// Each window's line is its own: a hitch in one window is not the next one's largest step, and
// its clamped step is not counted again.
TEST(WorldTiming, EachWindowStartsAfresh) {
  cvn::hooks::WorldTiming timing;
  std::vector<std::string> lines;
  for (int update = 0; update <= 700 && lines.size() < 2; ++update) {
    const float step = update == 7 ? 0.25f : update == 400 ? 0.05f : 1.0f / 30.0f;
    if (auto line = timing.Note(50.0 + update / 30.0, step)) lines.push_back(*line);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "world updates/s=30.0 | game seconds per real second=1.002 | delta avg=33.39 ms max=50.00 ms | clamped=0");
}

TEST(PresentStatistics, EachWindowHasItsOwnFastestInterval) {
  cvn::hooks::PresentStatistics statistics;
  double last = 0;
  std::vector<std::string> lines;
  // The first window has a present 2 ms after the one before; the second none faster than 16.7 ms.
  for (int frame = 0; frame <= 60 * 21 && lines.size() < 2; ++frame) {
    const double now = 100.0 + frame / 60.0 + (frame == 30 ? 1.0 / 60.0 - 0.002 : 0.0);
    if (auto line = statistics.Count(now, last)) lines.push_back(*line);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Presents: presents/s=60.1 | fastest present interval=2.0 ms");
  EXPECT_EQ(lines[1], "Presents: presents/s=60.0 | fastest present interval=16.7 ms");
}

// This binary has no own game: 30, 31 and no host limiter, so the hook sets the interval.
PPC_FUNC(OptionsGenerated) { rex::StoreBEFloat(base, uint32_t(ctx.r3) + 24, 1.0f / 30.0f); }

TEST(OptionsInit, WithoutAHostLimiterTheGameIntervalFollowsTheRate) {
  auto memory = rex::memory::Memory::Create();
  ASSERT_NE(memory, nullptr);
  uint8_t* base = memory->virtual_membase();
  const cvn::hooks::FramePacingBuild build{cvn::hooks::FramePacingBuild::PresentArgument::kSet100, 0x3E8, "sub_world",
                                          "sub_options"};
  const int32_t saved = cvn::flags::cvn_frame_rate;
  const struct {
    int32_t rate;
    float interval;
    const char* line;
  } cases[] = {
      {30, 1.0f / 31, "Game max_fps: launcher=30 - Original native=31 effective=31 interval=0.032258 s"},
      {0, 0.0f, "Game max_fps: launcher=Unlimited native=31 effective=Unlimited interval=0.000000 s"},
      {144, 1.0f / 144, "Game max_fps: launcher=144 native=31 effective=144 interval=0.006944 s"},
  };
  for (const auto& c : cases) {
    cvn::flags::cvn_frame_rate = c.rate;
    rex::testing::ScopedCapture capture("core");
    rex::PPCContext ctx;
    ctx.r3 = 0x40000000;
    cvn::hooks::OptionsInitHook(ctx, base, build, OptionsGenerated);
    EXPECT_EQ(rex::LoadBE32(base, 0x40000018), std::bit_cast<uint32_t>(c.interval)) << c.rate;
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, c.line);
    EXPECT_EQ(records[0].function, "sub_options");
  }
  cvn::flags::cvn_frame_rate = saved;
}

}  // namespace

namespace {

PPC_FUNC(SlowWorldUpdate) { std::this_thread::sleep_for(std::chrono::milliseconds(51)); }

TEST(WorldUpdate, SlowUpdatesAreCountedAndWarnedAboutAtMost40Times) {
  auto memory = rex::memory::Memory::Create();
  ASSERT_NE(memory, nullptr);
  const cvn::hooks::FramePacingBuild build{cvn::hooks::FramePacingBuild::PresentArgument::kSet100, 0x3E8, "sub_world",
                                          "sub_options"};
  const int64_t updates = rex::perf::GetCounter(18);
  const int64_t nanoseconds = rex::perf::GetCounter(17);
  rex::testing::ScopedCapture capture("core");
  for (int i = 0; i < 41; ++i) {
    rex::PPCContext ctx;
    ctx.r3 = 0x40000000;
    cvn::hooks::WorldUpdateHook(ctx, memory->virtual_membase(), build, SlowWorldUpdate);
  }
  EXPECT_EQ(rex::perf::GetCounter(18), updates + 41);
  EXPECT_GE(rex::perf::GetCounter(17) - nanoseconds, 41 * 51000000ll);
  size_t warnings = 0;
  for (const auto& record : capture.records()) {
    if (record.text.starts_with("Slow world update: ")) {
      ++warnings;
      EXPECT_EQ(record.function, "(anonymous namespace)::NoteWorldUpdateTime");
      EXPECT_EQ(record.level, spdlog::level::warn);
    }
  }
  EXPECT_EQ(warnings, 40u);
}

}  // namespace
