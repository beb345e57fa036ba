/*
 * Tests the hang watchdog from its small pure steps up to its running loops. The step tests feed
 * invented clock values and frame counts to the statistics, hang check and hitch sampler, so they
 * need no waiting. The stack tests capture real threads held in functions with guest-style names,
 * and match the text of their frames. The run tests start the watch loops on their own threads
 * against a fake or a real window, drive frames through a guest loop and read the captured log.
 * The watch loops end once their window stops existing or quits, so a test changes the window
 * first and joins the threads afterwards.
 */
#include "diagnostics/hang_watchdog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "rex/guest_loop.h"
#include "rex/ppc.h"
#include "rex/testing/capture_sink.h"
#include "rex/ui/window.h"
#include "rex/ui/windowed_app_context.h"

using namespace std::chrono_literals;
using cvn::watchdog::FrameStatsWindow;
using cvn::watchdog::HangCheckState;
using cvn::watchdog::HitchAction;
using cvn::watchdog::HitchSamplerState;
using cvn::watchdog::ThreadStackSample;
using ::testing::HasSubstr;

namespace {

// Clock values passed to the watchdog are in nanoseconds, so 50 * kMs is 50'000'000.
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSecond = 1'000 * kMs;

// The guest functions have a fixed signature with no room for a flag, so the flags live at file
// scope. Each function has its own flag, which lets a parked and a spinning thread run side by
// side.
std::atomic<bool> release_parked{false};
std::atomic<bool> release_spinning{false};

// The kernel's thread id, which is what the captured samples carry; the value of pthread_self is a
// different kind of handle and would not match.
uint32_t ThreadId() { return uint32_t(syscall(SYS_gettid)); }

// The frame statistics are process-wide. A test build resets them between tests; without the
// test seams every test has a process of its own (ctest), which starts them empty.
void ResetFrameState() {
#ifdef CVN_TEST_SEAMS
  cvn::testing::ResetFrameState();
#endif
}

}  // namespace

// Guest-named functions for the stack tests: one waits in the system, one runs.
extern "C" __attribute__((noinline)) void sub_82000000(rex::PPCContext& ctx, uint8_t*) {
  while (!release_parked.load()) std::this_thread::sleep_for(1ms);
  // The empty asm below clobbers memory as far as the compiler knows, so this store has to be
  // carried out before it and the function keeps work after its loop.
  ctx.r3 += 1;
  asm volatile("" ::: "memory");
}
// Stays on the processor until released: the loop makes no system call, so a sample should find
// the thread in this function and not in a system wait. The spinning thread is therefore the
// counterpart of the parked one.
extern "C" __attribute__((noinline)) void sub_82000004(rex::PPCContext& ctx, uint8_t*) {
  while (!release_spinning.load()) asm volatile("" ::: "memory");
  ctx.r3 += 1;
  asm volatile("" ::: "memory");
}

namespace {

// A guest-like thread parked in one of the functions above, named as given.
class GuestThread {
 public:
  // Returns once the thread has published its id, so id() is never 0 for a caller. The flag is
  // cleared before the thread starts, because the destructor of an earlier GuestThread leaves it
  // true and the body would then return at once. A null name leaves the thread with the name that
  // Linux lets it inherit.
  GuestThread(const char* name, void (*body)(rex::PPCContext&, uint8_t*), std::atomic<bool>& release)
      : release_(release) {
    release_ = false;
    thread_ = std::thread([this, name, body] {
      if (name != nullptr) pthread_setname_np(pthread_self(), name);
      // Published after the name is set, so a test that sees the id also finds the name in place.
      id_ = ThreadId();
      rex::PPCContext ctx;
      body(ctx, nullptr);
    });
    while (id_.load() == 0) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(5ms);  // inside the body by now
  }
  // The flag must be set before the join, since the body loops until it sees it and the join would
  // otherwise never return.
  ~GuestThread() {
    release_ = true;
    thread_.join();
  }
  uint32_t id() const { return id_.load(); }

