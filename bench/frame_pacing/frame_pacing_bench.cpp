// Pacing accuracy: the frame limiter (absolute sleep to shortly before the deadline, then a short
// spin) at 60 and 144 fps against a plain absolute clock_nanosleep loop at the same rate,
// taking turns in short rounds (1 s by default, 40 of each), so that both meet the machine's load
// of the same minutes; every interval of a contender's rounds counts in its figures. Reports the
// mean rate, p50/p99/max of |interval - period|, the share of frames more than 1 ms late and the
// p99.9 of the lateness (interval - period), and the CPU the pacing thread used. Goals: the
// limiter no worse than the plain loop (ratio at most 1.0) at both rates in its p99, its share of
// late frames and its p99.9 lateness (on a busy machine both miss frames and the p99 of both
// saturates at the period, where the other two still tell them apart); under 1 % of a core at
// 60 fps. The figures themselves depend on the machine's load, which the plain loop shows.
// Each run has a thread of its own, so the limiter's per-thread timer set-up cannot help the peer.
// A warm-up round of one second per contender and rate runs first and is not counted.
// Fence wait: a guest thread's polling loop through the fence poll hook, blocked on the physical
// view while the GPU's writes come through another alias of the same word: the waiter's CPU and
// the latency from the write to the loop's end, with a fence every 2.5 ms (busy) and every 12 ms
// (paced) (goals: under 1 % of a core, p99 under 1 ms). Its peer is the same loop blocking on the
// word with the kit's wait alone, for the same block time, without the hook: what the blocks and
// their wake-ups cost this machine, so that the hook's own share shows beside it. The two take
// turns in rounds and every fence of a contender's rounds counts in its figures.
// The second game's program ("program"): corvane_cvn2 at 60 and 144 fps under its own X server
// (xvfb-run), ending itself after about 21 s (a test build's CVN_STAND_IN_EXIT_FRAME), against
// the plain loop running beside it in this process over the same seconds. The program's log gives
// per 10 s window the 1% low frame rate, the mean of the slowest 1 % of frame times; the figure
// is how far that lies above the period, for the plain loop the same statistic of its own
// intervals. Goal: the median of the rounds' ratios (program / plain loop) at most 1.0.
// Every goal is printed with PASS or MISS.
// Exits non-zero when a goal is missed or cannot be measured.
// Usage: bench_frame_pacing [seconds per run] [rounds]
//        bench_frame_pacing program [rounds]
//        bench_frame_pacing fence            (the fence waits only)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_rounds.h"
#include "program_spawn.h"
#include "hooks/frame_pacing.h"
#include "hooks/gpu_fence_wait.h"
#include "rex/kernel.h"
#include "rex/memory.h"
#include "rex/runtime.h"
#include "rex/wait_on_address.h"

namespace {

using cvn::hooks::SteadyNowNs;

double ThreadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures {
  double rate = 0, p50_ms = 0, p99_ms = 0, max_ms = 0, cpu_percent = 0;
  // How late frames come (interval - period): the share later than 1 ms and the p99.9. On a
  // busy machine both contenders' p99 saturates at the period; these still tell them apart.
  double late_percent = 0, lateness_p999_ms = 0;
};

constexpr double kLateMs = 1.0;

// Every interval's |interval - period| and the CPU of one contender's runs, pooled over rounds.
struct Pool {
  std::vector<double> errors_ms;
  std::vector<double> lateness_ms;  // signed: early frames below 0
  double seconds = 0, cpu_seconds = 0;

