// Prints the cost per presented frame of cvn::NoteFramePresented (goal: under 1 us) and the
// pause a running thread sees while its stack is sampled (goal: under 1 ms, the worst sample
// included), with PASS or MISS. The first batch and the first sample warm up and are not
// counted. No program on this machine does either job, so the goals are absolute.
// Usage: bench_frame_stats [frames] [samples]
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_rounds.h"
#include "diagnostics/hang_watchdog.h"

namespace {

using Clock = std::chrono::steady_clock;
using cvn::bench::Judge;
using cvn::bench::Median;

// ---- Frame statistics -----------------------------------------------------------------------

void BenchFramePath(uint64_t frames) {
  constexpr uint64_t kBatch = 1000;
  std::vector<double> batch_ns;
  for (uint64_t done = 0; done < frames + kBatch; done += kBatch) {
    const auto start = Clock::now();
    for (uint64_t i = 0; i < kBatch; ++i) cvn::NoteFramePresented();
    batch_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(kBatch));
  }
  batch_ns.erase(batch_ns.begin());  // the warm-up batch
  fmt::print("frame statistics: {:.1f} ns per presented frame (median of {} batches of {}), {:.1f} ns worst batch\n",
             Median(batch_ns), batch_ns.size(), kBatch, *std::max_element(batch_ns.begin(), batch_ns.end()));
  Judge("cost per presented frame, median batch", Median(batch_ns), 1000.0, "ns");
}

// ---- Stack sampling pause ---------------------------------------------------------------------

struct Gap {
  int64_t start_ns;
  int64_t length_ns;
};
constexpr size_t kMaxGaps = 1 << 16;
Gap gaps[kMaxGaps];
std::atomic<size_t> gap_count{0};
std::atomic<bool> stop_worker{false};
std::atomic<uint32_t> worker_id{0};

// Spins with the clock and notes every stretch in which it did not run.
__attribute__((noinline)) void WatchClock() {
  int64_t previous = cvn::watchdog::MonotonicNs();
  while (!stop_worker.load(std::memory_order_relaxed)) {
    const int64_t now = cvn::watchdog::MonotonicNs();
    if (now - previous > 2000) {
      const size_t at = gap_count.load(std::memory_order_relaxed);
      if (at < kMaxGaps) {
        gaps[at] = {previous, now - previous};
        gap_count.store(at + 1, std::memory_order_release);
      }
    }
    previous = now;
  }
}

// A stack of some depth, so the sampler unwinds a realistic number of frames.
__attribute__((noinline)) int Descend(int depth) {
  if (depth == 0) {
    WatchClock();
    return 0;
  }
  const int below = Descend(depth - 1);
  asm volatile("" ::: "memory");
  return below + 1;
}

void BenchSamplingPause(int samples) {
  std::thread worker([] {
    worker_id = uint32_t(syscall(SYS_gettid));
    Descend(24);
  });
  while (worker_id.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  struct Window {
    int64_t start_ns, end_ns;
    uint64_t frames;
  };
  std::vector<Window> windows;
  std::vector<double> capture_us;
  for (int i = 0; i <= samples; ++i) {
    cvn::watchdog::ThreadStackSample sample;
    const int64_t start = cvn::watchdog::MonotonicNs();
    cvn::watchdog::CaptureThreadStack(worker_id.load(), sample);
    const int64_t end = cvn::watchdog::MonotonicNs();
    windows.push_back({start, end, sample.frame_count});
    capture_us.push_back(double(end - start) / 1000.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop_worker = true;
  worker.join();
  windows.erase(windows.begin());  // the warm-up sample
  capture_us.erase(capture_us.begin());

  // The pause of one sample: the longest gap of the worker inside that capture's window.
  std::vector<double> pause_us;
  const size_t count = gap_count.load(std::memory_order_acquire);
  for (const Window& w : windows) {
    double longest = 0.0;
    for (size_t g = 0; g < count; ++g) {
      if (gaps[g].start_ns + gaps[g].length_ns < w.start_ns || gaps[g].start_ns > w.end_ns) continue;
      longest = std::max(longest, double(gaps[g].length_ns) / 1000.0);
    }
    pause_us.push_back(longest);
  }
  uint64_t frames = 0;
  for (const Window& w : windows) frames = std::max(frames, w.frames);
  fmt::print("stack sampling: sampled thread paused {:.1f} us median, {:.1f} us worst over {} samples of {} frames; "
             "whole capture {:.1f} us median\n",
             Median(pause_us), *std::max_element(pause_us.begin(), pause_us.end()), samples, frames,
             Median(capture_us));
  Judge("sampled thread's pause, median", Median(pause_us), 1000.0, "us");
  Judge("sampled thread's pause, worst", *std::max_element(pause_us.begin(), pause_us.end()), 1000.0, "us");
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2'000'000;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 200;
  cvn::watchdog::ThreadStackSample warm;
  cvn::watchdog::CaptureThreadStack(uint32_t(syscall(SYS_gettid)), warm);
  BenchFramePath(std::max<uint64_t>(frames, 1000));
  BenchSamplingPause(std::max(samples, 1));
  return cvn::bench::ExitStatus();
}
