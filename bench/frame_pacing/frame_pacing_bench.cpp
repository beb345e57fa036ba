// Pacing accuracy: the frame limiter (absolute sleep to 0.5 ms early, then yield) at 60 and 144
// fps against a plain absolute clock_nanosleep loop at the same rate, alternating. Reports the
// mean rate, p50/p99/max of |interval - period| and the CPU the pacing thread used.
// Goals: p99 below 0.25 ms and no worse than the plain loop; under 5 % of a core at 60 fps.
// Fence wait: the CPU of a blocked waiter and the latency from a writer's wake to the waiter.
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

#include "hooks/frame_pacing.h"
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

template <typename T>
double Median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return double(values[values.size() / 2]);
}

void BenchFenceWait() {
  alignas(64) static uint32_t word = 0;
  constexpr int kWakes = 400;
  std::vector<int64_t> latencies;
  std::atomic<int64_t> woke_at{0};
  std::atomic<bool> done{false};
  double waiter_cpu = 0;
  std::thread waiter([&] {
    const double cpu = ThreadCpuSeconds();
    uint32_t last = 0;
    while (!done.load()) {
      if (rex::kernel::WaitOnAddress(&word, last, 2) == rex::kernel::WaitOutcome::kWoken) {
        const uint32_t now = __atomic_load_n(&word, __ATOMIC_ACQUIRE);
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
    rex::kernel::WriteAndWake(&word, uint32_t(i));
    while (woke_at.load() == before) std::this_thread::yield();
    latencies.push_back(woke_at.load() - written);
  }
  done = true;
  rex::kernel::WakeByAddressAll(&word);
  waiter.join();
  const double seconds = double(SteadyNowNs() - start) / 1e9;
  std::sort(latencies.begin(), latencies.end());
  fmt::print("fence wait: blocked waiter used {:.2f} % of a core; wake latency p50 {:.1f} us, p99 {:.1f} us, max {:.1f} us "
             "({} wakes)\n",
             100.0 * waiter_cpu / seconds, latencies[latencies.size() / 2] / 1e3,
             latencies[latencies.size() * 99 / 100] / 1e3, latencies.back() / 1e3, latencies.size());
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 20.0;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  fmt::print("{:>5} {:>8} {:>10} {:>10} {:>10} {:>10} {:>8}\n", "fps", "peer", "rate", "p50 ms", "p99 ms", "max ms",
             "cpu %");
  for (int32_t rate : {60, 144}) {
    for (int round = 0; round < rounds; ++round) {
      const bool limiter_first = round % 2 == 0;
      for (int i = 0; i < 2; ++i) {
        const bool limiter = (i == 0) == limiter_first;
        const Figures f = limiter ? RunLimiter(rate, seconds) : RunPlainSleep(rate, seconds);
        fmt::print("{:>5} {:>8} {:>10.3f} {:>10.3f} {:>10.3f} {:>10.3f} {:>8.2f}\n", rate, limiter ? "limiter" : "sleep",
                   f.rate, f.p50_ms, f.p99_ms, f.max_ms, f.cpu_percent);
      }
    }
  }
  BenchFenceWait();
  return 0;
}