 private:
  // Refers to one of the two file-level flags. Two objects that live at the same time must not
  // share a flag, or ending one would release the other.
  std::atomic<bool>& release_;
  // 0 means the thread has not started yet; Linux gives no thread that id.
  std::atomic<uint32_t> id_{0};
  std::thread thread_;
};

// ---- Frame statistics -----------------------------------------------------------------------

TEST(FrameStats, FirstFrameOnlyStartsTheWindowAndHitchesStartAt50Ms) {
  FrameStatsWindow window;
  // The first call has no earlier frame to measure from, so it yields neither a hitch nor a frame
  // time. The two later calls give 50.0 ms, which is a hitch because the limit is inclusive, and
  // 49.9 ms, which is not. That makes two pending frames after three calls.
  EXPECT_FALSE(window.Record(1 * kSecond).hitch_ms);
  EXPECT_EQ(window.pending_frames(), 0u);
  const auto exact = window.Record(1 * kSecond + 50 * kMs);
  ASSERT_TRUE(exact.hitch_ms);
  EXPECT_DOUBLE_EQ(*exact.hitch_ms, 50.0);
  EXPECT_FALSE(window.Record(1 * kSecond + 50 * kMs + 49'900'000).hitch_ms);
  EXPECT_EQ(window.pending_frames(), 2u);
}

// The window opens at 5 s and frames come every 100 ms, so the 100th one lands at 15 s, exactly
// ten seconds in. It is part of the summary: 100 frames in 10 s are 10 fps, and all 100 count as
// over 100 ms because that limit is inclusive too.
TEST(FrameStats, TheSummaryComesWithTheFirstFrameTenSecondsInAndCoversThatFrame) {
  FrameStatsWindow window;
  int64_t now = 5 * kSecond;
  window.Record(now);
  size_t recorded = 0;
  std::optional<cvn::watchdog::FrameStatsSummary> summary;
  while (!summary) {
    now += 100 * kMs;
    ++recorded;
    summary = window.Record(now).summary;
    // Ends the test if a summary never comes, since the loop has no other bound.
    ASSERT_LE(recorded, 100u);
  }
  EXPECT_EQ(recorded, 100u);  // the frame at exactly 10 s ends the window
  EXPECT_NEAR(summary->average_fps, 10.0, 1e-9);
  EXPECT_EQ(summary->frames_over_100ms, 100u);
  EXPECT_EQ(window.pending_frames(), 0u);
  EXPECT_FALSE(window.Record(now + 100 * kMs).summary) << "the next window starts at that frame";
}

// The 1% low is k * 1000 divided by the summed times of the k slowest frames, where k is a
// hundredth of the frames rounded down, but at least 1. For 99 frames k is 1. For 250 frames k is
// 2, and with one slow frame the sum is 100 + 10 ms, which gives 2000 / 110, about 18.2 fps.
TEST(FrameStats, OnePercentLowUsesTheSlowestHundredthButAtLeastOneFrame) {
  struct Case {
    size_t frames;
    double slow_ms;
    size_t slow_count;
    double low_fps;
  };
  const Case cases[] = {
      {99, 100.0, 1, 10.0},           // k = 1: the single slowest
      {250, 100.0, 2, 10.0},          // k = 2: the two slowest
      {250, 100.0, 1, 2000.0 / 110},  // k = 2: slowest 100 and one 10 ms frame
  };
  for (const Case& t : cases) {
    std::vector<double> times(t.frames, 10.0);
    // Puts the slow frames at index 0 and 7, away from each other, so they have to be found by
    // their length and not by their position.
    for (size_t i = 0; i < t.slow_count; ++i) times[i * 7] = t.slow_ms;
    const auto s = cvn::watchdog::SummarizeFrameTimes(times);
    EXPECT_NEAR(s.low_fps, t.low_fps, 1e-9) << t.frames << " " << t.slow_count;
    EXPECT_DOUBLE_EQ(s.worst_ms, t.slow_ms);
    EXPECT_EQ(s.frames_over_50ms, t.slow_count);
    EXPECT_EQ(s.frames_over_100ms, t.slow_count);
    // The average is frames divided by total time, not the mean of the single frame rates. With
    // 250 frames, two of them slow, the total is 2480 + 200 = 2680 ms, about 93.3 fps.
    const double total = 10.0 * double(t.frames - t.slow_count) + t.slow_ms * double(t.slow_count);
    EXPECT_NEAR(s.average_fps, double(t.frames) * 1000.0 / total, 1e-9);
  }
  // Both limits are inclusive: 50.0, 99.9 and 100.0 count towards the first, and 100.0 alone
  // towards the second. A frame of 100 ms or more is thus in both counts.
  const auto edges = cvn::watchdog::SummarizeFrameTimes({49.9, 50.0, 99.9, 100.0});
  EXPECT_EQ(edges.frames_over_50ms, 3u);
  EXPECT_EQ(edges.frames_over_100ms, 1u);
  // With no frames there is no total time to divide by, and the average is 0.
  EXPECT_EQ(cvn::watchdog::SummarizeFrameTimes({}).average_fps, 0.0);
}

TEST(FrameStats, RecordFrameStatsLogsTheHitchAndTheSummary) {
  ResetFrameState();
  rex::testing::ScopedCapture capture("core");
  int64_t now = 100 * kSecond;
  cvn::watchdog::RecordFrameStats(now);
  now += 75 * kMs;
  cvn::watchdog::RecordFrameStats(now);
  // Each of these frames is one nanosecond short of 50 ms, so none is a hitch. After 198 of them
  // the window is at about 9975 ms; the 199th takes it to about 10025 ms and closes it. 200 frames
  // in that time are 19.95 fps, printed as 20.0, and the 1% low is 2000 / (75 + 50) = 16.0.
  for (int i = 0; i < 199; ++i) {
    now += 50 * kMs - 1;
    cvn::watchdog::RecordFrameStats(now);
  }
  // 200 frame times: the two slowest (75 ms and just under 50 ms) make the 1% low.
  const auto records = capture.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().text, "Hitch: 75.0 ms frame");
  EXPECT_EQ(records.front().level, spdlog::level::warn);
  EXPECT_EQ(records.front().function, "RecordFrameStats");
  EXPECT_EQ(records.size(), 2u);
  EXPECT_EQ(records.back().text,
            "Frame pacing: 20.0 fps average, 16.0 fps 1% low, 75.0 ms worst, 1 frame(s) >= 50 ms, 0 >= 100 ms");
  EXPECT_EQ(records.back().level, spdlog::level::info);
  EXPECT_EQ(records.back().function, "FlushFrameStatsWindow");
  ResetFrameState();
}

// The limiter is stateful, so the rows have to run in this order through one object. A second
// starts at a hitch, not at a round clock time, and is over once 1000 ms have passed: the one
// opened at 2300 ends with the frame at 3300. That frame's own hitch is not in the count reported
// there; it is the first one counted in the next second, which is why 80.0 appears at 4300.
TEST(FrameStats, HitchLinesComeAtMostOnceASecondWithACountOfTheRest) {
  struct Frame {
    int64_t at_ms;
    double hitch_ms;  // 0: no hitch
    double logged_ms;  // 0: no hitch line
    size_t counted;    // a count line for that many
    double counted_worst_ms;
  };
  const Frame frames[] = {
      {0, 60.0, 60.0, 0, 0},       // the first hitch is logged
      {100, 70.0, 0, 0, 0},        // counted
      {200, 0, 0, 0, 0},
      {300, 90.0, 0, 0, 0},        // counted
      {1000, 0, 0, 2, 90.0},       // the second is over: the count
      {1100, 55.0, 55.0, 0, 0},    // a new first hitch
      {2200, 0, 0, 0, 0},          // nothing counted: no line
      {2300, 65.0, 65.0, 0, 0},
      {2400, 75.0, 0, 0, 0},
      {3300, 80.0, 0, 1, 75.0},    // hitches go on: the count, and this one opens the next second
      {4300, 0, 0, 1, 80.0},
  };
  cvn::watchdog::HitchLimiter limiter;
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.at_ms);
    const auto lines = limiter.Frame(f.at_ms * kMs, f.hitch_ms > 0 ? std::optional<double>(f.hitch_ms) : std::nullopt);
    EXPECT_EQ(lines.hitch_ms.value_or(0.0), f.logged_ms);
    EXPECT_EQ(lines.counted, f.counted);
    // The worst time has a meaning only beside a count, so it is left unchecked for frames that
    // give no count line.
    if (f.counted > 0) {
      EXPECT_EQ(lines.counted_worst_ms, f.counted_worst_ms);
    }
  }
}

TEST(FrameStats, AGameThatHitchesOnEveryFrameLogsALineASecond) {
  ResetFrameState();
  rex::testing::ScopedCapture capture("core");
  int64_t now = 100 * kSecond;
  // 31 calls make 30 frame times of 100 ms. The hitch at 0.1 s is logged, and those from 0.2 to
  // 1.0 s are the 9 reported at 1.1 s. The hitch at 1.1 s counts for the next second, so 1.1 to
  // 2.0 s make the 10 reported at 2.1 s. The rest would be reported at 3.1 s, after the run has
  // ended, and the ten-second summary is not due either.
  for (int i = 0; i <= 30; ++i, now += 100 * kMs) cvn::watchdog::RecordFrameStats(now);  // 3 s of 10 fps
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].text, "Hitch: 100.0 ms frame");
  EXPECT_EQ(records[1].text, "Hitch: 9 more frame(s) of 50 ms or more within a second, worst 100.0 ms");
  EXPECT_EQ(records[1].level, spdlog::level::warn);
  EXPECT_EQ(records[2].text, "Hitch: 10 more frame(s) of 50 ms or more within a second, worst 100.0 ms");
  ResetFrameState();
}