  void Add(const std::vector<int64_t>& presents, int64_t period, double cpu) {
    for (size_t i = 1; i < presents.size(); ++i) {
      lateness_ms.push_back(double(presents[i] - presents[i - 1] - period) / 1e6);
      errors_ms.push_back(std::fabs(lateness_ms.back()));
    }
    if (presents.size() > 1) seconds += double(presents.back() - presents.front()) / 1e9;
    cpu_seconds += cpu;
  }
  Figures Summary() const {
    std::vector<double> errors = errors_ms;
    std::sort(errors.begin(), errors.end());
    if (errors.empty() || seconds <= 0) return {};
    std::vector<double> late = lateness_ms;
    std::sort(late.begin(), late.end());
    const double late_count = double(std::count_if(late.begin(), late.end(), [](double ms) { return ms > kLateMs; }));
    return {double(errors.size()) / seconds,
            errors[errors.size() / 2],
            errors[errors.size() * 99 / 100],
            errors.back(),
            100.0 * cpu_seconds / seconds,
            100.0 * late_count / double(late.size()),
            late[late.size() * 999 / 1000]};
  }
};

void RunLimiter(int32_t rate, double seconds, Pool& pool) {
  cvn::hooks::FrameLimiter limiter(SteadyNowNs, cvn::hooks::PreciseWaitUntil);
  const cvn::hooks::PacingValues pacing{30, 61, 1};
  std::vector<int64_t> presents;
  const double cpu = ThreadCpuSeconds();
  const int64_t end = SteadyNowNs() + int64_t(seconds * 1e9);
  while (SteadyNowNs() < end) {
    limiter.Limit(rate, pacing);
    presents.push_back(SteadyNowNs());
  }
  presents.erase(presents.begin());  // the first present starts the schedule
  pool.Add(presents, int64_t(1e9 / rate), ThreadCpuSeconds() - cpu);
}

void RunPlainSleep(int32_t rate, double seconds, Pool& pool) {
  const int64_t period = int64_t(1e9 / rate);
  std::vector<int64_t> presents;
  const double cpu = ThreadCpuSeconds();
  const int64_t end = SteadyNowNs() + int64_t(seconds * 1e9);
  int64_t deadline = SteadyNowNs() + period;
  while (deadline < end) {
    const timespec wake{time_t(deadline / 1000000000), long(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) != 0) {
    }
    presents.push_back(SteadyNowNs());
    deadline += period;
  }
  pool.Add(presents, period, ThreadCpuSeconds() - cpu);
}

// One run on a fresh thread.
template <typename Run>
void OnOwnThread(Run run) {
  std::thread thread(run);
  thread.join();
}

using cvn::bench::Median;

void PrintRow(int32_t rate, const char* peer, const Figures& f) {
  fmt::print("{:>5} {:>14} {:>10.3f} {:>10.3f} {:>10.3f} {:>10.3f} {:>8.2f} {:>10.3f} {:>10.3f}\n", rate, peer, f.rate,
             f.p50_ms, f.p99_ms, f.max_ms, f.cpu_percent, f.late_percent, f.lateness_p999_ms);
}

// a / b, where both at 0 are level (1) and only b at 0 is as bad as it gets.
double LevelRatio(double a, double b) {
  if (b > 0) return a / b;
  return a <= 0 ? 1.0 : 1e9;
}

// ---- A fence wait through the poll hook ------------------------------------------------------

constexpr uint32_t kPollObject = 0x10000000;
constexpr uint32_t kDevice = 0x10001000;
constexpr uint32_t kFenceLink = 0x829C2CD8;
// The write-back block in the upper alias; the fence word is its first.
constexpr uint32_t kRing = 0xE0100000;
// The second game's values.
constexpr cvn::hooks::GpuFenceWaitBuild kFenceBuild{
    {{{"fence", kFenceLink, 0, 2, 0}, {"ring_space", 0x829C2604, 0x3C, 1, 0}, {"ring_progress", 0x829C2560, 4, 1, 0}}},
    0x2ABD,
    0x2A90};
std::atomic<uint32_t> g_awaited_fence{0};

// The guest's poll: not done (r3 = 1) while the fence word, as the guest reads it, is below the
// fence awaited.
void GuestFencePoll(rex::PPCContext& ctx, uint8_t* base) {
  ctx.r3 = rex::LoadBE32(base, kRing) < g_awaited_fence.load() ? 1 : 0;
}

struct FenceFigures {
  double waiter_cpu_seconds = 0, waiter_seconds = 0;
  std::vector<int64_t> latencies;  // from the write to the guest's loop ending, ns
  double CpuPercent() const { return waiter_seconds > 0 ? 100.0 * waiter_cpu_seconds / waiter_seconds : 0; }
  void Add(const FenceFigures& round) {
    waiter_cpu_seconds += round.waiter_cpu_seconds;
    waiter_seconds += round.waiter_seconds;
    latencies.insert(latencies.end(), round.latencies.begin(), round.latencies.end());
  }
};

// How a contender's waiter waits for the fence at `awaited`.
enum class FenceWaiter { kHook, kBareWait };

// The guest's begin of a wait, which the bench has no work for.
void GuestFenceBegin(rex::PPCContext&, uint8_t*) {}

// The guest's wait through the hooks, as the game runs it: the begin of the wait, which empties
// the thread's record (a wait that gave up blocking, after a writer kept away by the machine's
// load, must not leave the next fences polling), then the polling loop.
void WaitThroughHook(uint8_t* base) {
  rex::PPCContext ctx;
  ctx.r3 = kPollObject;
  cvn::hooks::FenceBeginHook(ctx, base, GuestFenceBegin);
  do {
    ctx.r3 = kPollObject;
    ctx.lr = kFenceLink;
    cvn::hooks::FencePollHook(ctx, base, kFenceBuild, GuestFencePoll);
  } while (ctx.r3 != 0);
}

// The peer: the guest's reading of the word, and a block of the fence kind's time on the physical
// view whenever it has not reached the fence.
void WaitWithKitAlone(uint8_t* base, const uint32_t* physical_word, uint32_t awaited) {
  while (rex::LoadBE32(base, kRing) < awaited) {
    rex::kernel::WaitOnAddress(physical_word, __atomic_load_n(physical_word, __ATOMIC_ACQUIRE),
                               kFenceBuild.kinds[0].block_ms);
  }
}

// A guest thread waits for fence after fence; a writer (the GPU) reaches each fence `period`
// after the previous, writing the word through the 0xA0000000 alias and waking its waiters, as
// the runtime's GPU side does.
std::optional<FenceFigures> RunFenceWaits(FenceWaiter how, std::chrono::microseconds period, int fences) {
  auto memory = rex::memory::Memory::Create();
  if (!memory) return std::nullopt;
  rex::system::KernelState kernel(memory.get(), std::filesystem::path());
  rex::system::SetKernelState(&kernel);
  uint8_t* base = memory->virtual_membase();
  rex::StoreBE32(base, kPollObject, kDevice);
  rex::StoreBE32(base, kPollObject + 20, 0x77);
  rex::StoreBE32(base, kDevice + kFenceBuild.ring_base_offset, kRing);
  auto* written_word = reinterpret_cast<uint32_t*>(
      memory->TranslateVirtual(rex::memory::kPhysicalAliasStart + rex::memory::GuestToPhysical(kRing)));
  const auto* physical_word =
      reinterpret_cast<const uint32_t*>(memory->physical_membase() + rex::memory::GuestToPhysical(kRing));
  std::atomic<int64_t> ended_at{0};
  std::atomic<uint32_t> ended_fence{0};
  FenceFigures figures;
  std::thread waiter([&] {
    const double cpu = ThreadCpuSeconds();
    const int64_t start = SteadyNowNs();
    for (uint32_t fence = 1; fence <= uint32_t(fences); ++fence) {
      g_awaited_fence = fence;
      if (how == FenceWaiter::kHook) {
        WaitThroughHook(base);
      } else {
        WaitWithKitAlone(base, physical_word, fence);
      }
      ended_at = SteadyNowNs();
      ended_fence = fence;
    }
    figures.waiter_cpu_seconds = ThreadCpuSeconds() - cpu;
    figures.waiter_seconds = double(SteadyNowNs() - start) / 1e9;
  });
  int64_t next = SteadyNowNs();
  for (uint32_t fence = 1; fence <= uint32_t(fences); ++fence) {
    next += std::chrono::nanoseconds(period).count();
    const timespec wake{time_t(next / 1000000000), long(next % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) != 0) {
    }
    const int64_t written = SteadyNowNs();
    rex::kernel::WriteAndWake(written_word, __builtin_bswap32(fence));
    while (ended_fence.load() != fence) std::this_thread::yield();
    figures.latencies.push_back(ended_at.load() - written);
  }
  waiter.join();
  rex::system::SetKernelState(nullptr);
  return figures;
}

void PrintFenceFigures(const std::string& figure, const char* contender, const FenceFigures& f) {
  const std::vector<int64_t>& l = f.latencies;
  fmt::print("{} {}: the blocked waiter used {:.2f} % of a core; from the write to the loop's end p50 {:.1f} us, "
             "p99 {:.1f} us, max {:.1f} us ({} fences)\n",
             figure, contender, f.CpuPercent(), l[l.size() / 2] / 1e3, l[l.size() * 99 / 100] / 1e3, l.back() / 1e3,
             l.size());
}

void BenchFenceWait() {
  // Busy: the GPU reaches a fence every 2.5 ms, so every wait blocks and is woken. Paced: one
  // fence a frame of a 60 fps host frame limiter (the game's second frame of a 30 fps one
  // reaches its fence within the same time).
  struct Case {
    const char* name;
    std::chrono::microseconds period;
    int fences;  // per contender, over all rounds
  };
  constexpr int kRounds = 4;
  for (const Case& c : {Case{"busy, a fence every 2.5 ms", std::chrono::microseconds(2500), 1200},
                        Case{"paced, a fence every 12 ms", std::chrono::microseconds(12000), 252}}) {
    const std::string figure = std::string("fence wait (") + c.name + ")";
    FenceFigures hook, bare;
    std::vector<double> ratios;
    bool measured = true;
    for (int round = 0; round < kRounds && measured; ++round) {
      std::optional<FenceFigures> h, b;
      for (int i = 0; i < 2; ++i) {
        if ((i == 0) == (round % 2 == 0)) {
          h = RunFenceWaits(FenceWaiter::kHook, c.period, c.fences / kRounds);
        } else {
          b = RunFenceWaits(FenceWaiter::kBareWait, c.period, c.fences / kRounds);
        }
      }
      measured = h && b && !h->latencies.empty() && !b->latencies.empty();
      if (!measured) break;
      hook.Add(*h);
      bare.Add(*b);
      ratios.push_back(LevelRatio(h->CpuPercent(), b->CpuPercent()));
    }
    if (!measured) {
      cvn::bench::CannotMeasure(figure, "no guest memory could be mapped");
      continue;
    }
    std::sort(hook.latencies.begin(), hook.latencies.end());
    std::sort(bare.latencies.begin(), bare.latencies.end());
    PrintFenceFigures(figure, "through the hook", hook);
    PrintFenceFigures(figure, "the kit's wait alone", bare);
    fmt::print("{}: waiter's CPU hook / kit's wait alone, median of {} alternating rounds {:.2f}x\n", figure, kRounds,
               Median(ratios));
    std::fflush(stdout);
    const std::vector<int64_t>& l = hook.latencies;
    cvn::bench::Judge(figure + ": blocked waiter's CPU", hook.CpuPercent(), 1.0, "% of a core");
    cvn::bench::Judge(figure + ": wake latency p99", l[l.size() * 99 / 100] / 1e3, 1000.0, "us");
  }
}

// ---- The second game's program ----------------------------------------------------------------

namespace fs = std::filesystem;

// How far the mean of the slowest 1 % of intervals lies above the period, in ms.
double SlowestPercentExcessMs(std::vector<double> interval_ms, double period_ms) {
  std::sort(interval_ms.begin(), interval_ms.end());
  const size_t k = std::max<size_t>(interval_ms.size() / 100, 1);
  double slowest = 0;
  for (size_t i = interval_ms.size() - k; i < interval_ms.size(); ++i) slowest += interval_ms[i];
  return slowest / double(k) - period_ms;
}

double PlainLoopExcessMs(int32_t rate, double seconds) {
  std::vector<double> intervals;
  OnOwnThread([&] {
    const int64_t period = int64_t(1e9 / rate);
    int64_t deadline = SteadyNowNs() + period, previous = 0;
    const int64_t end = SteadyNowNs() + int64_t(seconds * 1e9);
    while (deadline < end) {
      const timespec wake{time_t(deadline / 1000000000), long(deadline % 1000000000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) != 0) {
      }
      const int64_t now = SteadyNowNs();
      if (previous != 0) intervals.push_back(double(now - previous) / 1e6);
      previous = now;
      deadline += period;
    }
  });
  return SlowestPercentExcessMs(intervals, 1000.0 / rate);
}

// The "Frame pacing: A fps average, L fps 1% low, ..." lines of a log: 1000 / L per window.
std::vector<double> SlowestPercentFrameMs(const fs::path& log) {
  std::ifstream in(log);
  std::vector<double> values;
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("Frame pacing: ");
    double average = 0, low = 0;
    if (at == std::string::npos ||
        std::sscanf(line.c_str() + at, "Frame pacing: %lf fps average, %lf fps 1%% low", &average, &low) != 2 ||
        low <= 0) {
      continue;
    }
    values.push_back(1000.0 / low);
  }
  return values;
}

