// Pacing accuracy: the frame limiter (absolute sleep to shortly before the deadline, then a short
// spin) at 60 and 144 fps against a plain absolute clock_nanosleep loop at the same rate,
// alternating. Reports the mean rate, p50/p99/max of |interval - period| and the CPU the pacing
// thread used. Goals: the limiter's p99 no worse than the plain loop's in the same run (the
// median of the rounds' ratios at most 1.0) at both rates; under 1 % of a core at 60 fps. The
// p99 itself depends on the machine's load, which the plain loop shows.
// Each run has a thread of its own, so the limiter's per-thread timer set-up cannot help the peer.
// A warm-up round of one second per contender and rate runs first and is not counted.
// Fence wait: the CPU of a blocked waiter on the physical view and the latency from a writer's
// wake through the guest's upper alias of the same word to the waiter (goals: under 1 % of a
// core, p99 under 1 ms; no program here waits on guest memory, so there is no peer).
// Every goal is printed with PASS or MISS.
// Usage: bench_frame_pacing [seconds per run] [rounds]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_rounds.h"
#include "hooks/frame_pacing.h"
#include "rex/memory.h"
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
};

Figures Summarise(std::vector<int64_t> presents, int64_t period, double cpu_seconds) {
  std::vector<double> errors;
  for (size_t i = 1; i < presents.size(); ++i) errors.push_back(std::fabs(double(presents[i] - presents[i - 1] - period)) / 1e6);
  std::sort(errors.begin(), errors.end());
  const double seconds = double(presents.back() - presents.front()) / 1e9;
  return {double(presents.size() - 1) / seconds, errors[errors.size() / 2], errors[errors.size() * 99 / 100],
          errors.back(), 100.0 * cpu_seconds / seconds};
}

Figures RunLimiter(int32_t rate, double seconds) {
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
  return Summarise(presents, int64_t(1e9 / rate), ThreadCpuSeconds() - cpu);
}

Figures RunPlainSleep(int32_t rate, double seconds) {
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
  return Summarise(presents, period, ThreadCpuSeconds() - cpu);
}

// One run on a fresh thread.
template <typename Run>
Figures OnOwnThread(Run run) {
  Figures figures;
  std::thread thread([&] { figures = run(); });
  thread.join();
  return figures;
}

using cvn::bench::Median;

Figures MedianFigures(const std::vector<Figures>& runs) {
  auto median_of = [&](double Figures::*field) {
    std::vector<double> values;
    for (const Figures& f : runs) values.push_back(f.*field);
    return Median(values);
  };
  return {median_of(&Figures::rate), median_of(&Figures::p50_ms), median_of(&Figures::p99_ms),
          median_of(&Figures::max_ms), median_of(&Figures::cpu_percent)};
}

void PrintRow(int32_t rate, const char* peer, const Figures& f) {
  fmt::print("{:>5} {:>14} {:>10.3f} {:>10.3f} {:>10.3f} {:>10.3f} {:>8.2f}\n", rate, peer, f.rate, f.p50_ms, f.p99_ms,
             f.max_ms, f.cpu_percent);
}