// ---- Hang check -----------------------------------------------------------------------------

struct HangCheckRun {
  cvn::WatchdogTiming timing;
  HangCheckState state;
  int64_t now = 0;
  int unanswered_reports = 0;
  int stall_reports = 0;
  bool finished = false;

  // Sets the frame count the state already knows. With the same number passed to the first Cycle,
  // that cycle sees no movement; with 0 the game counts as not having shown a frame yet.
  explicit HangCheckRun(uint64_t frames = 0) { state.last_frames = frames; }
  // One cycle a second later.
  void Cycle(uint64_t frames, bool in_front = true, bool answered = true) {
    now += kSecond;
    const auto step = cvn::watchdog::StepHangCheck(state, answered, frames, now, in_front, timing);
    unanswered_reports += step.report_unanswered;
    stall_reports += step.report_stall;
    finished = step.finished;
  }
};

TEST(HangCheck, NoStallIsReportedBeforeTheFirstFrame) {
  HangCheckRun run;
  // A minute without frames is far beyond the stall limit, yet a count still at 0 means the game
  // has not begun to present, so there is nothing that could have stalled.
  for (int i = 0; i < 60; ++i) run.Cycle(0);
  EXPECT_EQ(run.stall_reports, 0);
}

TEST(HangCheck, AStallIsMeasuredOnlyWhileTheWindowIsInFront) {
  HangCheckRun run(5);
  // These 60 cycles must not count towards the stall. The time starts at the last cycle out of
  // front, at 60 s, so the cycle at 69 s is still under the limit and the one at 70 s reports.
  for (int i = 0; i < 60; ++i) run.Cycle(5, /*in_front=*/false);
  EXPECT_EQ(run.stall_reports, 0);
  for (int i = 0; i < 9; ++i) run.Cycle(5);
  EXPECT_EQ(run.stall_reports, 0) << "9 s in front";
  run.Cycle(5);
  EXPECT_EQ(run.stall_reports, 1) << "10 s in front";
  for (int i = 0; i < 30; ++i) run.Cycle(5);
  EXPECT_EQ(run.stall_reports, 1) << "one report per stall";
  // The changed count ends the old stall and restarts the time, so the ten cycles that follow
  // bring the new stall to exactly 10 s.
  run.Cycle(6);
  for (int i = 0; i < 10; ++i) run.Cycle(6);
  EXPECT_EQ(run.stall_reports, 2) << "frames moved, a new stall is reported";
}

TEST(HangCheck, AnUnansweredWindowIsReportedOnceUntilItAnswersAgain) {
  HangCheckRun run(1);
  uint64_t frames = 1;
  // The frame count rises in every cycle of this test, which keeps stall reports out of it. Twenty
  // unanswered cycles in a row are one hang and give one report.
  for (int i = 0; i < 20; ++i) run.Cycle(++frames, true, false);
  EXPECT_EQ(run.unanswered_reports, 1);
  run.Cycle(++frames, true, true);
  run.Cycle(++frames, true, false);
  EXPECT_EQ(run.unanswered_reports, 2);
  // Five more hangs, each after an answer, could bring the total to seven, but unanswered reports
  // stop at three. The watch is not finished then, because the stall reports have not been used
  // up.
  for (int i = 0; i < 5; ++i) {
    run.Cycle(++frames, true, true);
    run.Cycle(++frames, true, false);
  }
  EXPECT_EQ(run.unanswered_reports, 3) << "three reports in all";
  EXPECT_FALSE(run.finished) << "stalls are still watched";
}

TEST(HangCheck, EndsAfterThreeReportsOfEachKind) {
  HangCheckRun run(1);
  uint64_t frames = 1;
  for (int k = 0; k < 3; ++k) {
    run.Cycle(++frames, true, false);
    run.Cycle(++frames, true, true);
  }
  EXPECT_EQ(run.unanswered_reports, 3);
  EXPECT_FALSE(run.finished);
  for (int k = 0; k < 3; ++k) {
    // The first cycle moves the count and so re-arms the stall report; the ten after it hold the
    // count still for 10 s. The last of them makes the report, and on the third round that same
    // step also says finished.
    run.Cycle(++frames);
    for (int i = 0; i < 10; ++i) run.Cycle(frames);
    EXPECT_EQ(run.finished, k == 2) << k;
  }
  EXPECT_EQ(run.stall_reports, 3);
}

// ---- Hitch sampler --------------------------------------------------------------------------

TEST(HitchSampler, StagesFollowTheStallAndFramesRearmThem) {
  cvn::WatchdogTiming timing;
  HitchSamplerState state;
  // All calls share one state, so their order is part of the test. Within one frame count the
  // sampler goes from armed to sampled to dumped, and a changed count puts it back to armed.
  auto step = [&](uint64_t frames, int64_t stall_ms, bool in_front = true) {
    return cvn::watchdog::StepHitchSampler(state, frames, stall_ms * kMs, in_front, timing);
  };
  EXPECT_EQ(step(0, 5000), HitchAction::kNone) << "nothing before the first frame";
  // The stall time is long, but the count differs from the one in the state, so this step just
  // takes over the new count. The stages are judged from the next step on.
  EXPECT_EQ(step(3, 5000), HitchAction::kNone) << "frames moved";
  EXPECT_EQ(step(3, 149), HitchAction::kNone);
  EXPECT_EQ(step(3, 160, false), HitchAction::kNone) << "not in front";
  EXPECT_EQ(step(3, 160), HitchAction::kSample);
  EXPECT_EQ(step(3, 300), HitchAction::kNone);
  EXPECT_EQ(step(3, 600), HitchAction::kDump);
  EXPECT_EQ(step(3, 5000), HitchAction::kNone) << "stage 2 waits for frames";
  EXPECT_EQ(step(4, 0), HitchAction::kNone);
  EXPECT_EQ(step(4, 150), HitchAction::kSample) << "re-armed";
  EXPECT_EQ(state.samples, 2);
  EXPECT_EQ(state.dumps, 1);
}