// Runs corvane_cvn2 at `rate` until it leaves by itself after `frames`; the median over its log's
// windows of the slowest 1 % of frame times above the period, or none when it did not run.
std::optional<double> ProgramExcessMs(const fs::path& folder, const fs::path& game, int32_t rate, int frames, int run) {
  const fs::path log = folder / fmt::format("cvn2_{}_{}.log", rate, run);
  std::vector<std::string> args = {"xvfb-run", "-a", (folder / "corvane_cvn2").string(), "--log_file=" + log.string(),
                                   "--user_data_root=" + (folder / "user").string(),
                                   "--game_data_root=" + game.string(), "--cvn_frame_rate=" + std::to_string(rate)};
  const pid_t pid = cvn::bench::SpawnInOwnGroup(
      args,
      cvn::bench::EnvironmentWith(
          {"CVN_STAND_IN_EXIT_FRAME=" + std::to_string(frames), "XDG_DATA_HOME=" + (folder / "xdg").string()}),
      (folder / "stderr.txt").string());
  if (pid < 0) return std::nullopt;
  if (!cvn::bench::WaitOrKillGroup(pid, std::chrono::seconds(frames / rate + 60))) {
    fmt::print("  corvane_cvn2 at {} fps did not end in time\n", rate);
    return std::nullopt;
  }
  const std::vector<double> windows = SlowestPercentFrameMs(log);
  if (windows.empty()) return std::nullopt;
  return Median(windows) - 1000.0 / rate;
}