void BenchFenceWait() {
  auto memory = rex::memory::Memory::Create();
  if (!memory) return;
  constexpr uint32_t kWord = 0xE0100000;
  auto* waited_word = reinterpret_cast<uint32_t*>(memory->TranslatePhysical(rex::memory::GuestToPhysical(kWord)));
  auto* written_word = reinterpret_cast<uint32_t*>(memory->TranslateVirtual(kWord));
  constexpr int kWakes = 400;
  std::vector<int64_t> latencies;
  std::atomic<int64_t> woke_at{0};
  std::atomic<bool> done{false};
  double waiter_cpu = 0;
  std::thread waiter([&] {
    const double cpu = ThreadCpuSeconds();
    uint32_t last = 0;
    while (!done.load()) {
      if (rex::kernel::WaitOnAddress(waited_word, last, 2) == rex::kernel::WaitOutcome::kWoken) {
        const uint32_t now = __atomic_load_n(waited_word, __ATOMIC_ACQUIRE);
        if (now != last) {
          woke_at = SteadyNowNs();
          last = now;
        }
      }
    }
    waiter_cpu = ThreadCpuSeconds() - cpu;
  });
  const int64_t start = SteadyNowNs();
  for (int i = 1; i <= kWakes; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(2500));
    const int64_t before = woke_at.load();
    const int64_t written = SteadyNowNs();
    rex::kernel::WriteAndWake(written_word, uint32_t(i));
    while (woke_at.load() == before) std::this_thread::yield();
    latencies.push_back(woke_at.load() - written);
  }
  done = true;
  rex::kernel::WakeByAddressAll(written_word);
  waiter.join();
  const double seconds = double(SteadyNowNs() - start) / 1e9;
  std::sort(latencies.begin(), latencies.end());
  fmt::print("fence wait: blocked waiter used {:.2f} % of a core; wake latency p50 {:.1f} us, p99 {:.1f} us, max {:.1f} us "
             "({} wakes)\n",
             100.0 * waiter_cpu / seconds, latencies[latencies.size() / 2] / 1e3,
             latencies[latencies.size() * 99 / 100] / 1e3, latencies.back() / 1e3, latencies.size());
  std::fflush(stdout);
  cvn::bench::Judge("fence wait: blocked waiter's CPU", 100.0 * waiter_cpu / seconds, 1.0, "% of a core");
  cvn::bench::Judge("fence wait: wake latency p99", latencies[latencies.size() * 99 / 100] / 1e3, 1000.0, "us");
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 20.0;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  fmt::print("{:>5} {:>14} {:>10} {:>10} {:>10} {:>10} {:>8}\n", "fps", "peer", "rate", "p50 ms", "p99 ms", "max ms",
             "cpu %");
  for (int32_t rate : {60, 144}) {
    // Warm-up, not counted: the first runs pay for timer and thread set-up.
    OnOwnThread([&] { return RunLimiter(rate, 1.0); });
    OnOwnThread([&] { return RunPlainSleep(rate, 1.0); });
    std::vector<Figures> limiter_runs, sleep_runs;
    for (int round = 0; round < rounds; ++round) {
      const bool limiter_first = round % 2 == 0;
      for (int i = 0; i < 2; ++i) {
        const bool limiter = (i == 0) == limiter_first;
        const Figures f = limiter ? OnOwnThread([&] { return RunLimiter(rate, seconds); })
                                  : OnOwnThread([&] { return RunPlainSleep(rate, seconds); });
        (limiter ? limiter_runs : sleep_runs).push_back(f);
        PrintRow(rate, limiter ? "limiter" : "sleep", f);
      }
    }
    const Figures limiter = MedianFigures(limiter_runs), sleep = MedianFigures(sleep_runs);
    PrintRow(rate, "median limiter", limiter);
    PrintRow(rate, "median sleep", sleep);
    std::vector<double> p99_ratios;
    for (size_t i = 0; i < limiter_runs.size(); ++i) p99_ratios.push_back(limiter_runs[i].p99_ms / sleep_runs[i].p99_ms);
    const double p99_ratio = Median(p99_ratios);
    fmt::print("{:>5} p99 limiter/sleep {:.2f} (median of the rounds' ratios; of the medians {:.2f}), p50 "
               "limiter/sleep {:.2f} ({} rounds of {:.0f} s)\n",
               rate, p99_ratio, limiter.p99_ms / sleep.p99_ms, limiter.p50_ms / sleep.p50_ms, rounds, seconds);
    std::fflush(stdout);
    const std::string at = std::to_string(rate) + " fps: ";
    cvn::bench::Judge(at + "limiter p99 / plain loop p99", p99_ratio, 1.0, "x");
    if (rate == 60) cvn::bench::Judge(at + "limiter CPU", limiter.cpu_percent, 1.0, "% of a core");
  }
  BenchFenceWait();
  return 0;
}