// Samples and dumps have separate limits, 40 and 10. Each of the 40 stalls here reaches 200 ms,
// enough for a sample but not for a dump, so the samples run out while the dump count is still 0.
TEST(HitchSampler, AfterTheLastSampleNoDumpsFollow) {
  cvn::WatchdogTiming timing;
  HitchSamplerState state;
  uint64_t frames = 1;
  for (int i = 0; i < 40; ++i) {
    ++frames;
    // A step with a new frame count re-arms the sampler; without it the next step would still
    // belong to the previous stall and give nothing.
    cvn::watchdog::StepHitchSampler(state, frames, 0, true, timing);
    EXPECT_EQ(cvn::watchdog::StepHitchSampler(state, frames, 200 * kMs, true, timing), HitchAction::kSample);
  }
  ++frames;
  cvn::watchdog::StepHitchSampler(state, frames, 0, true, timing);
  EXPECT_EQ(cvn::watchdog::StepHitchSampler(state, frames, 900 * kMs, true, timing), HitchAction::kNone);
  EXPECT_EQ(state.samples, 40);
  EXPECT_FALSE(cvn::watchdog::HitchSamplerDone(state, timing)) << "keeps polling until the window goes";
  // Set by hand, because with the samples used up no stall can lead to another dump. The sampler
  // counts as done when both limits are reached.
  state.dumps = 10;
  EXPECT_TRUE(cvn::watchdog::HitchSamplerDone(state, timing));
}

// ---- Texts ----------------------------------------------------------------------------------

TEST(StackTexts, FrameTextRules) {
  using cvn::watchdog::AddressSymbol;
  using cvn::watchdog::FormatFrameText;
  // A known function wins: its name and the offset within it are shown, and the module offset
  // 0x1000 is dropped. The module offset is used when no function is known, and with neither the
  // address is written as 16 hex digits.
  EXPECT_EQ(FormatFrameText({true, "corvane_cvn2", 0x1000, true, "sub_82000000", 0x1A}, 1), "corvane_cvn2!sub_82000000+0x1A");
  EXPECT_EQ(FormatFrameText({false, "", 0, true, "Render", 0x0}, 1), "Render+0x0");
  EXPECT_EQ(FormatFrameText({true, "libc.so.6", 0xABC, false, "", 0}, 1), "libc.so.6+0xABC");
  EXPECT_EQ(FormatFrameText({}, 0x1234), "0000000000001234");
  // No module or function lies at so low an address, so the lookup falls back to the plain digits.
  EXPECT_EQ(cvn::watchdog::SymbolizeAddress(0x10), "0000000000000010");
}

TEST(StackTexts, LabelsStacksAndFrameKinds) {
  ThreadStackSample sample;
  sample.thread_id = 4321;
  EXPECT_EQ(cvn::watchdog::FormatThreadLabel(sample), "4321");
  sample.description = "GuestMain";
  EXPECT_EQ(cvn::watchdog::FormatThreadLabel(sample), "4321 \"GuestMain\"");

  auto symbolize = [](uint64_t address) { return "f" + std::to_string(address); };
  EXPECT_EQ(cvn::watchdog::FormatStackText(sample, symbolize), "no frames");
  sample.frame_count = 10;
  // Ten frames go in and the text ends after eight, f0 to f7. The stub symbolizer prints the
  // number itself, which shows both the order and the cut.
  for (int i = 0; i < 10; ++i) sample.frames[size_t(i)] = uint64_t(i);
  EXPECT_EQ(cvn::watchdog::FormatStackText(sample, symbolize), "f0 <- f1 <- f2 <- f3 <- f4 <- f5 <- f6 <- f7");

  // The decision is made from the text alone. It needs a module part before the name and an
  // address in the name that lies in the guest code range, so sub_7FFF0000 and the name without a
  // module are both turned down. The __imp__ prefix is accepted.
  EXPECT_TRUE(cvn::watchdog::IsGuestFrame("corvane_cvn2!sub_82001000+0x10"));
  EXPECT_TRUE(cvn::watchdog::IsGuestFrame("corvane_cvn2!__imp__sub_82001000+0x10"));
  EXPECT_FALSE(cvn::watchdog::IsGuestFrame("corvane_cvn2!sub_7FFF0000+0x10"));
  EXPECT_FALSE(cvn::watchdog::IsGuestFrame("sub_82001000+0x10"));
  // The module name has to match as a whole, up to the '!' or the '+': a bare offset in libc.so.6
  // counts as a wait, while libc.so.6.backup does not. Being a text rule, it can be checked for
  // Windows module names here as well.
  EXPECT_TRUE(cvn::watchdog::IsSystemWaitFrame("ntdll!NtWaitForSingleObject+0x14"));
  EXPECT_TRUE(cvn::watchdog::IsSystemWaitFrame("libc.so.6!clock_nanosleep+0x5F"));
  EXPECT_TRUE(cvn::watchdog::IsSystemWaitFrame("libc.so.6+0x85F16"));
  EXPECT_FALSE(cvn::watchdog::IsSystemWaitFrame("libc.so.6.backup!f+0x1"));
  EXPECT_FALSE(cvn::watchdog::IsSystemWaitFrame("corvane_cvn2!sub_82001000+0x10"));
}

// ---- Real stacks ----------------------------------------------------------------------------

std::vector<std::string> FrameTexts(const ThreadStackSample& sample) {
  std::vector<std::string> texts;
  for (uint64_t i = 0; i < sample.frame_count; ++i) texts.push_back(cvn::watchdog::SymbolizeAddress(sample.frames[i]));
  return texts;
}

TEST(ThreadStacks, AParkedThreadShowsItsGuestFunctionAndName) {
  GuestThread parked("GuestParked", &sub_82000000, release_parked);
  ThreadStackSample sample;
  ASSERT_TRUE(cvn::watchdog::CaptureThreadStack(parked.id(), sample));
  EXPECT_EQ(sample.thread_id, parked.id());
  EXPECT_EQ(sample.description, "GuestParked");
  // The thread sleeps inside a system call, so the guest function is not the innermost frame. A
  // sample with a single frame could not show both the wait and the function that led to it.
  ASSERT_GT(sample.frame_count, 1u);
  const std::vector<std::string> texts = FrameTexts(sample);
  EXPECT_THAT(texts, ::testing::Contains(HasSubstr("cvn_diagnostics_tests!sub_82000000+0x")));
  EXPECT_TRUE(cvn::watchdog::IsSystemWaitFrame(texts.front())) << texts.front();
}

// ThreadSanitizer holds a signal back until the thread next enters its runtime (the spinning
// loop's atomic load) and runs the handler there, with the context of the moment the signal came:
// a sample starts inside the runtime, or in the unnamed stub through which the instrumented code
// calls it, and a walk from that stale context may end at once. The thread's own function is the
// first named frame outside the runtime.
#if defined(__SANITIZE_THREAD__)
constexpr bool kStaleSignalContexts = true;
#else
constexpr bool kStaleSignalContexts = false;
#endif

bool IsSanitizerRuntimeFrame(const std::string& text) {
  // rfind from position 0 can match at the start only, so this is a prefix test. The dot closes
  // the library name and leaves the version after it open.
  for (const char* runtime : {"libtsan.", "libasan.", "libubsan.", "liblsan."}) {
    if (text.rfind(runtime, 0) == 0) return true;
  }
  return false;
}

