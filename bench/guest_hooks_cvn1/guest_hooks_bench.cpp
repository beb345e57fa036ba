// Calls per second of the first game's reference-count and engine-math hooks against their
// generated bodies (the counts under the global critical region), with 1 and 6 threads. Counts
// use one shared object (the contended case) and private ones; the math runs on private
// matrices. Rounds alternate the order; figures are medians. Goals, each row judged with PASS or
// MISS: at least 10x the locked path for the counts on their own objects at 6 threads; every other
// row no slower than the generated body, within the noise of a shared machine (0.95x, as the
// setter rows). On one shared object every thread waits for the same cache line whichever way it
// is updated, so there no slower is the goal.
// Usage: bench_guest_hooks_cvn1[_gold] [rounds] [milliseconds per run]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../bench_rounds.h"
#include "generated_functions.h"
#include "rex/cvar.h"
#include "rex/memory.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace g = cvn::generated;

constexpr uint32_t kObjects = 0x40000000;  // object i at kObjects + 128 i
constexpr uint32_t kMatrices = 0x41000000; // thread t's three matrices at + 0x400 t
constexpr uint32_t kCount = 0x00001000;

constexpr int kLockedPathGoalThreads = 6;
constexpr double kLockedPathGoal = 10.0;
constexpr double kNoSlowerGoal = 0.95;

using cvn::bench::Median;

struct Workload {
  const char* name;
  bool shared;
  bool counts;  // a reference count, against the locked path
  // One unit of work on thread t through the hook (true) or the generated body (false).
  std::function<void(rex::PPCContext&, uint8_t*, int t, bool hook)> unit;
};

double Run(const Workload& work, bool hook, int threads, uint8_t* base, std::chrono::milliseconds length) {
  std::atomic<bool> go{false}, stop{false};
  std::vector<uint64_t> units(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      rex::PPCContext ctx;
      ctx.r1 = 0x7F000000 - 0x10000 * t;
      while (!go.load()) std::this_thread::yield();
      uint64_t done = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 64; ++i) work.unit(ctx, base, work.shared ? 0 : t + 1, hook);
        done += 64;
      }
      units[t] = done;
    });
  }
  const auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(length);
  stop = true;
  for (auto& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  uint64_t total = 0;
  for (uint64_t u : units) total += u;
  return double(total) / seconds;
}

void Call(const g::GuestFunction& f, bool hook, rex::PPCContext& ctx, uint8_t* base) {
  (hook ? f.host : f.body)(ctx, base);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto length = std::chrono::milliseconds(argc > 2 ? std::max(10, std::atoi(argv[2])) : 200);
  rex::cvar::SetFlagByName("cvn_native_engine_matrix_and_type", "true");
  std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
  if (!memory) {
    cvn::bench::CannotMeasure("every figure", "no guest memory could be mapped");
    return cvn::bench::ExitStatus();
  }
  uint8_t* base = memory->virtual_membase();
  for (int slot = 0; slot < 16; ++slot) rex::StoreBE32(base, kObjects + 128 * slot + 4, kCount);
  for (uint32_t i = 0; i < 16 * 0x100; ++i) rex::StoreBEFloat(base, kMatrices + 4 * i, 1.0f + float(i % 17) / 8);

  auto pair = [](rex::PPCContext& ctx, uint8_t* base, int slot, bool hook) {
    ctx.r3 = kObjects + 128 * uint32_t(slot);
    Call(g::kAddRef, hook, ctx, base);
    ctx.r3 = kObjects + 128 * uint32_t(slot);
    Call(g::kRelease, hook, ctx, base);
  };
  auto multiply = [](rex::PPCContext& ctx, uint8_t* base, int slot, bool hook) {
    const uint32_t at = kMatrices + 0x400 * uint32_t(slot);
    ctx.r3 = at + 0x200;
    ctx.r4 = at;
    ctx.r5 = at + 0x100;
    Call(g::kMatrixMultiply, hook, ctx, base);
  };
  auto masks = [](rex::PPCContext& ctx, uint8_t* base, int slot, bool hook) {
    const uint32_t at = kMatrices + 0x400 * uint32_t(slot);
    ctx.r3 = at + 0x300;
    ctx.r4 = at;
    Call(g::kAndMasks, hook, ctx, base);
  };
  const Workload workloads[] = {{"add+release, one object", true, true, pair},
                                {"add+release, own objects", false, true, pair},
                                {"matrix multiply", false, false, multiply},
                                {"and masks", false, false, masks}};

  fmt::print("{} build, {} hardware threads; calls per second, median of {} rounds of {} ms\n",
             g::kEditionName, std::thread::hardware_concurrency(), rounds, length.count());
  fmt::print("{:>26} {:>8} {:>14} {:>14} {:>10}  {}\n", "workload", "threads", "hook", "generated", "hook/gen",
             "goal");
  bool all_pass = true;
  for (const Workload& work : workloads) {
    for (int threads : {1, 6}) {
      std::vector<double> hook, generated;
      for (int round = 0; round < rounds; ++round) {
        for (bool first_hook : {round % 2 == 0, round % 2 != 0}) {
          (first_hook ? hook : generated).push_back(Run(work, first_hook, threads, base, length));
        }
      }
      const double h = Median(hook), gen = Median(generated);
      const bool locked_path_goal = work.counts && !work.shared && threads == kLockedPathGoalThreads;
      const double goal = locked_path_goal ? kLockedPathGoal : kNoSlowerGoal;
      const bool pass = cvn::bench::Record(h / gen >= goal);
      all_pass = all_pass && pass;
      fmt::print("{:>26} {:>8} {:>14.0f} {:>14.0f} {:>9.2f}x  >= {:.2f}x {}\n", work.name, threads, h, gen, h / gen, goal,
                 pass ? "PASS" : "MISS");
      std::fflush(stdout);
    }
  }
  for (int slot = 0; slot < 16; ++slot) {
    if (rex::LoadBE32(base, kObjects + 128 * slot + 4) != kCount) {
      cvn::bench::CannotMeasure("reference counts", fmt::format("count word {} changed: the pairs did not balance", slot));
      return cvn::bench::ExitStatus();
    }
  }
  fmt::print("{} hooks against their generated bodies: {}\n", g::kEditionName, all_pass ? "PASS" : "MISS");
  return cvn::bench::ExitStatus();
}