int BenchProgram(int rounds) {
  const fs::path folder = fs::temp_directory_path() / fmt::format("bench_frame_pacing_{}", getpid());
  const std::optional<fs::path> prepared = cvn::bench::PrepareSecondGameFolder(folder);
  if (!prepared) {
    cvn::bench::CannotMeasure("corvane_cvn2 against the plain loop", "the program is not beside this bench");
    fs::remove_all(folder);
    return 1;
  }
  const fs::path game = *prepared;
  constexpr double kProgramSeconds = 21.5;  // two whole windows of 10 s after the start
  fmt::print("corvane_cvn2 against the plain loop: the slowest 1 % of frame times above the period, ms\n");
  int status = 0;
  for (int32_t rate : {60, 144}) {
    const int frames = int(kProgramSeconds * rate);
    std::vector<double> program, plain, ratios;
    for (int round = -1; round < rounds; ++round) {  // round -1 warms up and is not counted
      // The plain loop runs beside the program, so that both meet the same moments of the machine.
      double q = 0;
      std::thread plain_loop([&] { q = PlainLoopExcessMs(rate, kProgramSeconds); });
      const std::optional<double> p = ProgramExcessMs(folder, game, rate, frames, round + 1);
      plain_loop.join();
      if (!p) {
        cvn::bench::CannotMeasure(fmt::format("{} fps: corvane_cvn2 / plain loop", rate),
                                  fmt::format("corvane_cvn2 left no frame pacing line (a test build is needed: the "
                                              "program ends itself only there); see {}",
                                              (folder / "stderr.txt").string()));
        status = 1;
        break;
      }
      fmt::print("  {:>3} fps round {}: corvane_cvn2 {:.3f}, plain loop {:.3f}{}\n", rate, round + 1, *p, q,
                 round < 0 ? " (warm-up)" : "");
      std::fflush(stdout);
      if (round < 0) continue;
      program.push_back(*p);
      plain.push_back(q);
      ratios.push_back(q > 0 ? *p / q : (*p <= 0 ? 1.0 : 1e9));
    }
    if (ratios.empty()) continue;
    fmt::print("{:>5} fps: corvane_cvn2 {:.3f} ms, plain loop {:.3f} ms (medians of {} rounds)\n", rate, Median(program),
               Median(plain), ratios.size());
    cvn::bench::Judge(std::to_string(rate) + " fps: corvane_cvn2 / plain loop, slowest 1 % above the period",
                      Median(ratios), 1.0, "x");
    std::fflush(stdout);
  }
  fs::remove_all(folder);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "program") {
    return cvn::bench::ExitStatus(BenchProgram(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3));
  }
  if (argc > 1 && std::string(argv[1]) == "fence") {
    BenchFenceWait();
    return cvn::bench::ExitStatus();
  }
  const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 1.0;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 40;
  fmt::print("{:>5} {:>14} {:>10} {:>10} {:>10} {:>10} {:>8} {:>10} {:>10}\n", "fps", "peer", "rate", "p50 ms", "p99 ms",
             "max ms", "cpu %", "late>1ms %", "p99.9 late");
  for (int32_t rate : {60, 144}) {
    // Warm-up, not counted: the first runs pay for timer and thread set-up.
    Pool ignored;
    OnOwnThread([&] { RunLimiter(rate, 1.0, ignored); });
    OnOwnThread([&] { RunPlainSleep(rate, 1.0, ignored); });
    Pool limiter_pool, sleep_pool;
    for (int round = 0; round < rounds; ++round) {
      const bool limiter_first = round % 2 == 0;
      for (int i = 0; i < 2; ++i) {
        if ((i == 0) == limiter_first) {
          OnOwnThread([&] { RunLimiter(rate, seconds, limiter_pool); });
        } else {
          OnOwnThread([&] { RunPlainSleep(rate, seconds, sleep_pool); });
        }
      }
    }
    const Figures limiter = limiter_pool.Summary(), sleep = sleep_pool.Summary();
    PrintRow(rate, "limiter", limiter);
    PrintRow(rate, "sleep", sleep);
    fmt::print("{:>5} p99 limiter/sleep {:.2f}, p50 limiter/sleep {:.2f} (every interval of {} alternating rounds of "
               "{:.1f} s each)\n",
               rate, limiter.p99_ms / sleep.p99_ms, limiter.p50_ms / sleep.p50_ms, rounds, seconds);
    std::fflush(stdout);
    const std::string at = std::to_string(rate) + " fps: ";
    cvn::bench::Judge(at + "limiter p99 / plain loop p99", LevelRatio(limiter.p99_ms, sleep.p99_ms), 1.0, "x");
    cvn::bench::Judge(at + "limiter / plain loop, share of frames late by more than 1 ms",
                      LevelRatio(limiter.late_percent, sleep.late_percent), 1.0, "x");
    cvn::bench::Judge(at + "limiter / plain loop, p99.9 lateness", LevelRatio(limiter.lateness_p999_ms, sleep.lateness_p999_ms),
                      1.0, "x");
    if (rate == 60) cvn::bench::Judge(at + "limiter CPU", limiter.cpu_percent, 1.0, "% of a core");
  }
  BenchFenceWait();
  return cvn::bench::ExitStatus();
}