// Returns an iterator into the caller's vector, which therefore has to outlive the result; end()
// means no such frame. Requiring a '!' skips frames known by module and offset alone, such as the
// unnamed stub.
std::vector<std::string>::const_iterator FirstOwnFrame(const std::vector<std::string>& texts) {
  return std::find_if(texts.begin(), texts.end(), [](const std::string& text) {
    return !IsSanitizerRuntimeFrame(text) && text.find('!') != std::string::npos;
  });
}

TEST(ThreadStacks, ARunningThreadIsStoppedInsideItsFunction) {
  GuestThread spinning(nullptr, &sub_82000004, release_spinning);
  // Under ThreadSanitizer a sample whose walk ended early is taken again, a few times at most.
  std::vector<std::string> texts;
  // Without ThreadSanitizer the first pass always leaves the loop. The texts are declared outside
  // it because the iterator taken below points into them.
  for (int attempt = 0; attempt < 20; ++attempt) {
    ThreadStackSample sample;
    ASSERT_TRUE(cvn::watchdog::CaptureThreadStack(spinning.id(), sample));
    EXPECT_EQ(sample.description, "") << "an unnamed thread has no description";
    texts = FrameTexts(sample);
    if (!kStaleSignalContexts || FirstOwnFrame(texts) != texts.end()) break;
  }
  // Elsewhere the interrupted instruction itself is in the function.
  const auto own = kStaleSignalContexts ? FirstOwnFrame(texts) : texts.begin();
  // Has to be fatal, since the next line dereferences the iterator.
  ASSERT_NE(own, texts.end()) << ::testing::PrintToString(texts);
  EXPECT_THAT(*own, HasSubstr("!sub_82000004+0x")) << ::testing::PrintToString(texts);
}

