// Throughput of the memcpy and memmove hooks against the host's memmove on the same guest
// buffers, 64 B to 4 MiB. Rounds alternate the order; figures are medians.
// Goal: at least 0.8x of the host from 4 KiB up, each size and hook judged with PASS or MISS
// (below 4 KiB the figures are shown without a goal: a call's fixed cost decides them).
// Usage: bench_memory_hooks_cvn2 [rounds]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "../bench_rounds.h"
#include "generated/cvn2/generated_functions.h"
#include "rex/memory.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSource = 0x10000000;
constexpr uint32_t kDestination = 0x20000000;
constexpr uint32_t kStack = 0x7F000000;
constexpr uint32_t kJudgedFrom = 4096;
constexpr double kGoal = 0.8;

using cvn::bench::Median;

// Bytes per second of `copy` over about 64 MiB (at least 16 calls).
template <typename Copy>
double Throughput(uint32_t size, Copy copy) {
  const uint64_t calls = std::max<uint64_t>(16, (64ull << 20) / size);
  copy();  // warm
  const auto start = Clock::now();
  for (uint64_t i = 0; i < calls; ++i) copy();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return double(calls) * size / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
  if (!memory) {
    cvn::bench::CannotMeasure("every figure", "no guest memory could be mapped");
    return cvn::bench::ExitStatus();
  }
  rex::runtime::MMIOHandler handler;
  rex::runtime::MMIOHandler::SetGlobalHandler(&handler);
  uint8_t* base = memory->virtual_membase();
  std::memset(rex::GuestToHost(base, kSource), 0x5A, 4u << 20);
  std::memset(rex::GuestToHost(base, kDestination), 0, 4u << 20);

  fmt::print("{:>8} {:>12} {:>12} {:>12} {:>8} {:>8}  {}\n", "size", "host MB/s", "memcpy MB/s", "memmove MB/s",
             "memcpy", "memmove", "verdict");
  bool all_pass = true;
  for (uint32_t size = 64; size <= (4u << 20); size *= 4) {
    rex::PPCContext ctx;
    const auto hook = [&](rex::PPCFunc* function) {
      return [&, function] {
        ctx.r1 = kStack;
        ctx.r3 = kDestination;
        ctx.r4 = kSource;
        ctx.r5 = size;
        function(ctx, base);
      };
    };
    const auto host = [&] {
      std::memmove(rex::GuestToHost(base, kDestination), rex::GuestToHost(base, kSource), size);
      asm volatile("" ::: "memory");
    };
    std::vector<double> host_rate, memcpy_rate, memmove_rate;
    for (int round = 0; round < rounds; ++round) {
      if (round % 2 == 0) host_rate.push_back(Throughput(size, host));
      memcpy_rate.push_back(Throughput(size, hook(sub_82A616F0)));
      memmove_rate.push_back(Throughput(size, hook(sub_82A65700)));
      if (round % 2 == 1) host_rate.push_back(Throughput(size, host));
    }
    const double h = Median(host_rate), c = Median(memcpy_rate), m = Median(memmove_rate);
    std::string verdict = "-  (below 4 KiB: no goal)";
    if (size >= kJudgedFrom) {
      const bool pass = cvn::bench::Record(c / h >= kGoal && m / h >= kGoal);
      all_pass = all_pass && pass;
      verdict = fmt::format("goal >= {:.2f}x both: {}", kGoal, pass ? "PASS" : "MISS");
    }
    fmt::print("{:>8} {:>12.0f} {:>12.0f} {:>12.0f} {:>7.2f}x {:>7.2f}x  {}\n", size, h / 1e6, c / 1e6, m / 1e6, c / h,
               m / h, verdict);
    std::fflush(stdout);
  }
  fmt::print("memcpy and memmove hooks from 4 KiB up, at least {:.2f}x the host's memmove: {}\n", kGoal,
             all_pass ? "PASS" : "MISS");
  rex::runtime::MMIOHandler::SetGlobalHandler(nullptr);
  return cvn::bench::ExitStatus();
}
