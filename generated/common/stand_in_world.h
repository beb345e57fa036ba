// What every edition's stand-in game frame shares: a seeded random source, calls through the
// guest function table, the digest of the guest memory the stand-in owns, the real-time step of
// a world update, a stand-in GPU thread that writes fences, and the game's worker threads.
#pragma once

#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "memory_routine_calls.h"
#include "rex/function_table.h"
#include "rex/kernel.h"
#include "rex/logging.h"
#include "rex/memory.h"
#include "rex/ppc.h"
#include "rex/thread_start.h"
#include "rex/wait_on_address.h"

namespace cvn::stand_in {

// splitmix64: the same seed gives the same work on every run and machine.
class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t bound) { return bound == 0 ? 0 : uint32_t(Next() % bound); }
  uint32_t Word() { return uint32_t(Next()); }

 private:
  uint64_t state_;
};

inline constexpr uint64_t kDefaultSeed = 0xC0F7A4E5EEDull;

// Test builds: CVN_STAND_IN_VARIANT=N (N >= 1) plays another variant of the seeded frames: its
// own seed, and inputs the default frames never give (shader constant blocks with entries in
// every section, constants and command buffers at and across 0xE0000000, save roots at and past
// the length the host reads). 0: the default frames.
inline uint32_t Variant() {
#if defined(CVN_TEST_SEAMS)
  static const uint32_t variant = [] {
    const char* text = std::getenv("CVN_STAND_IN_VARIANT");
    return text != nullptr ? uint32_t(std::strtoul(text, nullptr, 10)) : 0u;
  }();
  return variant;
#else
  return 0;
#endif
}

inline uint64_t GameSeed() { return kDefaultSeed + 0x9E3779B97F4A7C15ull * Variant(); }

// The frame after which the stand-in player leaves the game through its menu (test builds:
// CVN_STAND_IN_EXIT_FRAME, a frame count); 0: the player stays until the window closes.
inline uint64_t ExitFrame() {
#if defined(CVN_TEST_SEAMS)
  static const uint64_t frame = [] {
    const char* text = std::getenv("CVN_STAND_IN_EXIT_FRAME");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 0ull;
  }();
  return frame;
#else
  return 0;
#endif
}

// The guest address of a symbol "sub_XXXXXXXX".
constexpr uint32_t AddressOf(const char* symbol) {
  uint32_t address = 0;
  for (const char* c = symbol + 4; *c != '\0'; ++c) address = address * 16 + uint32_t(*c <= '9' ? *c - '0' : *c - 'A' + 10);
  return address;
}

// Calls the guest function at `address` as guest code's indirect call does: through the table
// the runtime installed, which binds the hooks (or, in a run without hooks, the generated bodies).
inline bool CallGuest(rex::PPCContext& ctx, uint8_t* base, uint32_t address, uint32_t link = 0) {
  rex::PPCFunc* function = rex::runtime::ResolveIndirectFunction(address);
  if (function == nullptr) return false;
  if (link != 0) ctx.lr = link;
  function(ctx, base);
  return true;
}

// A guest range the stand-in owns, hashed through the guest address rule.
struct OwnedRange {
  uint32_t address;
  uint32_t size;
};

inline uint64_t DigestGuestRanges(uint8_t* base, std::initializer_list<OwnedRange> ranges) {
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  for (const OwnedRange& range : ranges) {
    uint64_t at = range.address;
    const uint64_t end = at + range.size;
    while (at < end) {
      // One host block never crosses the rule's boundary or the end of the guest space.
      const uint64_t limit = at < rex::kGuestUpperRegionStart ? rex::kGuestUpperRegionStart : (1ull << 32);
      const uint64_t stop = std::min(end, limit);
      XXH3_64bits_update(state, rex::GuestToHost(base, uint32_t(at)), size_t(stop - at));
      at = stop;
    }
  }
  const uint64_t digest = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return digest;
}

// The digest a run logs: every fold chains the ranges' bytes onto what came before, so state a
// frame leaves for a moment (dirty masks the draw consumes, a command buffer the next frame
// overwrites, a stack word the next call replaces) still counts once it has been folded.
class RunningDigest {
 public:
  void Fold(uint8_t* base, std::initializer_list<OwnedRange> ranges) {
    if (Traced()) {
      for (const OwnedRange& range : ranges) {
        REXLOG_INFO("core", "Guest state fold {}: 0x{:08X}+0x{:X} 0x{:016X}", folds_, range.address, range.size,
                    DigestGuestRanges(base, {range}));
        Dump(base, range);
      }
    }
    ++folds_;
    FoldValue(DigestGuestRanges(base, ranges));
  }
  void FoldValue(uint64_t value) { value_ = XXH3_64bits_withSeed(&value, sizeof(value), value_); }
  uint64_t value() const { return value_; }