// Idle threads that block the sampling signal, as a software renderer's worker threads do.
class SignalBlockingThreads {
 public:
  explicit SignalBlockingThreads(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, cvn::watchdog::SampleSignal());
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::unique_lock lock(mutex_);
        ids_.push_back(ThreadId());
        // Sibling threads may already be sleeping on the same condition variable. Waking just one
        // could pick a sibling, which would go back to sleep and leave the constructor waiting.
        changed_.notify_all();
        changed_.wait(lock, [this] { return release_; });
      });
    }
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so threads that registered before this lock was
    // taken are not missed.
    changed_.wait(lock, [&] { return ids_.size() == count; });
  }
  ~SignalBlockingThreads() {
    {
      // Setting the flag under the mutex keeps a thread from testing it, finding it false and
      // falling asleep just after the notification has gone out.
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  std::vector<uint32_t> ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool release_ = false;
  std::vector<uint32_t> ids_;
  std::vector<std::thread> threads_;
};

TEST(ThreadStacks, TheBlockedMaskIsReadFromTheStatusText) {
  // The masks are hexadecimal and signal n is bit n - 1. In SigBlk the digit 4 sets bit 38, which
  // is signal 39, and the final 1 sets bit 0, which is signal 1. SigIgn has bit 12 set, signal 13,
  // which must not be taken for a blocked one.
  const std::string status = "Name:\tx\nSigQ:\t0/1\nSigPnd:\t0000004000000000\nShdPnd:\t0\n"
                             "SigBlk:\t0000004000000001\nSigIgn:\t0000000000001000\n";
  EXPECT_TRUE(cvn::watchdog::StatusBlocksSignal(status, 39));
  EXPECT_TRUE(cvn::watchdog::StatusBlocksSignal(status, 1));
  EXPECT_FALSE(cvn::watchdog::StatusBlocksSignal(status, 38)) << "pending is not blocked";
  EXPECT_FALSE(cvn::watchdog::StatusBlocksSignal(status, 13)) << "ignored is not blocked";
  EXPECT_FALSE(cvn::watchdog::StatusBlocksSignal("Name:\tx\n", 39));
  EXPECT_FALSE(cvn::watchdog::StatusBlocksSignal("SigBlk:\tzz\n", 39));
  // A 64-bit mask holds signals 1 to 64. For 0 and 65 the bit number would be -1 and 64, both
  // outside the mask, so they are answered with false.
  EXPECT_FALSE(cvn::watchdog::StatusBlocksSignal(status, 0));
  EXPECT_FALSE(cvn::watchdog::StatusBlocksSignal(status, 65));
}

TEST(ThreadStacks, ThreadsThatBlockTheSignalAreNotWaitedFor) {
  // A blocked signal stays pending and its handler does not run, so waiting for such a thread
  // would always last until the timeout.
  SignalBlockingThreads blocking(30);
  GuestThread parked("GuestParked", &sub_82000000, release_parked);
  const auto start = std::chrono::steady_clock::now();
  const auto snapshot = cvn::watchdog::SnapshotOtherThreads(parked.id());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // One wait of 50 ms per blocking thread would be 1.5 s at the least, however idle the machine.
  EXPECT_LT(elapsed, 30 * 50ms);
  ASSERT_FALSE(snapshot.empty());
  EXPECT_EQ(snapshot.front().thread_id, parked.id()) << "the named thread comes first";
  EXPECT_GT(snapshot.front().frame_count, 1u);
  const std::vector<uint32_t> ids = blocking.ids();
  size_t blocked_seen = 0;
  for (const auto& sample : snapshot) {
    // The snapshot also holds the parked thread and whatever else runs in the process; the rest of
    // the loop is about the blocking threads. They are still listed, with no frames, and not left
    // out.
    if (std::find(ids.begin(), ids.end(), sample.thread_id) == ids.end()) continue;
    ++blocked_seen;
    EXPECT_EQ(sample.frame_count, 0u) << "never signalled";
  }
  EXPECT_EQ(blocked_seen, ids.size());
}

TEST(ThreadStacks, SnapshotsHoldEveryOtherThreadButNotTheCaller) {
  GuestThread parked("GuestParked", &sub_82000000, release_parked);
  const auto snapshot = cvn::watchdog::SnapshotOtherThreads();
  bool found = false;
  for (const auto& sample : snapshot) {
    EXPECT_NE(sample.thread_id, ThreadId());
    found = found || sample.thread_id == parked.id();
  }
  EXPECT_TRUE(found);
  // Linux keeps thread ids far below this number, so it stands for a thread that does not exist.
  ThreadStackSample gone;
  EXPECT_FALSE(cvn::watchdog::CaptureThreadStack(0x7FFFFFF0u, gone));
}

// ---- The window probe and thread start ------------------------------------------------------

TEST(WindowProbe, AnUnansweredMessageMakesLaterChecksFailAtOnce) {
  std::deque<std::function<void()>> queue;  // a UI thread that does not run its queue
  // The probe is given a function that posts a message to the UI thread and says whether it was
  // taken. This one accepts messages but runs none, as a hung thread would, and the test runs them
  // by hand when it wants the thread to recover.
  cvn::watchdog::UiThreadProbe probe([&](std::function<void()> fn) {
    queue.push_back(std::move(fn));
    return true;
  });
  EXPECT_EQ(probe.Answers(10ms), cvn::WindowAnswer::kNoAnswer);
  EXPECT_EQ(queue.size(), 1u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probe.Answers(5000ms), cvn::WindowAnswer::kNoAnswer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms) << "gives up at once, not after its wait";
  EXPECT_EQ(queue.size(), 1u) << "no second message piles up";
  // The message runs long after the check that posted it gave up. Running it clears the
  // outstanding state, and so the next check posts again instead of failing at once.
  queue.front()();  // the UI thread catches up
  queue.pop_front();
  EXPECT_EQ(probe.Answers(10ms), cvn::WindowAnswer::kNoAnswer);
  EXPECT_EQ(queue.size(), 1u) << "a new message once the old one was answered";

  cvn::watchdog::UiThreadProbe live([](std::function<void()> fn) {
    std::thread(std::move(fn)).detach();
    return true;
  });
  EXPECT_EQ(live.Answers(5000ms), cvn::WindowAnswer::kAnswered);
  EXPECT_EQ(live.Answers(5000ms), cvn::WindowAnswer::kAnswered);
  cvn::watchdog::UiThreadProbe refused([](std::function<void()>) { return false; });
  EXPECT_EQ(refused.Answers(5000ms), cvn::WindowAnswer::kRefused) << "a refusal is no missing answer";
}

TEST(KitWindowWatch, FollowsTheKitWindowAndItsUiThread) {
  rex::ui::WindowedAppContext context;  // this thread is its UI thread
  auto window = rex::ui::Window::Create(context, "game", 640, 360);
  auto watch = cvn::WatchKitWindow(window.get());
  ASSERT_TRUE(watch);
  EXPECT_TRUE(watch->Exists());
  EXPECT_FALSE(watch->InFront()) << "a window without the input focus is not in front";
  EXPECT_FALSE(watch->Quitting());
  std::atomic<int> answered{-1};
  // The question must come from another thread: the answer is produced by this thread's queue, and
  // asking from here would block the very thread that has to reply.
  std::thread checker([&] { answered = watch->Answers(5000ms) == cvn::WindowAnswer::kAnswered ? 1 : 0; });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The -1 stands for no result yet. The deadline keeps the pumping bounded, and the join below
  // ends as well because the checker's own wait is limited to 5 s.
  while (answered.load() == -1 && std::chrono::steady_clock::now() < deadline) {
    context.ExecutePendingFunctionsFromUIThread();
    std::this_thread::sleep_for(1ms);
  }
  checker.join();
  EXPECT_EQ(answered.load(), 1);
  context.QuitFromUIThread();
  EXPECT_TRUE(watch->Quitting());
  EXPECT_EQ(watch->Answers(5000ms), cvn::WindowAnswer::kRefused) << "a window that quits takes no more messages";
  // The watch outlives the window it was made for, so it has to notice that the window is gone and
  // must not go on using it.
  window.reset();
  EXPECT_FALSE(watch->Exists());
  EXPECT_FALSE(watch->InFront());
  EXPECT_FALSE(cvn::WatchKitWindow(nullptr));
}

// A window whose answers are set by the test. The fields are atomic because the watch loops read
// them on their threads while the test changes them.
class FakeWindow : public cvn::WatchedWindow {
 public:
  bool Exists() override { return exists.load(); }
  cvn::WindowAnswer Answers(std::chrono::milliseconds) override {
    // Counts up from 0, so a limit of 0 is never met and means no limit. Reaching the limit makes
    // the window disappear, which ends the watch.
    if (++probes == probe_limit.load()) exists = false;  // a watch that would not end by itself still ends
    if (quit_while_asked.load()) quitting = true;  // the quit began while the probe waited
    return answer.load();
  }
  bool InFront() override { return in_front.load(); }
  bool Quitting() override { return quitting.load(); }
  std::atomic<bool> exists{true};
  std::atomic<cvn::WindowAnswer> answer{cvn::WindowAnswer::kAnswered};
  std::atomic<bool> in_front{true};
  std::atomic<bool> quitting{false};
  std::atomic<bool> quit_while_asked{false};
  std::atomic<int> probes{0};
  std::atomic<int> probe_limit{0};
};

// ---- The end of the game: a window that quits is no hang ------------------------------------

TEST(HangCheck, TheWatchEndsWhenTheWindowRefusesOrQuits) {
  struct Case {
    cvn::WindowAnswer answer;
    bool quitting;
    bool goes_on;
  };
  // The watch continues only when the window has not refused and is not quitting. The quitting
  // flag overrides even a good answer, and a missing answer alone does not end the watch, since
  // that is the case it exists to report.
  const Case cases[] = {
      {cvn::WindowAnswer::kAnswered, false, true},
      {cvn::WindowAnswer::kNoAnswer, false, true},  // a hang: reported by the step
      {cvn::WindowAnswer::kRefused, false, false},
      {cvn::WindowAnswer::kRefused, true, false},
      {cvn::WindowAnswer::kNoAnswer, true, false},  // the quit began while the probe waited
      {cvn::WindowAnswer::kAnswered, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.answer) << " quitting " << c.quitting);
    EXPECT_EQ(cvn::watchdog::WatchGoesOn(c.answer, c.quitting), c.goes_on);
  }
}

