// Add-reference / release pairs per second through the hooks against the generated path (the
// global critical region) and against one bare locked compare-exchange on a host word, with
// 1, 2, 6 and 12 threads on one shared count word and on private ones. Rounds alternate the
// order; figures are medians. Goals, each row judged with PASS or MISS: at least 10x the locked
// path at 6 threads on private words, and within 2x of the bare compare-exchange at every thread
// count. On one shared word every thread waits for the same cache line whichever way it is
// updated, so there the bare compare-exchange is the measure.
// Usage: bench_refcount_hooks_cvn2 [rounds] [milliseconds per run]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../bench_rounds.h"
#include "generated/cvn2/generated_functions.h"
#include "rex/memory.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kObjects = 0x40000000;  // object i at kObjects + 128 i: its own cache line
constexpr uint32_t kCount = 0x00001000;

constexpr int kLockedPathGoalThreads = 6;
constexpr double kLockedPathGoal = 10.0;  // hook / generated, at least
constexpr double kBareCasGoal = 2.0;      // bare / hook, at most

using cvn::bench::Median;

// The row's goals, with PASS or MISS; true when all hold.
bool JudgeRow(bool shared, int threads, double hook_over_generated, double bare_over_hook, std::string& verdict) {
  bool pass = bare_over_hook <= kBareCasGoal;
  verdict = fmt::format("bare/hook <= {:.1f}", kBareCasGoal);
  if (!shared && threads == kLockedPathGoalThreads) {
    pass = pass && hook_over_generated >= kLockedPathGoal;
    verdict += fmt::format(", hook/gen >= {:.0f}", kLockedPathGoal);
  }
  verdict += cvn::bench::Record(pass) ? ": PASS" : ": MISS";
  return pass;
}

enum class Path { kHook, kGenerated, kBareCas };

alignas(128) uint32_t g_bare_words[16 * 32];

// One pair = an add and a release of the same object.
void Pair(Path path, rex::PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t* bare) {
  switch (path) {
    case Path::kHook:
      ctx.r3 = object;
      sub_8228F700(ctx, base);
      sub_8228F638(ctx, base);
      break;
    case Path::kGenerated:
      ctx.r3 = object;
      __imp__sub_8228F700(ctx, base);
      __imp__sub_8228F638(ctx, base);
      break;
    case Path::kBareCas: {
      for (int delta : {1, -1}) {
        uint32_t observed = __atomic_load_n(bare, __ATOMIC_RELAXED);
        while (!__atomic_compare_exchange_n(bare, &observed, observed + delta, false, __ATOMIC_ACQ_REL,
                                            __ATOMIC_RELAXED)) {
        }
      }
      break;
    }
  }
}

// Pairs per second over all threads.
double Run(Path path, int threads, bool shared, uint8_t* base, std::chrono::milliseconds length) {
  std::atomic<bool> go{false}, stop{false};
  std::vector<uint64_t> pairs(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const int slot = shared ? 0 : t + 1;
      const uint32_t object = kObjects + 128 * slot;
      uint32_t* bare = &g_bare_words[32 * slot];
      rex::PPCContext ctx;
      ctx.r1 = 0x7F000000 - 0x10000 * t;
      while (!go.load()) std::this_thread::yield();
      uint64_t done = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 64; ++i) Pair(path, ctx, base, object, bare);
        done += 64;
      }
      pairs[t] = done;
    });
  }
  const auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(length);
  stop = true;
  for (auto& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  uint64_t total = 0;
  for (uint64_t p : pairs) total += p;
  return double(total) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto length = std::chrono::milliseconds(argc > 2 ? std::max(10, std::atoi(argv[2])) : 200);
  std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
  if (!memory) {
    cvn::bench::CannotMeasure("every figure", "no guest memory could be mapped");
    return cvn::bench::ExitStatus();
  }
  uint8_t* base = memory->virtual_membase();
  for (int slot = 0; slot < 16; ++slot) rex::StoreBE32(base, kObjects + 128 * slot + 4, kCount);

  fmt::print("{} hardware threads; pairs (add + release) per second, median of {} rounds of {} ms\n",
             std::thread::hardware_concurrency(), rounds, length.count());
  fmt::print("{:>8} {:>8} {:>14} {:>14} {:>14} {:>12} {:>12}  {}\n", "words", "threads", "hook", "generated",
             "bare CAS", "hook/gen", "bare/hook", "goals");
  bool all_pass = true;
  for (bool shared : {true, false}) {
    for (int threads : {1, 2, 6, 12}) {
      std::vector<double> hook, generated, bare;
      for (int round = 0; round < rounds; ++round) {
        const Path order[3] = {round % 2 ? Path::kGenerated : Path::kHook, round % 2 ? Path::kHook : Path::kGenerated,
                               Path::kBareCas};
        for (Path path : order) {
          const double rate = Run(path, threads, shared, base, length);
          (path == Path::kHook ? hook : path == Path::kGenerated ? generated : bare).push_back(rate);
        }
      }
      const double h = Median(hook), g = Median(generated), b = Median(bare);
      std::string verdict;
      all_pass = JudgeRow(shared, threads, h / g, b / h, verdict) && all_pass;
      fmt::print("{:>8} {:>8} {:>14.0f} {:>14.0f} {:>14.0f} {:>11.1f}x {:>11.2f}x  {}\n", shared ? "shared" : "private",
                 threads, h, g, b, h / g, b / h, verdict);
      std::fflush(stdout);
    }
  }
  for (int slot = 0; slot < 16; ++slot) {
    if (rex::LoadBE32(base, kObjects + 128 * slot + 4) != kCount) {
      cvn::bench::CannotMeasure("reference counts", fmt::format("count word {} changed: the pairs did not balance", slot));
      return cvn::bench::ExitStatus();
    }
  }
  fmt::print("reference counts: {}\n", all_pass ? "PASS" : "MISS");
  return cvn::bench::ExitStatus();
}