 private:
  // Test builds: CVN_STAND_IN_DIGEST_TRACE=N logs each range of the first N folds, so two runs'
  // logs show where their guest states part.
  bool Traced() const {
#if defined(CVN_TEST_SEAMS)
    static const uint64_t traced = [] {
      const char* text = std::getenv("CVN_STAND_IN_DIGEST_TRACE");
      return text != nullptr ? std::strtoull(text, nullptr, 10) : 0ull;
    }();
    return folds_ < traced;
#else
    return false;
#endif
  }

  // CVN_STAND_IN_DIGEST_DUMP=folder also writes each traced range's bytes there.
  void Dump(uint8_t* base, const OwnedRange& range) const {
    static const char* folder = std::getenv("CVN_STAND_IN_DIGEST_DUMP");
    if (folder == nullptr || range.address + uint64_t(range.size) > rex::kGuestUpperRegionStart) return;
    const std::string name = fmt::format("{}/{}_{:08X}.bin", folder, folds_, range.address);
    if (FILE* file = std::fopen(name.c_str(), "wb")) {
      std::fwrite(rex::GuestToHost(base, range.address), 1, range.size, file);
      std::fclose(file);
    }
  }

  uint64_t value_ = 0;
  uint64_t folds_ = 0;
};

// The one running digest of the process's stand-in game (its main thread folds it).
inline RunningDigest& GameDigest() {
  static RunningDigest digest;
  return digest;
}

// The line also carries the program's own clock, the steady seconds since the first such line, so
// a test can count the frames presented between two lines against it.
inline void LogDigest(uint64_t frame, uint64_t digest) {
  static const auto first = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
  REXLOG_INFO("core", "Guest state digest: frame {} 0x{:016X} at {:.4f} s", frame, digest, seconds);
}

// The world update's step: the real time since the thread's previous update, clamped as the
// game clamps it; the first update takes the game's native step.
inline float RealTimeStep(float native_step) {
  constexpr double kLongestStep = 0.1;
  thread_local std::chrono::steady_clock::time_point last{};
  const auto now = std::chrono::steady_clock::now();
  const bool first = last.time_since_epoch().count() == 0;
  const double elapsed = std::chrono::duration<double>(now - last).count();
  last = now;
  if (first) return native_step;
  return float(std::min(elapsed, kLongestStep));
}