TEST(HangWatchdogRun, AWindowThatQuitsIsNeverReportedAsHung) {
  cvn::WatchdogTiming timing;
  timing.hang_check_period = 1ms;
  timing.sampler_period = 1ms;
  struct Case {
    const char* what;
    cvn::WindowAnswer answer;
    bool quitting_before;
    bool quit_while_asked;
  };
  const Case cases[] = {
      {"refuses the probe", cvn::WindowAnswer::kRefused, false, false},
      {"quits while the probe waits", cvn::WindowAnswer::kNoAnswer, false, true},
      {"quit before the probe", cvn::WindowAnswer::kNoAnswer, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rex::testing::ScopedCapture capture("core");
    auto window = std::make_shared<FakeWindow>();
    window->answer = c.answer;
    window->quitting = c.quitting_before;
    window->quit_while_asked = c.quit_while_asked;
    // If the loop ignored the quit, the fifth probe would remove the window and the join below
    // would still return. The check for at most one probe would then fail, so the test reports an
    // error and does not hang.
    window->probe_limit = 5;
    std::thread hang_check(cvn::watchdog::HangWatchdogLoop, window, timing);
    hang_check.join();  // ends by itself: the window still exists
    EXPECT_FALSE(capture.contains("[HANG]"));
    EXPECT_LE(window->probes.load(), 1);
  }
  // The hitch sampler ends too: frames stop once the quit begins, which is no stall.
  auto window = std::make_shared<FakeWindow>();
  // The window still exists here, so the join below returns only if the sampler ends because of
  // the quit.
  window->quitting = true;
  std::thread sampler(cvn::watchdog::HitchSamplerLoop, window, timing);
  sampler.join();
}


#ifdef CVN_TEST_SEAMS  // thread starts fail through a test seam
TEST(HangWatchdogStart, AThreadThatCannotBeCreatedIsAWarning) {
  rex::testing::ScopedCapture capture("core");
  auto window = std::make_shared<FakeWindow>();
  // Should a thread start after all, it finds the window already gone and has nothing to watch.
  window->exists = false;
  cvn::testing::FailWatchdogThreadStarts(true);
  EXPECT_NO_THROW(cvn::StartHangWatchdog(window));
  // The failure switch is process-wide and has to be turned off again. The check above does not
  // end the test when it fails, so this line is still reached.
  cvn::testing::FailWatchdogThreadStarts(false);
  EXPECT_TRUE(capture.contains("Hang watchdog: could not start the hang check thread"));
  EXPECT_TRUE(capture.contains("Hang watchdog: could not start the hitch sampler thread"));
  // One typed null for each overload: an empty shared pointer to a watched window, and a null kit
  // window.
  EXPECT_NO_THROW(cvn::StartHangWatchdog(std::shared_ptr<cvn::WatchedWindow>()));
  EXPECT_NO_THROW(cvn::StartHangWatchdog(static_cast<rex::ui::Window*>(nullptr)));
}
#endif

// ---- The stand-in guest loop stalls, then hangs ---------------------------------------------

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::vector<std::string> TextsWith(rex::testing::ScopedCapture& capture, std::string_view needle) {
  std::vector<std::string> texts;
  for (const auto& record : capture.records()) {
    if (record.text.find(needle) != std::string::npos) texts.push_back(record.text);
  }
  return texts;
}

TEST(HangWatchdogRun, TheStalledGuestLoopIsSampledThenReportedAsHung) {
  ResetFrameState();
  rex::testing::ScopedCapture capture("core");
  GuestThread parked("GuestParked", &sub_82000000, release_parked);
  GuestThread spinning("GuestSpin", &sub_82000004, release_spinning);

  // The limits are chosen around the 700 ms stall. It is longer than the sampler's default stages,
  // so it can give a sample and a dump, and shorter than the 1000 ms stall limit, so it is no
  // hang. Only the stop after frame 30 lasts long enough for that report.
  cvn::WatchdogTiming timing;
  timing.hang_check_period = 20ms;
  timing.answer_timeout = 50ms;
  timing.stall_limit_ns = 1000 * kMs;
  timing.sampler_period = 10ms;
  auto window = std::make_shared<FakeWindow>();
  std::thread hang_check(cvn::watchdog::HangWatchdogLoop, window, timing);
  std::thread sampler(cvn::watchdog::HitchSamplerLoop, window, timing);

  rex::GuestLoop loop;
  rex::GuestLoopConfig config;
  // Frames come 10 ms apart: ten of them, the stall, twenty more, and then none. The present
  // callback is what makes these frames count for the watchdog.
  config.frame_rate_hz = 100.0;
  config.present = [](uint64_t) { cvn::NoteFramePresented(); };
  config.stall_ms = 700;
  config.stall_after_frames = 10;
  config.hang_after_frames = 30;
  ASSERT_TRUE(loop.Start(config, nullptr));

  const bool hung_reported = WaitFor([&] { return capture.contains("(guest frames so far: 30)"); }, 15s);
  // Ends both watch loops, which would otherwise keep running on a window that still exists. The
  // guest loop hangs on purpose and needs the explicit stop request before its join.
  window->exists = false;
  hang_check.join();
  sampler.join();
  loop.RequestStop();
  loop.Join();
  // Checked only now, because a fatal failure returns from the test, and destroying a std::thread
  // that has not been joined ends the process.
  ASSERT_TRUE(hung_reported);

  EXPECT_EQ(cvn::watchdog::PresentedFrames(), 30u);
  EXPECT_EQ(loop.frames_presented(), 30u);

  // The stall of 700 ms and then the hang each give a sample and a dump (the hang certainly;
  // the stall unless this machine is too loaded to look within its 700 ms), and the long frame
  // once frames resumed.
  const auto samples = TextsWith(capture, "Hitch sample: ");
  ASSERT_GE(samples.size(), 1u);
  // The guest part reads none because the frames of this loop are ordinary C++ functions, without
  // the sub_ names that mark guest code.
  EXPECT_THAT(samples[0], ::testing::MatchesRegex("Hitch sample: [0-9]+ ms open \\| top .+ \\| guest none"));
  const auto stacks = TextsWith(capture, "Hitch stack (");
  ASSERT_GE(stacks.size(), 1u);
  EXPECT_THAT(stacks[0], HasSubstr("GuestLoop"));
  const auto others = TextsWith(capture, "Hitch: other guest threads running: ");
  ASSERT_GE(others.size(), 1u);
  // The spinning guest thread runs; the parked one waits in the system and is left out.
  const std::string spinning_text =
      std::to_string(spinning.id()) + " \"GuestSpin\" in cvn_diagnostics_tests!sub_82000004+0x";
  if (!kStaleSignalContexts) {
    EXPECT_THAT(others[0], HasSubstr(spinning_text));
  }
  EXPECT_THAT(others[0], ::testing::Not(HasSubstr(std::to_string(parked.id()))));
  // This text occurs in the line for a single hitch but not in the count line, which says
  // "frame(s) of 50 ms or more".
  const auto hitches = TextsWith(capture, "ms frame");
  ASSERT_GE(hitches.size(), 1u);
  EXPECT_THAT(hitches[0], ::testing::MatchesRegex("Hitch: [0-9]+\\.[0-9] ms frame"));

  // The hang: the report with the presenting thread, and the guest threads with guest frames.
  const auto hang = TextsWith(capture, "[HANG] the title produced no frame for 10 s (guest frames so far: 30)");
  EXPECT_EQ(hang.size(), 1u);
  const auto threads = TextsWith(capture, "[HANG]   thread ");
  // The report has one line per thread and their order is not assumed, so each flag is collected
  // over all the lines.
  bool presenter = false, parked_shown = false, spinning_shown = false;
  for (const auto& line : threads) {
    presenter = presenter || line.find("\"GuestMain\": ") != std::string::npos;
    parked_shown = parked_shown || line.find(std::to_string(parked.id()) + " \"GuestParked\": ") != std::string::npos;
    spinning_shown = spinning_shown || line.find(std::to_string(spinning.id()) + " \"GuestSpin\": ") != std::string::npos;
  }
  EXPECT_TRUE(presenter);
  EXPECT_TRUE(parked_shown) << "waiting in the system, but with a guest frame";
  if (kStaleSignalContexts) {
    // A stale context may hide the spinning thread from a sample, never from all of them.
    for (const auto& line : others) spinning_shown = spinning_shown || line.find(spinning_text) != std::string::npos;
  }
  EXPECT_TRUE(spinning_shown);
  // The fake window answers each probe, so the missing frames must be the sole reason for a
  // report.
  EXPECT_EQ(TextsWith(capture, "stopped answering").size(), 0u);
  ResetFrameState();
}

#ifdef CVN_TEST_SEAMS  // the guest loop stalls through a test seam
TEST(HangWatchdogRun, AStallOf300MsShowsTheStalledFunctionWhileThirtyThreadsBlockTheSignal) {
  ResetFrameState();
  rex::testing::ScopedCapture capture("core");
  // Started before the guest loop, so every one of them comes before it by thread id.
  SignalBlockingThreads blocking(30);

  cvn::WatchdogTiming timing;
  timing.sampler_period = 10ms;
  // Both stages fall inside the 300 ms stall. The dump is due at 150 ms, which leaves about as
  // long again to take the stacks before frames resume.
  timing.hitch_sample_ns = 100 * kMs;
  timing.hitch_dump_ns = 150 * kMs;
  auto window = std::make_shared<FakeWindow>();
  std::thread sampler(cvn::watchdog::HitchSamplerLoop, window, timing);

  // The stand-in's stall seam: one stall of 300 ms after 10 frames.
  setenv("REX_STANDIN_GUEST_STALL_MS", "300", 1);
  setenv("REX_STANDIN_GUEST_STALL_AFTER_FRAMES", "10", 1);
  rex::GuestLoopConfig config;
  rex::ApplyGuestLoopTestEnvironment(config);
  // The variables belong to the whole process, so they are removed as soon as the configuration
  // has been read; otherwise a later reader would get the stall too.
  unsetenv("REX_STANDIN_GUEST_STALL_MS");
  unsetenv("REX_STANDIN_GUEST_STALL_AFTER_FRAMES");
  ASSERT_EQ(config.stall_ms.value_or(0), 300u);
  config.frame_rate_hz = 100.0;
  // The loop ends by itself after 60 frames, under a second with the stall included, so its join
  // needs no stop request.
  config.max_frames = 60;
  config.present = [](uint64_t) { cvn::NoteFramePresented(); };
  rex::GuestLoop loop;
  ASSERT_TRUE(loop.Start(config, nullptr));
  const bool dumped = WaitFor([&] { return !TextsWith(capture, "Hitch: other guest threads running: ").empty(); }, 10s);
  loop.Join();
  // Comes directly after the join because frames have ended for good by now. Left in place for
  // another 150 ms, the window would let the sampler see a second stall and log a second stack.
  window->exists = false;
  sampler.join();
  ASSERT_TRUE(dumped);

  const auto stacks = TextsWith(capture, "Hitch stack (");
  ASSERT_EQ(stacks.size(), 1u);
  EXPECT_THAT(stacks[0], HasSubstr("rex::GuestLoop::Stall")) << "taken while the stall lasted";
  ResetFrameState();
}
#endif

}  // namespace