// The game's one long frame: it loads for 150 ms, so the world update after it takes a clamped
// step. In the default frames that is frame 30, so the first timing window has a long largest step
// that the next must not show; in the variants it is the frame that logs the first digest line, so
// a limiter that met the late present by keeping its old schedule lets the frames after that line
// through in a burst, more than the rate allows over the lines' seconds.
inline void LoadingPause(uint64_t frame) {
  if (frame == (Variant() == 0 ? 30u : 59u)) std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

// A present callback's wait for `vblanks` vertical blanks (60 Hz), counted from its previous
// call on the thread; 0 presents at once.
inline void WaitForVerticalBlanks(uint32_t vblanks) {
  thread_local std::chrono::steady_clock::time_point next{};
  const auto now = std::chrono::steady_clock::now();
  if (vblanks == 0) {
    next = now;
    return;
  }
  const auto interval = std::chrono::nanoseconds(1000000000ll * vblanks / 60);
  if (next > now && next - now <= interval) std::this_thread::sleep_until(next);
  next = std::max(next, now) + interval;
}

// A game loop that paces itself: each call waits until `interval` seconds after the previous
// one's deadline (a loop that fell behind by more than an interval starts afresh); an interval
// of 0 or less does not wait.
inline void PaceToInterval(double interval) {
  thread_local std::chrono::steady_clock::time_point deadline{};
  const auto now = std::chrono::steady_clock::now();
  if (!(interval > 0.0)) {
    deadline = now;
    return;
  }
  const auto period = std::chrono::nanoseconds(int64_t(interval * 1e9));
  if (deadline + period < now) deadline = now;
  if (deadline > now) std::this_thread::sleep_until(deadline);
  deadline += period;
}

// How the stand-in GPU gets to a fence: `steps` writes of the word, a delay apart, each waking
// its waiters or not.
struct GpuProgress {
  uint32_t steps = 1;
  bool wakes = true;
};

// The stand-in of the GPU: a thread that, once asked, retires a fence after a short while by
// writing its word through the physical view and waking whoever blocks on it, then clears the
// waiting object's "not yet" word.
class StandInGpu {
 public:
  StandInGpu() : thread_(rex::threading::StartThread("StandInGpu", [this] { Run(); })) {}
  ~StandInGpu() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  StandInGpu(const StandInGpu&) = delete;
  StandInGpu& operator=(const StandInGpu&) = delete;

  // Retires `value` into the physical word at `fence` (a physical address) after `delay` (after
  // `progress.steps` such delays, writing value, value + 1, ... on the way), then stores 0 at the
  // guest word `pending`.
  void Submit(uint8_t* base, uint32_t fence, uint32_t value, uint32_t pending, std::chrono::microseconds delay,
              GpuProgress progress = {}) {
    {
      std::lock_guard lock(mutex_);
      job_ = Job{base, fence, value, pending, delay, progress, true};
    }
    wake_.notify_all();
  }

 private:
  struct Job {
    uint8_t* base = nullptr;
    uint32_t fence = 0, value = 0, pending = 0;
    std::chrono::microseconds delay{0};
    GpuProgress progress;
    bool ready = false;
  };

  void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stop_ || job_.ready; });
      if (stop_) return;
      const Job job = job_;
      job_.ready = false;
      lock.unlock();
      Retire(job);
      lock.lock();
    }
  }

  static void Retire(const Job& job) {
    rex::system::KernelState* state = rex::system::kernel_state();
    if (state == nullptr || state->memory() == nullptr) return;
    auto* word = reinterpret_cast<uint32_t*>(state->memory()->TranslatePhysical(job.fence));
    const uint32_t steps = std::max<uint32_t>(job.progress.steps, 1);
    for (uint32_t step = 0; step < steps; ++step) {
      std::this_thread::sleep_for(job.delay);
      const uint32_t value = rex::ByteSwap(job.value - (steps - 1) + step);
      if (step + 1 == steps) rex::StoreBE32(job.base, job.pending, 0);
      if (job.progress.wakes) rex::kernel::WriteAndWake(word, value);
      else __atomic_store_n(word, value, __ATOMIC_RELEASE);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  Job job_;
  std::thread thread_;
};

// The game's worker threads: each frame hands every worker the same job and waits until all have
// done it. Each worker has a register record of its own with a guest stack.
class Workers {
 public:
  using Job = std::function<void(uint32_t worker, rex::PPCContext& ctx)>;

  Workers(uint32_t count, uint32_t first_stack, uint32_t stack_size) {
    for (uint32_t i = 0; i < count; ++i) {
      threads_.push_back(rex::threading::StartThread(
          WorkerName(i), [this, i, top = first_stack + (i + 1) * stack_size - 0x80] { Run(i, top); }));
    }
  }
  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    start_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // The first worker also mixes the game's audio.
  static const char* WorkerName(uint32_t index) {
    static constexpr const char* kNames[] = {"GuestAudio", "GuestWorker1", "GuestWorker2", "GuestWorker3"};
    return index < std::size(kNames) ? kNames[index] : "GuestWorker";
  }

  void RunAll(Job job) {
    std::unique_lock lock(mutex_);
    job_ = std::move(job);
    busy_ = uint32_t(threads_.size());
    ++generation_;
    start_.notify_all();
    done_.wait(lock, [this] { return busy_ == 0; });
  }

 private:
  void Run(uint32_t index, uint32_t stack_top) {
    rex::PPCContext ctx;
    ctx.r1 = stack_top;
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    while (true) {
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      Job job = job_;
      lock.unlock();
      job(index, ctx);
      lock.lock();
      if (--busy_ == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable start_, done_;
  Job job_;
  uint64_t generation_ = 0;
  uint32_t busy_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Registers a guest function may leave as it likes; the stand-in clears them before a call so
// a call's result never depends on what the previous call left.
inline void ClearArguments(rex::PPCContext& ctx) {
  for (uint64_t* r : {&ctx.r3, &ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7, &ctx.r8, &ctx.r9, &ctx.r10}) *r = 0;
}

}  // namespace cvn::stand_in