namespace {

TEST(HangWatchdogRun, AKitWindowWhoseUiThreadIsBlockedIsReportedOncePerHang) {
  ResetFrameState();
  rex::testing::ScopedCapture capture("core");
  rex::ui::WindowedAppContext context;  // this thread is its UI thread
  auto window = rex::ui::Window::Create(context, "game", 640, 360);
  cvn::WatchdogTiming timing;
  timing.hang_check_period = 10ms;
  timing.answer_timeout = 200ms;
  std::thread hang_check(cvn::watchdog::HangWatchdogLoop, cvn::WatchKitWindow(window.get()), timing);
  const std::string line = "[HANG] the window stopped answering messages for 5 s (guest frames so far: 0)";
  // Messages to the window are answered only while this runs. Any other wait in this test,
  // including WaitFor, leaves the UI thread blocked from the watchdog's point of view.
  auto pump_for = [&](std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      context.ExecutePendingFunctionsFromUIThread();
      std::this_thread::sleep_for(1ms);
    }
  };

  pump_for(300ms);
  EXPECT_EQ(TextsWith(capture, "[HANG]").size(), 0u) << "a UI thread that runs its queue answers";
  // Three times the 200 ms answer timeout, so at least one probe runs out of time while nothing is
  // pumped.
  std::this_thread::sleep_for(600ms);  // the UI thread is blocked
  EXPECT_TRUE(WaitFor([&] { return TextsWith(capture, line).size() == 1; }, 5s));
  // Runs the message left over from the hang, after which new probes are answered and the report
  // is armed again. The count has to stay at 1 through this, and the next block then makes it 2.
  pump_for(400ms);
  EXPECT_EQ(TextsWith(capture, line).size(), 1u) << "one report per hang";
  std::this_thread::sleep_for(600ms);  // blocked again
  EXPECT_TRUE(WaitFor([&] { return TextsWith(capture, line).size() == 2; }, 5s));

  window.reset();
  hang_check.join();  // ends once the window is gone
  // Runs what the probes may have left in the queue, now that the thread that posted it has ended.
  context.ExecutePendingFunctionsFromUIThread();
  EXPECT_EQ(TextsWith(capture, "produced no frame").size(), 0u) << "no frames, no window in front: no stall";
}

TEST(HangWatchdogRun, TheKitWindowAskedToQuitEndsTheWatchWithoutAReport) {
  rex::testing::ScopedCapture capture("core");
  rex::ui::WindowedAppContext context;  // this thread is its UI thread
  auto window = rex::ui::Window::Create(context, "game", 640, 360);
  cvn::WatchdogTiming timing;
  timing.hang_check_period = 1ms;
  // As long as the wait below, so a watch that sat out a full answer timeout would be too late. It
  // has to end through the refusal or the quit.
  timing.answer_timeout = 5000ms;
  context.QuitFromUIThread();  // the window's quit has begun; it still exists
  std::atomic<bool> ended{false};
  // The watch is made in the capture, which is evaluated on this thread, the UI thread, before the
  // new thread starts.
  std::thread hang_check([&, watch = cvn::WatchKitWindow(window.get())] {
    cvn::watchdog::HangWatchdogLoop(watch, timing);
    ended = true;
  });
  // std::thread has no join with a time limit, so the flag is polled instead.
  EXPECT_TRUE(WaitFor([&] { return ended.load(); }, 5s)) << "the watch ends by itself";
  window.reset();  // ends a watch that went on
  hang_check.join();
  EXPECT_FALSE(capture.contains("[HANG]"));
}

}  // namespace
